// The Windows plug-in in the Windows host: its property list comes from the library's
// resource, its own values (about text, version, subdivisions), and what it draws: the
// bundled examples and a stroke of known pixels, with and without the smoothing pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Host.h"
#include "ImageCheck.h"
#include "PropertyList.h"

namespace {

// Path of the built plug-in library, given at build time; every test loads this one library.
const std::string kPlugin = SKELN_PLUGIN_PATH;
const std::string kExamples = std::string(SKELN_SOURCE_DIR) + "/examples/";
// Position of the Subdivisions Multiplier in host.params(). The first subdivisions test checks the
// name found there, so a shifted parameter list fails in that test.
constexpr int kSubdivisionsMultiplier = 33;

// One mask vertex with both tangents zero, so the two vertices of lineScene are joined by a
// straight segment.
nlohmann::json point(double x, double y) { return {{"x", x}, {"y", y}, {"in", {0, 0}}, {"out", {0, 0}}}; }

// One straight open stroke of one width and colour.
nlohmann::json lineScene(double fxaa, const char* cap) {
    // A 120 by 60 frame with a horizontal stroke from x 10 to x 110 at y 30, 20 wide at both ends.
    // The stroke therefore covers about rows 20 to 40, and x 20 to 100 on row 30 lies well inside
    // it.
    return {{"width", 120},
            {"height", 60},
            {"masks", {{{"id", 1}, {"closed", false}, {"vertices", {point(10, 30), point(110, 30)}}}}},
            {"params",
             {{"Mask", 1}, {"Width Start", 20}, {"Width End", 20}, {"Cap", cap}, {"Color/Mode", "Solid"},
              {"Color A", "#3080D0"}, {"FXAA", fxaa}}}};
}

}  // namespace

TEST(WindowsValues, AboutTextAndVersion) {
    skeln::Host host(kPlugin);
    std::string about;
    ASSERT_EQ(host.about(&about), 0);
    // rfind with position 0 only matches at the start, so this checks that the about text begins
    // with the name and version line.
    EXPECT_EQ(about.rfind("Skeln Stroke v0.1\r", 0), 0u) << about;
    // Clearing my_version first means the value checked afterwards must have been written by
    // globalSetup.
    host.outData().my_version = 0;
    ASSERT_EQ(host.globalSetup(), 0);
    EXPECT_EQ(host.outData().my_version, 0x8001u);
    EXPECT_EQ(host.outData().out_flags, 0x04000000);
    EXPECT_EQ(host.outData().out_flags2, 8);
}

TEST(WindowsValues, SubdivisionsMultiplierFromOneToFive) {
    skeln::Host host(kPlugin);
    host.loadSceneJson(lineScene(0, "Butt"));
    host.start();
    const PF_ParamDef& def = host.params()[kSubdivisionsMultiplier].def;
    EXPECT_STREQ(def.name, "Subdivisions Multiplier");
    EXPECT_EQ(def.u.fs_d.valid_min, 1.0f);
    EXPECT_EQ(def.u.fs_d.valid_max, 5.0f);
    // setParam enforces the slider range. 0.5 is rejected, while both 1 and 5 are accepted, so the
    // range is inclusive.
    EXPECT_THROW(host.setParam("Subdivisions Multiplier", 0.5), skeln::HostError);
    EXPECT_NO_THROW(host.setParam("Subdivisions Multiplier", 1));
    EXPECT_NO_THROW(host.setParam("Subdivisions Multiplier", 5));
}

// A value below 1 (from a project made elsewhere) draws as many sub-strokes as 1 does.
TEST(WindowsValues, SubdivisionsBelowOneAreRaisedToOne) {
    for (const char* cap : {"Butt", "Round"}) {
        SCOPED_TRACE(cap);
        skeln::Host host(kPlugin);
        host.loadSceneJson(lineScene(0, cap));
        host.start();
        auto subStrokes = [&](double multiplier) {
            // Writes the value straight into the definition and skips setParam, which would throw
            // for 0.5 and 0.
            host.params()[kSubdivisionsMultiplier].def.u.fs_d.value = multiplier;
            // Clearing the journal makes the count cover only the render that follows.
            host.clearJournal();
            std::unique_ptr<skeln::Frame> out;
            EXPECT_EQ(host.render(out), 0);
            int n = 0;
            // The number of PF_PathEvalSegLengthDeriv1 calls in the journal stands as the count of
            // sub-strokes drawn.
            for (const skeln::JournalEntry& e : host.journal()) n += e.op == "PF_PathEvalSegLengthDeriv1";
            return n;
        };
        const int atOne = subStrokes(1.0);
        // If 2 gave the same count as 1, the equal counts checked below would prove nothing.
        EXPECT_GT(subStrokes(2.0), atOne) << "the count follows the multiplier";
        EXPECT_EQ(subStrokes(0.5), atOne);
        EXPECT_EQ(subStrokes(0.0), atOne);
    }
}

// The stroke's inside has its colour exactly, away from it the frame stays clear,
// and its edges are soft; the smoothing pass changes the edges only.
TEST(WindowsPixels, StrokeOfKnownPixels) {
    std::vector<skeln::Image> images;
    for (double fxaa : {0.0, 60.0}) {
        SCOPED_TRACE(fxaa);
        skeln::Host host(kPlugin);
        host.loadSceneJson(lineScene(fxaa, "Butt"));
        host.start();
        std::unique_ptr<skeln::Frame> out;
        ASSERT_EQ(host.render(out), 0);
        images.push_back(skeln::imageOf(out->def));
        const skeln::Image& img = images.back();
        // These points on the centre line lie well inside both ends and must carry Color A
        // exactly, fully opaque, in both FXAA settings.
        for (int x : {20, 60, 100}) {
            const PF_Pixel& p = img.at(x, 30);
            EXPECT_EQ(p.alpha, 255) << x;
            EXPECT_EQ(p.red, 0x30) << x;
            EXPECT_EQ(p.green, 0x80) << x;
            EXPECT_EQ(p.blue, 0xD0) << x;
        }
        // At x 60, rows 2, 10, 50 and 57 lie 20 or more rows from the centre line, past the half
        // width of 10.
        for (int y : {2, 10, 50, 57}) EXPECT_EQ(img.at(60, y).alpha, 0) << y;
        // x 4 and x 116 lie 6 pixels beyond the ends at 10 and 110, where a butt cap adds no
        // length.
        EXPECT_EQ(img.at(4, 30).alpha, 0) << "before the butt end";
        EXPECT_EQ(img.at(116, 30).alpha, 0) << "after the butt end";
        int rows = 0;
        // A width of 20 gives about 20 covered rows at x 60. The upper limit of 24 leaves room for
        // soft edge rows on either side.
        for (int y = 0; y < 60; ++y) rows += img.at(60, y).alpha > 0;
        EXPECT_GE(rows, 20);
        EXPECT_LE(rows, 24);
    }
    // With tolerance 0, any differing pixel counts. The checks above keep that difference away
    // from the centre and the clear areas.
    EXPECT_FALSE(skeln::compareImages(images[0], images[1], 0).matches()) << "the smoothing pass drew";
}

TEST(WindowsPropertyList, ResourceHoldsTheExactBytes) {
    const std::vector<uint8_t> bytes = skeln::readPropertyListResource(kPlugin);
    EXPECT_EQ(bytes.size(), 282u);
    // The resource must equal, byte for byte, what buildPropertyList makes for 0x8001, the same
    // version globalSetup reports.
    EXPECT_EQ(bytes, skeln::buildPropertyList(0x8001u));
    const skeln::PluginProperties p = skeln::readPluginProperties(kPlugin);
    EXPECT_EQ(p.entryPoint, "EntryPointFunc");
    EXPECT_EQ(p.version, 0x8001u);
    EXPECT_EQ(p.name, "Skeln Stroke");
}

TEST(WindowsPropertyList, LibraryWithoutOneIsAClearError) {
    // A missing library throws HostError rather than yielding empty properties.
    EXPECT_THROW(skeln::readPluginProperties(std::string(SKELN_SOURCE_DIR) + "/no-such-library.aex"),
                 skeln::HostError);
}

struct WindowsRender : testing::TestWithParam<const char*> {};

TEST_P(WindowsRender, ExampleRendersWithAndWithoutSmoothing) {
    std::vector<skeln::Image> images;
    for (int fxaa : {0, 60}) {
        SCOPED_TRACE(fxaa);
        skeln::Host host(kPlugin);
        host.loadSceneFile(kExamples + GetParam() + ".json");
        host.start();
        // Set after loading, so it overrides whatever FXAA value the example scene holds.
        host.setParam("FXAA", fxaa);
        std::unique_ptr<skeln::Frame> out;
        EXPECT_EQ(host.render(out), 0);
        // Only the return code above is a soft check. This one stops the test before imageOf could
        // read a missing frame.
        ASSERT_TRUE(out);
        images.push_back(skeln::imageOf(out->def));
        EXPECT_TRUE(imagecheck::sensibleStroke(images.back(), host.width(), host.height()));
        const skeln::LeakReport leaks = host.checkLeaks();
        // Checked after each render, so a leak is tied to its FXAA setting.
        EXPECT_TRUE(leaks.empty()) << leaks.describe();
    }
    EXPECT_FALSE(skeln::compareImages(images[0], images[1], 0).matches()) << "the smoothing pass drew";
}

INSTANTIATE_TEST_SUITE_P(Examples, WindowsRender,
                         testing::Values("basic", "feathers", "gradient-loop", "taper", "travel", "travelling",
                                         "trim-wrap"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             // Test names built from the parameter may only hold letters, digits
                             // and underscores, so gradient-loop becomes gradient_loop.
                             std::string name = param.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// A stroke across a frame wider than the software GL's largest texture: the pass cannot
// run, the render says so, and the frame keeps the unsmoothed stroke, as in the other builds.
TEST(WindowsRender, RegionOverTheGlLimitKeepsTheUnsmoothedStroke) {
    const nlohmann::json scene = nlohmann::json::parse(R"({"width": 16385, "height": 64,
        "masks": [{"id": 1, "closed": false, "vertices": [{"x": 0, "y": 32}, {"x": 16385, "y": 32}]}],
        "params": {"Mask": 1, "Width Start": 10, "Width End": 10, "FXAA": 50}})");
    skeln::Host host(kPlugin);
    host.loadSceneJson(scene, "wide");
    host.start();
    // Takes width times 4 bytes from each row pointer, so only visible pixels are compared, not
    // whatever follows them in a row.
    auto pixels = [](skeln::Frame& f) {
        std::vector<uint8_t> b;
        for (int y = 0; y < f.def.height; ++y) b.insert(b.end(), f.row(y), f.row(y) + f.def.width * 4);
        return b;
    };
    // The reference render without smoothing comes from the same host and scene as the smoothed
    // one.
    host.setParam("FXAA", 0);
    std::unique_ptr<skeln::Frame> plain, out;
    ASSERT_EQ(host.render(plain), 0);
    host.setParam("FXAA", 50);
    const PF_Err err = host.render(out);
    ASSERT_TRUE(out);
    // If this GL accepts the width, the failure path cannot be reached and there is nothing to
    // check.
    if (err == 0) GTEST_SKIP() << "this GL holds a texture of 16385 pixels";
    EXPECT_EQ(err, PF_Err_OUT_OF_MEMORY);
    // The render failed, yet still yields a frame, and that frame must equal the unsmoothed render
    // byte for byte.
    EXPECT_TRUE(pixels(*out) == pixels(*plain)) << "the unsmoothed stroke stays";
    const skeln::LeakReport leaks = host.checkLeaks();
    EXPECT_TRUE(leaks.empty()) << leaks.describe();
}
