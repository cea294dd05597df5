/*
 * Gives the stroke's width and gradient colour at a position x along it, plus curve and easing
 * helpers. Width comes from the start/end sliders or from the sorted feather width points, with a
 * small floor. Colour finds the pair of gradient stops around x shifted by the cycle, then blends
 * them linearly.
 */
#include "Profiles.h"

#include <algorithm>
#include <cmath>

#include "ParamIndex.h"
#include "StrokeProfile.h"

using StrokeProfile::kPi;

// Outside Vertex Feather mode the sliders interpolate. With fewer than two width points, the start
// width is used, whether from a single feather or the slider. Otherwise the width points are
// interpolated.
double GetDynamicWidth(const myParams* p, double x) {
    double w;
    if (p->widthMode != WIDTH_MODE_VERTEX_FEATHER)
        w = StrokeProfile::sliderWidth(x, p->widthStart, p->widthEnd, p->smooth);
    else if (p->feathers.size() < 2)
        w = p->widthStart;
    else
        w = StrokeProfile::featherWidth(p->feathers, x, p->smooth);
    // Also catches a width that is not a number.
    return w > 0.01 ? w : 0.01;
}

// Clamps x to the range 0 to 1.
double clampFloat(double x) { return std::min(1.0, std::max(0.0, x)); }

// Cosine ease from b to b + c over duration d. At t = d/2 it gives b + c/2.
double easeInOut(double t, double b, double c, double d) { return c * -0.5 * (std::cos(t * kPi / d) - 1.0) + b; }

// The factor is piecewise in x and scaled by left, which is held at a minimum of 0.1. For example,
// x = 50 gives 0.015, and with left 2 the result is 0.03. Above 400 the factor is 1.0.
double findMutiplier(const myParams* p, double x) {
    double f;
    if (x < 12)
        f = 0.03;
    else if (x <= 25)
        f = (x - 13) / -13.0 * 0.01 + 0.03;
    else if (x <= 50)
        f = (x - 25) / -25.0 * 0.005 + 0.02;
    else if (x <= 100)
        f = (x - 50) / -50.0 * 0.007 + 0.015;
    else if (x <= 200)
        f = (x - 100) / -100.0 * 0.0035 + 0.008;
    else if (x <= 400)
        f = (x - 200) / -200.0 * 0.0025 + 0.0045;
    else
        f = 1.0;
    return f * std::max(p->left, 0.1);
}

// Adding pi for negative dx gives angles from -pi/2 to 3pi/2, so dx -1 with dy 0 gives pi.
double deriv2Angle(const myParams*, double dx, double dy) {
    double a = std::atan(dy / dx);
    if (dx < 0) a += kPi;
    return a;
}

// The coefficients describe P(t) = a·t³ + b·t² + c·t + d, with d the start point. At t = 1 they
// sum to the end point.
void calcCubicParameters(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                         double* k) {
    const double cx = 3.0 * (x1 - x0), cy = 3.0 * (y1 - y0);
    const double bx = 3.0 * (x2 - x1) - cx, by = 3.0 * (y2 - y1) - cy;
    const double ax = x3 - x0 - cx - bx, ay = y3 - y0 - cy - by;
    k[0] = ax;
    k[1] = ay;
    k[2] = bx;
    k[3] = by;
    k[4] = cx;
    k[5] = cy;
    k[6] = x0;
    k[7] = y0;
}

// Substitutes t = t0 + (t1 - t0)·u and reads the new control points from the point, first
// derivative and half second derivative at t0. With t0 = 0 and t1 = 1 it returns the original four
// points.
std::array<A_FloatPoint, 4> splitCubicAtT(const double* k, double t0, double t1) {
    const double d = t1 - t0;
    std::array<A_FloatPoint, 4> q{};
    for (int axis = 0; axis < 2; ++axis) {
        const double a = k[0 + axis], b = k[2 + axis], c = k[4 + axis], d0 = k[6 + axis];
        const double p0 = ((a * t0 + b) * t0 + c) * t0 + d0;
        const double deriv = (3.0 * a * t0 + 2.0 * b) * t0 + c;
        const double curve = d * d * (3.0 * a * t0 + b);
        const double q1 = p0 + d * deriv / 3.0;
        const double q2 = q1 + (curve + d * deriv) / 3.0;
        const double q3 = p0 + d * deriv + curve + a * d * d * d;
        double* out[4] = {axis ? &q[0].y : &q[0].x, axis ? &q[1].y : &q[1].x, axis ? &q[2].y : &q[2].x,
                          axis ? &q[3].y : &q[3].x};
        *out[0] = p0;
        *out[1] = q1;
        *out[2] = q2;
        *out[3] = q3;
    }
    return q;
}

PF_PixelFloat calcDynamicColour(const PF_PixelFloat* from, const PF_PixelFloat* to, double t) {
    // Alpha comes from `from` alone, and each channel is floored at 0. For example, t = 0.25 from
    // red 1 to red 0 gives 0.75.
    auto blend = [t](double a, double b) { return static_cast<float>(std::max(a * (1.0 - t) + b * t, 0.0)); };
    PF_PixelFloat c;
    c.alpha = from->alpha;
    c.red = blend(from->red, to->red);
    c.green = blend(from->green, to->green);
    c.blue = blend(from->blue, to->blue);
    return c;
}

void calcGrad(const myParams* p, double x, PF_PixelFloat* out) {
    const colourModeStops* gradient = findGradient(p->colorMode);
    if (!gradient) return;
    // For example, x 0.8 with cycle 0.5 gives 1.3, which becomes 0.3 when looping and 1.0 when
    // clamped. A negative remainder is moved up into 0 to 1.
    double s = x + p->cycle;
    if (p->loopColors) {
        s = std::fmod(s, 1.0);
        if (s < 0) s += 1.0;
    } else {
        s = std::min(s, 1.0);
        s = std::max(s, 0.0);
    }
    const gradColour* c = p->colours;
    auto between = [s](const gradColour& lo, const gradColour& hi) {
        // The fraction of the way from lo to hi: lo 0.2, hi 0.6 and s 0.3 give 0.25.
        return std::fabs((s - lo.pc) / (lo.pc - hi.pc));
    };
    // The first pair of stops that holds s, else the last pair.
    const int last = gradient->count - 2;
    int from = last;
    for (int k = 0; k < last; ++k) {
        if (c[k].pc <= s && s <= c[k + 1].pc) {
            from = k;
            break;
        }
    }
    *out = calcDynamicColour(&c[from].colour, &c[from + 1].colour, between(c[from], c[from + 1]));
}

// Orders gradient stops by position along the stroke.
bool comparePc(const gradColour& a, const gradColour& b) { return a.pc < b.pc; }
