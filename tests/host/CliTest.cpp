// skeln-host as a user runs it: exit codes, messages and the files it writes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PropertyList.h"
#include "Scene.h"
#include "TempDir.h"

extern char** environ;

using nlohmann::json;

namespace {

struct Result {
    int exit = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts the tool with its output going to files (no pipe can fill up and block it).
pid_t spawnTool(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {SKELN_HOST_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, SKELN_HOST_TOOL, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitExit(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result run(const std::vector<std::string>& args) {
    TempDir io;
    Result r;
    r.exit = waitExit(spawnTool(args, io.file("stdout"), io.file("stderr")));
    r.out = slurp(io.file("stdout"));
    r.err = slurp(io.file("stderr"));
    return r;
}

// Runs the tool with its standard error on a terminal; returns what the terminal received.
Result runOnTerminal(const std::vector<std::string>& args) {
    Result r;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return r;
    const std::string slave = ::ptsname(master);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    std::vector<std::string> all = {SKELN_HOST_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, SKELN_HOST_TOOL, &actions, nullptr, argv.data(), environ) == 0) {
        char buf[4096];
        for (bool done = false; !done;) {
            int status = 0;
            done = ::waitpid(pid, &status, WNOHANG) == pid;
            if (done) r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) r.err.append(buf, size_t(n));
            if (!done) ::usleep(5000);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(master);
    return r;
}

std::string example(const std::string& name) { return std::string(SKELN_SOURCE_DIR) + "/examples/" + name; }

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

const char* kSmallScene = R"({
  "width": 64, "height": 48,
  "masks": [{"id": 1, "closed": false, "vertices": [{"x": 8, "y": 24, "out": [16, -20]}, {"x": 56, "y": 24, "in": [-16, 20]}]}],
  "params": {"Width Start": 8, "Width End": 2, "FXAA": 0,
             "Start": [{"time": 0, "value": 0}, {"time": 1, "value": 50}]}
})";

}  // namespace

// Usage errors need neither a scene nor the plug-in.
TEST(Cli, HelpAndUsageErrors) {
    TempDir dir;
    const std::string scene = dir.file("s.json");
    std::ofstream(scene) << kSmallScene;
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string text;  // expected in stdout (exit 0) or stderr
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "usage: skeln-host"},
        {{"render", "--help"}, 0, "--frames A..B"},
        {{"params", "-h"}, 0, "--json"},
        {{"press", "--help"}, 0, "Swap Colors"},
        {{"about", "--help"}, 0, "about"},
        {{"info", "--help"}, 0, "property list"},
        {{}, 2, "usage: skeln-host"},
        {{"bogus"}, 2, "unknown command \"bogus\""},
        {{"render", scene, "--frobnicate"}, 2, "unknown option --frobnicate"},
        {{"render", scene}, 2, "-o OUT.png"},
        {{"render", scene, "-o"}, 2, "-o needs a value"},
        {{"render", scene, "-o", "x.png", "-o", "y.png"}, 2, "given twice"},
        {{"render", scene, "-o", dir.file("x.png"), "--frames", "1..3"}, 2, "frame number pattern"},
        {{"render", scene, "-o", dir.file("x_%04d_%d.png"), "--frames", "1..3"}, 2, "more than one frame number"},
        {{"render", scene, "-o", dir.file("x_%s.png"), "--frames", "1..3"}, 2, "only a frame number"},
        {{"render", scene, "-o", dir.file("x_%04d.png"), "--frames", "3..1"}, 2, "comes before the first"},
        {{"render", scene, "-o", dir.file("x_%04d.png"), "--frames", "3"}, 2, "expected A..B"},
        {{"render", scene, "-o", dir.file("x_%04d.png"), "--frames", "-2..3"}, 2, "--frames start"},
        {{"render", scene, "-o", dir.file("x.png"), "--threads", "0"}, 2, "--threads"},
        {{"render", scene, "-o", dir.file("x.png"), "--set", "novalue"}, 2, "KEY=VALUE"},
        {{"params", scene, "extra"}, 2, "unexpected argument"},
        {{"info", "--plugin", dir.file("nowhere/lib.so")}, 2, dir.file("nowhere/lib.pipl")},
        {{"about", "--plugin", "a.so", "--plugin", "b.so"}, 2, "--plugin given twice"},
        {{"about", "-o", dir.file("x.png")}, 2, "about takes no option -o"},
        {{"render", scene, "-o", dir.file("x.png"), "--json"}, 2, "render takes no option --json"},
        {{"params", "--json=yes"}, 2, "unknown option --json=yes"},
        {{"render"}, 2, "render: missing arguments"},
        {{"press", scene, "-o", dir.file("x.json")}, 2, "press: missing arguments"},
        {{"press", scene, "Swap Colors"}, 2, "-o NEW.json"},
        {{"render", scene, "-o", ""}, 2, "-o OUT.png"},
        {{"render", scene, "-o", dir.file("x_%04d.png"), "--frames", "1..z"}, 2, "--frames end"},
        {{"render", scene, "-o", dir.file("x.png"), "--set", "=3"}, 2, "KEY=VALUE"},
        {{"params", dir.file("gone.json")}, 2, dir.file("gone.json") + ": cannot read the scene"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Result r = run(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_TRUE(contains(c.exit == 0 ? r.out : r.err, c.text)) << r.out << r.err;
    }
    // Nothing was written by any of them.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"s.json"});
}

TEST(Cli, InfoShowsThePropertyList) {
    const Result r = run({"info"});
    ASSERT_EQ(r.exit, 0) << r.err;
    // This build writes the macOS build's version at global set-up, and its list says so.
    for (const char* text :
         {"Skeln Stroke", "Quobel", "QBTD", "1.1.0 (development, build 1; 0x88001)", "EntryPointFunc", "13.2"})
        EXPECT_TRUE(contains(r.out, text)) << text << "\n" << r.out;
}

// As a host does, the tool checks what global set-up wrote against the property list:
// a list that promises another version or other flags draws a warning, and the run goes on.
TEST(Cli, PropertyListDisagreeingWithGlobalSetupIsWarnedAbout) {
    TempDir dir;
    const std::string lib = dir.file("SkelnStroke.so");
    std::ofstream(lib, std::ios::binary) << slurp(SKELN_PLUGIN_PATH);
    const std::string good = slurp(skeln::propertyListPathFor(SKELN_PLUGIN_PATH));
    ASSERT_EQ(good.size(), 282u);
    struct Case {
        size_t offset;  // of the property's data; 0: the list as built
        std::string warning;
    };
    const std::vector<Case> cases = {
        {0, ""},
        {174, "the property list gives the version 0x8001, global set-up wrote 0x88001"},
        {214, "the property list gives the output flags 0x4000001, global set-up wrote 0x4000000"},
        {234, "the property list gives the second output flags 0x9, global set-up wrote 0x8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string pipl = good;
        if (c.offset == 174) pipl[c.offset + 2] = 0;  // 0x88001 -> 0x8001
        else if (c.offset) pipl[c.offset] = char(pipl[c.offset] | 1);
        std::ofstream(dir.file("SkelnStroke.pipl"), std::ios::binary) << pipl;
        const Result r = run({"params", "--plugin", lib});
        EXPECT_EQ(r.exit, 0) << r.err;
        if (c.warning.empty()) {
            EXPECT_FALSE(contains(r.err, "warning")) << r.err;
        } else {
            EXPECT_TRUE(contains(r.err, "skeln-host: warning: " + lib + ": " + c.warning)) << r.err;
        }
    }
}

TEST(Cli, BadScenesExitWithTwoAndNameFileAndPlace) {
    TempDir dir;
    struct Case {
        std::string scene;
        std::vector<std::string> extra;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"{\n  \"width\": 64,\n  \"height\": 48,,\n}", {}, "line 3, column 16: malformed JSON"},
        {R"({"width": 64, "height": 0})", {}, "height: 0 is outside 1..30000"},
        {R"({"width": 64, "height": 48, "masks": [{"vertices": []}]})", {}, "masks[0].vertices: a mask needs"},
        {R"({"width": 64, "height": 48, "layer": {"image": "gone.png"}})", {}, "layer.image: "},
        {kSmallScene, {"--set", "Opacity=150"}, "outside the valid range 0..100"},
        {kSmallScene, {"--set", "No Such Thing=1"}, "No Such Thing"},
        {kSmallScene, {"--set", "Color/Mode=Gradient 9"}, "unknown item \"Gradient 9\""},
        {kSmallScene, {"--set", "Mask=4"}, "no mask with id 4"},
        {R"({"width": 64, "height": 48, "params": {"Influences": "(-"}})", {}, "params"},
        {R"({"width": 64, "height": 48, "params": {"Bogus": 1}})", {}, "params/Bogus: unknown parameter"},
        {R"({"width": 64, "height": 48, "params": {"Mode": 1}})", {}, "params/Mode: the name is used by several"},
        {kSmallScene, {"--set", "Mode=1"}, "\"Mode\": the name is used by several parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        const std::string scene = dir.file("bad.json");
        std::ofstream(scene) << c.scene;
        std::vector<std::string> args = {"render", scene, "-o", dir.file("out.png")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = run(args);
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.text)) << r.err;
        if (c.extra.empty()) {
            EXPECT_TRUE(contains(r.err, scene)) << r.err;
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"bad.json"});  // no image written
    }
}

TEST(Cli, AboutAndParams) {
    Result r = run({"about"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Skeln Stroke v1.1\r\nDraws a skeln", 0), 0u) << r.out;

    // The example uses three colours: after the panel update the button reads "Shift Colors"
    // and the always-hidden parameters are hidden.
    r = run({"params", example("basic.json"), "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const json doc = json::parse(r.out);
    const json& params = doc.at("params");
    ASSERT_EQ(params.size(), 40u);
    auto byIndex = [&](int i) { return params.at(size_t(i)); };
    EXPECT_EQ(byIndex(6)["name"], "Width Start");
    EXPECT_EQ(byIndex(6)["value"], 40.0);
    EXPECT_EQ(byIndex(6)["id"], 4);
    EXPECT_EQ(byIndex(14)["value"], "Gradient 3");
    EXPECT_EQ(byIndex(14)["group"], "Color");
    EXPECT_EQ(byIndex(21)["label"], "Shift Colors");
    EXPECT_EQ(byIndex(23)["name"], "Opacity");
    EXPECT_EQ(byIndex(23)["hidden"], true);
    EXPECT_EQ(byIndex(18)["hidden"], true);  // Color D is out of use with three colours
    EXPECT_EQ(byIndex(17)["hidden"], false);
    EXPECT_EQ(byIndex(27)["range"]["percent"], true);

    r = run({"params"});
    ASSERT_EQ(r.exit, 0) << r.err;
    for (const char* text : {"Width Controls", "Subdivisions Multiplier", "Swap Colors", "Gradient 4"})
        EXPECT_TRUE(contains(r.out, text)) << text;
}

TEST(Cli, RendersAFrame) {
    TempDir dir;
    const Result r = run({"render", example("basic.json"), "-o", dir.file("basic.png")});
    ASSERT_EQ(r.exit, 0) << r.err;
    int w = 0, h = 0;
    const auto pixels = skeln::readPng(dir.file("basic.png"), &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"basic.png"});
}

TEST(Cli, RendersASequenceOnSeveralThreads) {
    TempDir dir;
    const std::string scene = dir.file("s.json");
    std::ofstream(scene) << kSmallScene;
    Result r = run({"render", scene, "-o", dir.file("f_%04d.png"), "--frames", "0..5", "--threads", "3"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f_0000.png", "f_0001.png", "f_0002.png", "f_0003.png",
                                                      "f_0004.png", "f_0005.png", "s.json"}));
    // Not on a terminal: no progress line.
    EXPECT_FALSE(contains(r.err, "frames:")) << r.err;

    // The same frames on one thread are byte-identical.
    r = run({"render", scene, "-o", dir.file("g_%d.png"), "--frames", "0..5", "--threads", "1"});
    ASSERT_EQ(r.exit, 0) << r.err;
    for (int f = 0; f <= 5; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "f_%04d.png", f);
        EXPECT_EQ(slurp(dir.file(name)), slurp(dir.file("g_" + std::to_string(f) + ".png"))) << f;
    }
}

TEST(Cli, PressShiftsTheColoursAndWritesTheScene) {
    TempDir dir;
    const std::string out = dir.file("pressed.json");
    Result r = run({"press", example("basic.json"), "Shift Colors", "-o", out});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "Shift Colors\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pressed.json"});

    // Three colours move one slot on: A -> B, B -> C, C -> A.
    r = run({"params", out, "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const json params = json::parse(r.out).at("params");
    EXPECT_EQ(params.at(15)["value"], "#3BCEAC");
    EXPECT_EQ(params.at(16)["value"], "#FF5A1F");
    EXPECT_EQ(params.at(17)["value"], "#FFD23F");

    r = run({"press", example("basic.json"), "Swap Colors", "-o", dir.file("none.json")});
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(contains(r.err, "no button \"Swap Colors\"")) << r.err;
    EXPECT_TRUE(contains(r.err, "Shift Colors")) << r.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pressed.json"});

    // In solid mode the button is hidden and cannot be pressed.
    const std::string solid = dir.file("solid.json");
    std::string text = slurp(example("basic.json"));
    text.replace(text.find("\"Gradient 3\""), 12, "\"Solid\"");
    std::ofstream(solid) << text;
    r = run({"press", solid, "Swap Colors", "-o", dir.file("none.json")});
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(contains(r.err, "is hidden")) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"pressed.json", "solid.json"}));
}

TEST(Cli, PluginErrorsExitWithOneAndOtherFramesOfASequenceStillArrive) {
    TempDir dir;
    const std::string scene = dir.file("s.json");
    std::string text = kSmallScene;
    // The test plug-in fails the render at time 3 x step.
    text.insert(text.find('{') + 1, "\"time\": {\"value\": 6, \"step\": 2, \"scale\": 24},");
    std::ofstream(scene) << text;

    // A single frame at the failing time: the code is printed, nothing is written.
    Result r;
    r = run({"render", scene, "-o", dir.file("one.png"), "--plugin", SKELN_FAILING_PLUGIN});
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "the plug-in returned error 512")) << r.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"s.json"});

    // A sequence: frame 3 fails, every other frame is written, and the exit code says so.
    r = run({"render", scene, "-o", dir.file("f%d.png"), "--frames", "0..5", "--threads", "2", "--plugin",
             SKELN_FAILING_PLUGIN});
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "frame 3: the plug-in returned error 512")) << r.err;
    EXPECT_TRUE(contains(r.err, "1 of 6 frames failed")) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f0.png", "f1.png", "f2.png", "f4.png", "f5.png", "s.json"}));
}

TEST(Cli, ProgressLineOnATerminalDuringAThreadedSequence) {
    TempDir dir;
    const std::string scene = dir.file("s.json");
    std::ofstream(scene) << kSmallScene;
    const Result r = runOnTerminal({"render", scene, "-o", dir.file("f%03d.png"), "--frames", "1..4", "--threads", "2"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "\rframes: 1/4 done") || contains(r.err, "\r\033[Kframes: 1/4 done")) << r.err;
    EXPECT_TRUE(contains(r.err, "frames: 4/4 done")) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f001.png", "f002.png", "f003.png", "f004.png", "s.json"}));
}

// The property list is read before any code of the plug-in runs.
TEST(Cli, MissingOrDamagedPropertyListStopsBeforeLoading) {
    TempDir dir;
    const std::string lib = dir.file("SkelnStroke.so");
    const std::string pipl = dir.file("SkelnStroke.pipl");
    std::ofstream(lib, std::ios::binary) << slurp(SKELN_PLUGIN_PATH);
    const std::string good = slurp(skeln::propertyListPathFor(SKELN_PLUGIN_PATH));
    ASSERT_EQ(good.size(), 282u);
    std::string wrongKind = good;
    wrongKind[26] = 'X';  // 'eFKT' -> 'eFKX'
    struct Case {
        std::string pipl;  // empty: no file
        std::string text;
    };
    const std::vector<Case> cases = {
        {"", pipl + ": cannot read the plug-in's property list"},
        {good.substr(0, 100), "truncated"},
        {wrongKind, "not an effect"},
    };
    for (const Case& c : cases) {
        ::unlink(pipl.c_str());
        if (!c.pipl.empty()) std::ofstream(pipl, std::ios::binary) << c.pipl;
        for (const char* command : {"about", "params", "info"}) {
            SCOPED_TRACE(std::string(command) + " " + c.text);
            const Result r = run({command, "--plugin", lib});
            EXPECT_EQ(r.exit, 2) << r.err;
            EXPECT_TRUE(contains(r.err, c.text)) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    }
    EXPECT_EQ(run({"about", "--plugin", dir.file("nothing.so")}).err,
              "skeln-host: " + dir.file("nothing.so") + ": cannot open the plug-in library: No such file or directory\n");
}

// Ctrl-C in a long sequence: the frames in flight finish, no new ones start, and
// no temporary or half-written image is left behind.
TEST(Cli, InterruptedSequenceLeavesOnlyWholeImages) {
    TempDir dir, io;
    const std::string scene = dir.file("s.json");
    std::ofstream(scene) << kSmallScene;
    const pid_t pid = spawnTool({"render", scene, "-o", dir.file("f%05d.png"), "--frames", "0..99999", "--threads", "3"},
                                io.file("out"), io.file("err"));
    ASSERT_GT(pid, 0);
    // Wait until frames are arriving, then interrupt.
    // Sanitizer builds on a busy machine can take long for the first frames.
    for (int i = 0; i < 12000 && dir.entries().size() < 4; ++i) ::usleep(10000);
    ::kill(pid, SIGINT);
    EXPECT_EQ(waitExit(pid), 1);
    EXPECT_TRUE(contains(slurp(io.file("err")), "interrupted")) << slurp(io.file("err"));
    const auto names = dir.entries();
    EXPECT_GE(names.size(), 4u);  // the scene and at least three images
    EXPECT_LT(names.size(), 100000u);
    for (const auto& name : names) {
        if (name == "s.json") continue;
        ASSERT_EQ(name.size(), 10u) << name;  // fNNNNN.png, nothing temporary
        int w = 0, h = 0;
        EXPECT_EQ(skeln::readPng(dir.file(name), &w, &h).size(), 64u * 48u) << name;
    }
}

// A scene saved into another folder still finds its layer image.
TEST(Cli, PressedSceneSavedElsewhereKeepsItsImage) {
    TempDir a, b;
    std::vector<PF_Pixel> pixels(64 * 48, PF_Pixel{255, 10, 20, 30});
    PF_LayerDef frame{};
    frame.width = 64;
    frame.height = 48;
    frame.rowbytes = 64 * 4;
    frame.pixel_format = PF_PixelFormat_ARGB32;
    frame.data = pixels.data();
    skeln::writePng(a.file("in.png"), frame);
    std::string text = kSmallScene;
    text.insert(text.find('{') + 1, "\"layer\": {\"image\": \"in.png\"},");
    std::ofstream(a.file("s.json")) << text;

    Result r = run({"press", a.file("s.json"), "Swap Colors", "-o", b.file("moved.json")});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "Swap Colors\n");
    r = run({"params", b.file("moved.json")});
    EXPECT_EQ(r.exit, 0) << r.err;
    const json moved = json::parse(slurp(b.file("moved.json")));
    EXPECT_EQ(moved["layer"]["image"].get<std::string>().front(), '/');

    // Saved beside the original, the path stays as the user wrote it.
    r = run({"press", a.file("s.json"), "Swap Colors", "-o", a.file("same.json")});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(json::parse(slurp(a.file("same.json")))["layer"]["image"], "in.png");
}
