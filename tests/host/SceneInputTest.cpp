// Hostile scene files through skeln-host, and what press writes back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include "HostTestSupport.h"
#include "TempDir.h"
#include "ToolRun.h"

using nlohmann::json;

namespace {

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

// Each is refused with exit code 2 and one message naming the file and the place;
// nothing is written and the scene stays as it was.
TEST(SceneInput, HostileScenesAreRefusedWithTheirPlace) {
    TempDir dir;
    const std::string scene = dir.file("hostile.json");
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    struct Case {
        std::string text;
        std::vector<std::string> command;  // the scene follows the first word
        std::string message;               // after "skeln-host: <scene>: "
    };
    const std::string tooDeep = "line 1, column 89: lists and objects nested more than 32 levels deep";
    const std::string crComment = "{\"width\": 8, \"height\": 8, // c\r \"params\": {\"Width Start\": " + deep + "}}";
    const std::string nulComment =
        std::string("{\"width\": 8, \"height\": 8, // c\0 \"params\": {\"Width Start\": ", 58) + deep + "}}";
    const std::vector<Case> cases = {
        // Brackets after a // comment ended by a carriage return or a NUL went uncounted.
        {crComment, {"render", "-o", dir.file("out.png")}, tooDeep},
        {crComment, {"params"}, tooDeep},
        {crComment, {"press", "Swap Colors", "-o", dir.file("out.json")}, tooDeep},
        {nulComment, {"render", "-o", dir.file("out.png")}, tooDeep},
        {R"({"width": 8, "height": 8, "params": {"FXAA": 0}, "params": {"Width Start": 4}})",
         {"render", "-o", dir.file("out.png")},
         "line 1, column 50: the key \"params\" is given twice in one object (first at line 1, column 27)"},
        {R"({"width": 8, "height": 8, "masks": [{"vertices": [{"x": 1, "y": 1}]}], "params": {"Mask": 1}, "masks": []})",
         {"render", "-o", dir.file("out.png")},
         "line 1, column 95: the key \"masks\" is given twice in one object (first at line 1, column 27)"},
        {R"({"width": 8, "height": 8, "params": {"Width Start": 40, "4": 2}})", {"params"},
         "line 1, column 57: params/4: the parameter \"Width Start\" (id 4) is already set by params/Width Start at "
         "line 1, column 38"},
        {"{\"width\": 8, \"height\": 8, \"params\": {\n  \"Width Controls/Width Start\": 40,\n  \"Width Start\": 2}}",
         {"render", "-o", dir.file("out.png")},
         "line 3, column 3: params/Width Start: the parameter \"Width Start\" (id 4) is already set by "
         "params/Width Controls/Width Start at line 2, column 3"},
        {R"({"width": 8, "height": 8, "params": {"Wi\u0000dth": 1}})", {"params"},
         "line 1, column 38: params/Wi\\u0000dth: unknown parameter"},
        {R"({"width": 8, "height": 8, "\u001b[2J": 1})", {"params"},
         "line 1, column 27: \\u001B[2J: unknown key (expected one of \"width\", \"height\", \"downsample\", \"time\", \"layer\", \"masks\", "
         "\"params\")"},
        {"{\"width\": 8,\n \"height\": 1e309}", {"params"},
         "line 2, column 12: the number 1e309 is outside the range of a double (about -1.8e308..1.8e308)"},
        {R"({"width": 8, "height": 8, "layer": {"image": "ok8.png\u0000.txt"}})", {"render", "-o", dir.file("out.png")},
         "layer.image: the path \"ok8.png\\u0000.txt\" holds a NUL byte, which no file name can hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 120));
        writeFile(scene, c.text);
        std::vector<std::string> args = {c.command[0], scene};
        args.insert(args.end(), c.command.begin() + 1, c.command.end());
        const Result r = run(args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err, "skeln-host: " + scene + ": " + c.message + "\n");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"hostile.json"});
        EXPECT_EQ(slurp(scene), c.text);
    }
}

// An unknown key is given with its line and column, like every other place in a
// scene, and an empty key is named "" (it once read "top level").
TEST(SceneInput, UnknownKeysAreGivenWithLineAndColumn) {
    TempDir dir;
    const std::string scene = dir.file("s.json");
    const std::string top = " (expected one of \"width\", \"height\", \"downsample\", \"time\", \"layer\", \"masks\", \"params\")";
    const std::string time = " (expected one of \"value\", \"step\", \"scale\")";
    struct Case {
        std::string text, message;  // after "skeln-host: <scene>: "
    };
    const Case cases[] = {
        {"{\"width\": 8, \"height\": 8,\n  \"mask\": []}", "line 2, column 3: mask: unknown key" + top},
        {R"({"width": 8, "height": 8, "": 1})", "line 1, column 27: \"\": unknown key" + top},
        {R"({"width": 8, "height": 8, "time": {"scale": 24, "rate": 24}})", "line 1, column 49: time.rate: unknown key" + time},
        {R"({"width": 8, "height": 8, "time": {"": 24}})", "line 1, column 36: time.\"\": unknown key" + time},
        {R"({"width": 8, "height": 8, "layer": {"colour": "#FF0000FF"}})",
         "line 1, column 37: layer.colour: unknown key (expected one of \"image\", \"color\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeFile(scene, c.text);
        const Result r = run({"render", scene, "-o", dir.file("out.png")});
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err, "skeln-host: " + scene + ": " + c.message + "\n");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"s.json"});
    }
}

TEST(SceneInput, CommandLineNamesValuesAndPressOutputs) {
    TempDir dir;
    const std::string scene = dir.file("s.json");
    writeFile(scene, R"({"width": 8, "height": 8})");
    Result r = run({"render", scene, "-o", dir.file("out.png"), "--set", "\x1b[2J\x9b" "1m=1"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, "skeln-host: unknown parameter \"\\u001B[2J\\x9B1m\"\n");

    // A --set value read as JSON goes through the scene's reader.
    r = run({"render", scene, "-o", dir.file("out.png"), "--set", R"(Start=[{"time": 0, "time": 1, "value": 2}])"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err,
              "skeln-host: --set Start: line 1, column 14: the key \"time\" is given twice in one object (first at "
              "line 1, column 3)\n(see skeln-host --help)\n");

    r = run({"press", scene, "Swap Colors", "-o", dir.file("p_%04d.json")});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, "skeln-host: output name \"" + dir.file("p_%04d.json") +
                         "\" holds a frame number pattern; press writes one scene\n(see skeln-host --help)\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"s.json"});
}

// press writes the scene's own text with only the values the button changed; the new
// file reads back as the old scene plus the change.
TEST(SceneInput, PressChangesOnlyTheValuesTheButtonChanged) {
    TempDir dir;
    struct Case {
        std::string scene;
        std::vector<std::pair<std::string, std::string>> changes;  // the text's only changes
        std::string colourA, colourB;                              // after the press
    };
    const std::string head = "{\n  // a comment, keys out of order, whole numbers\n  \"height\": 48, \"width\": 64.0,\n";
    const std::vector<Case> cases = {
        {head + "  \"params\": {\"FXAA\": 0, \"Color A\": \"#ff0000\", \"Width Start\": 40, \"14\": \"#0000FF\"}\n}\n",
         {{"\"#ff0000\"", "\"#0000FF\""}, {"\"14\": \"#0000FF\"", "\"14\": \"#FF0000\""}},
         "#0000FF",
         "#FF0000"},
        // Keys of an animated colour: the key at the scene's time takes the colour.
        {head + "  \"params\": {\"Color/Color A\": \"#FF0000\",\n    \"Color B\": [ {\"time\":0,\"value\":\"#0000ff\"}, "
                "{\"time\":2.0, \"value\":\"#00ff00\"} ] /* B */ }\n}\n",
         {{"\"Color/Color A\": \"#FF0000\"", "\"Color/Color A\": \"#0000FF\""},
          {"[ {\"time\":0,\"value\":\"#0000ff\"}, {\"time\":2.0, \"value\":\"#00ff00\"} ]",
           "[{\"time\": 0, \"value\": \"#FF0000\"}, {\"time\": 2, \"value\": \"#00FF00\"}]"}},
         "#0000FF",
         "#FF0000"},
        // Colours the scene does not give are added under their ids.
        {head + "  \"params\": {\"FXAA\": 0}\n}\n", {{"\"FXAA\": 0}", "\"FXAA\": 0, \"13\": \"#000000\", \"14\": \"#FFFFFF\"}"}},
         "#000000",
         "#FFFFFF"},
        {head + "  \"time\": {\"value\": 0}\n}\n",
         {{"{\"value\": 0}", "{\"value\": 0}, \"params\": {\"13\": \"#000000\", \"14\": \"#FFFFFF\"}"}},
         "#000000",
         "#FFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        writeFile(dir.file("s.json"), c.scene);
        Result r = run({"press", dir.file("s.json"), "Swap Colors", "-o", dir.file("p.json")});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, "Swap Colors\n");
        std::string expected = c.scene;
        for (const auto& [from, to] : c.changes) {
            ASSERT_NE(expected.find(from), std::string::npos) << from;
            expected.replace(expected.find(from), from.size(), to);
        }
        EXPECT_EQ(slurp(dir.file("p.json")), expected);
        EXPECT_EQ(slurp(dir.file("s.json")), c.scene);

        r = run({"params", dir.file("p.json"), "--json"});
        ASSERT_EQ(r.exit, 0) << r.err;
        const json params = json::parse(r.out).at("params");
        const json a = params.at(15)["value"], b = params.at(16)["value"];
        EXPECT_EQ((a.is_array() ? a.at(0)["value"] : a), c.colourA);
        EXPECT_EQ((b.is_array() ? b.at(0)["value"] : b), c.colourB);
    }
}

// A scene in a folder whose name is not UTF-8 is sound, but saved in another folder it
// must give its layer image by a full path that no JSON text can hold: the output
// fails (exit code 1), not the input, and nothing is written.
TEST(SceneInput, PressedSceneThatTheNewFileCannotHoldFailsAsOutput) {
    TempDir dir, out;
    const std::string folder = dir.file("caf\xe9");
    if (::mkdir(folder.c_str(), 0700) != 0) GTEST_SKIP() << "the file system takes no such folder name";
    struct Cleanup {
        std::string folder;
        ~Cleanup() {
            for (const char* name : {"s.json", "in.png", "beside.json"}) ::unlink((folder + "/" + name).c_str());
            ::rmdir(folder.c_str());
        }
    } cleanup{folder};
    writeLayerImage(folder + "/in.png");
    struct Case {
        std::string scene, output;
        int exit;
        std::string err;  // the last line of standard error (a failed run shows the plug-in's report first)
    };
    const std::string sound = R"({"width": 64, "height": 48, "layer": {"image": "in.png"}})";
    const std::string bad = R"({"width": 64, "height": 0, "layer": {"image": "in.png"}})";
    const std::vector<Case> cases = {
        {sound, out.file("new.json"), 1,
         "skeln-host: " + out.file("new.json") +
             ": cannot write the scene: in another folder it must give its layer image by the full path \"" + dir.path +
             "/caf\\xE9/in.png\", which is not UTF-8 as a JSON text must be\n"},
        // A bad scene is still bad input.
        {bad, out.file("new.json"), 2,
         "skeln-host: " + dir.path + "/caf\\xE9/s.json: height: 0 is outside 1..30000\n"},
        // Beside the scene, the path stays as the user wrote it.
        {sound, folder + "/beside.json", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene + " -> " + c.output);
        writeFile(folder + "/s.json", c.scene);
        const Result r = run({"press", folder + "/s.json", "Swap Colors", "-o", c.output});
        EXPECT_EQ(r.exit, c.exit);
        const size_t lastLine = r.err.empty() ? 0 : r.err.find_last_of('\n', r.err.size() - 2) + 1;  // 0 for npos too
        EXPECT_EQ(r.err.substr(lastLine), c.err) << r.err;
        EXPECT_EQ(out.entries(), std::vector<std::string>{});
    }
    EXPECT_EQ(json::parse(slurp(folder + "/beside.json"))["layer"]["image"], "in.png");
}
