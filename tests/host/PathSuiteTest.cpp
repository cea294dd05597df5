// The path suites against the scene's masks: checkout at a time and downsample,
// segment counts, vertices with absolute tangents, lengths and points along
// straight segments, clamping, and the lifetime of preparations.
#include <cmath>

#include "HostFixture.h"

namespace {

// Three masks: 7 is open with three vertices and relative tangents on the last one, 2 is a closed
// triangle, and 5 is open with two vertices keyed at 0 and 2 seconds.
const char* kScene = R"({"width": 100, "height": 80,
  "masks": [
    {"id": 7, "closed": false,
     "vertices": [{"x": 0, "y": 0}, {"x": 30, "y": 40}, {"x": 30, "y": 0, "in": [-3, 0], "out": [4, 1]}]},
    {"id": 2, "closed": true,
     "vertices": [{"x": 10, "y": 10}, {"x": 40, "y": 10}, {"x": 40, "y": 50}]},
    {"id": 5, "closed": false,
     "keys": [{"time": 0, "vertices": [{"x": 0, "y": 0}, {"x": 10, "y": 0}]},
              {"time": 2, "vertices": [{"x": 0, "y": 20}, {"x": 30, "y": 20}]}]}
  ]})";

// A fixture that loads kScene and caches both path suites from a suite handler built after the
// scene.
class PathSuiteTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        load(kScene);
    }
    // Replaces the scene, then builds a new suite handler and refetches both suite pointers from
    // it, so they never come from a released handler.
    void load(const std::string& text) {
        host->loadSceneJson(nlohmann::json::parse(text));
        suites = std::make_unique<AEGP_SuiteHandler>(in().pica_basicP);
        query = suites->PathQuerySuite1();
        data = suites->PathDataSuite1();
    }
    // Releases the handler before the base tear-down, while the host it was made from still
    // exists.
    void TearDown() override {
        suites.reset();
        HostTest::TearDown();
    }
    // The time is in units of 1/24 second (time step 1, scale 24). A failed checkout is reported,
    // and the null path is returned.
    PF_PathOutlinePtr checkout(PF_PathID id, A_long time = 0) {
        PF_PathOutlinePtr path = nullptr;
        EXPECT_EQ(query->PF_CheckoutPath(ref(), id, time, 1, 24, &path), 0);
        return path;
    }
    // Every checkout in these tests is paired with a checkin under the same id.
    void checkin(PF_PathID id, PF_PathOutlinePtr path) { EXPECT_EQ(query->PF_CheckinPath(ref(), id, 1, path), 0); }

    std::unique_ptr<AEGP_SuiteHandler> suites;
    const PF_PathQuerySuite1* query = nullptr;
    const PF_PathDataSuite1* data = nullptr;
};

}  // namespace

TEST_F(PathSuiteTest, SegmentCountAndOpenTest) {
    struct Case {
        PF_PathID id;
        A_long segments;
        bool open;
    };
    // An open path with n vertices has n - 1 segments, and a closed one has n. So 3 open gives 2,
    // 3 closed gives 3, and 2 open gives 1.
    for (const Case c : {Case{7, 2, true}, Case{2, 3, false}, Case{5, 1, true}}) {
        PF_PathOutlinePtr path = checkout(c.id);
        // These start values are ones the host would never write, so an output left unwritten
        // fails the checks.
        A_long n = -1;
        PF_Boolean open = 9;
        EXPECT_EQ(data->PF_PathNumSegments(ref(), path, &n), 0);
        EXPECT_EQ(data->PF_PathIsOpen(ref(), path, &open), 0);
        EXPECT_EQ(n, c.segments) << c.id;
        EXPECT_EQ(open != 0, c.open) << c.id;
        checkin(c.id, path);
    }
    // A non-null start value shows that the failed checkout clears the output to null.
    PF_PathOutlinePtr none = reinterpret_cast<PF_PathOutlinePtr>(1);
    EXPECT_EQ(query->PF_CheckoutPath(ref(), 99, 0, 1, 24, &none), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(none, nullptr);
    // No mask has id 0.
    EXPECT_EQ(query->PF_CheckoutPath(ref(), 0, 0, 1, 24, &none), PF_Err_BAD_CALLBACK_PARAM);
    // Checking in no path is harmless.
    EXPECT_EQ(query->PF_CheckinPath(ref(), 7, 1, nullptr), 0);
}

TEST_F(PathSuiteTest, VertexInfoGivesAbsoluteTangentPoints) {
    PF_PathOutlinePtr path = checkout(7);
    PF_PathVertex v{};
    // Vertex 2 is at (30, 0) with in [-3, 0] and out [4, 1]. The tangents are reported as the
    // absolute points (27, 0) and (34, 1).
    ASSERT_EQ(data->PF_PathVertexInfo(ref(), path, 2, &v), 0);
    EXPECT_DOUBLE_EQ(v.x, 30);
    EXPECT_DOUBLE_EQ(v.y, 0);
    EXPECT_DOUBLE_EQ(v.tan_in_x, 27);
    EXPECT_DOUBLE_EQ(v.tan_in_y, 0);
    EXPECT_DOUBLE_EQ(v.tan_out_x, 34);
    EXPECT_DOUBLE_EQ(v.tan_out_y, 1);
    // Index 3 is past the three vertices, and -1 is before them.
    EXPECT_EQ(data->PF_PathVertexInfo(ref(), path, 3, &v), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(data->PF_PathVertexInfo(ref(), path, -1, &v), PF_Err_BAD_CALLBACK_PARAM);
    checkin(7, path);
}

// A straight segment from (0,0) to (30,40): length 50, the point at length L is
// L/50 of the way, the derivative is the unit direction; lengths outside the
// segment are clamped to its ends.
TEST_F(PathSuiteTest, StraightSegmentLengthsAndPoints) {
    PF_PathOutlinePtr path = checkout(7);
    PF_PathSegPrepPtr prep = nullptr;
    // The handle filled here is passed back to every length call on segment 0 and must finally be
    // released with PF_PathCleanupSegLength.
    ASSERT_EQ(data->PF_PathPrepareSegLength(ref(), path, 0, 100, &prep), 0);
    ASSERT_NE(prep, nullptr);
    double length = 0;
    ASSERT_EQ(data->PF_PathGetSegLength(ref(), path, 0, &prep, &length), 0);
    // The segment's length is sqrt(30² + 40²) = 50, with a tolerance of one part in a million.
    EXPECT_NEAR(length, 50.0, 50e-6);

    struct Case {
        double at, x, y;
    };
    // At 25 the point is half-way, (15, 20). At 10 it is a fifth of the way, (6, 8). At -5 and 1e9
    // it clamps to the segment's two ends.
    for (const Case c : {Case{0, 0, 0}, Case{25, 15, 20}, Case{10, 6, 8}, Case{50, 30, 40}, Case{-5, 0, 0},
                         Case{1e9, 30, 40}}) {
        double x = -1, y = -1, dx = 0, dy = 0;
        ASSERT_EQ(data->PF_PathEvalSegLength(ref(), path, &prep, 0, c.at, &x, &y), 0);
        EXPECT_NEAR(x, c.x, 1e-4) << c.at;
        EXPECT_NEAR(y, c.y, 1e-4) << c.at;
        ASSERT_EQ(data->PF_PathEvalSegLengthDeriv1(ref(), path, &prep, 0, c.at, &x, &y, &dx, &dy), 0);
        EXPECT_NEAR(x, c.x, 1e-4) << c.at;
        EXPECT_NEAR(y, c.y, 1e-4) << c.at;
        // On a straight segment the derivative is the constant unit direction, 30/50 and 40/50,
        // even where the length was clamped.
        EXPECT_NEAR(dx, 0.6, 1e-4) << c.at;
        EXPECT_NEAR(dy, 0.8, 1e-4) << c.at;
    }
    // A preparation serves only its own segment.
    double x, y;
    // Prepared for segment 0 but asked about segment 1.
    EXPECT_EQ(data->PF_PathEvalSegLength(ref(), path, &prep, 1, 1.0, &x, &y), PF_Err_BAD_CALLBACK_PARAM);
    PF_PathSegPrepPtr before = prep;
    // Mask 7 is open with three vertices, so only segments 0 and 1 exist.
    EXPECT_EQ(data->PF_PathPrepareSegLength(ref(), path, 2, 100, &prep), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(prep, before) << "a failed preparation leaves the handle for its release";
    EXPECT_EQ(data->PF_PathCleanupSegLength(ref(), path, 0, &prep), 0);
    checkin(7, path);
}

TEST_F(PathSuiteTest, PreparationStaysValidUntilReleasedAndReleasesAreHarmless) {
    PF_PathOutlinePtr path = checkout(2);
    PF_PathSegPrepPtr preps[3] = {};
    // One preparation for each segment of the closed triangle, all held at once.
    for (A_long s = 0; s < 3; ++s) ASSERT_EQ(data->PF_PathPrepareSegLength(ref(), path, s, 100, &preps[s]), 0);
    const double expected[3] = {30, 40, 50};  // (10,10)-(40,10)-(40,50)-back
    // Evaluated in reverse order, which shows that preparing the later segments left the earlier
    // ones usable.
    for (A_long s = 2; s >= 0; --s) {
        double length = 0;
        ASSERT_EQ(data->PF_PathGetSegLength(ref(), path, s, &preps[s], &length), 0);
        EXPECT_NEAR(length, expected[s], expected[s] * 1e-6);
        double x, y;
        ASSERT_EQ(data->PF_PathEvalSegLength(ref(), path, &preps[s], s, length / 2, &x, &y), 0);
    }
    double x, y;
    // Segment 2 is the closing one, 50 long, so 25 along it is its midpoint.
    ASSERT_EQ(data->PF_PathEvalSegLength(ref(), path, &preps[2], 2, 25, &x, &y), 0);
    EXPECT_NEAR(x, 25, 1e-4);  // half-way back from (40,50) to (10,10)
    EXPECT_NEAR(y, 30, 1e-4);
    // Without a preparation the host measures the segment itself.
    double length = 0;
    // Segment 1 runs from (40, 10) to (40, 50), so its length is 40.
    ASSERT_EQ(data->PF_PathGetSegLength(ref(), path, 1, nullptr, &length), 0);
    EXPECT_NEAR(length, 40, 40e-6);

    for (A_long s = 0; s < 3; ++s) {
        // Cleanup nulls the handle, so the repeat call receives null and still succeeds.
        ASSERT_EQ(data->PF_PathCleanupSegLength(ref(), path, s, &preps[s]), 0);
        EXPECT_EQ(preps[s], nullptr);
        EXPECT_EQ(data->PF_PathCleanupSegLength(ref(), path, s, &preps[s]), 0) << "again";
    }
    // A pointer the host never handed out. Releasing it, or passing a null handle pointer, reports
    // success, but evaluating with it is refused.
    PF_PathSegPrepPtr stranger = reinterpret_cast<PF_PathSegPrepPtr>(&x);
    EXPECT_EQ(data->PF_PathCleanupSegLength(ref(), path, 0, &stranger), 0);
    EXPECT_EQ(data->PF_PathCleanupSegLength(ref(), path, 0, nullptr), 0);
    EXPECT_EQ(data->PF_PathEvalSegLength(ref(), path, &stranger, 0, 1, &x, &y), PF_Err_BAD_CALLBACK_PARAM);
    checkin(2, path);
}

TEST_F(PathSuiteTest, AnimatedMaskIsCheckedOutAtTheRequestedTime) {
    struct Case {
        A_long time;  // at 24 per second
        double y, length;
    };
    // Time 24 is 1 second, half-way between the keys. Vertex 1 is then at (20, 10), level with
    // vertex 0 at (0, 10), so its y is 10 and the segment is 20 long. Times past the last key and
    // before the first hold those keys.
    for (const Case c : {Case{0, 0, 10}, Case{24, 10, 20}, Case{48, 20, 30}, Case{96, 20, 30}, Case{-24, 0, 10}}) {
        PF_PathOutlinePtr path = checkout(5, c.time);
        PF_PathVertex v{};
        ASSERT_EQ(data->PF_PathVertexInfo(ref(), path, 1, &v), 0);
        EXPECT_NEAR(v.y, c.y, 1e-12) << c.time;
        double length = 0;
        ASSERT_EQ(data->PF_PathGetSegLength(ref(), path, 0, nullptr, &length), 0);
        EXPECT_NEAR(length, c.length, 1e-6) << c.time;
        checkin(5, path);
    }
}

TEST_F(PathSuiteTest, DownsampleScalesTheGeometry) {
    // Drops the handler made after kScene before the scene is replaced.
    suites.reset();
    // A downsample of [1, 2] halves the mask geometry and the frame size the host reports.
    load(R"({"width": 100, "height": 80, "downsample": [1, 2],
      "masks": [{"id": 1, "closed": false,
                 "vertices": [{"x": 0, "y": 0, "out": [6, 0]}, {"x": 30, "y": 40, "in": [-2, -4]}]}]})");
    PF_PathOutlinePtr path = checkout(1);
    PF_PathVertex v{};
    // Vertex 1 at (30, 40) becomes (15, 20). Its in tangent, absolute (28, 36), halves to (14,
    // 18).
    ASSERT_EQ(data->PF_PathVertexInfo(ref(), path, 1, &v), 0);
    EXPECT_DOUBLE_EQ(v.x, 15);
    EXPECT_DOUBLE_EQ(v.y, 20);
    EXPECT_DOUBLE_EQ(v.tan_in_x, 14);
    EXPECT_DOUBLE_EQ(v.tan_in_y, 18);
    ASSERT_EQ(data->PF_PathVertexInfo(ref(), path, 0, &v), 0);
    // Vertex 0's out tangent [6, 0] from (0, 0) becomes 3 after halving.
    EXPECT_DOUBLE_EQ(v.tan_out_x, 3);
    checkin(1, path);
    // in_data carries the downsample as the ratio 1/2, and the frame size 100 by 80 becomes 50 by
    // 40.
    EXPECT_EQ(in().downsample_x.num, 1);
    EXPECT_EQ(in().downsample_x.den, 2u);
    EXPECT_EQ(in().width, 50);
    EXPECT_EQ(in().height, 40);
}

TEST_F(PathSuiteTest, LayerMasksAndOutlineFeathers) {
    suites.reset();
    // Mask 11 lists its segment 1 feather before its segment 0 one.
    load(R"({"width": 100, "height": 80,
      "masks": [{"id": 4, "vertices": [{"x": 0, "y": 0}, {"x": 9, "y": 0}]},
                {"id": 11, "closed": false, "vertices": [{"x": 0, "y": 0}, {"x": 9, "y": 0}, {"x": 9, "y": 9}],
                 "feathers": [{"segment": 1, "t": 0.25, "radius": -4}, {"segment": 0, "t": 0.5, "radius": 3}]}]})");
    AEGP_LayerH layer = nullptr;
    ASSERT_EQ(suites->PFInterfaceSuite1()->AEGP_GetEffectLayer(ref(), &layer), 0);
    A_long count = 0;
    ASSERT_EQ(suites->MaskSuite6()->AEGP_GetLayerNumMasks(layer, &count), 0);
    ASSERT_EQ(count, 2);
    AEGP_MaskRefH mask = nullptr;
    // Masks are indexed in scene order, so index 1 is id 11.
    ASSERT_EQ(suites->MaskSuite7()->AEGP_GetLayerMaskByIndex(layer, 1, &mask), 0);
    AEGP_MaskIDVal id = 0;
    ASSERT_EQ(suites->MaskSuite7()->AEGP_GetMaskID(mask, &id), 0);
    EXPECT_EQ(id, 11u);
    AEGP_StreamRefH stream = nullptr;
    // An unknown mask stream is refused.
    EXPECT_EQ(suites->StreamSuite9()->AEGP_GetNewMaskStream(0, mask, 401, &stream), PF_Err_BAD_CALLBACK_PARAM);
    ASSERT_EQ(suites->StreamSuite9()->AEGP_GetNewMaskStream(0, mask, AEGP_MaskStream_OUTLINE, &stream), 0);
    AEGP_StreamValue2 value{};
    const A_Time time{0, 24};
    ASSERT_EQ(suites->StreamSuite9()->AEGP_GetNewStreamValue(0, stream, AEGP_LTimeMode_LayerTime, &time, 1, &value), 0);
    // The value records the stream it was read from.
    EXPECT_EQ(value.streamH, stream);
    A_long feathers = 0;
    ASSERT_EQ(suites->MaskOutlineSuite5()->AEGP_GetMaskOutlineNumFeathers(value.val.mask, &feathers), 0);
    ASSERT_EQ(feathers, 2);
    AEGP_MaskFeather f{};
    // Feathers come back in the order they were listed, not sorted by segment, so index 0 is the
    // segment 1 feather.
    ASSERT_EQ(suites->MaskOutlineSuite5()->AEGP_GetMaskOutlineFeatherInfo(value.val.mask, 0, &f), 0);
    EXPECT_EQ(f.segment, 1);
    EXPECT_DOUBLE_EQ(f.segment_sF, 0.25);
    EXPECT_DOUBLE_EQ(f.radiusF, -4);
    // There are only two feathers, 0 and 1.
    EXPECT_EQ(suites->MaskOutlineSuite5()->AEGP_GetMaskOutlineFeatherInfo(value.val.mask, 2, &f),
              PF_Err_BAD_CALLBACK_PARAM);
    ASSERT_EQ(suites->StreamSuite9()->AEGP_DisposeStreamValue(&value), 0);
    EXPECT_EQ(suites->MaskOutlineSuite5()->AEGP_GetMaskOutlineNumFeathers(value.val.mask, &feathers),
              PF_Err_BAD_CALLBACK_PARAM)
        << "the outline went with its value";
    ASSERT_EQ(suites->StreamSuite9()->AEGP_DisposeStream(stream), 0);
    ASSERT_EQ(suites->MaskSuite7()->AEGP_DisposeMask(mask), 0);
    // There are only two masks, at indices 0 and 1.
    EXPECT_EQ(suites->MaskSuite7()->AEGP_GetLayerMaskByIndex(layer, 2, &mask), PF_Err_BAD_CALLBACK_PARAM);
}
