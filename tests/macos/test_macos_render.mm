// The macOS build renders as the Linux build does, the smoothing pass included.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/ToolRun.h"

namespace {

namespace fs = std::filesystem;

// The tool in its own process, so that each build is the only plug-in loaded; `out`
// holds both its streams (the tool may pass diagnostics to either).
Result renderWith(const std::string& plugin, const fs::path& scene, const fs::path& image,
                  const std::vector<std::string>& sets) {
    std::vector<std::string> args = {"render", scene.string(), "-o", image.string(), "--plugin", plugin};
    for (const auto& s : sets) {
        args.push_back("--set");
        args.push_back(s);
    }
    // The tool exits with the Objective-C runtime and the macOS plug-in still loaded; in
    // sanitizer builds LeakSanitizer's exit-time scan of such a process is not reliable.
    // The plug-in's own leaks are checked by the in-process tests.
    RunOptions options;
    options.env = std::vector<std::string>();
    bool hadAsanOptions = false;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            entry += ":detect_leaks=0";
            hadAsanOptions = true;
        }
        options.env->push_back(entry);
    }
    if (!hadAsanOptions) options.env->push_back("ASAN_OPTIONS=detect_leaks=0");
    Result r = run(args, options);
    r.out += r.err;
    return r;
}

}  // namespace

TEST(MacRender, MatchesTheLinuxBuildWithAndWithoutTheSmoothingPass) {
    const fs::path dir = fs::temp_directory_path() / ("skeln_macos_render_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path scene = fs::path(SKELN_SOURCE_DIR) / "examples" / "basic.json";
    struct Case {
        const char* label;
        std::vector<std::string> sets;
        int withoutPass;  // earlier case with the same stroke unsmoothed, or -1
    };
    const Case cases[] = {
        {"no pass", {"FXAA=0"}, -1},
        {"pass", {"FXAA=60"}, 0},
        {"no pass, butt caps, reversed order", {"FXAA=0", "Cap=Butt", "Reverse Draw Order=true"}, -1},
        {"pass, butt caps, reversed order", {"FXAA=100", "Cap=Butt", "Reverse Draw Order=true"}, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path linuxImage = dir / ("linux" + std::to_string(n) + ".png");
        const fs::path macImage = dir / ("macos" + std::to_string(n) + ".png");
        ++n;
        const Result linuxRun = renderWith(SKELN_LINUX_PLUGIN, scene, linuxImage, c.sets);
        const Result macRun = renderWith(SKELN_MACOS_PLUGIN, scene, macImage, c.sets);
        ASSERT_EQ(linuxRun.exit, 0) << linuxRun.out;
        ASSERT_EQ(macRun.exit, 0) << macRun.out;
        EXPECT_TRUE(slurp(linuxImage) == slurp(macImage)) << "the two builds' images differ";
        if (c.withoutPass >= 0) {
            EXPECT_FALSE(slurp(linuxImage) == slurp(dir / ("linux" + std::to_string(c.withoutPass) + ".png")))
                << "the pass changed nothing";
        }
        // Each build's property list agrees with what its global set-up writes.
        EXPECT_EQ(linuxRun.out.find("warning"), std::string::npos) << linuxRun.out;
        EXPECT_EQ(macRun.out.find("warning"), std::string::npos) << macRun.out;
        // Both builds make their global context at set-up; the tool shows its report only with a failure.
        EXPECT_EQ(linuxRun.out.find("OpenGL Version:  "), std::string::npos) << linuxRun.out;
        EXPECT_EQ(macRun.out.find("OpenGL Version:  "), std::string::npos) << macRun.out;
    }
    fs::remove_all(dir);
}

TEST(MacRender, RegionOverTheGlLimitFailsAsInTheLinuxBuild) {
    const fs::path dir = fs::temp_directory_path() / ("skeln_macos_wide_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A stroke across a frame one pixel wider than the software GL's largest texture.
    const fs::path scene = dir / "wide.json";
    std::ofstream(scene) << R"({"width": 16385, "height": 64,
        "masks": [{"id": 1, "closed": false, "vertices": [{"x": 0, "y": 32}, {"x": 16385, "y": 32}]}],
        "params": {"Mask": 1, "Width Start": 10, "Width End": 10, "FXAA": 50}})";
    const Result linuxRun = renderWith(SKELN_LINUX_PLUGIN, scene, dir / "linux.png", {});
    const Result macRun = renderWith(SKELN_MACOS_PLUGIN, scene, dir / "macos.png", {});
    EXPECT_EQ(linuxRun.exit, macRun.exit) << linuxRun.out << macRun.out;
    if (linuxRun.exit == 0) {
        EXPECT_TRUE(slurp(dir / "linux.png") == slurp(dir / "macos.png")) << "the two builds' images differ";
    } else {
        for (const Result* run : {&linuxRun, &macRun}) {
            EXPECT_EQ(run->exit, 1);
            EXPECT_NE(run->out.find("Smoothing region 16385 x "), std::string::npos) << run->out;
            EXPECT_NE(run->out.find("the smoothing pass failed or memory ran out (the plug-in returned error 4"),
                      std::string::npos)
                << run->out;
        }
        EXPECT_FALSE(fs::exists(dir / "linux.png") || fs::exists(dir / "macos.png"));
    }
    fs::remove_all(dir);
}
