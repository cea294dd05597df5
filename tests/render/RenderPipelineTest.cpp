// A frame's render through the substitute host: pass-through, the failure
// paths with the host calls they make, and the release of everything taken.
#include "HostFixture.h"

namespace {

using rendertest::HostTest;
using rendertest::polygon;
using rendertest::scene;

constexpr PF_Err kHostError = 1234;

nlohmann::json square(bool closed = true, nlohmann::json params = nlohmann::json::object()) {
    return scene(80, 60, polygon({{10, 10}, {70, 10}, {70, 50}, {10, 50}}, closed), params);
}

nlohmann::json pentagon(nlohmann::json params = nlohmann::json::object()) {
    return scene(100, 100, polygon({{50, 5}, {95, 40}, {78, 95}, {22, 95}, {5, 40}}, true), params);
}

struct RenderPipeline : HostTest {};

TEST_F(RenderPipeline, NoMaskPassesTheInputThrough) {
    nlohmann::json s = square(true, {{"Mask", 0}});
    s["layer"] = {{"color", "#336699C0"}};
    load(s);
    ASSERT_EQ(render(), PF_Err_NONE);
    for (int y = 0; y < 60; y += 7)
        for (int x = 0; x < 80; x += 9) {
            const PF_Pixel& p = out->pixel8(x, y);
            EXPECT_EQ(p.alpha, 0xC0);
            EXPECT_EQ(p.red, 0x33);
            EXPECT_EQ(p.green, 0x66);
            EXPECT_EQ(p.blue, 0x99);
        }
    EXPECT_EQ(count("PF_CheckoutPath"), 0);
    EXPECT_EQ(count("PF_CheckinPath"), 0);
    EXPECT_EQ(count("host_new_handle"), 0) << "no cairo context without a mask";
    EXPECT_EQ(count("AEGP_IterateGeneric"), 0);
    EXPECT_EQ(count("PF_GetFloatingPointColorFromColorDef"), 4);
}

TEST_F(RenderPipeline, DrawsAndReleasesEverything) {
    load(square(true, {{"Width Start", 6}, {"Width End", 6}, {"Color/Mode", "Solid"}, {"Color A", "#FF0000"}}));
    ASSERT_EQ(render(), PF_Err_NONE);
    // On the top edge, red and opaque; in the middle, nothing.
    EXPECT_EQ(out->pixel8(40, 10).alpha, 255);
    EXPECT_EQ(out->pixel8(40, 10).red, 255);
    EXPECT_EQ(out->pixel8(40, 10).green, 0);
    EXPECT_EQ(out->pixel8(40, 30).alpha, 0);
    EXPECT_EQ(count("PF_CheckoutPath"), 1);
    EXPECT_EQ(count("PF_CheckinPath"), 1);
    EXPECT_EQ(count("AEGP_IterateGeneric"), 1);
    EXPECT_EQ(count("AcquireSuite"), count("ReleaseSuite"));
}

TEST_F(RenderPipeline, ColourBFailsBeforeThePath) {
    load(square());
    host->setFaults({{}, {{"PF_GetFloatingPointColorFromColorDef", 2, kHostError}}});
    EXPECT_EQ(render(), kHostError);
    EXPECT_EQ(count("PF_GetFloatingPointColorFromColorDef"), 2) << "C and D are not asked for";
    EXPECT_EQ(count("PF_CheckoutPath"), 0);
    ASSERT_EQ(count("PF_CheckinPath"), 1) << "the check-in is made with a null path";
    EXPECT_EQ(count("host_new_handle"), 1) << "the cairo context is made";
    EXPECT_EQ(count("host_dispose_handle"), 1) << "and released";
    EXPECT_EQ(count("PF_PathEvalSegLengthDeriv1"), 0);
    EXPECT_EQ(count("AEGP_IterateGeneric"), 0);
    EXPECT_TRUE(allTransparent());
    const std::vector<std::string> expected = {
        "AcquireSuite PF ColorParamSuite v1",
        "PF_GetFloatingPointColorFromColorDef",
        "PF_GetFloatingPointColorFromColorDef",
        "ReleaseSuite PF ColorParamSuite v1",
        "fill",
        "AcquireSuite PF Handle Suite v2",
        "host_new_handle",
        "host_lock_handle",
        "AcquireSuite PF Path Query Suite v1",
        "PF_CheckinPath id=1 changed=1 path=null",
        "AcquireSuite PF Handle Suite v2",  // the cairo context's own suites
        "host_unlock_handle",
        "host_dispose_handle",
        "ReleaseSuite PF Handle Suite v2",
        "ReleaseSuite PF Path Query Suite v1",  // the call's suites
        "ReleaseSuite PF Handle Suite v2",
    };
    EXPECT_EQ(trace(), expected);
}

TEST_F(RenderPipeline, CheckoutFails) {
    load(square());
    host->setFaults({{}, {{"PF_CheckoutPath", 1, kHostError}}});
    EXPECT_EQ(render(), kHostError);
    EXPECT_EQ(count("PF_PathNumSegments"), 0);
    EXPECT_EQ(count("PF_CheckinPath"), 1);
    EXPECT_EQ(count("AEGP_IterateGeneric"), 0);
    EXPECT_TRUE(allTransparent());
}

TEST_F(RenderPipeline, MissingPathDataSuiteRaises516AfterClearing) {
    load(square());
    skeln::FaultPlan plan;
    plan.missingSuites = {{"PF Path Data Suite", 1}};
    host->setFaults(plan);
    EXPECT_EQ(render(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_GE(firstIndex("PF_CheckoutPath"), 0);
    EXPECT_LT(firstIndex("fill"), firstIndex("PF_CheckoutPath")) << "the output is cleared first";
    EXPECT_TRUE(allTransparent());
    // The path goes back to the host although the render was cut short.
    EXPECT_EQ(count("PF_CheckinPath"), 1);
    EXPECT_EQ(count("host_new_handle"), 0);
    const std::vector<std::string> expected = {
        "AcquireSuite PF ColorParamSuite v1",
        "PF_GetFloatingPointColorFromColorDef",
        "PF_GetFloatingPointColorFromColorDef",
        "PF_GetFloatingPointColorFromColorDef",
        "PF_GetFloatingPointColorFromColorDef",
        "ReleaseSuite PF ColorParamSuite v1",
        "fill",
        "AcquireSuite PF Path Query Suite v1",
        "PF_CheckoutPath",
        "AcquireSuite PF Path Data Suite v1",
        "ReleaseSuite PF Path Query Suite v1",  // the path phase ends
        "AcquireSuite PF Path Query Suite v1",
        "PF_CheckinPath id=1 changed=1 path=set",
        "ReleaseSuite PF Path Query Suite v1",
    };
    EXPECT_EQ(trace(), expected);
}

TEST_F(RenderPipeline, ExceptionsLeavingTheRenderReleaseEverything) {
    // Each missing suite cuts the render short at another step.
    const std::pair<const char*, A_long> missing[] = {
        {"PF ColorParamSuite", 1}, {"PF Path Query Suite", 1}, {"PF Handle Suite", 2}, {"AEGP Iterate Suite", 1}};
    for (const auto& m : missing) {
        SCOPED_TRACE(m.first);
        load(square());
        skeln::FaultPlan plan;
        plan.missingSuites = {{m.first, m.second}};
        host->setFaults(plan);
        EXPECT_EQ(render(), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(count("PF_CheckoutPath"), count("PF_CheckinPath"));
        const skeln::LeakReport leaks = host->checkLeaks();
        EXPECT_TRUE(leaks.empty()) << leaks.describe();
    }
}

TEST_F(RenderPipeline, NoBasicSuite) {
    load(square());
    skeln::FaultPlan plan;
    plan.noBasicSuite = true;
    host->setFaults(plan);
    EXPECT_EQ(render(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(count("fill"), 0) << "nothing else happens";
}

TEST_F(RenderPipeline, LengthOfSegment2Of5FailsAndEverySegmentIsReleased) {
    load(pentagon());
    host->setFaults({{}, {{"PF_PathGetSegLength", 3, kHostError}}});
    EXPECT_EQ(render(), kHostError);
    EXPECT_EQ(count("PF_PathVertexInfo"), 3);
    EXPECT_EQ(count("PF_PathPrepareSegLength"), 3);
    EXPECT_EQ(count("PF_PathGetSegLength"), 3);
    EXPECT_EQ(count("PF_PathCleanupSegLength"), 5);
    EXPECT_EQ(count("PF_PathEvalSegLengthDeriv1"), 0) << "nothing is drawn";
    EXPECT_EQ(count("PF_CheckinPath"), 1);
    EXPECT_TRUE(allTransparent());
}

TEST_F(RenderPipeline, HostErrorWhileDrawingRecord2Of4) {
    load(square(true, {{"Cap", "Butt"}}));
    // Four preparations measure the path; the sixth prepares the second record drawn.
    host->setFaults({{}, {{"PF_PathPrepareSegLength", 6, kHostError}}});
    EXPECT_EQ(render(), kHostError);
    EXPECT_EQ(count("PF_PathPrepareSegLength"), 6) << "records 3 and 4 and the joints prepare nothing";
    EXPECT_EQ(count("PF_PathEvalSegLength"), 0) << "the joints evaluate nothing";
    // Measuring 4, drawing 4, one per joint 4.
    EXPECT_EQ(count("PF_PathCleanupSegLength"), 12);
    EXPECT_EQ(count("AEGP_IterateGeneric"), 0);
    EXPECT_TRUE(allTransparent());
}

TEST_F(RenderPipeline, HandleThatCannotBeMade) {
    load(square(true, {{"Color/Mode", "Solid"}}));
    ASSERT_EQ(render(), PF_Err_NONE);
    const std::vector<uint8_t> expected = bytes();
    skeln::FaultPlan plan;
    plan.failHandleAlloc = true;
    host->setFaults(plan);
    EXPECT_EQ(render(), PF_Err_NONE);
    EXPECT_EQ(count("host_lock_handle"), 0);
    EXPECT_EQ(count("host_dispose_handle"), 0);
    EXPECT_EQ(bytes(), expected) << "draws and copies as usual";
}

TEST_F(RenderPipeline, SuitesByPhase) {
    load(square(true, {{"Cap", "Butt"}}));
    ASSERT_EQ(render(), PF_Err_NONE);
    // Path Data is taken by the path phase and again by the drawing phase, each
    // released at the end of its phase.
    int pathData = 0;
    for (const skeln::JournalEntry& e : calls("AcquireSuite"))
        pathData += e.args.find("PF Path Data Suite") != std::string::npos;
    EXPECT_EQ(pathData, 2);
    EXPECT_EQ(count("AcquireSuite"), count("ReleaseSuite"));
}

// ---- sub-strokes ------------------------------------------------------------------

struct SubStrokeDrawing : HostTest {
    // Lengths asked for by the sub-strokes, in call order: two a sub-stroke.
    std::vector<double> lengths() {
        std::vector<double> found;
        for (const skeln::JournalEntry& e : calls("PF_PathEvalSegLengthDeriv1")) {
            const size_t at = e.args.find("length=");
            found.push_back(std::stod(e.args.substr(at + 7)));
        }
        return found;
    }
};

TEST_F(SubStrokeDrawing, CountAndEndsOfOneStraightSegment) {
    const struct {
        double length;  // full-resolution pixels
        const char* cap;
        int den;
        size_t strokes;
        double end;  // host units
    } cases[] = {
        // 100.5 px: 100 sub-strokes a pixel, truncated.
        {100.5, "Butt", 1, 100, 100.5},
        {100.5, "Round", 1, 50, 100.5},
        {100.5, "Butt", 2, 100, 50.25},  // the length in full-resolution pixels drives the count
        // A straight 100 px mask measures 100, not a hair less: 100 sub-strokes, 50 with round caps.
        {100, "Butt", 1, 100, 100},
        {100, "Round", 1, 50, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " px " << c.cap << " 1/" << c.den);
        load(scene(120, 40, polygon({{10, 20}, {10 + c.length, 20}}, false),
                   {{"Cap", c.cap}, {"Width Start", 10}, {"Width End", 10}}));
        skeln::RenderOptions o;
        o.downsampleNum = 1;
        o.downsampleDen = c.den;
        ASSERT_EQ(render(o), PF_Err_NONE);
        const std::vector<double> l = lengths();
        ASSERT_EQ(l.size(), 2 * c.strokes);
        EXPECT_EQ(l.front(), 0) << "the first sub-stroke starts at the segment's start, not before it";
        EXPECT_NEAR(l.back(), c.end, 1e-6) << "the last one ends at the segment's end";
    }
}

TEST_F(SubStrokeDrawing, ButtStrokesOverlapTheirNeighbours) {
    load(scene(120, 40, polygon({{10, 20}, {110.5, 20}}, false),
               {{"Cap", "Butt"}, {"Width Start", 10}, {"Width End", 10}, {"Start", 20}, {"End", 70}}));
    ASSERT_EQ(render(), PF_Err_NONE);
    const std::vector<double> l = lengths();
    const std::string measured = calls("PF_PathGetSegLength").at(0).args;
    const double length = std::stod(measured.substr(measured.find("length=") + 7));
    const double start = 0.2 * length, step = 0.5 * length / 50;
    ASSERT_EQ(l.size(), 2u * 50);
    EXPECT_NEAR(l[0], start - 1, 1e-6) << "one pixel before the window";
    EXPECT_NEAR(l[1], start + step + 1, 1e-6) << "one pixel past its step";
    EXPECT_NEAR(l[2], start + step - 1, 1e-6) << "the next starts one pixel before the shared boundary";
    EXPECT_NEAR(l.back(), 0.7 * length + 1, 1e-6);
}

// ---- butt joints -------------------------------------------------------------------

struct Joints : HostTest {
    // Joint evaluations: two plain point evaluations a joint (the sub-strokes use derivatives).
    int jointsEvaluated() { return count("PF_PathEvalSegLength") / 2; }
};

TEST_F(Joints, CountsByPathShape) {
    const std::vector<std::pair<double, double>> u = {{20, 10}, {20, 70}, {80, 70}, {80, 10}};
    const struct {
        const char* what;
        bool closed, forceOpen;
        int evaluated;
        bool closingStroke;  // a stroke along the top side from (80, 10) back to (20, 10)
    } cases[] = {
        {"open path of three", false, false, 3, false},
        {"closed path of four", true, false, 4, true},
        {"closed path of four, forced open", true, true, 3, false},
        // Nothing to leave out of an open path: all three segments, and still no closing joint.
        {"open path of three, forced open", false, true, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load(scene(100, 80, polygon(u, c.closed),
                   {{"Cap", "Butt"}, {"Force Path Open", c.forceOpen}, {"Width Start", 6}, {"Width End", 6}}));
        ASSERT_EQ(render(), PF_Err_NONE);
        EXPECT_EQ(jointsEvaluated(), c.evaluated);
        EXPECT_EQ(out->pixel8(50, 10).alpha != 0, c.closingStroke)
            << "the last joint is stroked only on a closed path";
    }
}

TEST_F(Joints, OnlyWhereTheVisibleStrokeReachesTheCorner) {
    // An open path of two equal segments: trim moves the window's ends around the corner.
    const struct {
        double start, end;
        int evaluated;
    } cases[] = {
        {0, 50, 1},          // segment 0 visible to its end
        {0, 49.985, 0},      // to 0.9997 of its length
        {49.975, 100, 1},    // segment 0 visible from 0.9995 only: none; segment 1's is evaluated, not stroked
        {25, 100, 2},        // from half of segment 0: a joint at its end, and the unstroked last one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        load(scene(120, 60, polygon({{10, 30}, {60, 30}, {110, 30}}, false),
                   {{"Cap", "Butt"}, {"Start", c.start}, {"End", c.end}}));
        ASSERT_EQ(render(), PF_Err_NONE);
        EXPECT_EQ(jointsEvaluated(), c.evaluated);
    }
}

// The path comes back across its first corner: with "Reverse Draw Order" the joint
// there lies beneath the later stroke; in path order it lies on top.
TEST_F(Joints, StayUnderTheStrokesWithReverseDrawOrder) {
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse" : "normal");
        load(scene(160, 110, polygon({{10, 50}, {100, 50}, {100, 90}, {60, 90}, {140, 10}}, false),
                   {{"Cap", "Butt"}, {"Width Start", 6}, {"Width End", 6}, {"Left", 5}, {"Top", 12},
                    {"Color/Mode", "Gradient 2"}, {"Color A", "#FF0000"}, {"Color B", "#0000FF"},
                    {"Loop Colors", false}, {"Reverse Draw Order", reverse}}));
        ASSERT_EQ(render(), PF_Err_NONE);
        ASSERT_GE(jointsEvaluated(), 1);
        // Inside the widened joint at (100, 50), beside the first two segments, on the last one.
        const PF_Pixel& p = out->pixel8(95, 55);
        EXPECT_EQ(p.alpha, 255);
        if (reverse) {
            EXPECT_GT(p.blue, p.red) << "the last segment's colour: the joint is beneath it";
        } else {
            EXPECT_GT(p.red, p.blue) << "the joint's colour, from the corner: it is on top";
        }
    }
}

// A closed mask of one vertex is one looping segment; forcing the path open leaves it whole.
TEST_F(Joints, ForcePathOpenKeepsTheOnlySegmentOfAOneVertexMask) {
    const nlohmann::json loop = {{"id", 1},
                                 {"closed", true},
                                 {"vertices", {rendertest::vertex(60, 50, 40, 30, 40, -30)}}};
    for (bool forceOpen : {false, true}) {
        SCOPED_TRACE(forceOpen ? "forced open" : "closed");
        load(scene(120, 100, loop,
                   {{"Cap", "Butt"}, {"Width Start", 6}, {"Width End", 6}, {"Force Path Open", forceOpen}}));
        ASSERT_EQ(render(), PF_Err_NONE);
        EXPECT_EQ(count("PF_PathGetSegLength"), 1);
        EXPECT_EQ(out->pixel8(90, 50).alpha, 255) << "the far end of the loop is drawn";
        EXPECT_EQ(jointsEvaluated(), 1);
    }
}

TEST_F(Joints, RoundCapsDrawNoJoints) {
    load(square(true, {{"Cap", "Round"}}));
    ASSERT_EQ(render(), PF_Err_NONE);
    EXPECT_EQ(count("PF_PathEvalSegLength"), 0);
}

}  // namespace
