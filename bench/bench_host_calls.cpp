// Cost of one path-suite call through the substitute host (argument checks,
// object look-up, lock, journal) beside the geometry it serves, and the cost of
// handing rows to the iteration pool.
#include <benchmark/benchmark.h>

#include "AE_Suites.h"
#include "BezierPath.h"
#include "Host.h"

namespace {

// A 1920×1080 scene with one open mask, id 1. Its two vertices, with an out and an in tangent,
// make a single curved segment.
const char* kScene = R"({"width": 1920, "height": 1080,
  "masks": [{"id": 1, "closed": false,
             "vertices": [{"x": 100, "y": 900, "out": [400, -700]}, {"x": 1800, "y": 200, "in": [-300, 600]}]}]})";

// Acquires three suites from the host's basic suite, checks out mask 1's path, and prepares
// segment 0 for length queries. The destructor undoes this in reverse order. Return codes are not
// checked.
struct Fixture {
    skeln::Host host{SKELN_PLUGIN_PATH};
    const PF_PathQuerySuite1* query = nullptr;
    const PF_PathDataSuite1* data = nullptr;
    const AEGP_IterateSuite1* iterate = nullptr;
    PF_PathOutlinePtr path = nullptr;
    PF_PathSegPrepPtr prep = nullptr;
    explicit Fixture(bool journal) {
        host.loadSceneJson(nlohmann::json::parse(kScene));
        host.setJournalEnabled(journal);
        const SPBasicSuite* basic = host.inData().pica_basicP;
        const void* s = nullptr;
        basic->AcquireSuite(kPFPathQuerySuite, 1, &s);
        query = static_cast<const PF_PathQuerySuite1*>(s);
        basic->AcquireSuite(kPFPathDataSuite, 1, &s);
        data = static_cast<const PF_PathDataSuite1*>(s);
        basic->AcquireSuite(kAEGPIterateSuite, 1, &s);
        iterate = static_cast<const AEGP_IterateSuite1*>(s);
        query->PF_CheckoutPath(host.inData().effect_ref, 1, 0, 1, 24, &path);
        data->PF_PathPrepareSegLength(host.inData().effect_ref, path, 0, 100, &prep);
    }
    ~Fixture() {
        data->PF_PathCleanupSegLength(host.inData().effect_ref, path, 0, &prep);
        query->PF_CheckinPath(host.inData().effect_ref, 1, 0, path);
        const SPBasicSuite* basic = host.inData().pica_basicP;
        basic->ReleaseSuite(kPFPathQuerySuite, 1);
        basic->ReleaseSuite(kPFPathDataSuite, 1);
        basic->ReleaseSuite(kAEGPIterateSuite, 1);
    }
};

// Walks segment 0 by arc length in steps of 0.37, wrapping to 0 once past its length. With the
// journal on, the journal is cleared at each wrap while timing is paused. That way, each timed
// call runs against at most one walk's worth of entries.
void BM_PointAtLengthThroughSuite(benchmark::State& state) {
    Fixture f(state.range(0) != 0);
    double length = 0;
    f.data->PF_PathGetSegLength(f.host.inData().effect_ref, f.path, 0, &f.prep, &length);
    double at = 0, x, y, dx, dy;
    for (auto _ : state) {
        f.data->PF_PathEvalSegLengthDeriv1(f.host.inData().effect_ref, f.path, &f.prep, 0, at, &x, &y, &dx, &dy);
        benchmark::DoNotOptimize(x);
        at += 0.37;
        if (at > length) {
            at = 0;
            if (state.range(0)) {
                state.PauseTiming();
                f.host.clearJournal();
                state.ResumeTiming();
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointAtLengthThroughSuite)->Arg(0)->Arg(1)->ArgName("journal");

// The same walk, run directly on the geometry. The control points are kScene's: 100,900 plus out
// (400,−700) gives 500,200, and 1800,200 plus in (−300,600) gives 1500,800. The difference from
// the suite version is the cost of going through the host.
void BM_PointAtLengthDirect(benchmark::State& state) {
    const skeln::PreparedSegment seg({100, 900, 500, 200, 1500, 800, 1800, 200}, 100);
    double at = 0, x, y, dx, dy;
    for (auto _ : state) {
        seg.pointAt(at, &x, &y, &dx, &dy);
        benchmark::DoNotOptimize(x);
        at += 0.37;
        if (at > seg.length()) at = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointAtLengthDirect);

// Stores each row index into the refcon array. The volatile cast keeps these writes from being
// optimized away.
A_Err touchRow(void* refcon, A_long, A_long i, A_long) {
    static_cast<volatile int*>(refcon)[i] = i;
    return 0;
}

// 1080 rows of nothing: the pool's own cost of one copy-out.
void BM_IterateGeneric1080Rows(benchmark::State& state) {
    Fixture f(false);
    std::vector<int> rows(1080);
    // `rows` is the refcon handed to touchRow, and it has one slot per row.
    for (auto _ : state) f.iterate->AEGP_IterateGeneric(1080, rows.data(), touchRow);
}
BENCHMARK(BM_IterateGeneric1080Rows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
