// skeln-host against hostile files and failures: it refuses with exit code 2 and a
// message naming the file, fails with exit code 1 and a clear message, or renders;
// it never hangs and leaves no temporary file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Png.h"
#include "PropertyList.h"
#include "HostTestSupport.h"
#include "TempDir.h"
#include "ToolRun.h"

namespace {

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

const char* kScene = R"({
  "width": 64, "height": 48,
  "masks": [{"id": 1, "closed": false, "vertices": [{"x": 8, "y": 24, "out": [16, -20]}, {"x": 56, "y": 24, "in": [-16, 20]}]}],
  "params": {"Width Start": 8, "Width End": 2, "FXAA": 0}
})";

// The scene with more members at its start (`members` ends with a comma).
std::string sceneWith(const std::string& members) {
    std::string text = kScene;
    return text.insert(text.find('{') + 1, members);
}

// A PNG file of a header and an empty data chunk: it claims a size it does not hold.
std::string pngClaiming(uint32_t width, uint32_t height) {
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto chunk = [&](const std::string& type, const std::string& data) {
        uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char c : type + data) {
            crc ^= c;
            for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return be32(uint32_t(data.size())) + type + data + be32(~crc);
    };
    const std::string header = be32(width) + be32(height) + std::string("\x08\x06\0\0\0", 5);  // 8-bit RGBA
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", "");
}

}  // namespace

// A FIFO as the plug-in once blocked the library loader for ever. Whatever the command,
// a library that is not a regular file is refused, named, before anything reads it.
TEST(CliGuards, PluginLibraryMustBeARegularFile) {
    TempDir dir;
    const std::string pipl = slurp(skeln::propertyListPathFor(SKELN_PLUGIN_PATH));
    ASSERT_FALSE(pipl.empty());
    ASSERT_EQ(::mkfifo(dir.file("fifo.so").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(dir.file("fifo.so").c_str(), dir.file("link.so").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("folder.so").c_str(), 0700), 0);
    for (const char* name : {"fifo", "link", "folder", "none"})
        std::ofstream(dir.file(std::string(name) + ".pipl"), std::ios::binary) << pipl;
    std::ofstream(dir.file("s.json")) << kScene;
    const std::vector<std::string> before = dir.entries();

    const std::vector<std::pair<std::string, std::string>> libraries = {
        {dir.file("fifo.so"), "it is a FIFO, not a regular file"},
        {dir.file("link.so"), "it is a FIFO, not a regular file"},
        {dir.file("folder.so"), "it is a folder, not a regular file"},
        {dir.file("none.so"), "No such file or directory"},  // info once named only none.pipl
    };
    const std::vector<std::vector<std::string>> commands = {
        {"about"}, {"info"}, {"params"}, {"render", dir.file("s.json"), "-o", dir.file("out.png")}};
    RunOptions quick;
    quick.seconds = 30;
    for (const auto& [library, reason] : libraries)
        for (std::vector<std::string> args : commands) {
            args.insert(args.end(), {"--plugin", library});
            SCOPED_TRACE(commandLine(args));
            const Result r = run(args, quick);
            EXPECT_EQ(r.exit, 2) << r.err;
            EXPECT_EQ(r.err, "skeln-host: " + library + ": cannot open the plug-in library: " + reason + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(dir.entries(), before);
        }
    ::rmdir(dir.file("folder.so").c_str());
}

// An output that must not be replaced is bad input (exit 2) in a sequence as in a
// single render, refused before anything renders, the first frame of the range included.
TEST(CliGuards, OutputsThatMustNotBeReplacedAreRefusedBeforeASequenceRenders) {
    struct Case {
        const char* what;
        std::string name;  // the file a frame of 0..5 would replace
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"the layer image as the first frame", "f_0000.png", "it is the layer image of this run"},
        {"a FIFO", "f_0001.png", "it is a FIFO, not a regular file"},
        {"a symbolic link", "f_0002.png", "it is a symbolic link, not a regular file"},
        {"a hard link", "f_0003.png", "it has 2 hard links, which a new file would not share"},
        {"a folder", "f_0004.png", "it is a folder, not a regular file"},
        {"a device", "f_0005.png", "it is a device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string target = dir.file(c.name);
        std::string reason = c.reason;
        bool made = true;
        if (c.name == "f_0000.png") {
            writeLayerImage(target);
            reason += " (" + target + ")";
        }
        std::ofstream(dir.file("s.json")) << (c.name == "f_0000.png" ? sceneWith(R"("layer": {"image": "f_0000.png"},)")
                                                                     : std::string(kScene));
        std::ofstream(dir.file("victim")) << "keep";
        if (c.name == "f_0001.png") made = ::mkfifo(target.c_str(), 0600) == 0;
        if (c.name == "f_0002.png") made = ::symlink(dir.file("victim").c_str(), target.c_str()) == 0;
        if (c.name == "f_0003.png") made = ::link(dir.file("victim").c_str(), target.c_str()) == 0;
        if (c.name == "f_0004.png") made = ::mkdir(target.c_str(), 0700) == 0;
        if (c.name == "f_0005.png") made = !dir.device(c.name, 1, 3).empty();
        if (!made) {
            std::printf("note: %s cannot be made here; the case is left out\n", c.what);
            continue;
        }
        const std::vector<std::string> before = dir.entries();
        const std::string refusal = "skeln-host: " + target + ": -o: refusing to write the output there: " + reason + "\n";
        for (const std::string& out : {target, dir.file("f_%04d.png")}) {
            std::vector<std::string> args = {"render", dir.file("s.json"), "-o", out};
            if (out != target) args.insert(args.end(), {"--frames", "0..5", "--threads", "2"});
            SCOPED_TRACE(commandLine(args));
            const Result r = run(args);
            EXPECT_EQ(r.exit, 2);
            EXPECT_EQ(r.err, refusal);  // one message, no frame's
            EXPECT_EQ(dir.entries(), before);
        }
        EXPECT_EQ(slurp(dir.file("victim")), "keep");
        ::rmdir(target.c_str());
    }
}

// An output folder that cannot take the images is reported once, before anything
// renders (a sequence once rendered every frame, then failed each one).
TEST(CliGuards, OutputFolderIsCheckedBeforeAnythingRenders) {
    TempDir dir;
    const std::string scene = dir.file("s.json");
    std::ofstream(scene) << kScene;
    std::ofstream(dir.file("file")) << "a file, not a folder";
    const std::vector<std::string> before = dir.entries();
    struct Case {
        std::vector<std::string> extra;
        std::string out, error;
    };
    const std::vector<Case> cases = {
        {{"--frames", "0..3"}, dir.file("none/f_%04d.png"),
         "cannot write the frames: the folder \"" + dir.file("none") + "\" does not exist"},
        {{}, dir.file("none/out.png"), "cannot write the image: the folder \"" + dir.file("none") + "\" does not exist"},
        {{}, "none/out.png", "cannot write the image: the folder \"none\" does not exist"},
        {{"--frames", "0..1"}, dir.file("file/f_%d.png"),
         "cannot write the frames: \"" + dir.file("file") + "\" is a file, not a folder"},
        {{}, dir.file("file/sub/out.png"),
         "cannot write the image: a part of \"" + dir.file("file/sub") + "\" is a file, not a folder"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", scene, "-o", c.out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(commandLine(args));
        RunOptions inDir;
        inDir.folder = dir.path;  // for the relative name
        const Result r = run(args, inDir);
        EXPECT_EQ(r.exit, 1);
        EXPECT_EQ(r.err, "skeln-host: " + c.out + ": " + c.error + "\n");
        EXPECT_EQ(dir.entries(), before);
    }
}

// The plug-in answers out of memory also when its smoothing pass cannot run: with
// "FXAA" on at that frame, the message says so and tells how to render without it.
TEST(CliGuards, OutOfMemoryWithTheSmoothingPassOnNamesThePass) {
    TempDir dir;
    // The test plug-in fails frame 7 with out of memory.
    const std::string scene = dir.file("s.json");
    std::ofstream(scene) << sceneWith(R"("time": {"value": 7, "step": 1, "scale": 24},)");
    const std::string half = dir.file("half.json");
    std::ofstream(half) << sceneWith(R"("time": {"value": 7, "step": 1, "scale": 24}, "downsample": [1, 2],)");
    auto pass = [](const std::string& at) {
        return "the smoothing pass failed or memory ran out (the plug-in returned error 4 with \"FXAA\" at " + at +
               "); render with \"FXAA\" 0 to get the unsmoothed stroke\n";
    };
    const std::string plain = "the plug-in returned error 4 (out of memory)\n";
    struct Case {
        std::string scene, fxaa;
        bool sequence;
        std::string error;
    };
    const std::vector<Case> cases = {
        {scene, "50", false, "render: " + pass("50")},
        {scene, "50", true, "frame 7: " + pass("50")},
        {scene, R"([{"time": 0, "value": 0}, {"time": 1, "value": 24}])", false, "render: " + pass("7")},
        {scene, "0", false, "render: " + plain},
        {scene, "0", true, "frame 7: " + plain},
        {half, "50", false, "render: " + plain},  // the pass runs at full horizontal resolution only
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render", c.scene, "--set", "FXAA=" + c.fxaa, "--plugin", SKELN_FAILING_PLUGIN};
        if (c.sequence)
            args.insert(args.end(), {"-o", dir.file("f%d.png"), "--frames", "7..7"});
        else
            args.insert(args.end(), {"-o", dir.file("out.png")});
        SCOPED_TRACE(commandLine(args));
        const Result r = run(args);
        EXPECT_EQ(r.exit, 1);
        EXPECT_TRUE(contains(r.err, "skeln-host: " + c.error)) << r.err;
    }

    // The real pass, on a GL whose largest texture is narrower than the stroke.
    const std::string wide = dir.file("wide.json");
    std::ofstream(wide) << R"({"width": 30000, "height": 16,
        "masks": [{"id": 1, "closed": false, "vertices": [{"x": 4, "y": 8}, {"x": 29996, "y": 8}]}],
        "params": {"Mask": 1, "Width Start": 4, "Width End": 4, "FXAA": 50}})";
    Result r = run({"render", wide, "-o", dir.file("wide.png")});
    if (r.exit == 0) {
        std::printf("note: this GL smooths a 30000 px region; the real pass's failure is left out\n");
    } else {
        EXPECT_EQ(r.exit, 1);
        EXPECT_TRUE(contains(r.err, "skeln-host: render: " + pass("50"))) << r.err;
        r = run({"render", wide, "-o", dir.file("wide.png"), "--set", "FXAA=0"});
        EXPECT_EQ(r.exit, 0) << r.err;
    }
}

TEST(CliGuards, TwoScenesAreRefused) {
    TempDir dir;
    const std::string a = dir.file("a.json"), b = dir.file("b.json");
    std::ofstream(a) << kScene;
    std::ofstream(b) << kScene;
    const std::vector<std::string> before = dir.entries();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"render", a, b, "-o", dir.file("out.png")}, "render: unexpected argument " + b},
        {{"render", a, "-o", dir.file("f%d.png"), b, "--frames", "0..1"}, "render: unexpected argument " + b},
        {{"press", a, b, "Swap Colors", "-o", dir.file("new.json")}, "press: unexpected argument Swap Colors"},
        {{"params", a, b}, "params: unexpected argument " + b},
    };
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(commandLine(args));
        const Result r = run(args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err, "skeln-host: " + error + "\n(see skeln-host --help)\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.entries(), before);
    }
}

// A small file may claim a huge image: its size is refused from the header, before a
// pixel is decoded, by the tool and by the comparer.
TEST(CliGuards, ImageHeaderClaimingMoreThanTheLimitIsRefused) {
    TempDir dir;
    writeLayerImage(dir.file("good.png"));
    const std::string scene = dir.file("s.json");
    std::ofstream(scene) << sceneWith(R"("layer": {"image": "claims.png"},)");
    RunOptions compare;
    compare.tool = SKELN_COMPARE_TOOL;
    for (const auto& [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{1, 30001}, {30001, 1}, {30001, 30001}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        SCOPED_TRACE(size);
        const std::string claims = dir.file("claims.png");
        std::ofstream(claims, std::ios::binary) << pngClaiming(w, h);
        const std::string refusal = claims + ": the image's size " + size + " is outside 1..30000\n";

        Result r = run({"render", scene, "-o", dir.file("out.png")});
        EXPECT_EQ(r.exit, 2);
        EXPECT_EQ(r.err, "skeln-host: " + scene + ": layer.image: " + refusal);
        for (const auto& pair : {std::vector<std::string>{claims, dir.file("good.png")},
                                 std::vector<std::string>{dir.file("good.png"), claims}}) {
            std::vector<std::string> args = pair;
            args.insert(args.end(), {"--evidence", dir.file("evidence")});
            r = run(args, compare);
            EXPECT_EQ(r.exit, 2);
            EXPECT_EQ(r.err, "skeln-compare: " + refusal);
        }
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"claims.png", "good.png", "s.json"}));
    }
}

// Ctrl-C, a closed pipe, or in a sequence Ctrl-C and then TERM, while the image is
// being written: the process ends by the (last) signal and leaves no temporary file.
TEST(CliGuards, SignalWhileWritingLeavesNoTemporary) {
    struct Case {
        const char* what;
        int sig;
        int then;  // a sequence: its first Ctrl-C lets the frame finish, this one ends it
    };
    for (const Case& c : {Case{"Ctrl-C", SIGINT, 0}, Case{"a closed pipe", SIGPIPE, 0},
                          Case{"Ctrl-C and TERM in a sequence", SIGINT, SIGTERM}}) {
        SCOPED_TRACE(c.what);
        TempDir dir, io;
        // A frame big enough to take a while to compress.
        std::ofstream(dir.file("s.json")) << R"({"width": 4000, "height": 4000, "layer": {"color": "#336699FF"}})";
        std::vector<std::string> args = {"render", dir.file("s.json"), "-o",
                                         dir.file(c.then ? "f%d.png" : "out.png")};
        if (c.then) args.insert(args.end(), {"--frames", "0..0"});
        const pid_t pid = spawnTool(args, io.file("out"), io.file("err"));
        ASSERT_GT(pid, 0);
        bool seen = false;
        for (int i = 0; i < 300000 && !seen && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
            for (const auto& name : dir.entries()) seen = seen || contains(name, ".tmp-");
            if (!seen) ::usleep(1000);
        }
        ASSERT_TRUE(seen) << "the image was written before its temporary file was seen";
        ::kill(pid, c.sig);
        if (c.then) {
            ::usleep(20000);
            ::kill(pid, c.then);
        }
        EXPECT_EQ(waitExit(pid), 128 + (c.then ? c.then : c.sig)) << slurp(io.file("err"));
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"s.json"});
    }
}

// INT or TERM during a sequence: the frames in flight are written whole, no frame
// starts after it, and the process then ends by the signal. Started with SIGINT
// ignored (in the background, or with nohup), the sequence is not ended by Ctrl-C.
TEST(CliGuards, SignalInSequenceEndsItOnceTheFramesInFlightAreWritten) {
#if defined(__SANITIZE_THREAD__)
    // TSan runs a handler late, on the thread that took the signal; one taken while the
    // tool's threads are in long uninstrumented work (compression, the software GL) may
    // never run at all.
    GTEST_SKIP() << "TSan may never deliver the signal";
#endif
    struct Case {
        const char* what;
        int sig;
        bool ignored;  // started with SIGINT ignored
        int exit;
    };
    constexpr size_t kFrames = 8;
    for (const Case& c : {Case{"INT", SIGINT, false, 130}, Case{"TERM", SIGTERM, false, 143},
                          Case{"INT, started ignored", SIGINT, true, 0}}) {
        SCOPED_TRACE(c.what);
        TempDir dir, io;
        std::ofstream(dir.file("s.json")) << R"({"width": 1000, "height": 1000, "layer": {"color": "#336699FF"}})";
        RunOptions options;
        options.interruptIgnored = c.ignored;
        const pid_t pid = spawnTool({"render", dir.file("s.json"), "-o", dir.file("f%02d.png"), "--frames",
                                     "0.." + std::to_string(kFrames - 1), "--threads", "2"},
                                    io.file("out"), io.file("err"), options);
        ASSERT_GT(pid, 0);
        // The signal comes while a frame is being written.
        std::string inFlight;
        for (int i = 0; i < 300000 && inFlight.empty() && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
            for (const auto& name : dir.entries())
                if (contains(name, ".tmp-")) inFlight = name.substr(0, name.find(".tmp-"));
            if (inFlight.empty()) ::usleep(1000);
        }
        ASSERT_FALSE(inFlight.empty()) << "no frame was seen being written";
        ::kill(pid, c.sig);
        const int code = waitExit(pid);
        const std::string err = slurp(io.file("err"));
        EXPECT_EQ(code, c.exit) << err;
        std::vector<std::string> images;
        for (const auto& name : dir.entries()) {
            if (name == "s.json") continue;
            images.push_back(name);
            ASSERT_EQ(name.size(), 7u) << name;  // fNN.png: no temporary
            int w = 0, h = 0;
            EXPECT_EQ(skeln::readPng(dir.file(name), &w, &h).size(), 1000u * 1000u) << name;
        }
        EXPECT_NE(std::find(images.begin(), images.end(), inFlight), images.end()) << inFlight << " was not finished";
        if (c.ignored) {
            EXPECT_EQ(images.size(), kFrames);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_LT(images.size(), kFrames);
            EXPECT_EQ(err, "skeln-host: interrupted; " + std::to_string(images.size()) + " of " +
                               std::to_string(kFrames) + " frames rendered\n");
        }
    }
}
