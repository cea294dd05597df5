// The memory a render is estimated to need before it starts, and the refusal when
// the machine has less available.
#include <string>

#include "HostFixture.h"
#include "MemoryEstimate.h"

namespace {

using nlohmann::json;

json vertex(double x, double y, double outX = 0, double outY = 0) {
    return {{"x", x}, {"y", y}, {"out", {outX, outY}}};
}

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
    const json corner = {{"id", 1}, {"vertices", {vertex(100, 100), vertex(200, 150)}}};
    const json widths = {{"Width Start", 10}, {"Width End", 4}, {"Width Multiplier", 2}, {"FXAA", 50}};
    json feathered = {{"id", 1}, {"vertices", {vertex(100, 100, 300, 0), vertex(200, 150)}}};
    feathered["feathers"] = {{{"segment", 0}, {"t", 0.5}, {"radius", 30}}};
    json moving = {{"id", 1}};
    moving["keys"] = {{{"time", 0}, {"vertices", {vertex(100, 100), vertex(200, 150)}}},
                      {{"time", 1}, {"vertices", {vertex(1100, 100), vertex(1200, 950)}}}};
    json keyedFxaa = widths;
    keyedFxaa["FXAA"] = {{{"time", 0}, {"value", 0}}, {{"time", 1}, {"value", 50}}};
    json noFxaa = widths;
    noFxaa["FXAA"] = 0;
    json noMask = widths;
    noMask["Mask"] = 0;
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
    host->start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->loadSceneJson(c.scene);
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
    host->loadSceneJson(sceneWith({{"id", 1}, {"vertices", {vertex(-10, -10), vertex(3010, 2010)}}}, {{"FXAA", 50}}));
    const skeln::RenderMemory one = skeln::estimateRenderMemory(*host, 1);
    const skeln::RenderMemory two = skeln::estimateRenderMemory(*host, 2);
    const skeln::RenderMemory five = skeln::estimateRenderMemory(*host, 5);
    const uint64_t perFrame = two.bytes - one.bytes;
    EXPECT_EQ(five.bytes - one.bytes, 4 * perFrame);
    // A frame's own memory and its pass over the whole frame, besides the shared layer.
    EXPECT_GT(perFrame, (8ull + 48ull) * 3000 * 2000);
    EXPECT_GT(one.bytes, perFrame);

    EXPECT_EQ(skeln::memoryShortfall(five, five.bytes), "");
    EXPECT_EQ(skeln::memoryShortfall(five, 0), "") << "unknown: not refused";
    const std::string refusal = skeln::memoryShortfall(five, five.bytes - 1);
    for (const char* part : {"3000 x 2000 frame", "5 frames at once", "--threads", "FXAA=0", "downsample"})
        EXPECT_TRUE(contains(refusal, part)) << part << " in: " << refusal;
    EXPECT_FALSE(contains(skeln::memoryShortfall(one, one.bytes - 1), "--threads"));

    host->setParam("FXAA", 0);
    const std::string plain = skeln::memoryShortfall(skeln::estimateRenderMemory(*host, 1), 1);
    EXPECT_TRUE(contains(plain, "3000 x 2000 frame needs about")) << plain;
    EXPECT_FALSE(contains(plain, "FXAA")) << plain;
}

TEST(Memory, AvailableFromTheKernelsFigures) {
    const struct {
        const char* meminfo;
        uint64_t bytes;
    } cases[] = {
        {"MemTotal:       24000000 kB\nMemFree:         1000 kB\nMemAvailable:   20538712 kB\nBuffers: 5 kB\n",
         20538712ull * 1024},
        {"MemAvailable:   7 kB", 7 * 1024},
        {"MemTotal:       24000000 kB\n", 0},
        {"MemAvailableX:  7 kB\n", 0},
        {"MemAvailable:   -7 kB\n", 0},
        {"MemAvailable:   many kB\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(skeln::memAvailableFromMeminfo(c.meminfo), c.bytes) << c.meminfo;
#if defined(__linux__)
    EXPECT_GT(skeln::availableMemory(), 0u) << "read from /proc/meminfo";
#endif
}
