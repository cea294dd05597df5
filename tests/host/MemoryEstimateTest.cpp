// The memory a render is estimated to need before it starts, and the refusal when
// the machine has less available.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "HostFixture.h"
#include "MemoryEstimate.h"
#include "TempDir.h"

namespace {

using nlohmann::json;

// Builds a vertex at (x, y) with its out tangent in outX, outY. The defaults of 0 add no point
// beyond the vertex, as the 140 × 90 region of the first case below shows.
json vertex(double x, double y, double outX = 0, double outY = 0) {
    return {{"x", x}, {"y", y}, {"out", {outX, outY}}};
}

// Builds a 3000 × 2000 scene with one mask and the given params. extra is merged last, so its keys
// are added or replace these.
json sceneWith(json mask, json params, json extra = json::object()) {
    json s = {{"width", 3000}, {"height", 2000}, {"masks", json::array({mask})}, {"params", params}};
    s.update(extra);
    return s;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

// The smoothing region is bounded by the chosen mask's vertices and tangent points at
// every key, widened by the widest stroke, and clamped to the frame; without a pass
// (FXAA 0 at every key, half resolution, no mask) there is none.
TEST_F(HostTest, MemoryEstimateBoundsTheSmoothingRegion) {
    // The vertices span 100..200 by 100..150. Widening that by the 20 px stroke on each side gives
    // (100 + 40) × (50 + 40) = 140 × 90.
    const json corner = {{"id", 1}, {"vertices", {vertex(100, 100), vertex(200, 150)}}};
    // The widest stroke is 10 × 2 = 20 from Width Start. Width End gives only 4 × 2 = 8.
    const json widths = {{"Width Start", 10}, {"Width End", 4}, {"Width Multiplier", 2}, {"FXAA", 50}};
    json feathered = {{"id", 1}, {"vertices", {vertex(100, 100, 300, 0), vertex(200, 150)}}};
    feathered["feathers"] = {{{"segment", 0}, {"t", 0.5}, {"radius", 30}}};
    json moving = {{"id", 1}};
    // The region covers every key. Across both keys x runs 100..1200 and y 100..950, so (1100 +
    // 40) × (850 + 40) = 1140 × 890.
    moving["keys"] = {{{"time", 0}, {"vertices", {vertex(100, 100), vertex(200, 150)}}},
                      {{"time", 1}, {"vertices", {vertex(1100, 100), vertex(1200, 950)}}}};
    json keyedFxaa = widths;
    // FXAA is 0 at the first key but 50 at the second, so a pass is still counted.
    keyedFxaa["FXAA"] = {{{"time", 0}, {"value", 0}}, {{"time", 1}, {"value", 50}}};
    json noFxaa = widths;
    noFxaa["FXAA"] = 0;
    json noMask = widths;
    noMask["Mask"] = 0;
    // These vertices reach far outside the frame on every side, so the region is cut to the whole
    // 3000 × 2000 frame.
    const json huge = {{"id", 1}, {"vertices", {vertex(-5000, -5000), vertex(9000, 9000)}}};
    const struct {
        const char* what;
        json scene;
        int width, height, regionWidth, regionHeight;
    } cases[] = {
        {"a stroke 20 px wide around two vertices", sceneWith(corner, widths), 3000, 2000, 140, 90},
        {"a tangent point, and a feather of radius 30 at multiplier 2", sceneWith(feathered, widths), 3000, 2000, 520, 270},
        {"every key of an animated mask", sceneWith(moving, widths), 3000, 2000, 1140, 890},
        {"FXAA keyed up from 0", sceneWith(corner, keyedFxaa), 3000, 2000, 140, 90},
        {"clamped to the frame", sceneWith(huge, widths), 3000, 2000, 3000, 2000},
        {"FXAA 0", sceneWith(corner, noFxaa), 3000, 2000, 0, 0},
        {"no mask chosen", sceneWith(corner, noMask), 3000, 2000, 0, 0},
        {"half resolution", sceneWith(corner, widths, {{"downsample", {1, 2}}}), 1500, 1000, 0, 0},
    };
    // One started host serves every case, and each case loads its own scene into it.
    host->start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->loadSceneJson(c.scene);
        // The 1 is the number of frames rendered at once, which the next test varies.
        const skeln::RenderMemory m = skeln::estimateRenderMemory(*host, 1);
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.height);
        EXPECT_EQ(m.regionWidth, c.regionWidth);
        EXPECT_EQ(m.regionHeight, c.regionHeight);
        // At least the input layer, the output frame and the stroke's image (4 bytes a pixel each).
        EXPECT_GE(m.bytes, 12ull * uint64_t(c.width) * uint64_t(c.height));
    }
}

// Each frame in flight needs its own frames and its own pass; the layer is shared.
// The refusal names the size, the frames at once and what to change.
TEST_F(HostTest, MemoryEstimateCountsFramesInFlightAndRefusesWhatDoesNotFit) {
    host->start();
    // The mask runs past every corner of the frame, so with FXAA 50 the pass covers the whole 3000
    // × 2000 frame.
    host->loadSceneJson(sceneWith({{"id", 1}, {"vertices", {vertex(-10, -10), vertex(3010, 2010)}}}, {{"FXAA", 50}}));
    const skeln::RenderMemory one = skeln::estimateRenderMemory(*host, 1);
    const skeln::RenderMemory two = skeln::estimateRenderMemory(*host, 2);
    const skeln::RenderMemory five = skeln::estimateRenderMemory(*host, 5);
    // The estimate grows linearly with the frames at once. Four times the cost of one added frame
    // is the step from one frame to five.
    const uint64_t perFrame = two.bytes - one.bytes;
    EXPECT_EQ(five.bytes - one.bytes, 4 * perFrame);
    // A frame's own memory and its pass over the whole frame, besides the shared layer.
    EXPECT_GT(perFrame, (8ull + 48ull) * 3000 * 2000);
    // The one-frame estimate also holds the shared layer, so it exceeds the per-frame part alone.
    EXPECT_GT(one.bytes, perFrame);

    // Available memory equal to the estimate is enough. An empty message means the render may go
    // ahead.
    EXPECT_EQ(skeln::memoryShortfall(five, five.bytes), "");
    EXPECT_EQ(skeln::memoryShortfall(five, std::nullopt), "") << "unknown: not refused";
    EXPECT_TRUE(contains(skeln::memoryShortfall(one, 0), "but only 0.0 GB is available")) << "nothing left: refused";
    // One byte short is refused. The message names the frame size, the frames at once and the
    // settings that would lower the need.
    const std::string refusal = skeln::memoryShortfall(five, five.bytes - 1);
    for (const char* part : {"3000 x 2000 frame", "5 frames at once", "--threads", "FXAA=0", "downsample"})
        EXPECT_TRUE(contains(refusal, part)) << part << " in: " << refusal;
    // With one frame at once, fewer threads would not help, so --threads is not suggested.
    EXPECT_FALSE(contains(skeln::memoryShortfall(one, one.bytes - 1), "--threads"));

    // With FXAA at 0 there is no pass, so the refusal does not suggest turning FXAA off.
    host->setParam("FXAA", 0);
    const std::string plain = skeln::memoryShortfall(skeln::estimateRenderMemory(*host, 1), 1);
    EXPECT_TRUE(contains(plain, "3000 x 2000 frame needs about")) << plain;
    EXPECT_FALSE(contains(plain, "FXAA")) << plain;
}

// The MemAvailable figure is read in kB and multiplied by 1024. A missing line, a longer key, a
// negative or non-numeric value and empty text all give no figure, while 0 kB is a real 0.
TEST(Memory, AvailableFromTheKernelsFigures) {
    const struct {
        const char* meminfo;
        std::optional<uint64_t> bytes;
    } cases[] = {
        {"MemTotal:       24000000 kB\nMemFree:         1000 kB\nMemAvailable:   20538712 kB\nBuffers: 5 kB\n",
         20538712ull * 1024},
        {"MemAvailable:   7 kB", 7 * 1024},
        {"MemAvailable:   0 kB", 0},
        {"MemTotal:       24000000 kB\n", std::nullopt},
        {"MemAvailableX:  7 kB\n", std::nullopt},
        {"MemAvailable:   -7 kB\n", std::nullopt},
        {"MemAvailable:   many kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(skeln::memAvailableFromMeminfo(c.meminfo), c.bytes) << c.meminfo;
#if defined(__linux__)
    EXPECT_TRUE(skeln::availableMemory().has_value()) << "read from /proc/meminfo";
#endif
}

#if defined(__linux__)
// The memory of the machine and of the process's control groups, read from a tree of
// the kernel's files: each group's headroom counts its page cache and reclaimable slab
// as the kernel's MemAvailable does, the smallest headroom on the way up wins, and what
// cannot be read is unknown, never "nothing left".
TEST(Memory, AvailableWithinTheControlGroups) {
    constexpr uint64_t MiB = uint64_t{1} << 20, GiB = uint64_t{1} << 30;
    // Zone watermarks in zoneinfo are counted in pages, so the expected reserve depends on the
    // page size.
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    // The DMA zone's low of 6000 pages plus the Normal zone's 10384 gives 16384 pages, which is 64
    // MiB with 4 KiB pages.
    const uint64_t low = 16384 * page;  // the zones' low watermarks below
    using Files = std::vector<std::pair<std::string, std::string>>;
    // 8388608 kB is 8 GiB, the machine figure in every case built with it.
    const Files machine = {{"proc/meminfo", "MemTotal: 25165824 kB\nMemAvailable: 8388608 kB\n"}};  // 8 GiB
    // Appends the machine's meminfo to a case's files, so the group's headroom competes with the
    // machine's 8 GiB.
    auto with = [&machine](Files more) {
        more.insert(more.end(), machine.begin(), machine.end());
        return more;
    };
    // cgroup version 2 keeps its files at the unified mount, version 1 under the memory
    // controller's directory.
    const std::string v2 = "sys/fs/cgroup/", v1 = "sys/fs/cgroup/memory/";
    // Version 2: a 1 GiB limit less 256 MiB used leaves 768 MiB. Version 1: 2 GiB less 1.5 GiB
    // leaves 512 MiB, plus half of 512 MiB of page cache, giving 768 MiB. On the walk up /a/b, a
    // has 1024 − 900 = 124 MiB and b has 512 − 100 = 412 MiB, so 124 wins. With a unlimited, b's
    // 512 − 506 = 6 MiB wins. If b's usage is unreadable, a's 1024 − 512 = 512 MiB still counts.
    // Limits of 2^62 and above mean no limit.
    const struct {
        const char* what;
        Files tree;
        std::optional<uint64_t> bytes;
    } cases[] = {
        {"nothing readable", {}, std::nullopt},
        {"the machine alone", machine, 8 * GiB},
        {"version 2: limit less usage",
         with({{"proc/self/cgroup", "0::/app\n"}, {v2 + "app/memory.max", "1073741824\n"},
               {v2 + "app/memory.current", "268435456\n"}}),
         768 * MiB},
        {"version 2: no limit (max)",
         {{"proc/self/cgroup", "0::/app\n"}, {v2 + "app/memory.max", "max\n"}, {v2 + "app/memory.current", "268435456\n"}},
         std::nullopt},
        {"no machine figure: the group's",
         {{"proc/self/cgroup", "0::/app\n"}, {v2 + "app/memory.max", "1073741824\n"},
          {v2 + "app/memory.current", "268435456\n"}},
         768 * MiB},
        {"version 1: limit less usage and page cache of the group and those below it",
         with({{"proc/self/cgroup", "9:name=systemd:/\n4:cpu,memory:/app\n"},
               {v1 + "app/memory.limit_in_bytes", "2147483648\n"}, {v1 + "app/memory.usage_in_bytes", "1610612736\n"},
               {v1 + "app/memory.stat", "inactive_file 0\nactive_file 0\ntotal_inactive_file 268435456\n"
                                        "total_active_file 268435456\n"}}),
         768 * MiB},
        {"version 1: no limit (near 2^63)",
         {{"proc/self/cgroup", "4:memory:/app\n"}, {v1 + "app/memory.limit_in_bytes", "9223372036854771712\n"},
          {v1 + "app/memory.usage_in_bytes", "1610612736\n"}},
         std::nullopt},
        {"version 1: 2^62 is no limit either",
         {{"proc/self/cgroup", "4:memory:/app\n"}, {v1 + "app/memory.limit_in_bytes", "4611686018427387904\n"},
          {v1 + "app/memory.usage_in_bytes", "1610612736\n"}},
         std::nullopt},
        {"the walk up: the parent's smaller headroom wins",
         with({{"proc/self/cgroup", "0::/a/b\n"}, {v2 + "a/memory.max", "1073741824\n"},
               {v2 + "a/memory.current", "943718400\n"}, {v2 + "a/b/memory.max", "536870912\n"},
               {v2 + "a/b/memory.current", "104857600\n"}}),
         124 * MiB},
        {"the walk up: the group's own smaller headroom wins",
         with({{"proc/self/cgroup", "0::/a/b\n"}, {v2 + "a/memory.max", "max\n"},
               {v2 + "a/memory.current", "943718400\n"}, {v2 + "a/b/memory.max", "536870912\n"},
               {v2 + "a/b/memory.current", "530579456\n"}}),
         6 * MiB},
        {"a namespaced group: its own at the mount point",
         with({{"proc/self/cgroup", "0::/elsewhere\n"}, {v2 + "memory.max", "1073741824\n"},
               {v2 + "memory.current", "268435456\n"}}),
         768 * MiB},
        {"unreadable usage: unknown there, the group above and the machine still count",
         with({{"proc/self/cgroup", "0::/a/b\n"}, {v2 + "a/memory.max", "1073741824\n"},
               {v2 + "a/memory.current", "536870912\n"}, {v2 + "a/b/memory.max", "268435456\n"},
               {v2 + "a/b/memory.current", "lots\n"}}),
         512 * MiB},
        {"unreadable usage alone: the machine's figure",
         with({{"proc/self/cgroup", "0::/app\n"}, {v2 + "app/memory.max", "268435456\n"}}), 8 * GiB},
        {"usage over the limit: nothing left",
         with({{"proc/self/cgroup", "0::/app\n"}, {v2 + "app/memory.max", "1073741824\n"},
               {v2 + "app/memory.current", "1288490188\n"}}),
         0},
        {"at the limit with page cache and slab, the reserve at the low watermark",
         with({{"proc/self/cgroup", "0::/app\n"}, {v2 + "app/memory.max", "4294967296\n"},
               {v2 + "app/memory.current", "4294967296\n"},
               {v2 + "app/memory.stat", "anon 1073741824\nactive_file 2147483648\ninactive_file 536870912\n"
                                        "slab_reclaimable 67108864\nslab_unreclaimable 67108864\n"},
               {"proc/zoneinfo", "Node 0, zone      DMA\n  pages free     3840\n        min      11\n"
                                 "        low      6000\n        high     17\nNode 0, zone    Normal\n"
                                 "        low      10384\n        protection: (0, 0, 0)\n"}}),
         2560 * MiB - low + 32 * MiB},
        {"page cache without the low watermark: half of it",
         with({{"proc/self/cgroup", "0::/app\n"}, {v2 + "app/memory.max", "4294967296\n"},
               {v2 + "app/memory.current", "4294967296\n"},
               {v2 + "app/memory.stat", "active_file 2147483648\ninactive_file 536870912\nslab_reclaimable 67108864\n"}}),
         1280 * MiB + 32 * MiB},
        {"page cache past the usage counts no more than the usage",
         with({{"proc/self/cgroup", "0::/app\n"}, {v2 + "app/memory.max", "1073741824\n"},
               {v2 + "app/memory.current", "536870912\n"},
               {v2 + "app/memory.stat", "active_file 9223372036854775807\ninactive_file 9223372036854775807\n"}}),
         1 * GiB},
    };
    // With zoneinfo, 2560 MiB of page cache loses the low watermark, which is smaller than its
    // half. 64 MiB of reclaimable slab loses its half of 32 MiB, which is smaller than the 64 MiB
    // watermark. Without zoneinfo each loses half, giving 1280 + 32 MiB. Page cache counts no more
    // than the 512 MiB used, so 512 + 512 gives 1 GiB.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh root, and its files are written there along with their parent
        // directories before the read.
        TempDir root;
        for (const auto& [path, text] : c.tree) {
            std::filesystem::create_directories(std::filesystem::path(root.file(path)).parent_path());
            std::ofstream(root.file(path)) << text;
        }
        // availableMemoryUnder reads the proc and sys paths beneath the given root, so it sees
        // only the tree written for this case.
        EXPECT_EQ(skeln::availableMemoryUnder(root.path), c.bytes);
        // Removes everything the case wrote beneath the root.
        for (const std::string& top : root.entries()) std::filesystem::remove_all(root.file(top));
    }
}
#endif
