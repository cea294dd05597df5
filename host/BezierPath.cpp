// Arc-length geometry of one cubic Bezier segment.
//
// Preparation splits the parameter range into intervals on which Gauss-Legendre
// quadrature of the speed |B'(t)| is accurate (adaptive bisection, so cusps and
// near-cusps get small intervals) and keeps the cumulative length at each interval
// end. A length query finds its interval by binary search and solves
// "length up to t = wanted length" inside it with a bracketed Newton iteration on the
// same quadrature, falling back to bisection where the speed vanishes.
#include "BezierPath.h"

#include <algorithm>
#include <cmath>

namespace skeln {
namespace {

// Power-basis form of the curve relative to its start, and of its derivative.
struct Poly {
    double x0, y0;
    double ax, ay, bx, by, cx, cy;     // B(t) - P0 = c t + b t^2 + a t^3
    double dax, day, dbx, dby, dcx, dcy;  // B'(t) = dc + db t + da t^2
};

Poly makePoly(const CubicSegment& s) {
    Poly p;
    p.x0 = s.x0;
    p.y0 = s.y0;
    p.cx = 3.0 * (s.x1 - s.x0);
    p.cy = 3.0 * (s.y1 - s.y0);
    p.bx = 3.0 * (s.x2 - 2.0 * s.x1 + s.x0);
    p.by = 3.0 * (s.y2 - 2.0 * s.y1 + s.y0);
    p.ax = s.x3 - s.x0 + 3.0 * (s.x1 - s.x2);
    p.ay = s.y3 - s.y0 + 3.0 * (s.y1 - s.y2);
    p.dcx = p.cx;
    p.dcy = p.cy;
    p.dbx = 2.0 * p.bx;
    p.dby = 2.0 * p.by;
    p.dax = 3.0 * p.ax;
    p.day = 3.0 * p.ay;
    return p;
}

inline double speedAt(const Poly& p, double t) {
    const double dx = p.dcx + t * (p.dbx + t * p.dax);
    const double dy = p.dcy + t * (p.dby + t * p.day);
    return std::sqrt(dx * dx + dy * dy);
}

// 8-point Gauss-Legendre nodes and weights on [-1, 1], as symmetric pairs.
constexpr int kHalf = 4;
constexpr double kNode[kHalf] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                                 0.9602898564975363};
constexpr double kWeight[kHalf] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                   0.1012285362903763};

inline double gaussLength(const Poly& p, double a, double b) {
    const double m = 0.5 * (a + b);
    const double h = 0.5 * (b - a);
    double sum = 0.0;
    for (int i = 0; i < kHalf; ++i) {
        const double d = h * kNode[i];
        sum += kWeight[i] * (speedAt(p, m - d) + speedAt(p, m + d));
    }
    return sum * h;
}

// Length of the control polygon: an upper bound of the arc length, used to scale
// tolerances to the curve's size.
double polygonLength(const CubicSegment& s) {
    return std::hypot(s.x1 - s.x0, s.y1 - s.y0) + std::hypot(s.x2 - s.x1, s.y2 - s.y1) +
           std::hypot(s.x3 - s.x2, s.y3 - s.y2);
}

// Absolute tolerance of one interval's quadrature. The halving test overestimates
// the real error of an 8-point rule by orders of magnitude, so this keeps the
// cumulative lengths far inside 1e-6 relative and the points far inside 1e-4 px.
double intervalTolerance(double polyLen) { return 1e-12 * polyLen; }

constexpr int kMaxDepth = 40;
constexpr int kInitialIntervals = 8;

// Adaptive subdivision of [a, b]; appends interval ends (t, cumulative length).
void subdivide(const Poly& p, double a, double b, double whole, double tol, int depth,
               std::vector<double>& ts, std::vector<double>& lens) {
    const double m = 0.5 * (a + b);
    const double left = gaussLength(p, a, m);
    const double right = gaussLength(p, m, b);
    if (depth >= kMaxDepth || std::fabs(whole - (left + right)) <= tol) {
        ts.push_back(b);
        lens.push_back(lens.back() + left + right);
        return;
    }
    subdivide(p, a, m, left, tol, depth + 1, ts, lens);
    subdivide(p, m, b, right, tol, depth + 1, ts, lens);
}

void buildTable(const CubicSegment& s, std::vector<double>& ts, std::vector<double>& lens) {
    const Poly p = makePoly(s);
    const double tol = intervalTolerance(polygonLength(s));
    ts.assign(1, 0.0);
    lens.assign(1, 0.0);
    for (int i = 0; i < kInitialIntervals; ++i) {
        const double a = double(i) / kInitialIntervals;
        const double b = double(i + 1) / kInitialIntervals;
        subdivide(p, a, b, gaussLength(p, a, b), tol, 0, ts, lens);
    }
    ts.back() = 1.0;
}

bool isPoint(const CubicSegment& s) {
    return s.x0 == s.x1 && s.x0 == s.x2 && s.x0 == s.x3 && s.y0 == s.y1 && s.y0 == s.y2 &&
           s.y0 == s.y3;
}

// Unit tangent at t. Where B'(t) vanishes (a cusp, or an end whose control point
// sits on its vertex) the direction comes from the next non-vanishing derivative.
void unitTangent(const Poly& p, double t, double* tx, double* ty) {
    double dx = p.dcx + t * (p.dbx + t * p.dax);
    double dy = p.dcy + t * (p.dby + t * p.day);
    if (dx == 0.0 && dy == 0.0) {
        // B''(t); near the end the curve arrives against it.
        const double sign = t >= 1.0 ? -1.0 : 1.0;
        dx = sign * (p.dbx + 2.0 * t * p.dax);
        dy = sign * (p.dby + 2.0 * t * p.day);
        if (dx == 0.0 && dy == 0.0) {
            dx = p.dax;
            dy = p.day;
        }
    }
    const double m = std::max(std::fabs(dx), std::fabs(dy));
    if (m == 0.0) {
        *tx = 0.0;
        *ty = 0.0;
        return;
    }
    dx /= m;
    dy /= m;
    const double n = std::sqrt(dx * dx + dy * dy);
    *tx = dx / n;
    *ty = dy / n;
}

}  // namespace

PreparedSegment::PreparedSegment(const CubicSegment& segment, int /*frequency*/) : seg_(segment) {
    if (isPoint(segment)) {
        length_ = 0.0;
        return;
    }
    std::vector<double> ts, lens;
    buildTable(segment, ts, lens);
    length_ = lens.back();
    // Interleaved (t, cumulative length) pairs.
    table_.resize(2 * ts.size());
    for (size_t i = 0; i < ts.size(); ++i) {
        table_[2 * i] = ts[i];
        table_[2 * i + 1] = lens[i];
    }
}

void PreparedSegment::pointAt(double len, double* x, double* y, double* dx, double* dy) const {
    const Poly p = makePoly(seg_);
    double t;
    if (table_.empty() || !(len > 0.0)) {
        t = 0.0;  // also catches NaN
    } else if (len >= length_) {
        t = 1.0;
    } else {
        // Interval i with lens[i] <= len < lens[i + 1].
        const size_t n = table_.size() / 2;
        size_t lo = 0, hi = n - 1;
        while (hi - lo > 1) {
            const size_t mid = (lo + hi) / 2;
            if (table_[2 * mid + 1] <= len)
                lo = mid;
            else
                hi = mid;
        }
        const double ta = table_[2 * lo], sa = table_[2 * lo + 1];
        const double tb = table_[2 * hi], sb = table_[2 * hi + 1];
        const double target = len - sa;
        double bl = ta, bh = tb;
        t = sb > sa ? ta + (tb - ta) * (target / (sb - sa)) : 0.5 * (ta + tb);
        const double tol = 1e-11 * (1.0 + length_);
        for (int it = 0; it < 100; ++it) {
            const double f = gaussLength(p, ta, t) - target;
            if (std::fabs(f) <= tol) break;
            if (f < 0.0)
                bl = t;
            else
                bh = t;
            const double v = speedAt(p, t);
            double next = v > 0.0 ? t - f / v : bl - 1.0;
            if (!(next > bl && next < bh)) next = 0.5 * (bl + bh);
            if (next == t) break;
            t = next;
        }
    }
    *x = p.x0 + t * (p.cx + t * (p.bx + t * p.ax));
    *y = p.y0 + t * (p.cy + t * (p.by + t * p.ay));
    if (t == 1.0) {  // exact end vertex
        *x = seg_.x3;
        *y = seg_.y3;
    }
    if (dx || dy) {
        double tx, ty;
        unitTangent(p, t, &tx, &ty);
        if (dx) *dx = tx;
        if (dy) *dy = ty;
    }
}

double segmentLength(const CubicSegment& segment) {
    if (isPoint(segment)) return 0.0;
    std::vector<double> ts, lens;
    buildTable(segment, ts, lens);
    return lens.back();
}

}  // namespace skeln
