// Arc-length geometry of one cubic segment, checked against exact values where the
// geometry has them and otherwise against an independent long-double reference
// (adaptive Simpson integration of the Bernstein-form speed, bisection for points).
#include "BezierPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using skeln::CubicSegment;
using skeln::PreparedSegment;
using skeln::segmentLength;

using LD = long double;

// A control point sits this fraction of the radius along each end tangent.
constexpr double kK = 0.5522847498;  // standard cubic approximation of a quarter circle

// ---------------------------------------------------------------------------------
// Reference: deliberately a different method from the code under test.
class Reference {
public:
    // Builds a table of the length from the start to each of 2049 evenly spaced parameters, so
    // later queries only integrate within one interval.
    explicit Reference(const CubicSegment& s) : s_(s) {
        cum_.push_back(0);
        for (int i = 0; i < kIntervals; ++i) {
            const LD a = LD(i) / kIntervals, b = LD(i + 1) / kIntervals;
            cum_.push_back(cum_.back() + integrate(a, b));
        }
    }

    LD length() const { return cum_.back(); }

    // Length from the start to parameter t.
    LD lengthTo(LD t) const {
        // Finds the interval that holds t. For t = 1, int(t * 2048) is 2048, so the min keeps i at
        // 2047 and cum_[i + 1] is never read.
        int i = std::min(kIntervals - 1, int(t * kIntervals));
        const LD a = LD(i) / kIntervals;
        return cum_[i] + integrate(a, t);
    }

    // Parameter where the length from the start reaches len (bisection).
    LD paramAt(LD len) const {
        if (len <= 0) return 0;
        if (len >= length()) return 1;
        // upper_bound finds the first node whose length exceeds len, so i is the interval that
        // starts at or before len. For example, len equal to cum_[3] gives i = 3.
        int i = int(std::upper_bound(cum_.begin(), cum_.end(), len) - cum_.begin()) - 1;
        i = std::clamp(i, 0, kIntervals - 1);
        LD lo = LD(i) / kIntervals, hi = LD(i + 1) / kIntervals;
        // Bisects on parameter, measuring each midpoint from the interval start. It stops after 80
        // halvings or once the bracket is narrower than 1e-19.
        for (int it = 0; it < 80 && hi - lo > 1e-19L; ++it) {
            const LD m = 0.5L * (lo + hi);
            (cum_[i] + integrate(LD(i) / kIntervals, m) < len ? lo : hi) = m;
        }
        return 0.5L * (lo + hi);
    }

    // Evaluates the point by repeated linear interpolation between control points, which is a
    // different method from the polynomial used in derivative().
    void point(LD t, LD* x, LD* y) const {
        // de Casteljau
        const LD u = 1 - t;
        LD ax = u * s_.x0 + t * s_.x1, ay = u * s_.y0 + t * s_.y1;
        LD bx = u * s_.x1 + t * s_.x2, by = u * s_.y1 + t * s_.y2;
        LD cx = u * s_.x2 + t * s_.x3, cy = u * s_.y2 + t * s_.y3;
        LD dx = u * ax + t * bx, dy = u * ay + t * by;
        LD ex = u * bx + t * cx, ey = u * by + t * cy;
        *x = u * dx + t * ex;
        *y = u * dy + t * ey;
    }

    // The derivative in Bernstein form, 3 times the sum of u², 2ut and t² weighting the three
    // control-polygon edges.
    void derivative(LD t, LD* dx, LD* dy) const {
        const LD u = 1 - t;
        *dx = 3 * (u * u * (LD(s_.x1) - s_.x0) + 2 * u * t * (LD(s_.x2) - s_.x1) +
                   t * t * (LD(s_.x3) - s_.x2));
        *dy = 3 * (u * u * (LD(s_.y1) - s_.y0) + 2 * u * t * (LD(s_.y2) - s_.y1) +
                   t * t * (LD(s_.y3) - s_.y2));
    }

    LD speed(LD t) const {
        LD dx, dy;
        derivative(t, &dx, &dy);
        return std::sqrt(dx * dx + dy * dy);
    }

private:
    // Fixed intervals of 1/2048 in parameter. Both lengthTo and paramAt rely on this count
    // matching cum_.size() - 1.
    static constexpr int kIntervals = 2048;

    // Simpson's rule on [a, b], given the speed at both ends and at the midpoint fm.
    LD simpson(LD a, LD fa, LD fm, LD b, LD fb) const { return (b - a) / 6 * (fa + 4 * fm + fb); }

    LD adaptive(LD a, LD fa, LD m, LD fm, LD b, LD fb, LD whole, LD tol, int depth) const {
        const LD lm = 0.5L * (a + m), rm = 0.5L * (m + b);
        const LD flm = speed(lm), frm = speed(rm);
        const LD left = simpson(a, fa, flm, m, fm), right = simpson(m, fm, frm, b, fb);
        const LD diff = left + right - whole;
        // Accepts the halves once they agree with the whole to within 15 * tol, adding diff / 15
        // as a correction. The depth limit of 60 ends recursion even when they never agree.
        if (depth > 60 || std::fabs(diff) <= 15 * tol) return left + right + diff / 15;
        return adaptive(a, fa, lm, flm, m, fm, left, 0.5L * tol, depth + 1) +
               adaptive(m, fm, rm, frm, b, fb, right, 0.5L * tol, depth + 1);
    }

    LD integrate(LD a, LD b) const {
        if (b <= a) return 0;
        const LD m = 0.5L * (a + b);
        const LD fa = speed(a), fm = speed(m), fb = speed(b);
        // Sum of the control-polygon edge lengths, so the tolerance scales with the segment's size
        // and a 1e-3 px segment is held to a proportionally tight bound.
        const LD scale = std::fabs(LD(s_.x1) - s_.x0) + std::fabs(LD(s_.x2) - s_.x1) +
                         std::fabs(LD(s_.x3) - s_.x2) + std::fabs(LD(s_.y1) - s_.y0) +
                         std::fabs(LD(s_.y2) - s_.y1) + std::fabs(LD(s_.y3) - s_.y2);
        // The 1e-300 keeps the tolerance positive when the control polygon has no extent.
        const LD tol = 1e-15L * scale * (b - a) + 1e-300L;
        return adaptive(a, fa, m, fm, b, fb, simpson(a, fa, fm, b, fb), tol, 0);
    }

    CubicSegment s_;
    // Cumulative lengths at the 2049 interval nodes, starting at 0.
    std::vector<LD> cum_;
};

void expectFinite(double x, double y, const std::string& what) {
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << what << ": " << x << ", " << y;
}

// ---------------------------------------------------------------------------------
// Straight segments: the exact point at a length is start + length * direction,
// however the control points are spread along the chord.

struct StraightCase {
    const char* name;
    CubicSegment seg;
};

// Covers straight segments whose control points are evenly spaced, bunched, on the vertices, or
// crossed. In the crossed case x'(t)/3 = 340t² - 340t + 90 has no real root, so the curve still
// never stops. The last case keeps a chord of about 4 px near coordinates of 30000.
const StraightCase kStraight[] = {
    {"thirds", {0, 0, 10, 0, 20, 0, 30, 0}},
    {"diagonal_thirds", {5, 7, 15, 17, 25, 27, 35, 37}},
    {"controls_bunched_at_start", {0, 0, 0.5, 1, 1, 2, 100, 200}},
    {"controls_on_vertices", {-40, 10, -40, 10, 60, 10, 60, 10}},
    {"controls_crossed_on_chord", {0, 0, 90, 0, 10, 0, 100, 0}},
    {"far_from_origin", {30000, 20000, 30001, 20001, 30002, 20002, 30003, 20003}},
};

TEST(BezierPathStraight, LengthsPointsTangentsAndClamping) {
    for (const auto& c : kStraight) {
        SCOPED_TRACE(c.name);
        const CubicSegment& s = c.seg;
        // The expected length and direction come from the chord alone, since every control point
        // lies on it.
        const double chord = std::hypot(s.x3 - s.x0, s.y3 - s.y0);
        const double ux = (s.x3 - s.x0) / chord, uy = (s.y3 - s.y0) / chord;
        PreparedSegment p(s, 100);
        EXPECT_NEAR(p.length(), chord, 1e-9 * chord);
        EXPECT_NEAR(segmentLength(s), chord, 1e-9 * chord);

        // These lengths fall before the start, at it, within the segment, at its end and beyond
        // it. Expected points clamp to the ends, while the tangent stays the chord direction
        // throughout.
        const double lens[] = {-1e9, -5, -1e-12, 0, 1e-9, 0.1 * chord, 0.37 * chord, 0.5 * chord,
                               0.999 * chord, chord, chord + 1e-9, chord + 3, 1e12};
        for (double len : lens) {
            SCOPED_TRACE(len);
            const double clamped = std::clamp(len, 0.0, chord);
            double x, y, dx, dy;
            p.pointAt(len, &x, &y, &dx, &dy);
            EXPECT_NEAR(x, s.x0 + clamped * ux, 1e-6);
            EXPECT_NEAR(y, s.y0 + clamped * uy, 1e-6);
            EXPECT_NEAR(dx, ux, 1e-9);
            EXPECT_NEAR(dy, uy, 1e-9);
        }
        // The ends are the vertices themselves.
        double x, y;
        // Exact equality here: clamped ends must return the vertex coordinates unchanged.
        p.pointAt(-1, &x, &y);
        EXPECT_EQ(x, s.x0);
        EXPECT_EQ(y, s.y0);
        p.pointAt(chord + 1, &x, &y);
        EXPECT_EQ(x, s.x3);
        EXPECT_EQ(y, s.y3);
    }
}

// A straight mask drawn by hand: whole-pixel lengths come out whole, with the control
// points on the vertices or anywhere between them, and so do the points at whole lengths.
TEST(BezierPathStraight, WholeLengthsAreExact) {
    // Lengths run from 1 to 990 in steps of 37.
    for (int len = 1; len <= 1000; len += 37) {
        SCOPED_TRACE(len);
        const double l = len;
        // The rows cover zero-length tangents, thirds, a vertical line, and a 3-4-5 diagonal whose
        // length is 5 * l with both controls one fifth of the way.
        const CubicSegment rows[] = {
            {10, 20, 10, 20, 10 + l, 20, 10 + l, 20},             // tangents of zero length
            {10, 20, 10 + l / 3, 20, 10 + 2 * l / 3, 20, 10 + l, 20},  // thirds
            {-5, 7, -5, 7 + 0.25 * l, -5, 7 + 0.5 * l, -5, 7 + l},     // vertical
            {0, 0, 0.6 * l, 0.8 * l, 0.6 * l, 0.8 * l, 3 * l, 4 * l},  // diagonal, 5 x the length
        };
        for (const CubicSegment& s : rows) {
            // Rounding removes the last-bit error of hypot, so exact equality asks the code under
            // test to return the whole number itself.
            const double whole = std::round(std::hypot(s.x3 - s.x0, s.y3 - s.y0));
            PreparedSegment p(s, 100);
            EXPECT_EQ(p.length(), whole);
            EXPECT_EQ(segmentLength(s), whole);
            // Only horizontal rows are checked point by point, where start + k is exact in
            // doubles.
            if (s.y0 == s.y3) {
                for (int k = 0; k <= len; k += 7) {
                    double x, y;
                    p.pointAt(k, &x, &y);
                    EXPECT_EQ(x, s.x0 + k);
                    EXPECT_EQ(y, s.y0);
                }
            }
        }
    }
}

// The drawing asks for the point at a segment's full length to end its last short
// stroke there: it is the end vertex itself, not start + length x direction, which
// rounds off it when the coordinates are not whole.
TEST(BezierPathStraight, PointAtTheFullLengthIsTheEndVertex) {
    // Coordinates that are not whole, so a computed end would be likely to differ from the vertex
    // in its last bits.
    const CubicSegment rows[] = {
        {0.1, 0.2, 0.1, 0.2, 10.7, 3.3, 10.7, 3.3},
        {-3.3, 7.7, -3.3, 7.7, 1000.9, -250.1, 1000.9, -250.1},
        {0.1, 0.2, 0.1 + 10.6 / 3, 0.2 + 3.1 / 3, 0.1 + 2 * 10.6 / 3, 0.2 + 2 * 3.1 / 3, 10.7, 3.3},  // thirds
    };
    for (const CubicSegment& s : rows) {
        SCOPED_TRACE(s.x3);
        PreparedSegment p(s, 100);
        double x, y, dx, dy;
        p.pointAt(p.length(), &x, &y, &dx, &dy);
        EXPECT_EQ(x, s.x3);
        EXPECT_EQ(y, s.y3);
    }
}

// Collinear control points beyond the ends: the curve runs past an end and turns back,
// where its speed is zero. Exact reference: the monotone pieces between the roots of x'(t).
TEST(BezierPathStraight, BacktrackingCollinearAgainstExactPieces) {
    // x'(t)/3 here has a = 710, b = -720 and c = 150, giving turning points near t = 0.293 and t =
    // 0.721.
    const CubicSegment s = {0, 0, 150, 0, -60, 0, 80, 0};
    auto xAt = [&](double t) {
        const double u = 1 - t;
        return u * u * u * s.x0 + 3 * u * u * t * s.x1 + 3 * u * t * t * s.x2 + t * t * t * s.x3;
    };
    // x'(t)/3 = a t^2 + b t + c
    const double a = (s.x3 - s.x0) + 3 * (s.x1 - s.x2), b = 2 * (s.x2 - 2 * s.x1 + s.x0),
                 c = s.x1 - s.x0;
    const double disc = std::sqrt(b * b - 4 * a * c);
    // The parameters 0, both roots and 1 are sorted, so the three monotone pieces of the curve lie
    // between neighbours.
    std::vector<double> ts = {0, (-b - disc) / (2 * a), (-b + disc) / (2 * a), 1};
    std::sort(ts.begin(), ts.end());
    ASSERT_GT(ts[1], 0);
    ASSERT_LT(ts[2], 1);
    std::vector<double> xs, cum = {0};
    for (double t : ts) xs.push_back(xAt(t));
    // Each piece's length is simply the distance it covers along x, because y stays 0 throughout.
    for (int i = 0; i < 3; ++i) cum.push_back(cum.back() + std::fabs(xs[i + 1] - xs[i]));
    const double total = cum.back();

    PreparedSegment p(s, 100);
    EXPECT_NEAR(p.length(), total, 1e-6 * total);
    for (int k = 0; k <= 400; ++k) {
        const double len = total * k / 400.0;
        int i = 0;
        while (i < 2 && len > cum[i + 1]) ++i;
        // After the while loop, i is the piece holding len. The exact point is found by moving
        // from that piece's start in its direction of travel.
        const double dir = xs[i + 1] > xs[i] ? 1 : -1;
        const double exact = xs[i] + dir * (len - cum[i]);
        double x, y, dx, dy;
        p.pointAt(len, &x, &y, &dx, &dy);
        EXPECT_NEAR(x, exact, 1e-4) << "len " << len;
        EXPECT_EQ(y, 0);
        expectFinite(dx, dy, "tangent");
        // Away from the turning points the tangent is the direction of travel.
        if (std::fabs(len - cum[1]) > 1e-3 && std::fabs(len - cum[2]) > 1e-3 && k > 0 && k < 400) {
            EXPECT_NEAR(dx, dir, 1e-9) << "len " << len;
        }
    }
}

// ---------------------------------------------------------------------------------
// Curves against the numeric reference.

struct CurveCase {
    const char* name;
    CubicSegment seg;
    double pointTol;  // px
};

// Runs counterclockwise from (cx + r, cy) to (cx, cy + r).
CubicSegment quarterCircle(double cx, double cy, double r) {
    return {cx + r, cy, cx + r, cy + kK * r, cx + kK * r, cy + r, cx, cy + r};
}

// A segment whose derivative vanishes at t0: P2 solved from B'(t0) = 0.
CubicSegment cuspAt(double t0) {
    // d is the factor of P2 in B'(t0) = 0. It vanishes at t0 = 2/3, where P2 cannot be solved for.
    const double u = 1 - t0, d = 2 * u * t0 - t0 * t0;
    const double x0 = 0, y0 = 0, x1 = 100, y1 = 100, x3 = 100, y3 = 0;
    return {x0, y0, x1, y1, (-u * u * (x1 - x0) + 2 * u * t0 * x1 - t0 * t0 * x3) / d,
            (-u * u * (y1 - y0) + 2 * u * t0 * y1 - t0 * t0 * y3) / d, x3, y3};
}

// Covers circles at several radii and offsets, S-curves, a loop, exact and near cusps, coincident
// control points, a closed segment, 30000 px segments and a 1e-3 px segment. The tiny segment
// alone gets a 1e-9 point tolerance.
const CurveCase kCurves[] = {
    {"quarter_circle_r100", quarterCircle(0, 0, 100), 1e-4},
    {"quarter_circle_r1_offset", quarterCircle(500, -300, 1), 1e-4},
    {"s_curve", {0, 0, 120, 0, -20, 100, 100, 100}, 1e-4},
    {"s_curve_steep", {10, 10, 400, -50, -300, 260, 110, 200}, 1e-4},
    {"loop", {0, 0, 200, 200, -100, 200, 100, 0}, 1e-4},
    {"cusp", {0, 0, 100, 100, 0, 100, 100, 0}, 1e-4},
    {"near_cusp", {0, 0, 100, 100, 0, 100.001, 100, 0}, 1e-4},
    {"cusp_at_0.3", cuspAt(0.3), 1e-4},
    {"cusp_at_0.61", cuspAt(0.61), 1e-4},
    {"start_control_on_vertex", {0, 0, 0, 0, 50, 80, 100, 0}, 1e-4},
    {"end_control_on_vertex", {0, 0, 30, 90, 100, 0, 100, 0}, 1e-4},
    {"inner_controls_coincide", {0, 0, 60, 60, 60, 60, 120, 0}, 1e-4},
    {"closed_start_is_end", {0, 0, 100, -80, 100, 80, 0, 0}, 1e-4},
    {"long_30000px", {0, 0, 12000, -9000, 18000, 21000, 30000, 500}, 1e-4},
    {"long_quarter_circle", quarterCircle(0, 0, 20000), 1e-4},
    {"tiny_1e-3px", {5, 5, 5.0004, 5.0001, 5.0006, 4.9998, 5.001, 5}, 1e-9},
};

TEST(BezierPathCurves, LengthWithinOneMillionthOfReference) {
    for (const auto& c : kCurves) {
        SCOPED_TRACE(c.name);
        const Reference ref(c.seg);
        const double want = double(ref.length());
        ASSERT_GT(want, 0);
        PreparedSegment p(c.seg, 100);
        // Both the prepared segment and segmentLength must agree with the reference to one part in
        // a million.
        EXPECT_NEAR(p.length(), want, 1e-6 * want);
        EXPECT_NEAR(segmentLength(c.seg), want, 1e-6 * want);
    }
}

TEST(BezierPathCurves, QuarterCircleLengthNearArc) {
    // The cubic approximation deviates from the circle by about 2.7e-4 of the radius,
    // so its length is close to, not equal to, the arc's.
    const double r = 100;
    PreparedSegment p(quarterCircle(0, 0, r), 100);
    // Checks closeness to the arc πr/2, not an exact match.
    EXPECT_NEAR(p.length(), M_PI / 2 * r, 3e-4 * r);
}

TEST(BezierPathCurves, PointsAndTangentsAgainstReference) {
    for (const auto& c : kCurves) {
        SCOPED_TRACE(c.name);
        const Reference ref(c.seg);
        const PreparedSegment p(c.seg, 100);
        const double total = double(ref.length());
        // The point tolerance and the speed threshold below both scale with the segment's length.
        const double size = total;
        double worst = 0;
        constexpr int kSamples = 300;
        for (int k = 0; k <= kSamples; ++k) {
            // Uneven spacing so that samples do not line up with table nodes.
            const double f = std::pow(double(k) / kSamples, 1.1) + 1e-3 * std::sin(k);
            // f can stray slightly outside [0, 1] at the ends because of the sine term, so it is
            // clamped before use.
            const double len = std::clamp(f, 0.0, 1.0) * total;
            // The reference point is found from the requested length, not from a parameter, so any
            // error in the tested length-to-parameter mapping shows up as distance.
            const LD t = ref.paramAt(len);
            LD rx, ry, rdx, rdy;
            ref.point(t, &rx, &ry);
            ref.derivative(t, &rdx, &rdy);
            double x, y, dx, dy;
            p.pointAt(len, &x, &y, &dx, &dy);
            expectFinite(x, y, "point");
            expectFinite(dx, dy, "tangent");
            const double err = double(std::hypot(LD(x) - rx, LD(y) - ry));
            worst = std::max(worst, err);
            EXPECT_LE(err, c.pointTol) << "len " << len;
            // The tangent is a unit vector along B'; skip where B' nearly vanishes.
            const LD rs = std::sqrt(rdx * rdx + rdy * rdy);
            // The tangent must be unit length everywhere, even near a cusp where the reference
            // direction is skipped.
            EXPECT_NEAR(std::hypot(dx, dy), 1.0, 1e-12);
            // Below 1e-3 of the segment's length, the reference direction comes from a nearly zero
            // B' and is not compared.
            if (rs > 1e-3L * size) {
                EXPECT_NEAR(dx, double(rdx / rs), 1e-6) << "len " << len;
                EXPECT_NEAR(dy, double(rdy / rs), 1e-6) << "len " << len;
            }
        }
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3g", worst);
        // RecordProperty adds the worst error to the test's result output.
        RecordProperty(std::string("max_error_px_") + c.name, buf);
    }
}

// Many generated segments of every kind and size, each against the reference at
// lengths spread over it: general, collinear, with coincident control points, with a
// cusp, tiny, 30000 px, far from the origin.
TEST(BezierPathCurves, GeneratedSegmentsAgainstReference) {
    // A fixed seed keeps the generated segments the same on every run.
    std::mt19937_64 rng(20240613);
    // The top 53 bits scaled by 2^-53 give a double in [0, 1).
    auto uniform = [&] { return double(rng() >> 11) * 0x1.0p-53; };
    constexpr int kCount = 240;
    double worst = 0;
    for (int n = 0; n < kCount; ++n) {
        const int kind = n % 6;
        // 10 raised to a power between -3 and 4.5 gives a scale from 1e-3 to about 3.2e4 px.
        const double scale = std::pow(10.0, -3.0 + 7.5 * uniform());  // 1e-3 .. 3e4 px
        // Every fourth segment is placed up to 1e5 px from the origin.
        const double ox = (uniform() - 0.5) * (n % 4 == 0 ? 2e5 : 2e3);
        const double oy = (uniform() - 0.5) * (n % 4 == 0 ? 2e5 : 2e3);
        double px[4], py[4];
        for (int k = 0; k < 4; ++k) {
            px[k] = ox + scale * (uniform() - 0.5);
            py[k] = oy + scale * (uniform() - 0.5);
        }
        if (kind == 1) {  // collinear, control points anywhere on the line
            const double ux = uniform() - 0.5, uy = uniform() - 0.5;
            for (int k = 0; k < 4; ++k) {
                const double a = scale * (uniform() - 0.5);
                px[k] = ox + a * ux;
                py[k] = oy + a * uy;
            }
        } else if (kind == 2) {  // two points coincide
            // b is a plus 1 to 3, modulo 4, so it always names a different point from a.
            const int a = int(rng() % 4), b = (a + 1 + int(rng() % 3)) % 4;
            px[b] = px[a];
            py[b] = py[a];
        } else if (kind == 3) {  // a cusp somewhere inside
            const double t0 = 0.05 + 0.9 * uniform(), u = 1 - t0, d = 2 * u * t0 - t0 * t0;
            // Segments whose cusp parameter lies too close to 2/3 are skipped, since d nears zero
            // there. Such a segment is not counted, so fewer than kCount segments are tested.
            if (std::fabs(d) < 0.05) continue;
            px[2] = (-u * u * (px[1] - px[0]) + 2 * u * t0 * px[1] - t0 * t0 * px[3]) / d;
            py[2] = (-u * u * (py[1] - py[0]) + 2 * u * t0 * py[1] - t0 * t0 * py[3]) / d;
        } else if (kind == 4) {  // control points on the chord
            // Both control points land on the chord at independent random fractions, so they may
            // cross.
            for (int k = 1; k <= 2; ++k) {
                const double a = uniform();
                px[k] = px[0] + a * (px[3] - px[0]);
                py[k] = py[0] + a * (py[3] - py[0]);
            }
        }
        const CubicSegment seg = {px[0], py[0], px[1], py[1], px[2], py[2], px[3], py[3]};
        SCOPED_TRACE(::testing::Message() << "segment " << n << " kind " << kind << " scale " << scale);
        const Reference ref(seg);
        const double total = double(ref.length());
        const PreparedSegment p(seg, 100);
        EXPECT_NEAR(p.length(), total, 1e-6 * total);
        for (int k = 0; k < 24; ++k) {
            // The first two lengths are the exact ends, 0 and the total. The rest are random.
            const double len = (k == 0 ? 0.0 : k == 1 ? total : uniform() * total);
            const LD t = ref.paramAt(len);
            LD rx, ry;
            ref.point(t, &rx, &ry);
            double x, y, dx, dy;
            p.pointAt(len, &x, &y, &dx, &dy);
            expectFinite(dx, dy, "tangent");
            const double err = double(std::hypot(LD(x) - rx, LD(y) - ry));
            worst = std::max(worst, err);
            EXPECT_LE(err, 1e-4) << "len " << len;
        }
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", worst);
    RecordProperty("max_error_px_generated", buf);
}

// ---------------------------------------------------------------------------------
// Degenerate segments.

TEST(BezierPathDegenerate, AllPointsEqual) {
    const CubicSegment s = {7.5, -3, 7.5, -3, 7.5, -3, 7.5, -3};
    EXPECT_EQ(segmentLength(s), 0);
    PreparedSegment p(s, 100);
    EXPECT_EQ(p.length(), 0);
    // Every length must give the single point, including NaN and lengths far outside.
    for (double len : {-1.0, 0.0, 1e-12, 1.0, 1e9, std::nan("")}) {
        SCOPED_TRACE(len);
        // The 99 presets show whether pointAt wrote each output.
        double x = 99, y = 99, dx = 99, dy = 99;
        p.pointAt(len, &x, &y, &dx, &dy);
        EXPECT_EQ(x, 7.5);
        EXPECT_EQ(y, -3);
        expectFinite(dx, dy, "tangent");
    }
}

TEST(BezierPathDegenerate, EndTangentsWhereControlPointsSitOnVertices) {
    struct Case {
        const char* name;
        CubicSegment seg;
        double startDir[2], endDir[2];  // expected unit tangents at the ends (unnormalised)
    };
    // Where a control point sits on a vertex, B' is zero at that end. The expected end tangent
    // then points to the next distinct control point: for example, the start_control_on_vertex
    // case leaves along P2 - P0 = (50, 80).
    const Case cases[] = {
        {"start_control_on_vertex", {0, 0, 0, 0, 50, 80, 100, 0}, {50, 80}, {50, -80}},
        {"end_control_on_vertex", {0, 0, 30, 90, 100, 0, 100, 0}, {30, 90}, {70, -90}},
        {"both_on_vertices", {0, 0, 0, 0, 100, 50, 100, 50}, {100, 50}, {100, 50}},
        {"three_at_start", {0, 0, 0, 0, 0, 0, 100, 50}, {100, 50}, {100, 50}},
        {"three_at_end", {0, 0, 100, 50, 100, 50, 100, 50}, {100, 50}, {100, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreparedSegment p(c.seg, 100);
        double x, y, dx, dy;
        const double sn = std::hypot(c.startDir[0], c.startDir[1]);
        const double en = std::hypot(c.endDir[0], c.endDir[1]);
        p.pointAt(0, &x, &y, &dx, &dy);
        EXPECT_NEAR(dx, c.startDir[0] / sn, 1e-9);
        EXPECT_NEAR(dy, c.startDir[1] / sn, 1e-9);
        // A length beyond the end gives the tangent at the end.
        p.pointAt(p.length() + 1, &x, &y, &dx, &dy);
        EXPECT_NEAR(dx, c.endDir[0] / en, 1e-9);
        EXPECT_NEAR(dy, c.endDir[1] / en, 1e-9);
    }
}

TEST(BezierPathDegenerate, CuspTangentIsFinite) {
    // At t = 0.5 the Bernstein weights are 1/8, 3/8, 3/8 and 1/8, which put the point at (50, 75).
    const CubicSegment s = {0, 0, 100, 100, 0, 100, 100, 0};  // B'(0.5) = 0
    const Reference ref(s);
    PreparedSegment p(s, 100);
    // The reference supplies the length up to the cusp, and the test probes just before it, at it,
    // and just after it.
    const double half = double(ref.lengthTo(0.5L));
    for (double len : {half - 1e-9, half, half + 1e-9}) {
        double x, y, dx, dy;
        p.pointAt(len, &x, &y, &dx, &dy);
        EXPECT_NEAR(x, 50, 1e-4);
        EXPECT_NEAR(y, 75, 1e-4);
        expectFinite(dx, dy, "tangent");
        EXPECT_NEAR(std::hypot(dx, dy), 1.0, 1e-9);
    }
}

TEST(BezierPathDegenerate, NonFiniteCoordinatesGiveNoLength) {
    const double inf = std::numeric_limits<double>::infinity();
    // One coordinate is NaN in the first case and infinite in the second.
    const CubicSegment cases[] = {{0, 0, std::nan(""), 0, 20, 0, 30, 0}, {0, 0, 10, 0, 20, inf, 30, 0}};
    for (const auto& s : cases) {
        EXPECT_EQ(segmentLength(s), 0);
        PreparedSegment p(s, 100);
        EXPECT_EQ(p.length(), 0);
        double x, y, dx, dy;
        p.pointAt(5, &x, &y, &dx, &dy);
        // Both outputs must come back as 0, which here is also the start vertex.
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
    }
}

TEST(BezierPathDegenerate, OptionalOutputsMayBeOmitted) {
    PreparedSegment p({0, 0, 10, 0, 20, 0, 30, 0}, 100);
    // dx starts at 5, so the check after the second call shows that it was written.
    double x, y, dx = 5;
    p.pointAt(15, &x, &y);
    EXPECT_NEAR(x, 15, 1e-9);
    // A nullptr for dy must still let dx be filled.
    p.pointAt(15, &x, &y, &dx, nullptr);
    EXPECT_NEAR(dx, 1, 1e-12);
}

}  // namespace
