// Segment windows, draw order, the wrap part, the purge and sub-stroke counts,
// on segment lists built by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "DrawSegments.h"
#include "ParamIndex.h"
#include "PathSegments.h"

namespace {

// Records with the given lengths in path order and the block's trim window,
// as the measuring leaves them.
myParams measured(std::vector<double> lengths, double trimStart, double trimEnd, double wrapEnd, double trimLength,
                  int influences = INFLUENCE_NONE) {
    // Each record's startLen is the running sum of the earlier lengths. For example, {100, 37.5,
    // 250, 12.5} gives 0, 100, 137.5 and 387.5, with totalLength 400.
    myParams p{};
    p.trimStart = trimStart;
    p.trimEnd = trimEnd;
    p.wrapEnd = wrapEnd;
    p.trimLength = trimLength;
    p.influences = influences;
    double run = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        QB_PathVertex r{};
        r.startLen = run;
        r.segLen = lengths[i];
        r.index = static_cast<int32_t>(i);
        run += lengths[i];
        p.segments.push_back(r);
    }
    p.totalLength = run;
    p.numSegments = static_cast<int32_t>(lengths.size());
    // computeWindows runs last, once every record, the total length and the count are set.
    computeWindows(p);
    return p;
}

// Path positions are listed in the current list order, so a draw order compares as a plain vector.
std::vector<int> indices(const myParams& p) {
    std::vector<int> out;
    for (const QB_PathVertex& r : p.segments) out.push_back(r.index);
    return out;
}

// The whole 0..1 window with no wrap leaves every segment whole. The visible fractions add up to
// 1, and trimmedLengthPx is 100 + 37.5 + 250 + 12.5 = 400.
TEST(Windows, FullTrimShowsEverySegmentWhole) {
    const myParams p = measured({100, 37.5, 250, 12.5}, 0, 1, 0, 1);
    double fracs = 0;
    for (const QB_PathVertex& r : p.segments) {
        EXPECT_EQ(r.tStart, 0);
        // A tolerance is used because tEnd is derived by division.
        EXPECT_NEAR(r.tEnd, 1, 1e-12);
        EXPECT_NEAR(r.visibleLen, r.segLen, 1e-9);
        EXPECT_FALSE(r.hasWrap);
        fracs += r.visibleFrac;
    }
    EXPECT_NEAR(fracs, 1, 1e-12);
    EXPECT_DOUBLE_EQ(p.trimmedLengthPx, 400);
}

// Of 400 px, the main window is 200..400 and the wrap window is 0..200. Segment 0 (0..100) lies
// wholly in the wrap, with fraction 100 / 400 = 0.25. Segment 1 (100..250) starts its main part at
// (200 − 100) / 150 = 2/3 and wraps over its first 100 px.
TEST(Windows, OffsetHalfTurnWrapsInsideTheMiddleSegment) {
    // 0 % to 100 % moved by 180 degrees: window 0.5..1 plus 0..0.5.
    const myParams p = measured({100, 150, 150}, 0.5, 1, 0.5, 1);
    const QB_PathVertex& a = p.segments[0];
    const QB_PathVertex& b = p.segments[1];
    const QB_PathVertex& c = p.segments[2];
    EXPECT_EQ(a.tStart, 0);
    EXPECT_EQ(a.tEnd, 1);
    EXPECT_DOUBLE_EQ(a.visibleFrac, 0.25);
    EXPECT_FALSE(a.hasWrap);
    EXPECT_NEAR(b.tStart, 2.0 / 3, 1e-12);
    EXPECT_NEAR(b.tEnd, 1, 1e-12);
    EXPECT_TRUE(b.hasWrap);
    EXPECT_NEAR(b.wrapT, 2.0 / 3, 1e-12);
    EXPECT_NEAR(b.wrapLen, 100, 1e-9);
    EXPECT_NEAR(b.wrapFrac, 0.25, 1e-12);
    EXPECT_EQ(c.tStart, 0);
    EXPECT_NEAR(c.tEnd, 1, 1e-12);
    EXPECT_FALSE(c.hasWrap);
}

// Zero-length segments and empty windows must give a span of 0 and finite values, with no 0 / 0.
// For example, trim 0.2..0.5 over 100 + 100 is 40..100, so segment 0 spans 0.4..1 (0.6) and
// segment 1 spans 0.
TEST(Windows, EmptyAndDegenerateCases) {
    const struct {
        const char* what;
        myParams p;
        std::vector<double> spans;
    } cases[] = {
        {"start equals end", measured({100, 100, 100}, 0.4, 0.4, 0, 0), {0, 0, 0}},
        {"coincident vertices mid-window", measured({100, 0, 100}, 0, 1, 0, 1), {1, 0, 1}},
        {"segment starting at the trim end", measured({100, 100}, 0.2, 0.5, 0, 0.3), {0.6, 0}},
        {"segment ending at the trim start", measured({100, 100}, 0.5, 1, 0, 0.5), {0, 1}},
        {"all on one point", measured({0, 0, 0}, 0, 1, 0, 1), {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.p.segments.size(), c.spans.size());
        for (size_t i = 0; i < c.spans.size(); ++i) {
            EXPECT_NEAR(c.p.segments[i].tSpan, c.spans[i], 1e-12) << "segment " << i;
            EXPECT_TRUE(std::isfinite(c.p.segments[i].visibleFrac));
            EXPECT_TRUE(std::isfinite(c.p.segments[i].tStart));
        }
    }
}

// Over five 100 px segments, trim 0.7 starts inside segment 3. With a wrap to 0.5 (0..250) under
// Color, segments 0 to 2 follow after 4. With trim 0.5 on four segments, the start lands on
// segment 2 exactly.
TEST(DrawOrder, StartsAtTheTrimStartSegment) {
    const struct {
        const char* what;
        myParams p;
        std::vector<int> order;
    } cases[] = {
        {"None keeps path order", measured({100, 100, 100, 100, 100}, 0.7, 0.9, 0, 0.2, INFLUENCE_NONE),
         {3, 4}},
        {"Width: trim start inside segment 3 of 5", measured({100, 100, 100, 100, 100}, 0.7, 1.0, 0, 0.3,
                                                             INFLUENCE_WIDTH),
         {3, 4}},
        {"Color: whole path from segment 3", measured({100, 100, 100, 100, 100}, 0.7, 1.0, 0.5, 0.8,
                                                      INFLUENCE_COLOR),
         {3, 4, 0, 1, 2}},
        {"trim start on the end of segment 1", measured({100, 100, 100, 100}, 0.5, 1.0, 0.25, 0.75,
                                                        INFLUENCE_WIDTH_AND_COLOR),
         {2, 3, 0}},
        {"zero-length first segment", measured({0, 100, 100}, 0, 1, 0, 1, INFLUENCE_WIDTH), {1, 2}},
    };
    // Each case is copied, because buildDrawList changes its argument and cases is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        const size_t n = c.p.segments.size();
        buildDrawList(c.p);
        EXPECT_EQ(indices(c.p), c.order);
        // numSegments must follow the list's size after segments are dropped.
        EXPECT_EQ(c.p.numSegments, static_cast<int32_t>(c.p.segments.size()));
        // pathOrder keeps every record in path order, even ones left out of the draw list.
        ASSERT_EQ(c.p.pathOrder.size(), n) << "path order keeps every segment";
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(c.p.pathOrder[i].index, static_cast<int>(i));
    }
}

// With None the list stays in path order, so segment 1's wrap part (0..2/3) comes just before its
// main part. With Width, drawing starts at segment 1's main part, and the wrap parts 0 and 1 come
// last.
TEST(DrawOrder, WrapPartTakesTheStartOfItsSegment) {
    // Window 0.5..1 and 0..0.5 over 100, 150, 150; the wrap part is segment 1 up to 2/3.
    for (int influences : {INFLUENCE_NONE, INFLUENCE_WIDTH}) {
        SCOPED_TRACE(influences);
        myParams p = measured({100, 150, 150}, 0.5, 1, 0.5, 1, influences);
        buildDrawList(p);
        const std::vector<int> expected = influences == INFLUENCE_NONE ? std::vector<int>{0, 1, 1, 2}
                                                                        : std::vector<int>{1, 2, 0, 1};
        ASSERT_EQ(indices(p), expected);
        // The same records sit at different positions in the two orders.
        const QB_PathVertex& wrapPart = influences == INFLUENCE_NONE ? p.segments[1] : p.segments[3];
        const QB_PathVertex& main = influences == INFLUENCE_NONE ? p.segments[2] : p.segments[0];
        EXPECT_EQ(wrapPart.tStart, 0);
        EXPECT_NEAR(wrapPart.tEnd, 2.0 / 3, 1e-12);
        EXPECT_NEAR(wrapPart.tSpan, 2.0 / 3, 1e-12);
        EXPECT_NEAR(wrapPart.visibleLen, 100, 1e-9);
        EXPECT_NEAR(wrapPart.visibleFrac, 0.25, 1e-12);
        // The main part begins where the wrap part ends, at 2/3.
        EXPECT_NEAR(main.tStart, 2.0 / 3, 1e-12);
        EXPECT_EQ(p.numSegments, 4);
        double fracs = 0;
        for (const QB_PathVertex& r : p.segments) fracs += r.visibleFrac;
        EXPECT_NEAR(fracs, 1, 1e-12) << "the draw list covers the trimmed stroke once";
    }
}

// Trim 0.75..1 covers segment 3 (300..400). The wrap 0..0.5 covers segments 0 and 1 whole, ending
// at segment 1's end (wrapT 1) and at segment 2's start (wrapT 0). Segment 2's wrap part is empty,
// so it is dropped.
TEST(DrawOrder, WrapEndOnASegmentBoundaryAddsAnEmptyWrapPartThatIsDropped) {
    // Window 0.75..1 and 0..0.5 over four equal segments: the wrap ends at the start of segment 2.
    myParams p = measured({100, 100, 100, 100}, 0.75, 1, 0.5, 0.75, INFLUENCE_NONE);
    EXPECT_TRUE(p.segments[1].hasWrap);
    EXPECT_EQ(p.segments[1].wrapT, 1);
    EXPECT_TRUE(p.segments[2].hasWrap);
    EXPECT_EQ(p.segments[2].wrapT, 0);
    buildDrawList(p);
    EXPECT_EQ(indices(p), (std::vector<int>{0, 1, 3}));
}

// One 200 px segment yields two records: the main part from 0.6 and the wrap part up to 0.2. With
// None the wrap part is drawn first; with Color the main part is.
TEST(DrawOrder, OneClosedSegmentThatWraps) {
    for (int influences : {INFLUENCE_NONE, INFLUENCE_COLOR}) {
        myParams p = measured({200}, 0.6, 1, 0.2, 0.6, influences);
        buildDrawList(p);
        ASSERT_EQ(p.segments.size(), 2u);
        const bool wrapFirst = influences == INFLUENCE_NONE;
        EXPECT_NEAR(p.segments[wrapFirst ? 1 : 0].tStart, 0.6, 1e-12);
        EXPECT_NEAR(p.segments[wrapFirst ? 0 : 1].tEnd, 0.2, 1e-12);
    }
}

TEST(DrawOrder, WrapWithoutSourceAddsNoWrapPart) {
    // A wrap end past every segment's end leaves no record with the wrap flag.
    myParams p = measured({100, 100}, 0.5, 1, 0.5, 1, INFLUENCE_WIDTH);
    // With every wrap flag cleared, no wrap part is added even though wrapEnd is 0.5. Width
    // influence still orders segment 1 (the trim start) before segment 0.
    for (QB_PathVertex& r : p.segments) r.hasWrap = false;
    buildDrawList(p);
    EXPECT_EQ(indices(p), (std::vector<int>{1, 0}));
    EXPECT_EQ(p.numSegments, 2);

    // An empty list with a wrap end set stays empty, with a count of 0.
    myParams empty{};
    empty.wrapEnd = 0.3;
    buildDrawList(empty);
    EXPECT_TRUE(empty.segments.empty());
    EXPECT_EQ(empty.numSegments, 0);
}

// Both +0 and −0 spans are dropped, leaving positions 1 and 4, and numSegments is updated to 2.
TEST(DrawOrder, PurgeDropsZeroSpansOfEitherSign) {
    myParams p{};
    p.influences = INFLUENCE_NONE;
    for (double span : {0.0, 0.5, -0.0, 0.0, 1.0, 0.0}) {
        QB_PathVertex r{};
        r.tSpan = span;
        r.index = static_cast<int32_t>(p.segments.size());
        p.segments.push_back(r);
    }
    p.numSegments = 6;
    buildDrawList(p);
    EXPECT_EQ(indices(p), (std::vector<int>{1, 4}));
    EXPECT_EQ(p.numSegments, 2);
}

// In each row, the count is the larger of visibleLen and the width change × visibleFrac, times
// subdiv, truncated, and never below 20. For example, 30 px with width 50 → 0 at fraction 1 gives
// 50, and 5 × 0.5 = 2.5 gives 20.
TEST(SubStrokes, CountTable) {
    const struct {
        const char* what;
        double visibleLen, visibleFrac, widthStart, widthEnd, subdiv;
        int32_t steps;
    } cases[] = {
        {"5 px round", 5, 0.05, 10, 10, 0.5, 20},
        {"100 px butt", 100, 0.5, 10, 10, 1.0, 100},
        {"100 px round", 100, 0.5, 10, 10, 0.5, 50},
        {"base 1, subdiv 2", 1, 0.1, 10, 10, 2.0, 20},
        {"base 30, subdiv 0", 30, 0.1, 10, 10, 0.0, 20},
        {"width change drives the count", 30, 1.0, 50, 0, 1.0, 50},
        {"truncated toward zero", 100.9, 0.5, 10, 10, 1.0, 100},
        {"subdiv multiplies", 400, 1.0, 10, 10, 2.5, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        myParams p{};
        p.widthStart = c.widthStart;
        p.widthEnd = c.widthEnd;
        p.subdiv = c.subdiv;
        QB_PathVertex r{};
        r.visibleLen = c.visibleLen;
        r.visibleFrac = c.visibleFrac;
        EXPECT_EQ(subStrokeCount(p, r), c.steps);
    }
}

// wrap01 shifts by whole turns into [0, 1): −0.25 → 0.75, −1.25 → 0.75 and 1 → 0.
TEST(JointPosition, Wrap01) {
    const struct {
        double x, y;
    } cases[] = {{0.25, 0.25}, {1.25, 0.25}, {-0.25, 0.75}, {-1.25, 0.75}, {0, 0}, {1, 0}};
    for (const auto& c : cases) EXPECT_NEAR(wrap01(c.x), c.y, 1e-12) << c.x;
}

}  // namespace
