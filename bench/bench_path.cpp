// Arc-length geometry: point-at-length evaluations per second on a prepared segment,
// the cost of preparing one, and the largest point error against an independent
// long-double reference (adaptive Simpson + bisection).
#include "BezierPath.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using skeln::CubicSegment;
using skeln::PreparedSegment;
using LD = long double;

struct Shape {
    const char* name;
    CubicSegment seg;
};

const Shape kShapes[] = {
    {"quarter_circle_r100", {100, 0, 100, 55.22847498, 55.22847498, 100, 0, 100}},
    {"s_curve", {0, 0, 120, 0, -20, 100, 100, 100}},
    {"cusp", {0, 0, 100, 100, 0, 100, 100, 0}},
    {"long_30000px", {0, 0, 12000, -9000, 18000, 21000, 30000, 500}},
};

// --- reference --------------------------------------------------------------------
LD refSpeed(const CubicSegment& s, LD t) {
    const LD u = 1 - t;
    // Derivative of the cubic Bézier: three times the quadratic Bézier of the control-point
    // differences, computed in long double so that it is independent of the prepared segment's own
    // arithmetic.
    const LD dx = 3 * (u * u * (LD(s.x1) - s.x0) + 2 * u * t * (LD(s.x2) - s.x1) + t * t * (LD(s.x3) - s.x2));
    const LD dy = 3 * (u * u * (LD(s.y1) - s.y0) + 2 * u * t * (LD(s.y2) - s.y1) + t * t * (LD(s.y3) - s.y2));
    return std::sqrt(dx * dx + dy * dy);
}

LD refAdaptive(const CubicSegment& s, LD a, LD fa, LD m, LD fm, LD b, LD fb, LD whole, LD tol, int depth) {
    const LD lm = (a + m) / 2, rm = (m + b) / 2;
    const LD flm = refSpeed(s, lm), frm = refSpeed(s, rm);
    const LD left = (m - a) / 6 * (fa + 4 * flm + fm), right = (b - m) / 6 * (fm + 4 * frm + fb);
    const LD diff = left + right - whole;
    // The two half-interval Simpson estimates are accepted once they agree with the whole-interval
    // estimate within 15 times the tolerance, adding diff/15 as the Richardson correction; depth
    // 60 bounds the recursion where the speed is not smooth, such as at the cusp.
    if (depth > 60 || std::fabs(diff) <= 15 * tol) return left + right + diff / 15;
    return refAdaptive(s, a, fa, lm, flm, m, fm, left, tol / 2, depth + 1) +
           refAdaptive(s, m, fm, rm, frm, b, fb, right, tol / 2, depth + 1);
}

LD refLength(const CubicSegment& s, LD a, LD b) {
    if (b <= a) return 0;
    const LD m = (a + b) / 2, fa = refSpeed(s, a), fm = refSpeed(s, m), fb = refSpeed(s, b);
    // The tolerance scales with the parameter span, so each halving in refAdaptive keeps the
    // summed tolerance at 1e-13 per unit of t.
    return refAdaptive(s, a, fa, m, fm, b, fb, (b - a) / 6 * (fa + 4 * fm + fb), 1e-13L * (b - a), 0);
}

// Largest distance between the prepared segment's points and the reference points,
// over lengths spread along the segment.
double maxError(const CubicSegment& s, const PreparedSegment& p) {
    constexpr int kIntervals = 512;
    // cum holds 513 entries: cum[i] is the reference length from t = 0 to t = i/512, so a
    // bisection only needs to integrate within one interval.
    std::vector<LD> cum = {0};
    for (int i = 0; i < kIntervals; ++i)
        cum.push_back(cum.back() + refLength(s, LD(i) / kIntervals, LD(i + 1) / kIntervals));
    const LD total = cum.back();
    double worst = 0;
    for (int k = 0; k <= 500; ++k) {
        // The factor 1 - 1e-4·sin(k) nudges each target length off the even grid. At k = 0 it is
        // 0, and near k = 500 it can land slightly past the total length.
        const LD len = total * k / 500 * (1 - 1e-4L * std::sin(k));
        int i = int(std::upper_bound(cum.begin(), cum.end(), len) - cum.begin()) - 1;
        // A length at or beyond the total makes upper_bound return end, giving i = 512; the clamp
        // keeps it on the last interval.
        i = std::clamp(i, 0, kIntervals - 1);
        LD lo = LD(i) / kIntervals, hi = LD(i + 1) / kIntervals;
        // Seventy halvings of a 1/512-wide interval go far below long double resolution, so t is
        // fixed to machine precision.
        for (int it = 0; it < 70; ++it) {
            const LD m = (lo + hi) / 2;
            (cum[i] + refLength(s, LD(i) / kIntervals, m) < len ? lo : hi) = m;
        }
        const LD t = (lo + hi) / 2, u = 1 - t;
        const LD rx = u * u * u * s.x0 + 3 * u * u * t * s.x1 + 3 * u * t * t * s.x2 + t * t * t * s.x3;
        const LD ry = u * u * u * s.y0 + 3 * u * u * t * s.y1 + 3 * u * t * t * s.y2 + t * t * t * s.y3;
        double x, y;
        p.pointAt(double(len), &x, &y);
        worst = std::max(worst, double(std::hypot(LD(x) - rx, LD(y) - ry)));
    }
    return worst;
}

// --- benchmarks -------------------------------------------------------------------
void BM_PointAtLength(benchmark::State& state, bool withDerivative) {
    const Shape& shape = kShapes[state.range(0)];
    state.SetLabel(shape.name);
    const PreparedSegment p(shape.seg, 100);
    // Lengths in a scrambled order so that neither the branch predictor nor the
    // caches see a simple sweep.
    constexpr int kCount = 1024;
    std::vector<double> lens(kCount);
    // Because 619 is odd, (i·619) mod 1024 permutes 0..1023, so the lengths cover 0 to the full
    // length inclusive, each once.
    for (int i = 0; i < kCount; ++i) lens[i] = p.length() * double((i * 619) % kCount) / (kCount - 1);
    size_t i = 0;
    double x, y, dx, dy;
    for (auto _ : state) {
        if (withDerivative)
            p.pointAt(lens[i], &x, &y, &dx, &dy);
        else
            p.pointAt(lens[i], &x, &y);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        // kCount is a power of two, so the mask wraps the index without a division.
        i = (i + 1) & (kCount - 1);
    }
    state.SetItemsProcessed(state.iterations());
    // The error is measured after the timed loop, so it does not count in the timings.
    state.counters["max_error_px"] = maxError(shape.seg, p);
}

void BM_Prepare(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    state.SetLabel(shape.name);
    for (auto _ : state) {
        PreparedSegment p(shape.seg, 100);
        benchmark::DoNotOptimize(p.length());
    }
    state.SetItemsProcessed(state.iterations());
}

// One segment as the renderer uses it: prepared once, then the point and tangent at
// both ends of about one sub-stroke per pixel of its length.
void BM_PrepareAndStroke(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    state.SetLabel(shape.name);
    int64_t evaluations = 0;
    for (auto _ : state) {
        PreparedSegment p(shape.seg, 100);
        // Roughly one step per unit of length, at least 20 and at most 2000. For example, a length
        // of 157 gives 157 steps, and 30000 gives 2000.
        const int steps = std::max(20, int(std::min(p.length(), 2000.0)));
        const double step = p.length() / steps;
        double x, y, dx, dy;
        for (int i = 0; i < steps; ++i) {
            // Each sub-stroke reaches one unit past both of its ends, so the first and last
            // queries fall outside the segment's range of lengths.
            p.pointAt(i * step - 1.0, &x, &y, &dx, &dy);
            benchmark::DoNotOptimize(x);
            p.pointAt((i + 1) * step + 1.0, &x, &y, &dx, &dy);
            benchmark::DoNotOptimize(y);
        }
        evaluations += 2 * steps;
    }
    state.SetItemsProcessed(evaluations);
}

// The number of entries in kShapes; DenseRange passes each index as state.range(0).
constexpr int kShapeCount = int(sizeof kShapes / sizeof kShapes[0]);

BENCHMARK_CAPTURE(BM_PointAtLength, point, false)->DenseRange(0, kShapeCount - 1);
BENCHMARK_CAPTURE(BM_PointAtLength, point_and_tangent, true)->DenseRange(0, kShapeCount - 1);
BENCHMARK(BM_Prepare)->DenseRange(0, kShapeCount - 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareAndStroke)->DenseRange(0, kShapeCount - 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
