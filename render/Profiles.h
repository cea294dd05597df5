// Width and colour along the stroke, and a few numeric helpers beside them.
#pragma once

#include <array>

#include "Params.h"

// Line width in host pixels at position x; never below 0.01.
double GetDynamicWidth(const myParams* p, double x);

double clampFloat(double x);
double easeInOut(double t, double b, double c, double d);
double findMutiplier(const myParams* p, double x);
double deriv2Angle(const myParams* p, double dx, double dy);
// Power-basis coefficients ax, ay, bx, by, cx, cy, dx, dy of a cubic Bezier.
void calcCubicParameters(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3,
                         double* coefficients);
// Control points of the part of the curve from t0 to t1, as x, y pairs.
std::array<A_FloatPoint, 4> splitCubicAtT(const double* coefficients, double t0, double t1);

// Colour of the gradient at position x; writes nothing outside the gradient modes.
void calcGrad(const myParams* p, double x, PF_PixelFloat* out);
PF_PixelFloat calcDynamicColour(const PF_PixelFloat* from, const PF_PixelFloat* to, double t);
bool comparePc(const gradColour& a, const gradColour& b);
