// Rendered images: small scenes against reviewed golden images, exact pixels
// where the arithmetic is exact, determinism across threads, and robustness.
#include "HostFixture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "ImageCheck.h"
#include "ParamIndex.h"
#include "ParamValues.h"
#include "Png.h"

namespace {

using rendertest::HostTest;
using rendertest::polygon;
using rendertest::scene;
using rendertest::vertex;

// Both the comparison and the update mode below read and write golden images under this folder of
// the source tree, one PNG per scene name.
const std::string kGoldenDir = std::string(SKELN_SOURCE_DIR) + "/tests/render/golden/";

// The small scenes, each a different corner of the renderer.
nlohmann::json goldenScene(const std::string& name) {
    // An open path of three vertices. Each vertex's position comes first, followed by its two
    // tangent offsets, which bend it into one smooth arch.
    const nlohmann::json curve = {
        {"id", 1},
        {"closed", false},
        {"vertices", {vertex(12, 70, 0, 0, 40, -5), vertex(80, 20, -30, 15, 30, -15), vertex(148, 60, -10, -40, 0, 0)}}};
    // A closed ellipse centred at (80, 60) with radii 50 and 45. The tangent lengths are 27.6 / 50
    // and 24.8 / 45, both about 0.552 of the radius, which is the usual cubic approximation of a
    // quarter circle.
    const nlohmann::json ring = {{"id", 1},
                                 {"closed", true},
                                 {"vertices",
                                  {vertex(80, 15, -27.6, 0, 27.6, 0), vertex(130, 60, 0, -24.8, 0, 24.8),
                                   vertex(80, 105, 27.6, 0, -27.6, 0), vertex(30, 60, 0, 24.8, 0, -24.8)}}};
    // The scene is chosen by name. Any name not matched here falls through to the trim-wrap scene
    // at the end.
    if (name == "taper")
        return scene(160, 90, curve,
                     {{"Width Start", 18}, {"Width End", 1}, {"Width Interpolation", "Smooth"},
                      {"Color/Mode", "Solid"}, {"Color A", "#F08A24"}, {"Opacity", 80}});
    if (name == "gradient4")
        return scene(160, 120, ring,
                     {{"Width Start", 12}, {"Width End", 12}, {"Cap", "Butt"}, {"Color/Mode", "Gradient 4"},
                      {"Color A", "#E63946"}, {"Color B", "#F1C453"}, {"Color C", "#2A9D8F"}, {"Color D", "#3A4CC0"},
                      {"Cycle", 90}, {"Influences", "Width & Color"}});
    if (name == "feathers") {
        // The ring is copied and given two feathers at the midpoints of segments 0 and 2, with
        // radii 2 and 9, so the two sides of the ellipse differ visibly.
        nlohmann::json mask = ring;
        mask["feathers"] = {{{"segment", 0}, {"t", 0.5}, {"radius", 2}},
                            {{"segment", 2}, {"t", 0.5}, {"radius", 9}}};
        return scene(160, 120, mask,
                     {{"Width Controls/Mode", "Vertex Feather"}, {"Color/Mode", "Gradient 2"},
                      {"Color A", "#1D3557"}, {"Color B", "#E0F0F0"}, {"Loop Colors", false}});
    }
    // A window that wraps past the path's end, later strokes beneath.
    return scene(160, 120, ring,
                 {{"Width Start", 16}, {"Width End", 3}, {"Color/Mode", "Gradient 3"}, {"Color A", "#FFD166"},
                  {"Color B", "#EF476F"}, {"Color C", "#118AB2"}, {"Start", 55}, {"End", 95}, {"Offset", 90},
                  {"Reverse Draw Order", true}});
}

// Parameterised by scene name. The same name picks the scene and the golden file.
struct Golden : HostTest, testing::WithParamInterface<const char*> {};

TEST_P(Golden, MatchesTheReviewedImage) {
    const std::string name = GetParam();
    load(goldenScene(name));
    ASSERT_EQ(render(), PF_Err_NONE);
    const std::string path = kGoldenDir + name + ".png";
    // With this variable set, the current output becomes the new golden and the test is skipped. A
    // run in that mode therefore never fails on a mismatch.
    if (std::getenv("SKELN_UPDATE_GOLDEN")) {
        skeln::writePng(path, out->def);
        GTEST_SKIP() << "wrote " << path;
    }
    // Antialiasing may differ a little between cairo versions: the comparer's few levels.
    EXPECT_TRUE(imagecheck::matchesImage(path, skeln::imageOf(out->def), name));
}

// Every name listed here needs a matching PNG in the golden folder, unless the run is in update
// mode.
INSTANTIATE_TEST_SUITE_P(Scenes, Golden, testing::Values("taper", "gradient4", "feathers", "trim-wrap"));

struct Pixels : HostTest {};

// A wide horizontal stroke covers whole pixels: the copy-out must give back the
// colour of an opaque stroke exactly.
TEST_F(Pixels, OpaqueInteriorIsExact) {
    // The colours mix a mid-range value, a near-extreme value and a 1 or 254 level, so off-by-one
    // rounding in any channel shows up.
    for (const char* colour : {"#4080C0", "#FF0001", "#00FE7F"}) {
        SCOPED_TRACE(colour);
        load(scene(60, 40, polygon({{0, 20}, {60, 20}}, false),
                   {{"Width Start", 20}, {"Width End", 20}, {"Color/Mode", "Solid"}, {"Color A", colour},
                    {"Cap", "Butt"}}));
        ASSERT_EQ(render(), PF_Err_NONE);
        // `colour + 1` skips the '#'. For example, "#4080C0" parses to 0x4080C0, which gives red
        // 0x40, green 0x80 and blue 0xC0.
        const unsigned long rgb = std::stoul(colour + 1, nullptr, 16);
        // The samples are at x = 5, 15, …, 55, all on the centre line. The width-20 stroke covers
        // rows 10 to 30, so each sample is a whole covered pixel.
        for (int x = 5; x < 60; x += 10) {
            const PF_Pixel& p = out->pixel8(x, 20);
            EXPECT_EQ(p.alpha, 255);
            EXPECT_EQ(p.red, (rgb >> 16) & 0xFF);
            EXPECT_EQ(p.green, (rgb >> 8) & 0xFF);
            EXPECT_EQ(p.blue, rgb & 0xFF);
        }
        // Row 2 lies outside the stroke's rows 10 to 30.
        EXPECT_EQ(out->pixel8(30, 2).alpha, 0);
        EXPECT_EQ(out->pixel8(30, 2).red, 0) << "cleared to transparent black";
    }
}

// A path that runs back over itself: later strokes cover earlier ones, or lie
// beneath them with "Reverse Draw Order".
TEST_F(Pixels, DrawOrderDecidesWhatIsOnTop) {
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse" : "normal");
        // The path runs out and back, 200 px in all. At x = 30 the outbound pass is 20 px in (0.1)
        // and the return pass is 180 px in (0.9).
        load(scene(120, 40, polygon({{10, 20}, {110, 20}, {10, 20}}, false),
                   {{"Width Start", 8}, {"Width End", 8}, {"Color/Mode", "Gradient 2"}, {"Color A", "#FF0000"},
                    {"Color B", "#0000FF"}, {"Loop Colors", false}, {"Cap", "Butt"}}));
        // The scene does not set this parameter, so the value is applied after loading.
        host->setParam("Reverse Draw Order", reverse);
        ASSERT_EQ(render(), PF_Err_NONE);
        // At x = 30 the path passes at 0.1 (red) and again at 0.9 (blue).
        const PF_Pixel& p = out->pixel8(30, 20);
        EXPECT_EQ(p.alpha, 255);
        if (reverse) {
            // The thresholds leave room for the gradient's blend within the 8 px stroke, while
            // still telling red from blue.
            EXPECT_GT(p.red, 200);
            EXPECT_LT(p.blue, 55);
        } else {
            EXPECT_LT(p.red, 55);
            EXPECT_GT(p.blue, 200);
        }
    }
}

// Widths along the trimmed stroke ("Influences" Width) or along the whole path
// ("None"), seen as the stroke's height in a column.
TEST_F(Pixels, WidthPositionByInfluence) {
    // The window is 25 to 75 % of 200 px, which is x = 50 to 150, and the width runs from 40 to 0.
    // With "Width", x = 55 lies at 0.05 of the window, giving 40 × 0.95 = 38. With "None" it lies
    // at 55/200 = 0.275 of the path, giving 29. The values at x = 145 are 2 and 11 in the same
    // way.
    const struct {
        const char* influences;
        double nearStart, nearEnd;  // expected heights at x = 55 and x = 145
    } cases[] = {{"Width", 38, 2}, {"None", 29, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.influences);
        load(scene(200, 100, polygon({{0, 50}, {200, 50}}, false),
                   {{"Width Start", 40}, {"Width End", 0}, {"Cap", "Butt"}, {"Start", 25}, {"End", 75},
                    {"Influences", c.influences}, {"Color/Mode", "Solid"}}));
        ASSERT_EQ(render(), PF_Err_NONE);
        // Coverage is summed down the whole column as alpha / 255, so antialiased edge pixels
        // count in part.
        auto height = [this](int x) {
            double sum = 0;
            for (int y = 0; y < 100; ++y) sum += out->pixel8(x, y).alpha / 255.0;
            return sum;
        };
        EXPECT_NEAR(height(55), c.nearStart, 1.5);
        EXPECT_NEAR(height(145), c.nearEnd, 1.5);
        // x = 45 lies before the window's start at x = 50.
        EXPECT_EQ(out->pixel8(45, 50).alpha, 0) << "outside the window";
    }
}

// The same scene is rendered with and without 36 spare bytes per row. The pixels must not depend
// on the row stride.
TEST_F(Pixels, PaddedOutputRows) {
    load(goldenScene("taper"));
    ASSERT_EQ(render(), PF_Err_NONE);
    const std::vector<uint8_t> plain = bytes();
    skeln::RenderOptions padded;
    padded.extraRowBytes = 36;
    ASSERT_EQ(render(padded), PF_Err_NONE);
    // This confirms the padding really took effect; otherwise the equality below would prove
    // nothing.
    EXPECT_GT(out->def.rowbytes, out->def.width * 4);
    EXPECT_EQ(bytes(), plain);
}

// A 120 × 20 stroke covers 2400 pixels. At half resolution it should be 60 × 10 = 600, within full
// / 40 = 60.
TEST_F(Pixels, HalfResolutionHalvesTheStroke) {
    load(scene(120, 60, polygon({{0, 30}, {120, 30}}, false),
               {{"Width Start", 20}, {"Width End", 20}, {"Color/Mode", "Solid"}, {"Cap", "Butt"}}));
    ASSERT_EQ(render(), PF_Err_NONE);
    const int full = coveredPixels();
    skeln::RenderOptions half;
    half.downsampleNum = 1;
    half.downsampleDen = 2;
    ASSERT_EQ(render(half), PF_Err_NONE);
    EXPECT_EQ(out->def.width, 60);
    EXPECT_NEAR(coveredPixels(), full / 4, full / 40);
}

// ---- determinism ------------------------------------------------------------------

nlohmann::json animatedScene() {
    // Offset goes from 0 to 360 and Color A from red to blue over one second, so each of the
    // frames at f / 24 s differs.
    nlohmann::json s = goldenScene("gradient4");
    s["params"]["Offset"] = {{{"time", 0}, {"value", 0}}, {{"time", 1}, {"value", 360}}};
    s["params"]["Color A"] = {{{"time", 0}, {"value", "#FF0000"}}, {{"time", 1}, {"value", "#0000FF"}}};
    return s;
}

struct Determinism : HostTest {
    static constexpr int kFrames = 12;
    // Workers pull frame indices from a shared counter, and each reuses its own Frame. Results and
    // bytes are stored by frame index, so the returned sequence does not depend on which thread
    // rendered which frame.
    std::vector<std::vector<uint8_t>> renderSequence(int threads, int iterationThreads) {
        std::vector<std::vector<uint8_t>> frames(kFrames);
        // Preset to -1 so that a frame no worker rendered fails the check below.
        std::vector<PF_Err> results(kFrames, -1);
        std::atomic<int> next{0};
        auto work = [&] {
            std::unique_ptr<skeln::Frame> frame;
            // `next++` is atomic, so each index goes to exactly one worker. A worker stops once
            // the counter reaches kFrames.
            for (int f = next++; f < kFrames; f = next++) {
                skeln::RenderOptions o;
                o.timeSeconds = f / 24.0;
                o.iterationThreads = iterationThreads;
                results[static_cast<size_t>(f)] = host->render(frame, o);
                // Only width × 4 bytes of each row are copied, which leaves out any row padding.
                for (int y = 0; y < frame->def.height; ++y)
                    frames[static_cast<size_t>(f)].insert(frames[static_cast<size_t>(f)].end(), frame->row(y),
                                                          frame->row(y) + frame->def.width * 4);
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back(work);
        for (std::thread& t : pool) t.join();
        for (PF_Err r : results) EXPECT_EQ(r, PF_Err_NONE);
        return frames;
    }
};

TEST_F(Determinism, ThreadsAndIterationPoolsGiveIdenticalFrames) {
    load(animatedScene());
    const auto reference = renderSequence(1, 1);
    // Without animation, equal sequences would hold trivially.
    EXPECT_NE(reference.front(), reference.back()) << "the scene animates";
    EXPECT_EQ(renderSequence(4, 1), reference);
    EXPECT_EQ(renderSequence(1, 8), reference);
    // Frame threads and iteration threads are each varied alone and then together, all against the
    // single-threaded reference.
    EXPECT_EQ(renderSequence(4, 8), reference);
}

// ---- robustness ---------------------------------------------------------------------

struct Robustness : HostTest {
    // Popups are read from pd.value; every other type is read from fs_d.value.
    double param(int index) const {
        const PF_ParamDef& d = host->params()[static_cast<size_t>(index)].def;
        return d.param_type == PF_Param_POPUP ? d.u.pd.value : d.u.fs_d.value;
    }

    // The most sub-strokes the drawing may make of the loaded scene's first mask at
    // the current parameters: each record drawn (the path's segments and a wrap piece)
    // gets at least 20, else one per full-resolution pixel of its visible length and
    // of its share of the width change, times the subdivision factor. The visible
    // lengths add up to at most the path's length, which its outline through the
    // tangent points bounds.
    long maxSubStrokes() const {
        const skeln::Mask& mask = host->masks().at(0);
        const std::vector<skeln::MaskVertex>& v = mask.vertices;
        // An open path of n vertices has n − 1 segments and a closed one has n. With fewer than
        // two vertices, a closed mask still has its one looping segment and an open one has none.
        const size_t segments = v.size() < 2 ? (mask.closed ? v.size() : 0) : (mask.closed ? v.size() : v.size() - 1);
        double outline = 0;
        for (size_t i = 0; i < segments; ++i) {
            const skeln::MaskVertex& a = v[i];
            // The modulo takes the closing segment of a closed path back to vertex 0.
            const skeln::MaskVertex& b = v[(i + 1) % v.size()];
            // This is the control polygon a → a + out → b + in → b. A cubic's length never exceeds
            // its control polygon's length.
            outline += std::hypot(a.outX, a.outY) + std::hypot(b.x + b.inX - a.x - a.outX, b.y + b.inY - a.y - a.outY) +
                       std::hypot(b.inX, b.inY);
        }
        const double widthChange = std::abs(param(PARAM_WIDTH_START) - param(PARAM_WIDTH_END)) *
                                   param(PARAM_WIDTH_MULTIPLIER);
        // Round caps halve the sub-stroke count. The multiplier is counted as at least 1.
        const double subdiv = (param(PARAM_CAP) == CAP_ROUND ? 0.5 : 1.0) *
                              std::max(param(PARAM_SUBDIVISIONS_MULTIPLIER), 1.0);
        // The extra record is the wrap piece.
        const double records = static_cast<double>(segments + 1);
        // Twenty per record, plus the per-pixel count, plus one per record to absorb rounding. For
        // example, with 4 segments this gives 100 + 5 plus the per-pixel part.
        return static_cast<long>(20 * records + subdiv * (outline + widthChange) + records);
    }

    // The render succeeds, and its work (two point evaluations per sub-stroke) stays
    // within what the scene asks for.
    void renderWithinItsWork() {
        EXPECT_EQ(render(), PF_Err_NONE);
        // Each sub-stroke makes two point evaluations, so the call count halves to sub-strokes.
        const long subStrokes = count("PF_PathEvalSegLengthDeriv1") / 2;
        EXPECT_LE(subStrokes, maxSubStrokes());
    }
};

TEST_F(Robustness, EveryParameterAtBothEndsOfItsRange) {
    load(goldenScene("gradient4"));
    const std::vector<skeln::ParamState> params = host->params();
    // Index 0 is skipped. Types other than sliders, angles, checkboxes and popups are left alone.
    for (int i = 1; i < PARAM_NUM_PARAMS; ++i) {
        const PF_ParamDef& def = params[static_cast<size_t>(i)].def;
        std::vector<nlohmann::json> ends;
        switch (def.param_type) {
        case PF_Param_FLOAT_SLIDER: ends = {def.u.fs_d.valid_min, def.u.fs_d.valid_max}; break;
        // Angles are tried at ten full turns either way.
        case PF_Param_ANGLE: ends = {-3600.0, 3600.0}; break;
        case PF_Param_CHECKBOX: ends = {false, true}; break;
        // Popup choices are numbered from 1.
        case PF_Param_POPUP: ends = {1, def.u.pd.num_choices}; break;
        default: continue;
        }
        for (const nlohmann::json& v : ends) {
            SCOPED_TRACE(testing::Message() << "parameter " << i << " = " << v.dump());
            host->setParam(std::to_string(def.id), v);
            renderWithinItsWork();
        }
        // Restoring the scene's value tests each parameter at its ends alone, with all the others
        // at the scene's values.
        host->setParam(std::to_string(def.id), skeln::paramValueToJson(params[static_cast<size_t>(i)]));
    }
}

TEST_F(Robustness, ThousandVertexMask) {
    nlohmann::json vs = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i) {
        // The radius is 150 ± 40 with 37 lobes around (200, 200). That reaches at most 190 px from
        // the centre, so the shape stays inside the 400 px frame.
        const double a = 2 * M_PI * i / 1000;
        const double r = 150 + 40 * std::sin(a * 37);
        vs.push_back(vertex(200 + r * std::cos(a), 200 + r * std::sin(a)));
    }
    for (const char* cap : {"Round", "Butt"}) {
        SCOPED_TRACE(cap);
        load(scene(400, 400, {{"id", 1}, {"closed", true}, {"vertices", vs}},
                   {{"Cap", cap}, {"Influences", "Width & Color"}, {"Offset", 100}}));
        renderWithinItsWork();
        EXPECT_GT(coveredPixels(), 1000);
    }
}

TEST_F(Robustness, LongPath) {
    // A zigzag of 30 legs of 1000 px: 30000 px.
    nlohmann::json vs = nlohmann::json::array();
    // The x position alternates between 10 and 1010 while y steps by 4. The 31 vertices give 30
    // legs of just over 1000 px each.
    for (int i = 0; i <= 30; ++i) vs.push_back(vertex(i % 2 ? 1010 : 10, 10 + i * 4.0));
    load(scene(1020, 140, {{"id", 1}, {"closed", false}, {"vertices", vs}}, {{"Cap", "Butt"}, {"Width End", 50}}));
    renderWithinItsWork();
    // This checks that the long path was really drawn, not just that the render stayed within its
    // work.
    EXPECT_GT(coveredPixels(), 10000);
}

// Each case must render within its work bound under both caps.
TEST_F(Robustness, DegenerateMasks) {
    const struct {
        const char* what;
        nlohmann::json mask;
    } cases[] = {
        {"one point, open", polygon({{20, 20}}, false)},
        {"one point, closed", polygon({{20, 20}}, true)},
        {"all vertices on one point", polygon({{20, 20}, {20, 20}, {20, 20}}, true)},
        {"coincident vertices mid-path", polygon({{5, 20}, {30, 20}, {30, 20}, {55, 20}}, false)},
    };
    for (const auto& c : cases) {
        for (const char* cap : {"Round", "Butt"}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << cap);
            load(scene(60, 40, c.mask, {{"Cap", cap}, {"Influences", "Width"}}));
            renderWithinItsWork();
        }
    }
}

TEST_F(Robustness, CoincidentVerticesLeaveTheirNeighboursDrawn) {
    load(scene(60, 40, polygon({{5, 20}, {30, 20}, {30, 20}, {55, 20}}, false),
               {{"Width Start", 8}, {"Width End", 8}, {"Color/Mode", "Solid"}}));
    ASSERT_EQ(render(), PF_Err_NONE);
    // The samples run from x = 8 to 52, so they cover both sides of the doubled vertex at x = 30.
    for (int x = 8; x <= 52; x += 4) EXPECT_EQ(out->pixel8(x, 20).alpha, 255) << x;
}

}  // namespace
