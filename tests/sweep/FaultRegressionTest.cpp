// Faults that the sweep and the fuzzers found, each pinned down on its own.
#include <cstdint>
#include <limits>

#include "../render/HostFixture.h"
#include "DrawSegments.h"

namespace {

using rendertest::HostTest;
using rendertest::polygon;
using rendertest::scene;

struct FaultRegression : HostTest {};

// The check-in takes its suite through the render's own handler, after the path
// phase has given its copy back. When that one acquisition fails, the render
// ends with 516, and the path must still go back to the host.
TEST_F(FaultRegression, CheckinSuiteThatCannotBeAcquiredStillGivesThePathBack) {
    load(scene(80, 60, polygon({{10, 10}, {70, 10}, {70, 50}, {10, 50}}, true), {{"Cap", "Butt"}}));
    ASSERT_EQ(render(), PF_Err_NONE);
    // The acquisition of the path query suite that comes last before the check-in.
    int acquisitions = 0, checkinAcquisition = 0;
    for (const skeln::JournalEntry& e : host->journal()) {
        if (e.op == "PF_CheckinPath") break;
        if (e.op != "AcquireSuite") continue;
        ++acquisitions;
        if (e.args == "PF Path Query Suite v1") checkinAcquisition = acquisitions;
    }
    ASSERT_GT(checkinAcquisition, 1) << "checkout and check-in take the suite separately";

    host->setFaults({{}, {{"AcquireSuite", checkinAcquisition, 7777}}});
    EXPECT_EQ(render(), PF_Err_BAD_CALLBACK_PARAM);
    const std::vector<skeln::JournalEntry> checkins = calls("PF_CheckinPath");
    ASSERT_EQ(checkins.size(), 1u);
    EXPECT_EQ(checkins[0].result, PF_Err_NONE);
    EXPECT_TRUE(allTransparent());
    // TearDown checks that nothing else is left with the host.
}

// No mask chosen: the copy of the input writes every pixel, so a failed clear alone does
// no harm (the sweep fails one call at a time). When the copy fails as well, the frame
// is neither cleared nor the input, and the clear's error, the first, is returned.
TEST_F(FaultRegression, PassThroughWhoseClearAndCopyBothFailReturnsTheClearsError) {
    nlohmann::json s = scene(40, 30, polygon({{2, 3}, {37, 25}}, false), {{"Mask", 0}});
    s["layer"] = {{"color", "#3A86FFC0"}};
    load(s);
    host->setFaults({{}, {{"fill", 1, 1111}, {"copy", 1, 2222}}});
    EXPECT_EQ(render(), 1111);
    host->setFaults({});
    ASSERT_EQ(render(), PF_Err_NONE);
    EXPECT_EQ(coveredPixels(), 40 * 30) << "the input passes through";
}

// A path longer than the sub-stroke count can hold (found by the render fuzzer
// with a vertex 1e10 pixels out): the count saturates; converting the length
// directly was undefined and, on x86, gave the minimum of 20.
TEST(SubStrokeCountRange, LengthsBeyondTheCountsRangeSaturate) {
    const struct {
        double visibleLen, subdiv;
        int32_t steps;
    } cases[] = {
        {1e10, 1.0, std::numeric_limits<int32_t>::max()},
        {3e9, 0.5, std::numeric_limits<int32_t>::max() / 2},  // the length itself is out of range
        {1.5e9, 2.0, std::numeric_limits<int32_t>::max()},  // only the product is
        {1e9, 2.0, 2000000000},
        {100, 1.0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.visibleLen << " x " << c.subdiv);
        myParams p{};
        p.subdiv = c.subdiv;
        QB_PathVertex r{};
        r.visibleLen = c.visibleLen;
        EXPECT_EQ(subStrokeCount(p, r), c.steps);
    }
}

}  // namespace
