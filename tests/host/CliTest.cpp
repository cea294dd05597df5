// skeln-host as a user runs it: exit codes, messages and the files it writes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Files.h"
#include "Png.h"
#include "PropertyList.h"
#include "HostTestSupport.h"
#include "TempDir.h"
#include "ToolRun.h"

using nlohmann::json;

namespace {

// Runs the tool with its standard error on a terminal; returns what the terminal received.
Result runOnTerminal(const std::vector<std::string>& args) {
    Result r;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return r;
    const std::string slave = ::ptsname(master);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    auto drain = [&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) r.err.append(buf, size_t(n));
    };
    TempDir io;
    r.exit = waitExit(spawnTool(args, io.file("stdout"), slave), 300, drain);
    drain();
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

// The small scene with more members at its start (`members` ends with a comma).
std::string smallSceneWith(const std::string& members) {
    std::string text = kSmallScene;
    return text.insert(text.find('{') + 1, members);
}

// The members that put a scene at time 3 x step, where the test plug-in fails the render.
const char* kFailingTime = R"("time": {"value": 6, "step": 2, "scale": 24},)";

// The small scene with a 64 x 48 layer image of one colour, written as `image` in `dir`.
std::string smallSceneWithLayer(const TempDir& dir, const std::string& image) {
    writeLayerImage(dir.file(image));
    return smallSceneWith("\"layer\": {\"image\": \"" + image + "\"},");
}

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
        {{"--help"}, 0, "press SCENE BUTTON -o NEW.json"},
        {{"press", "--help"}, 0, "usage: skeln-host press SCENE BUTTON -o NEW.json [--plugin PATH]"},
        {{"about", "--help"}, 0, "about"},
        {{"info", "--help"}, 0, "property list"},
        {{}, 2, "usage: skeln-host"},
        {{"bogus"}, 2, "unknown command \"bogus\""},
        {{"render", scene, "--frobnicate"}, 2, "unknown option --frobnicate"},
        {{"render", scene}, 2, "-o OUT.png"},
        {{"render", scene, "-o"}, 2, "-o needs a value"},
        {{"render", scene, "--output"}, 2, "-o needs a value"},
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
        {{"info", "--plugin", dir.file("nowhere/lib.so")}, 2, dir.file("nowhere/lib.so") + ": cannot open the plug-in library"},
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
        SCOPED_TRACE(commandLine(c.args));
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
    std::ofstream(scene) << smallSceneWith(kFailingTime);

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

// Ctrl-C in a long sequence: the frames in flight finish, no new ones start, no
// temporary or half-written image is left behind, and the process ends by the signal.
TEST(Cli, InterruptedSequenceLeavesOnlyWholeImages) {
    TempDir dir, io;
    const std::string scene = dir.file("s.json");
    std::ofstream(scene) << kSmallScene;
    constexpr size_t kThreads = 3;
    const pid_t pid = spawnTool({"render", scene, "-o", dir.file("f%05d.png"), "--frames", "0..99999", "--threads",
                                 std::to_string(kThreads)},
                                io.file("out"), io.file("err"));
    ASSERT_GT(pid, 0);
    auto images = [&] {
        size_t n = 0;
        for (const auto& name : dir.entries()) n += name.size() == 10 && name[0] == 'f';  // fNNNNN.png
        return n;
    };
    // Wait until frames are arriving, then interrupt.
    // Sanitizer builds on a busy machine can take long for the first frames.
    for (int i = 0; i < 12000 && dir.entries().size() < 4; ++i) ::usleep(10000);
    // Held still while the images so far are counted. Each thread holds one frame at
    // a time, so at most one a thread is in flight. After SIGCONT, a thread may look at
    // the interrupt flag before the handler (on whichever thread took the signal) has
    // set it, and start one more frame; a second look needs a whole frame rendered and
    // written first, far longer than the handler takes. So at most two frames a thread
    // arrive after the count.
    ::kill(pid, SIGSTOP);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(status));  // and always sent on below, never left stopped
    const size_t before = images();
    ::kill(pid, SIGINT);
    ::kill(pid, SIGCONT);
    // Bounded: a sequence that goes on after Ctrl-C is stopped and reported.
    const int code = waitExit(pid, 120);
    if (code < 0) ADD_FAILURE() << "still rendering two minutes after Ctrl-C";
    EXPECT_EQ(code, 128 + SIGINT);
    const size_t after = images();
#if defined(__SANITIZE_THREAD__)
    // TSan runs a handler late: once the thread that took the signal is out of the
    // sanitizer's own work, such as reporting a race suppressed in a system library
    // (a quarter of a second), and the other threads start frames meanwhile.
    (void)before;
#else
    EXPECT_LE(after, before + 2 * kThreads) << "frames started after Ctrl-C (" << before << " images before it)";
#endif
    const std::string err = slurp(io.file("err"));
    EXPECT_TRUE(contains(err, "interrupted; " + std::to_string(after) + " of 100000 frames rendered")) << err;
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

// A sequence that cannot fit in memory is refused before any frame starts, with exit
// code 1. The tool reads the machine's memory from a tree of the kernel's files made
// here: 8 GB available, no control group.
TEST(Cli, SequenceBeyondTheMachinesMemoryIsRefusedBeforeItStarts) {
    TempDir dir, machine;
    const std::string scene = dir.file("s.json");
    json big = json::parse(kSmallScene);
    big["width"] = big["height"] = 30000;
    std::ofstream(scene) << big.dump();
    ASSERT_EQ(::mkdir(machine.file("proc").c_str(), 0755), 0);
    std::ofstream(machine.file("proc/meminfo")) << "MemTotal: 16000000 kB\nMemAvailable: 8000000 kB\n";
    RunOptions options;
    options.env = std::vector<std::string>{"SKELN_TEST_SYSTEM_ROOT=" + machine.path};
    for (char** e = environ; *e; ++e) options.env->push_back(*e);
    const Result r =
        run({"render", scene, "-o", dir.file("f%03d.png"), "--frames", "0..255", "--threads", "256"}, options);
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "a 30000 x 30000 frame, 256 frames at once, needs about")) << r.err;
    EXPECT_TRUE(contains(r.err, "but only 8.2 GB is available")) << r.err;
    EXPECT_TRUE(contains(r.err, "render fewer frames at once (--threads)")) << r.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"s.json"});
    ::unlink(machine.file("proc/meminfo").c_str());
    ::rmdir(machine.file("proc").c_str());
}

// A scene saved into another folder still finds its layer image.
TEST(Cli, PressedSceneSavedElsewhereKeepsItsImage) {
    TempDir a, b;
    std::ofstream(a.file("s.json")) << smallSceneWithLayer(a, "in.png");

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

// ---- files the tool must not read or replace ----------------------------------------------
// Special files are refused without being opened for long, and no input, link, special
// file or unrelated file is ever changed.
TEST(CliFiles, UnsafeInputsAndOutputsAreRefused) {
    TempDir dir;
    const std::string text = smallSceneWithLayer(dir, "L7.png");
    const std::string scene = dir.file("s.json");
    std::ofstream(scene) << text;
    std::ofstream(dir.file("victim")) << "keep";
    ::symlink(dir.file("victim").c_str(), dir.file("link.png").c_str());
    ::link(dir.file("victim").c_str(), dir.file("hard.png").c_str());
    ::mkfifo(dir.file("fifo").c_str(), 0600);
    const std::string null = dir.device("null", 1, 3), zero = dir.device("zero", 1, 5);
    std::string fifoLayer = text;
    fifoLayer.replace(fifoLayer.find("L7.png"), 6, "fifo");
    std::ofstream(dir.file("fifo-layer.json")) << fifoLayer;
    // Sparse: one byte over the limit costs no disk.
    { std::ofstream(dir.file("huge.json")) << "{"; }
    ASSERT_EQ(::truncate(dir.file("huge.json").c_str(), off_t(skeln::kMaxSceneBytes) + 1), 0);

    // What each entry holds; the 64 MiB file by its size, or every case would read it
    // again (minutes under the sanitizers).
    auto contentOf = [&](const std::string& name) {
        if (name == "fifo" || name == "null" || name == "zero") return std::string();  // never read
        struct stat st {};
        if (::stat(dir.file(name).c_str(), &st) == 0 && st.st_size > (1 << 20))
            return "a file of " + std::to_string(st.st_size) + " bytes";
        return slurp(dir.file(name));
    };
    const std::vector<std::string> before = dir.entries();
    std::vector<std::string> contents;
    for (const auto& name : before) contents.push_back(contentOf(name));

    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string text;
    };
    std::vector<Case> cases = {
        {{"render", scene, "-o", scene}, 2, scene + ": -o: refusing to write the output there: it is the scene"},
        {{"render", scene, "-o", dir.file("L7.png")}, 2, "it is the layer image of this run"},
        {{"render", scene, "-o", dir.file("L%d.png"), "--frames", "5..9"}, 2, "L7.png: -o: refusing"},
        {{"render", scene, "-o", dir.file("link.png")}, 2, "it is a symbolic link, not a regular file"},
        {{"render", scene, "-o", dir.file("hard.png")}, 2, "it has 2 hard links"},
        {{"render", scene, "-o", dir.file("fifo")}, 2, "it is a FIFO, not a regular file"},
        {{"render", scene, "-o", dir.file("x_%04d.png")}, 2, "holds a frame number pattern"},
        {{"render", scene, "-o", dir.file("no/such/out.png")}, 1, "the folder \"" + dir.file("no/such") + "\" does not exist"},
        {{"render", dir.file("fifo"), "-o", dir.file("out.png")}, 2, "cannot read the scene: it is a FIFO"},
        {{"render", dir.file("fifo-layer.json"), "-o", dir.file("out.png")}, 2,
         "fifo-layer.json: layer.image: " + dir.file("fifo") + ": cannot read the image: it is a FIFO"},
        {{"render", dir.file("huge.json"), "-o", dir.file("out.png")}, 2,
         "huge.json: cannot read the scene: the file is 67108865 bytes, over the limit of 64 MiB"},
        {{"press", scene, "Swap Colors", "-o", scene}, 2, "it is the scene of this run"},
        {{"press", scene, "Swap Colors", "-o", dir.file("link.png")}, 2, "it is a symbolic link"},
        {{"press", scene, "Swap Colors", "-o", dir.file("hard.png")}, 2, "it has 2 hard links"},
    };
    // Device nodes of the folder's own, never the machine's.
    if (!null.empty())
        cases.push_back({{"render", scene, "-o", null}, 2, null + ": -o: refusing to write the output there: it is a device"});
    if (!zero.empty())
        cases.push_back({{"render", zero, "-o", dir.file("out.png")}, 2, zero + ": cannot read the scene: it is a device"});
    if (null.empty() || zero.empty()) std::printf("note: no device node can be made here; the device cases are left out\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(commandLine(c.args));
        const Result r = run(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_TRUE(contains(r.err, c.text)) << r.err;
        EXPECT_EQ(dir.entries(), before);
        for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(contentOf(before[i]), contents[i]) << before[i];
    }
    struct stat st {};
    EXPECT_TRUE(::lstat(dir.file("link.png").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_TRUE(::lstat(dir.file("fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    if (!null.empty()) {
        EXPECT_TRUE(::lstat(null.c_str(), &st) == 0 && S_ISCHR(st.st_mode));
    }
}

// ---- hostile scenes and plug-ins ---------------------------------------------------------

// Scenes that once crashed the tool, rendered for minutes or passed wrapped times to the
// plug-in: refused before anything renders, naming the file and the place.
TEST(Cli, HostileScenesAreRefusedBeforeAnythingRenders) {
    TempDir dir;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto line = [](double x0, double x1) {
        return R"({"width": 64, "height": 48, "masks": [{"closed": false, "vertices": [{"x": )" + std::to_string(x0) +
               R"(, "y": 10}, {"x": )" + std::to_string(x1) + R"(, "y": 10}]}], "params": {"Mask": 1, "FXAA": 0}})";
    };
    auto feathered = [](const std::string& radius, const std::string& far) {
        return R"({"width": 1, "height": 1, "masks": [{"closed": false, "vertices": [{"x": -)" + far + R"(, "y": -)" +
               far + R"(}, {"x": )" + far + R"(, "y": )" + far + R"(}, {"x": -)" + far + R"(, "y": )" + far + R"(}],
                   "feathers": [{"segment": 0, "t": 0.5, "radius": )" + radius + R"(}]}],
                   "params": {"Mask": 1, "Width Controls/Mode": "Vertex Feather", "Width Multiplier": 10,
                              "Cap": "Round"}})";
    };
    struct Case {
        std::string scene;
        std::vector<std::string> command;  // before the scene; "render" gets -o and the extra arguments
        std::vector<std::string> extra;
        std::string text;
    };
    const std::string ntsc = R"({"width": 16, "height": 16, "time": {"step": 1001, "scale": 24000}})";
    const std::vector<Case> cases = {
        // 100,000 nested lists once overflowed the stack.
        {R"({"width": 8, "height": 8, "params": {"Width Start": )" + deep + "}}", {"render"}, {},
         "line 1, column 83: lists and objects nested more than 32 levels deep"},
        {R"({"width": 8, "height": 8, "params": {"Width Start": )" + deep + "}}", {"params"}, {}, "nested more than 32"},
        {R"({"width": 8, "height": 8, "params": {"Width Start": )" + deep + "}}", {"press"}, {"Swap Colors"},
         "nested more than 32"},
        {R"({"width": 8, "height": 8, /* [[[[ */ "params": {"Start": [{"time": 0, "value": ")" + std::string(40, '[') +
             R"("}]}})",
         {"render"}, {}, "expected a number for \"Start\""},  // brackets in comments and texts do not count
        // One segment to x = 1e10 rendered for 390 s.
        {line(8, 1e10), {"render"}, {}, "masks[0].vertices[1].x: 1e+10 is outside -1000000..1000000"},
        {line(8, 1e6 + 1), {"render"}, {}, "masks[0].vertices[1].x: 1000001 is outside"},
        {R"({"width": 8, "height": 8, "masks": [{"vertices": [{"x": 1, "y": 1, "in": [0, -2e6]}]}]})", {"render"}, {},
         "masks[0].vertices[0].in[1]: -2000000 is outside -1000000..1000000"},
        // Ten segments of 1e8 px rendered for 172 s; the length counts the closing segment and the tangents.
        {R"({"width": 8, "height": 8, "masks": [{"vertices": [{"x": -300000, "y": 0}, {"x": 300000, "y": 0}]}]})",
         {"render"}, {}, "masks[0].vertices: the outline is 1200000 pixels long through its tangents, over the limit"},
        {R"({"width": 8, "height": 8, "masks": [{"closed": false, "keys": [{"time": 0, "vertices": [{"x": 0, "y": 0},
             {"x": 10, "y": 0}]}, {"time": 1, "vertices": [{"x": 0, "y": 0, "out": [0, 600000]}, {"x": 10, "y": 0}]}]}]})",
         {"render"}, {}, "masks[0].keys[1].vertices: the outline is 1200000 pixels long"},
        // The fuzzer's slow input (25 s): a 1x1 frame, radius 1e5, Width Multiplier 10, round caps.
        {feathered("1e5", "30000"), {"render"}, {}, "masks[0].feathers[0].radius: 100000 is outside -2500..2500"},
        // Time values reach the plug-in in 32 bits, with one step added.
        {R"({"width": 8, "height": 8, "time": {"value": 2147483647}})", {"render"}, {},
         "time: value 2147483647 plus step 1 is past 2147483647"},
        {R"({"width": 8, "height": 8, "time": {"value": 2147483000, "step": 1000}})", {"params"}, {},
         "time: value 2147483000 plus step 1000 is past"},
        // NTSC timing wrapped from frame 2,145,339 on; frame 2,145,338 ends past the range.
        {ntsc, {"render"}, {"--frames", "2145330..2145338"},
         "--frames 2145330..2145338: frame 2145338 is at time value 2147483338 with step 1001, past 2147483647"},
        // Keys at +-1e308 seconds and coordinates gave NaN vertices.
        {R"({"width": 8, "height": 8, "masks": [{"keys": [{"time": -1e308, "vertices": [{"x": -1e308, "y": 0}]},
             {"time": 1e308, "vertices": [{"x": 1e308, "y": 0}]}]}]})",
         {"render"}, {}, "masks[0].keys[0].vertices[0].x: -1e+308 is outside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene.substr(0, 200));
        const std::string scene = dir.file("hostile.json");
        std::ofstream(scene) << c.scene;
        std::vector<std::string> args = c.command;
        args.push_back(scene);
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        if (c.command[0] == "render") {
            args.push_back("-o");
            args.push_back(dir.file(c.extra.empty() ? "out.png" : "out_%d.png"));
        } else if (c.command[0] == "press") {
            args.push_back("-o");
            args.push_back(dir.file("out.json"));
        }
        const Result r = run(args);
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.text)) << r.err;
        if (c.extra.empty()) {
            EXPECT_TRUE(contains(r.err, "skeln-host: " + scene + ": ")) << r.err;
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"hostile.json"});
    }

    // Just inside the limits the same scenes render.
    std::ofstream(dir.file("ntsc.json")) << ntsc;
    Result r = run({"render", dir.file("ntsc.json"), "-o", dir.file("f%d.png"), "--frames", "2145337..2145337"});
    EXPECT_EQ(r.exit, 0) << r.err;
    std::ofstream(dir.file("far.json")) << line(-499990, 499990);
    r = run({"render", dir.file("far.json"), "-o", dir.file("far.png")});
    EXPECT_EQ(r.exit, 0) << r.err;
    std::ofstream(dir.file("feathered.json")) << feathered("2500", "30");
    r = run({"render", dir.file("feathered.json"), "-o", dir.file("feathered.png")});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f2145337.png", "far.json", "far.png", "feathered.json",
                                                      "feathered.png", "hostile.json", "ntsc.json"}));
}

// "--plugin m.so" loads the m.so whose property list was checked, in the current
// folder, never a library of that name on the search path.
TEST(Cli, PluginWithoutAFolderIsLoadedFromTheCurrentFolder) {
    TempDir dir, elsewhere;
    std::ofstream(dir.file("m.so"), std::ios::binary) << slurp(SKELN_PLUGIN_PATH);
    std::ofstream(dir.file("m.pipl"), std::ios::binary) << slurp(skeln::propertyListPathFor(SKELN_PLUGIN_PATH));
    std::ofstream(elsewhere.file("m.so")) << "not a library";
    RunOptions options;
    options.folder = dir.path;
    options.env = std::vector<std::string>{"LD_LIBRARY_PATH=" + elsewhere.path};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) options.env->push_back(*e);
    const Result r = run({"about", "--plugin", "m.so"}, options);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Skeln Stroke", 0), 0u) << r.out;
}

// dlsym on the plug-in also finds what its libraries export: a property list naming
// one of those must not make the host call into it.
TEST(Cli, EntryPointMustLieInThePluginItself) {
    TempDir dir;
    const std::string lib = dir.file("p.so");
    std::ofstream(lib, std::ios::binary) << slurp(SKELN_PLUGIN_PATH);
    const std::string good = slurp(skeln::propertyListPathFor(SKELN_PLUGIN_PATH));
    struct Case {
        std::string entry;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"exit", "libc"},               // once ended the tool with exit code 0 and no output
        {"cairo_create", "libcairo"},  // a library the plug-in links
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        std::string pipl = good;
        const size_t at = pipl.find("EntryPointFunc");
        ASSERT_NE(at, std::string::npos);
        pipl.replace(at, c.entry.size(), c.entry);
        pipl[at + c.entry.size()] = '\0';
        std::ofstream(dir.file("p.pipl"), std::ios::binary) << pipl;
        const Result r = run({"about", "--plugin", lib});
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "the entry point \"" + c.entry + "\" is not in the plug-in's own file but in "))
            << r.err;
        EXPECT_TRUE(contains(r.err, c.text)) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// The plug-in's diagnostics (the OpenGL report of every context it makes) stay out of
// a run that succeeds, and come with a failure, before the tool's own message.
TEST(Cli, PluginDiagnosticsOnlyWithAFailure) {
    TempDir dir;
    const std::string scene = dir.file("s.json");
    std::ofstream(scene) << smallSceneWith(kFailingTime);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit;
    };
    const Case cases[] = {
        {"about", {"about"}, 0},
        {"render without the pass", {"render", scene, "-o", dir.file("a.png"), "--set", "FXAA=0"}, 0},
        {"render with the pass", {"render", scene, "-o", dir.file("b.png"), "--set", "FXAA=60"}, 0},
        {"failed render", {"render", scene, "-o", dir.file("c.png"), "--plugin", SKELN_FAILING_PLUGIN}, 1},
        {"failed frame of a sequence",
         {"render", scene, "-o", dir.file("f%d.png"), "--frames", "2..4", "--plugin", SKELN_FAILING_PLUGIN}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_FALSE(contains(r.out, "OpenGL")) << r.out;
        if (c.exit == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            const size_t report = r.err.find("\nOpenGL Version:  ");
            EXPECT_NE(report, std::string::npos) << r.err;
            EXPECT_LT(report, r.err.find("the plug-in returned error 512")) << r.err;
        }
    }
}
