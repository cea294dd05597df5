// The stroke's bounding box: every vertex in use with its tangent points,
// widened by the widest the stroke can be, clamped to the frame.
#include <gtest/gtest.h>

#include "ParamIndex.h"
#include "PathSegments.h"
#include "TestSuites.h"

namespace {

PF_PathVertex corner(double x, double y, double dx = 0, double dy = 0) {
    return {x, y, x - dx, y - dy, x + dx, y + dy};
}

struct Box {
    double minX, minY, maxX, maxY;
};

Box collect(const testsuites::Path& path, bool forceOpen, double widthStart, double widthEnd) {
    PF_InData in{};
    in.pica_basicP = testsuites::basic();
    testsuites::path() = path;
    myParams p{};
    p.pathID = 1;
    p.downsample = 1;
    p.widthMode = WIDTH_MODE_START_END;
    p.widthStart = widthStart;
    p.widthEnd = widthEnd;
    p.trimEnd = 1;
    p.trimLength = 1;
    p.forcePathOpen = forceOpen;
    p.outWidth = 400;
    p.outHeight = 300;
    EXPECT_EQ(collectMaskPath(&in, p), PF_Err_NONE);
    return {p.minX, p.minY, p.maxX, p.maxY};
}

TEST(BoundingBox, HoldsTheEndVertexOfTheLastSegmentInUse) {
    testsuites::Path open;
    open.vertices = {corner(100, 100), corner(200, 100), corner(300, 200, 10, 5)};
    open.lengths = {100, 141.42};
    open.open = true;
    testsuites::Path closed = open;
    closed.open = false;
    closed.lengths.push_back(223.6);

    const struct {
        const char* what;
        testsuites::Path path;
        bool forceOpen;
        Box box;
    } cases[] = {
        {"open: the last vertex and its tangents count", open, false, {90, 90, 320, 215}},
        {"closed: every vertex starts a segment", closed, false, {90, 90, 320, 215}},
        {"closed, forced open: where the last segment ends", closed, true, {90, 90, 320, 215}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Box b = collect(c.path, c.forceOpen, 10, 4);
        EXPECT_DOUBLE_EQ(b.minX, c.box.minX);
        EXPECT_DOUBLE_EQ(b.minY, c.box.minY);
        EXPECT_DOUBLE_EQ(b.maxX, c.box.maxX);
        EXPECT_DOUBLE_EQ(b.maxY, c.box.maxY);
    }
}

TEST(BoundingBox, ForcedOpenLeavesOutTheClosingSegmentOnly) {
    // A closed path whose last vertex sticks out; forced open, the path still ends there.
    testsuites::Path closed;
    closed.vertices = {corner(100, 100), corner(200, 100), corner(200, 200), corner(380, 250)};
    closed.lengths = {100, 100, 180, 310};
    const Box b = collect(closed, true, 2, 2);
    EXPECT_DOUBLE_EQ(b.maxX, 382);
    EXPECT_DOUBLE_EQ(b.maxY, 252);
}

// A closed mask of one vertex loops from the vertex through its two tangent points and
// back: forced open, it keeps that segment and the box holds the loop.
TEST(BoundingBox, OneVertexLoopForcedOpen) {
    testsuites::Path loop;
    loop.vertices = {{100, 100, 160, 140, 160, 60}};  // point, in tangent point, out tangent point
    loop.lengths = {120};
    for (bool forceOpen : {false, true}) {
        SCOPED_TRACE(forceOpen);
        const Box b = collect(loop, forceOpen, 3, 3);
        EXPECT_DOUBLE_EQ(b.minX, 97);
        EXPECT_DOUBLE_EQ(b.minY, 57);
        EXPECT_DOUBLE_EQ(b.maxX, 163);
        EXPECT_DOUBLE_EQ(b.maxY, 143);
    }
}

TEST(BoundingBox, MarginClampedToTheFrame) {
    testsuites::Path near;
    near.vertices = {corner(10, 5), corner(390, 295)};
    near.lengths = {478};
    near.open = true;
    const Box b = collect(near, false, 40, 12);
    EXPECT_EQ(b.minX, 0) << "never negative";
    EXPECT_EQ(b.minY, 0);
    EXPECT_EQ(b.maxX, 400) << "never past the output";
    EXPECT_EQ(b.maxY, 300);
    const Box inside = collect(near, false, 4, 3);
    EXPECT_DOUBLE_EQ(inside.minX, 6);
    EXPECT_DOUBLE_EQ(inside.minY, 1);
    EXPECT_DOUBLE_EQ(inside.maxX, 394);
    EXPECT_DOUBLE_EQ(inside.maxY, 299);
}

}  // namespace
