// Vertex feather widths and the bounding-box margin, read from the substitute
// host's masks by calling the path step directly with the host's records.
#include "HostFixture.h"

#include "AEGP_SuiteHandler.h"
#include "ParamIndex.h"
#include "PathSegments.h"
#include "Profiles.h"

namespace {

using rendertest::scene;
using rendertest::vertex;

// An open straight path of four segments of 20, 20, 20 and 40 px.
nlohmann::json line(nlohmann::json feathers, bool closed = false) {
    // Vertices at x 0, 20, 40, 60 and 100 give a length of 100, so segments start at the fractions
    // 0, 0.2, 0.4 and 0.6 of the path; a feather's position is its segment's start plus t times
    // the segment's share, e.g. segment 3 at t 0.25 is 0.6 + 0.25 × 0.4 = 0.7.
    nlohmann::json vs = {vertex(0, 50), vertex(20, 50), vertex(40, 50), vertex(60, 50), vertex(100, 50)};
    return {{"id", 1}, {"closed", closed}, {"vertices", vs}, {"feathers", feathers}};
}

// The tests below expect a feather width of twice the magnitude of its radius, times Width
// Multiplier and the downsample factor: radius 6 gives 12, radius -4 with multiplier 1 gives 8.
nlohmann::json feather(int segment, double t, double radius) {
    return {{"segment", segment}, {"t", t}, {"radius", radius}};
}

// Fixture whose p holds the parameter block after readParams and the path step, and whose err
// holds what collectMaskPath returned; both are overwritten by every run, so each case of a table
// test reads only its own values.
struct Feathers : rendertest::HostTest {
    myParams p{};
    PF_Err err = 0;

    // Parameters as the host holds them, then the path step as a render makes it.
    void collect(const nlohmann::json& s, PF_RationalScale downsample = {1, 1}) {
        // load replaces the host, leak-checking the previous one, before the parameters are read
        // again.
        load(s);
        run(downsample);
    }
    // Only downsample_x is set; readParams is expected to take the scale from it.
    void run(PF_RationalScale downsample = {1, 1}) {
        PF_InData& in = host->inData();
        in.downsample_x = downsample;
        std::vector<PF_ParamDef*> params;
        // The pointers follow the host's own parameter order, which readParams indexes into.
        for (skeln::ParamState& ps : host->params()) params.push_back(&ps.def);
        PF_LayerDef output{};
        output.width = host->width();
        output.height = host->height();
        // Reset so no field survives from an earlier case of the same test.
        p = myParams{};
        // ASSERT in a void helper only returns from run; the caller's checks still execute on the
        // default block.
        ASSERT_EQ(readParams(&in, params.data(), &output, p), PF_Err_NONE);
        // Cleared after readParams so the journal counts in the tests cover the path step alone.
        host->clearJournal();
        // Nulled so the check-in below receives only what collectMaskPath stored, or null if it
        // stored nothing.
        p.pathHandle = nullptr;
        err = collectMaskPath(&in, p);
        AEGP_SuiteHandler suites(in.pica_basicP);
        suites.PathQuerySuite1()->PF_CheckinPath(in.effect_ref, p.pathID, true, p.pathHandle);
    }
    // Vertex Feather mode with Width Start 3 and Width End 1; keys in extra override or add to
    // these through update.
    static nlohmann::json params(nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json ps = {{"Width Controls/Mode", "Vertex Feather"}, {"Width Start", 3}, {"Width End", 1}};
        ps.update(extra);
        return ps;
    }
};

TEST_F(Feathers, NoFeathersFallBackToStartAndEnd) {
    // With no feathers the mode falls back to start-end, and 0.5 lies half-way between 3 and 1,
    // giving 2.
    collect(scene(120, 100, line(nlohmann::json::array()), params()));
    EXPECT_EQ(err, PF_Err_NONE);
    EXPECT_EQ(p.widthMode, WIDTH_MODE_START_END);
    EXPECT_DOUBLE_EQ(GetDynamicWidth(&p, 0.5), 2);
}

TEST_F(Feathers, OneFeatherSetsBothEndWidths) {
    const struct {
        double radius, multiplier;
        PF_RationalScale downsample;
        double width;
    } cases[] = {{5, 2, {1, 1}, 20}, {5, 2, {1, 2}, 10}, {-4, 1, {1, 1}, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " x" << c.multiplier << " /"
                                        << c.downsample.den);
        collect(scene(120, 100, line({feather(3, 0.5, c.radius)}), params({{"Width Multiplier", c.multiplier}})),
                c.downsample);
        EXPECT_EQ(p.widthMode, WIDTH_MODE_VERTEX_FEATHER);
        EXPECT_DOUBLE_EQ(p.widthStart, c.width);
        EXPECT_DOUBLE_EQ(p.widthEnd, c.width);
        // A lone feather is folded into both end widths and the list is emptied, so the width is
        // the same anywhere, as checked at 0.8.
        EXPECT_TRUE(p.feathers.empty());
        EXPECT_DOUBLE_EQ(GetDynamicWidth(&p, 0.8), c.width);
    }
}

TEST_F(Feathers, PositionsAlongThePathSorted) {
    // Given out of order; segment 2 starts at 0.4 and spans 0.2.
    collect(scene(120, 100, line({feather(3, 0.25, 6), feather(2, 0.5, 4), feather(0, 0.5, 1)}), params()));
    // Positions 0.7, 0.5 and 0.1 come back in ascending order, each carrying its own width: radius
    // 1, 4 and 6 become 2, 8 and 12.
    ASSERT_EQ(p.feathers.size(), 3u);
    EXPECT_NEAR(p.feathers[0].pc, 0.1, 1e-9);
    EXPECT_NEAR(p.feathers[1].pc, 0.5, 1e-9);
    EXPECT_NEAR(p.feathers[2].pc, 0.7, 1e-9);
    EXPECT_DOUBLE_EQ(p.feathers[0].width, 2);
    EXPECT_DOUBLE_EQ(p.feathers[1].width, 8);
    EXPECT_DOUBLE_EQ(p.feathers[2].width, 12);
}

TEST_F(Feathers, ClosingSegmentOfAForcedOpenPathIsNotInUse) {
    // Closed: five segments, the fifth from (100, 50) back to (0, 50).
    collect(scene(120, 100, line({feather(1, 0.5, 10), feather(4, 0.5, 20)}, true),
                  params({{"Force Path Open", true}})));
    // Only the segment-1 feather is kept; the one on the closing segment 4 is dropped once the
    // path is forced open.
    EXPECT_EQ(p.feathers.size(), 1u);
    EXPECT_EQ(p.widthMode, WIDTH_MODE_VERTEX_FEATHER);
    // A single feather left in the list is not folded into the end widths here: the width stays at
    // Width Start, which the second collect shows is decided by the number of feathers given, not
    // the number kept.
    EXPECT_DOUBLE_EQ(GetDynamicWidth(&p, 0.3), 3) << "the scaled Width Start everywhere";

    collect(scene(120, 100, line({feather(4, 0.5, 20)}, true), params({{"Force Path Open", true}})));
    // Radius 20 doubled is 40, even though this feather lies on the dropped closing segment.
    EXPECT_DOUBLE_EQ(p.widthStart, 40) << "a single feather sets the widths wherever it lies";
}

TEST_F(Feathers, EveryMaskOfTheLayerIsVisitedAndDisposed) {
    // Mask 2 selects the mask whose id is 2; the mask built by scene is copied and given that id,
    // then placed second among three.
    nlohmann::json s = scene(120, 100, line({feather(0, 0.5, 7), feather(3, 0.5, 2)}), params({{"Mask", 2}}));
    nlohmann::json other = line({feather(1, 0.5, 30)});
    other["id"] = 1;
    nlohmann::json chosen = s["masks"][0];
    chosen["id"] = 2;
    nlohmann::json third = line(nlohmann::json::array());
    third["id"] = 3;
    s["masks"] = {other, chosen, third};
    collect(s);
    EXPECT_EQ(err, PF_Err_NONE);
    // Each of the three masks is fetched, asked its id and disposed, while a stream is opened,
    // read and disposed only for the chosen one.
    EXPECT_EQ(count("AEGP_GetLayerMaskByIndex"), 3);
    EXPECT_EQ(count("AEGP_GetMaskID"), 3);
    EXPECT_EQ(count("AEGP_DisposeMask"), 3);
    EXPECT_EQ(count("AEGP_GetNewMaskStream"), 1);
    EXPECT_EQ(count("AEGP_DisposeStream"), 1);
    EXPECT_EQ(count("AEGP_DisposeStreamValue"), 1);
    ASSERT_EQ(p.feathers.size(), 2u);
    // Width 14 is twice radius 7, the chosen mask's first feather, not the radius-30 feather of
    // the mask listed first.
    EXPECT_DOUBLE_EQ(p.feathers[0].width, 14);
}

TEST_F(Feathers, HostFailures) {
    // A failure stops the queries; what the visit obtained is still disposed of.
    const struct {
        const char* op;
        int widthMode;
        int disposedMasks;
    } cases[] = {
        {"AEGP_GetNewStreamValue", WIDTH_MODE_START_END, 1},
        {"AEGP_GetMaskOutlineNumFeathers", WIDTH_MODE_START_END, 1},
        {"AEGP_GetMaskOutlineFeatherInfo", WIDTH_MODE_VERTEX_FEATHER, 1},
        {"AEGP_GetMaskID", WIDTH_MODE_VERTEX_FEATHER, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        load(scene(120, 100, line({feather(0, 0.5, 7), feather(3, 0.5, 2)}), params()));
        // The named host operation is set to fail with error 77, which collectMaskPath must pass
        // back as err.
        host->setFaults({{}, {{c.op, 1, 77}}});
        run();
        EXPECT_EQ(err, 77);
        // A failure at the stream value or the feather count leaves start-end mode; a failure at
        // the feather info or the mask id leaves vertex-feather mode; in every case the feather
        // list ends empty.
        EXPECT_EQ(p.widthMode, c.widthMode);
        EXPECT_TRUE(p.feathers.empty());
        EXPECT_EQ(count("AEGP_DisposeMask"), c.disposedMasks);
        // The journal counts the failed call too, so when obtaining the stream value is what fails
        // there is one more get than disposal; otherwise every value obtained is disposed.
        EXPECT_EQ(count("AEGP_GetNewStreamValue"), count("AEGP_DisposeStreamValue") + (c.op == std::string("AEGP_GetNewStreamValue")));
    }
}

// The smoothing pass's box must hold the widest stroke: feather widths count.
TEST_F(Feathers, BoxMarginCoversTheFeatherWidths) {
    const struct {
        const char* what;
        nlohmann::json feathers;
        // The expected margin is the widest of Width Start, Width End and the feather widths:
        // radii 2 and 15 give 30, one radius-12 feather sets both end widths to 24, and widths 1
        // and 2 lose to Width Start 3.
        double margin;
    } cases[] = {
        {"several feathers", {feather(0, 0.5, 2), feather(2, 0.5, 15)}, 30},
        {"one feather", {feather(2, 0.5, 12)}, 24},
        {"feathers narrower than the end widths", {feather(0, 0.5, 0.5), feather(2, 0.5, 1)}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        collect(scene(200, 200, line(c.feathers), params()));
        // minX stays at the path's left end while maxX, minY and maxY each move out by the margin.
        EXPECT_DOUBLE_EQ(p.minX, 0);
        EXPECT_DOUBLE_EQ(p.maxX, 100 + c.margin);
        EXPECT_DOUBLE_EQ(p.minY, 50 - c.margin);
        EXPECT_DOUBLE_EQ(p.maxY, 50 + c.margin);
    }
}

}  // namespace
