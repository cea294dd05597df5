// Arc-length geometry of one cubic Bezier segment.
//
// Preparation splits the parameter range into pieces on which the speed |B'(t)| is
// matched by a polynomial interpolating it at Chebyshev nodes (bisecting a piece until
// the fit holds at the points between the nodes, so cusps and near-cusps get short
// pieces), and keeps the integral of that polynomial: the length from the piece's
// start as a polynomial in the piece's own parameter. A length query finds its piece
// by binary search and solves "length polynomial = wanted length" by a bracketed
// Halley iteration, falling back to Newton and bisection where the speed vanishes.
#include "BezierPath.h"

#include <algorithm>
#include <cmath>

namespace skeln {
namespace {

constexpr int kNodes = 8;                // interpolation nodes of the speed per piece
constexpr int kCoefs = kNodes + 1;       // coefficients of a piece's length polynomial
constexpr int kStride = 4 + kCoefs;      // per piece: centre, half width, two slopes, coefficients
constexpr int kInitialPieces = 4;
constexpr int kMaxPieces = 4096;         // bounds preparation on hostile input
constexpr int kMaxDepth = 52;            // beyond this a piece is narrower than a double's step

// Power-basis form of the curve relative to its start, and of its derivative.
struct Poly {
    double x0, y0;
    double ax, ay, bx, by, cx, cy;        // B(t) - P0 = c t + b t^2 + a t^3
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

inline double horner(const double* c, int n, double v) {
    double r = c[n - 1];
    for (int k = n - 2; k >= 0; --k) r = r * v + c[k];
    return r;
}

// Chebyshev nodes on [-1, 1], the points where the fit is checked (the extrema of the
// next Chebyshev polynomial, where the interpolation error peaks, ends included), and
// the matrix taking speeds at the nodes to the interpolant's monomial coefficients.
struct Basis {
    double node[kNodes];
    double check[kNodes + 1];
    double w[kNodes][kNodes];
};

const Basis& basis() {
    static const Basis b = [] {
        Basis r{};
        const double pi = std::acos(-1.0);
        for (int j = 0; j < kNodes; ++j) r.node[j] = std::cos((2 * j + 1) * pi / (2 * kNodes));
        for (int k = 0; k <= kNodes; ++k) r.check[k] = std::cos(k * pi / kNodes);
        double cheb[kNodes][kNodes] = {};  // monomial coefficients of T_k
        cheb[0][0] = 1.0;
        cheb[1][1] = 1.0;
        for (int k = 2; k < kNodes; ++k)
            for (int i = 0; i < kNodes; ++i)
                cheb[k][i] = (i > 0 ? 2.0 * cheb[k - 1][i - 1] : 0.0) - cheb[k - 2][i];
        for (int i = 0; i < kNodes; ++i)
            for (int j = 0; j < kNodes; ++j) {
                double sum = 0.0;
                for (int k = 0; k < kNodes; ++k)
                    sum += cheb[k][i] * (k == 0 ? 1.0 : 2.0) / kNodes *
                           std::cos(k * (2 * j + 1) * pi / (2 * kNodes));
                r.w[i][j] = sum;
            }
        return r;
    }();
    return b;
}

// Length from a to m + h v over the piece [a, b] as a polynomial in v in [-1, 1];
// returns a bound of its error anywhere on the piece.
double fitPiece(const Poly& p, double a, double b, double* coef) {
    const Basis& bs = basis();
    const double m = 0.5 * (a + b), h = 0.5 * (b - a);
    double f[kNodes];
    for (int j = 0; j < kNodes; ++j) f[j] = h * speedAt(p, m + h * bs.node[j]);
    double q[kNodes];  // d length / dv
    for (int i = 0; i < kNodes; ++i) {
        double sum = 0.0;
        for (int j = 0; j < kNodes; ++j) sum += bs.w[i][j] * f[j];
        q[i] = sum;
    }
    coef[0] = 0.0;
    for (int k = 0; k < kNodes; ++k) coef[k + 1] = q[k] / (k + 1);
    coef[0] = -horner(coef, kCoefs, -1.0);
    double err = 0.0;
    for (double c : bs.check)
        err = std::max(err, std::fabs(horner(q, kNodes, c) - h * speedAt(p, m + h * c)));
    return 2.0 * err;  // the error of the speed integrated over the piece
}

// Length of the control polygon: an upper bound of the arc length, used to scale
// tolerances to the curve's size.
double polygonLength(const CubicSegment& s) {
    return std::hypot(s.x1 - s.x0, s.y1 - s.y0) + std::hypot(s.x2 - s.x1, s.y2 - s.y1) +
           std::hypot(s.x3 - s.x2, s.y3 - s.y2);
}

bool isPoint(const CubicSegment& s) {
    return s.x0 == s.x1 && s.x0 == s.x2 && s.x0 == s.x3 && s.y0 == s.y1 && s.y0 == s.y2 &&
           s.y0 == s.y3;
}

bool isFinite(const CubicSegment& s) {
    return std::isfinite(s.x0) && std::isfinite(s.y0) && std::isfinite(s.x1) &&
           std::isfinite(s.y1) && std::isfinite(s.x2) && std::isfinite(s.y2) &&
           std::isfinite(s.x3) && std::isfinite(s.y3);
}

// Whether both control points lie on the chord between the vertices (to rounding):
// the curve then runs along the chord without turning back, so its length is the
// chord's. Control points beyond an end make it turn back, and it is measured as a curve.
bool onChord(const CubicSegment& s, double* chord) {
    const double ux = s.x3 - s.x0, uy = s.y3 - s.y0;
    const double len = std::hypot(ux, uy);
    if (!(len > 0.0) || !std::isfinite(len) || !isFinite(s)) return false;
    // Room for the rounding of control points made as vertex + tangent, far from the origin too.
    const double scale = std::max({len, std::fabs(s.x0), std::fabs(s.y0), std::fabs(s.x3), std::fabs(s.y3)});
    const double off = 1e-13 * scale;  // largest distance from the chord's line, px
    const double along = off * len;    // slack of a projection onto the chord, times its length
    const double px[2] = {s.x1 - s.x0, s.x2 - s.x0};
    const double py[2] = {s.y1 - s.y0, s.y2 - s.y0};
    for (int k = 0; k < 2; ++k) {
        const double cross = px[k] * uy - py[k] * ux;
        const double dot = px[k] * ux + py[k] * uy;
        if (std::fabs(cross) > off * len || dot < -along || dot > len * len + along) return false;
    }
    *chord = len;
    return true;
}

// Parameters in (0, 1) where the speed has a local minimum: cusps and near-cusps sit
// there, and the fit converges much faster with them at a piece's end than inside it.
// They are the roots of B'.B'' where it turns from negative to positive.
int speedMinima(const Poly& p, double* out) {
    const double e0 = p.dcx * p.dbx + p.dcy * p.dby;
    const double e1 = 2.0 * (p.dcx * p.dax + p.dcy * p.day) + p.dbx * p.dbx + p.dby * p.dby;
    const double e2 = 3.0 * (p.dax * p.dbx + p.day * p.dby);
    const double e3 = 2.0 * (p.dax * p.dax + p.day * p.day);
    auto g = [&](double t) { return e0 + t * (e1 + t * (e2 + t * e3)); };
    // Monotone stretches of g: split at the roots of g' = e1 + 2 e2 t + 3 e3 t^2.
    double cuts[4] = {0.0};
    int n = 1;
    const double qa = 3.0 * e3, qb = 2.0 * e2, qc = e1;
    if (qa != 0.0) {
        const double disc = qb * qb - 4.0 * qa * qc;
        if (disc > 0.0) {
            const double r = -0.5 * (qb + std::copysign(std::sqrt(disc), qb));
            double r1 = r / qa, r2 = r != 0.0 ? qc / r : r1;
            if (r1 > r2) std::swap(r1, r2);
            if (r1 > 0.0 && r1 < 1.0) cuts[n++] = r1;
            if (r2 > 0.0 && r2 < 1.0 && r2 != r1) cuts[n++] = r2;
        }
    } else if (qb != 0.0) {
        const double r = -qc / qb;
        if (r > 0.0 && r < 1.0) cuts[n++] = r;
    }
    cuts[n++] = 1.0;
    int found = 0;
    for (int i = 0; i + 1 < n; ++i) {
        double lo = cuts[i], hi = cuts[i + 1];
        if (!(g(lo) < 0.0 && g(hi) > 0.0)) continue;
        for (int it = 0; it < 60 && hi - lo > 1e-15; ++it) {
            const double m = 0.5 * (lo + hi);
            (g(m) < 0.0 ? lo : hi) = m;
        }
        out[found++] = 0.5 * (lo + hi);
    }
    return found;
}

// Slopes at both ends of the piece's parameter as a function of its length, both
// scaled to [0, 1]: they shape the first guess of a length query. Where they would
// make that guess non-monotone (a speed near zero at an end) the guess stays linear.
void inverseSlopes(const double* coef, double len, double* slope0, double* slope1) {
    double d0 = 0.0, d1 = 0.0;  // d length / dv at v = -1 and v = 1
    for (int k = 1; k < kCoefs; ++k) {
        d0 += (k % 2 ? 1.0 : -1.0) * k * coef[k];
        d1 += k * coef[k];
    }
    const double a0 = 0.5 * len / d0, a1 = 0.5 * len / d1;
    if (d0 > 0.0 && d1 > 0.0 && a0 <= 3.0 && a1 <= 3.0) {
        *slope0 = a0;
        *slope1 = a1;
    } else {
        *slope0 = *slope1 = 1.0;
    }
}

// Pieces in parameter order: starts gets the length before each piece and the total.
void buildPieces(const CubicSegment& s, std::vector<double>& starts, std::vector<double>& table) {
    starts.assign(1, 0.0);
    table.clear();
    // A point has no length; a segment with a non-finite coordinate has none either
    // (and must not send the subdivision after a tolerance it can never meet).
    if (isPoint(s) || !isFinite(s)) return;
    const Poly p = makePoly(s);
    // Per piece; the fit's error bound is far above its real error, so the sum over
    // all pieces stays well inside 1e-6 relative and 1e-4 px.
    const double tol = 1e-10 * polygonLength(s);
    double breaks[kInitialPieces + 4];
    int nb = 0;
    for (int i = 0; i <= kInitialPieces; ++i) breaks[nb++] = double(i) / kInitialPieces;
    nb += speedMinima(p, breaks + nb);
    for (int i = 1; i < nb; ++i)  // insertion sort of a handful
        for (int j = i; j > 0 && breaks[j] < breaks[j - 1]; --j) std::swap(breaks[j], breaks[j - 1]);
    struct Item {
        double a, b;
        int depth;
    };
    std::vector<Item> pending;
    for (int i = nb - 2; i >= 0; --i)
        if (breaks[i + 1] > breaks[i]) pending.push_back({breaks[i], breaks[i + 1], 0});
    double coef[kCoefs];
    while (!pending.empty()) {
        const Item it = pending.back();
        pending.pop_back();
        const double err = fitPiece(p, it.a, it.b, coef);
        const size_t done = starts.size() - 1;
        if (err > tol && it.depth < kMaxDepth && done + pending.size() + 2 <= size_t(kMaxPieces)) {
            const double m = 0.5 * (it.a + it.b);
            pending.push_back({m, it.b, it.depth + 1});
            pending.push_back({it.a, m, it.depth + 1});
            continue;
        }
        const double len = std::max(0.0, horner(coef, kCoefs, 1.0));
        double slope0, slope1;
        inverseSlopes(coef, len, &slope0, &slope1);
        table.push_back(0.5 * (it.a + it.b));
        table.push_back(0.5 * (it.b - it.a));
        table.push_back(slope0);
        table.push_back(slope1);
        table.insert(table.end(), coef, coef + kCoefs);
        starts.push_back(starts.back() + len);
    }
}

// Unit tangent at t. Where B'(t) vanishes (a cusp, or an end whose control point
// sits on its vertex) the direction comes from the next non-vanishing derivative.
void unitTangent(const Poly& p, double t, double* tx, double* ty) {
    double dx = p.dcx + t * (p.dbx + t * p.dax);
    double dy = p.dcy + t * (p.dby + t * p.day);
    if (dx == 0.0 && dy == 0.0) {
        // B''(t); at the end the curve arrives against it.
        const double sign = t >= 1.0 ? -1.0 : 1.0;
        dx = sign * (p.dbx + 2.0 * t * p.dax);
        dy = sign * (p.dby + 2.0 * t * p.day);
        if (dx == 0.0 && dy == 0.0) {
            dx = p.dax;
            dy = p.day;
        }
    }
    const double m = std::max(std::fabs(dx), std::fabs(dy));
    if (!(m > 0.0) || !std::isfinite(m)) {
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

// Piece parameter v in [-1, 1] where the piece's length polynomial reaches target.
double solvePiece(const double* piece, double pieceLen, double target, double ftol) {
    const double* coef = piece + 4;
    double lo = -1.0, hi = 1.0;
    // First guess: cubic Hermite of the inverse, exact in value and slope at both ends.
    const double u = std::clamp(target / pieceLen, 0.0, 1.0);
    const double a0 = piece[2], a1 = piece[3];
    const double h = u * (u * (3.0 - 2.0 * u) + a0 * (u - 1.0) * (u - 1.0) + a1 * u * (u - 1.0));
    double v = std::clamp(2.0 * h - 1.0, -1.0, 1.0);
    for (int it = 0; it < 100; ++it) {
        // value, first and second derivative in one pass
        double s = coef[kCoefs - 1], d1 = 0.0, d2 = 0.0;
        for (int k = kCoefs - 2; k >= 0; --k) {
            d2 = d2 * v + d1;
            d1 = d1 * v + s;
            s = s * v + coef[k];
        }
        d2 *= 2.0;
        const double f = s - target;
        if (std::fabs(f) <= ftol) break;
        if (f < 0.0)
            lo = v;
        else
            hi = v;
        double next;
        const double den = 2.0 * d1 * d1 - f * d2;
        if (d1 > 0.0 && den > 0.0)
            next = v - 2.0 * f * d1 / den;  // Halley
        else
            next = lo - 1.0;
        if (!(next > lo && next < hi)) next = d1 > 0.0 ? v - f / d1 : lo - 1.0;  // Newton
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (next == v) break;
        v = next;
    }
    return v;
}

}  // namespace

PreparedSegment::PreparedSegment(const CubicSegment& segment, int /*frequency*/) : seg_(segment) {
    straight_ = onChord(segment, &length_);
    if (straight_) return;
    buildPieces(segment, starts_, table_);
    length_ = starts_.back();
}

void PreparedSegment::pointAt(double len, double* x, double* y, double* dx, double* dy) const {
    if (straight_) {
        const double ux = (seg_.x3 - seg_.x0) / length_, uy = (seg_.y3 - seg_.y0) / length_;
        if (!(len > 0.0)) {  // also a NaN length
            *x = seg_.x0;
            *y = seg_.y0;
        } else if (len >= length_) {
            *x = seg_.x3;
            *y = seg_.y3;
        } else {
            *x = seg_.x0 + len * ux;
            *y = seg_.y0 + len * uy;
        }
        if (dx) *dx = ux;
        if (dy) *dy = uy;
        return;
    }
    double t;
    if (!(len > 0.0) || !(length_ > 0.0)) {
        t = 0.0;  // also a NaN length
    } else if (len >= length_) {
        t = 1.0;
    } else {
        // Piece i with starts_[i] <= len < starts_[i + 1]; skips pieces of no length.
        const size_t pieces = starts_.size() - 1;
        const size_t i = std::min(
            pieces - 1,
            size_t(std::upper_bound(starts_.begin() + 1, starts_.end(), len) - starts_.begin()) - 1);
        const double* piece = &table_[i * kStride];
        const double v = solvePiece(piece, starts_[i + 1] - starts_[i], len - starts_[i],
                                    1e-12 * length_);
        t = std::clamp(piece[0] + piece[1] * v, 0.0, 1.0);
    }
    const Poly p = makePoly(seg_);
    if (t == 0.0) {
        *x = seg_.x0;
        *y = seg_.y0;
    } else if (t == 1.0) {
        *x = seg_.x3;
        *y = seg_.y3;
    } else {
        *x = p.x0 + t * (p.cx + t * (p.bx + t * p.ax));
        *y = p.y0 + t * (p.cy + t * (p.by + t * p.ay));
    }
    if (dx || dy) {
        double tx, ty;
        unitTangent(p, t, &tx, &ty);
        if (dx) *dx = tx;
        if (dy) *dy = ty;
    }
}

double segmentLength(const CubicSegment& segment) {
    double chord;
    if (onChord(segment, &chord)) return chord;
    std::vector<double> starts, table;
    buildPieces(segment, starts, table);
    return starts.back();
}

}  // namespace skeln
