// Width profile, colour gradient and the numeric helpers beside them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ParamIndex.h"
#include "Profiles.h"

namespace {

myParams startEnd(double ws, double we, bool smooth) {
    myParams p{};
    p.widthMode = WIDTH_MODE_START_END;
    p.widthStart = ws;
    p.widthEnd = we;
    p.smooth = smooth;
    return p;
}

// widthEnd is 99 so a result of 99 would show the end width leaking into feather mode; widthStart
// is what the no-feather and one-feather cases return.
myParams feathered(std::vector<featherData> f, bool smooth, double widthStart = 7) {
    myParams p{};
    p.widthMode = WIDTH_MODE_VERTEX_FEATHER;
    p.widthStart = widthStart;
    p.widthEnd = 99;
    p.smooth = smooth;
    p.feathers = std::move(f);
    return p;
}

struct WidthCase {
    const char* what;
    myParams p;
    double x;
    double width;
};

TEST(GetDynamicWidth, Table) {
    const auto twoFeathers = [](bool smooth) { return feathered({{10, 0.25}, {30, 0.75}}, smooth); };
    const auto dupFeathers = feathered({{10, 0.2}, {20, 0.5}, {30, 0.5}, {40, 0.8}}, false);
    // Feathers interpolate cyclically: past the last at 0.75 the gap runs through 1 back to the
    // first at 0.25, so 0.0 and 1.0 sit half-way between 30 and 10, giving 20; 0.625 is three
    // quarters from 10 to 30, giving 25. Beside the duplicate at 0.5, 0.53 lies 0.1 of the way
    // from 30 to 40, giving 31, and 0.47 lies 0.9 of the way from 10 to 20, giving 19.
    const WidthCase cases[] = {
        {"linear middle", startEnd(10, 20, false), 0.5, 15},
        {"linear is not clamped", startEnd(10, 20, false), 1.5, 25},
        {"linear zero widths floor", startEnd(0, 0, false), 0.3, 0.01},
        {"smooth middle", startEnd(10, 20, true), 0.5, 15},
        {"smooth quarter", startEnd(10, 20, true), 0.25, 15 - 5 * std::cos(0.25 * M_PI)},
        {"smooth end", startEnd(10, 20, true), 1.0, 20},
        {"mode other than 2 is start-end", [] { auto p = startEnd(10, 20, false); p.widthMode = 0; return p; }(), 0.5, 15},
        {"no feathers", feathered({}, false), 0.4, 7},
        {"one feather", feathered({{50, 0.5}}, true), 0.9, 7},
        {"feathers middle", twoFeathers(false), 0.5, 20},
        {"feathers cyclic gap at 0", twoFeathers(false), 0.0, 20},
        {"feathers cyclic gap at 1", twoFeathers(false), 1.0, 20},
        {"on the first feather", twoFeathers(false), 0.25, 10},
        {"on the last feather", twoFeathers(false), 0.75, 30},
        {"smooth feathers middle", twoFeathers(true), 0.5, 20},
        {"smooth cyclic gap at 0", twoFeathers(true), 0.0, 20},
        {"smooth cyclic gap at 1", twoFeathers(true), 1.0, 20},
        {"smooth on the first feather", twoFeathers(true), 0.25, 10},
        {"linear three quarters of a gap", twoFeathers(false), 0.625, 25},
        {"equal positions: the later entry wins", dupFeathers, 0.5, 30},
        {"just above a double position", dupFeathers, 0.5 + 0.03, 30 + 10 * 0.1},
        {"just below a double position", dupFeathers, 0.5 - 0.03, 20 - 10 * 0.1},
        {"smooth 0..1 feathers past the end is NaN, floored", feathered({{10, 0.0}, {30, 1.0}}, true), 1.0, 0.01},
        {"linear 0..1 feathers at the end", feathered({{10, 0.0}, {30, 1.0}}, false), 1.0, 30},
        {"negative widths floor", feathered({{-10, 0.2}, {-30, 0.7}}, false), 0.4, 0.01},
    };
    // The 1e-9 tolerance lets the cosine-shaped smooth cases compare against closed forms such as
    // 15 - 5 cos(π/4).
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(GetDynamicWidth(&c.p, c.x), c.width, 1e-9);
    }
}

TEST(GetDynamicWidth, LinearAndSmoothAgreeAtEveryFeather) {
    for (bool smooth : {false, true}) {
        // Positions 0.1, 0.35, 0.6 and 0.9 are ascending; each feather's own position must return
        // its width exactly in both modes.
        const myParams p = feathered({{12, 0.1}, {4, 0.35}, {40, 0.6}, {20, 0.9}}, smooth);
        for (const featherData& f : p.feathers) EXPECT_NEAR(GetDynamicWidth(&p, f.pc), f.width, 1e-9);
    }
}

// A long list in runs of three feathers at one position: on a run's position the width
// is its last entry's (the last pair holding the position starts there), and half-way
// to the next run it is half-way from that entry to the next run's first.
TEST(GetDynamicWidth, LongListTakesTheLastPairHoldingThePosition) {
    const int runs = 20;
    std::vector<featherData> f;
    auto at = [](int r) { return 0.1 + 0.04 * r; };
    for (int r = 0; r < runs; ++r)
        for (int e = 1; e <= 3; ++e) f.push_back({10.0 * r + e, at(r)});
    for (bool smooth : {false, true}) {
        SCOPED_TRACE(smooth ? "smooth" : "linear");
        const myParams p = feathered(f, smooth);
        // Only inner runs are checked on their position, so neither the first nor the last run is
        // involved.
        for (int r = 1; r + 1 < runs; ++r) {
            SCOPED_TRACE(r);
            EXPECT_NEAR(GetDynamicWidth(&p, at(r)), 10.0 * r + 3, 1e-9);
        }
        for (int r = 0; r + 1 < runs; ++r) {
            SCOPED_TRACE(r);
            // Half-way from 10r + 3 to the next run's first entry 10(r + 1) + 1 is 10r + 7.
            EXPECT_NEAR(GetDynamicWidth(&p, 0.5 * (at(r) + at(r + 1))), 10.0 * r + 7, 1e-9);
        }
    }
}

myParams gradient(int mode, bool loop, double cycle) {
    myParams p{};
    p.colorMode = mode;
    p.loopColors = loop;
    p.cycle = cycle;
    // Listed as alpha, red, green, blue: red and green are opaque, blue has alpha 0.5 and white is
    // opaque.
    const PF_PixelFloat red{1, 1, 0, 0}, blue{0.5f, 0, 0, 1}, green{1, 0, 1, 0}, white{1, 1, 1, 1};
    const double pcs[3][4] = {{0, 1.0, 0, 0}, {0, 0.5, 1.0, 0}, {0, 0.33, 0.66, 1.0}};
    const PF_PixelFloat colours[4] = {red, blue, green, white};
    for (int i = 0; i < 4; ++i) {
        p.colours[i].colour = colours[i];
        // Modes 2, 3 and 4 place two, three or four stops; any other mode leaves all positions at
        // 0.
        p.colours[i].pc = mode >= 2 && mode <= 4 ? pcs[mode - 2][i] : 0;
    }
    return p;
}

struct GradCase {
    const char* what;
    myParams p;
    double x;
    float red, green, blue, alpha;
};

TEST(CalcGrad, Table) {
    // Fraction of the way from stop B at 0.33 to stop C at 0.66 reached at 0.5: 0.17 / 0.33.
    const double t45 = 0.17 / 0.33;
    // With loop the cycle shift wraps: 0.9 + 0.25 becomes 0.15, giving red 0.85 and blue 0.15, and
    // 0.1 - 0.3 becomes 0.8; without loop the shifted position clamps to the nearer end stop.
    const GradCase cases[] = {
        {"2: at A", gradient(2, false, 0), 0.0, 1, 0, 0, 1},
        {"2: half way", gradient(2, false, 0), 0.5, 0.5f, 0, 0.5f, 1},
        {"2: at B", gradient(2, false, 0), 1.0, 0, 0, 1, 1},
        {"2: clamped above", gradient(2, false, 0), 1.3, 0, 0, 1, 1},
        {"2: clamped below", gradient(2, false, 0), -0.2, 1, 0, 0, 1},
        {"2: cycle, no loop, clamps", gradient(2, false, 0.25), 0.9, 0, 0, 1, 1},
        {"2: cycle with loop wraps", gradient(2, true, 0.25), 0.9, 0.85f, 0, 0.15f, 1},
        {"2: negative cycle loops", gradient(2, true, -0.3), 0.1, 0.2f, 0, 0.8f, 1},
        {"2: negative cycle clamps", gradient(2, false, -0.3), 0.1, 1, 0, 0, 1},
        {"3: second interval", gradient(3, false, 0), 0.75, 0, 0.5f, 0.5f, 0.5f},
        {"3: on the inner stop", gradient(3, false, 0), 0.5, 0, 0, 1, 1},
        {"4: on B exactly", gradient(4, false, 0), 0.33, 0, 0, 1, 1},
        {"4: between B and C", gradient(4, false, 0), 0.5, 0, static_cast<float>(t45), static_cast<float>(1 - t45), 0.5f},
        {"4: last interval", gradient(4, false, 0), 0.83, static_cast<float>(0.17 / 0.34), 1,
         static_cast<float>(0.17 / 0.34), 1},
    };
    for (const GradCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Prefilled with 9 so a channel left unwritten would fail the comparison.
        PF_PixelFloat out{9, 9, 9, 9};
        calcGrad(&c.p, c.x, &out);
        EXPECT_NEAR(out.red, c.red, 1e-6);
        EXPECT_NEAR(out.green, c.green, 1e-6);
        EXPECT_NEAR(out.blue, c.blue, 1e-6);
        EXPECT_EQ(out.alpha, c.alpha) << "alpha is the from stop's";
    }
}

TEST(CalcGrad, SolidAndUnknownModesWriteNothing) {
    for (int mode : {1, 0, 5}) {
        const myParams p = gradient(mode, false, 0);
        PF_PixelFloat out{9, 8, 7, 6};
        calcGrad(&p, 0.5, &out);
        // Modes 1, 0 and 5 leave the pixel as passed in.
        EXPECT_EQ(out.alpha, 9);
        EXPECT_EQ(out.red, 8);
        EXPECT_EQ(out.blue, 6);
    }
}

TEST(CalcDynamicColour, ClampsBelowZeroOnly) {
    const PF_PixelFloat from{0.3f, -0.5f, 2.0f, 0.5f}, to{1, 0.1f, 3.0f, 0.5f};
    // Channels mix half-way and only negatives are clamped: red -0.5 with 0.1 gives -0.2, clamped
    // to 0, green 2 with 3 gives 2.5, and alpha stays the from colour's 0.3.
    const PF_PixelFloat c = calcDynamicColour(&from, &to, 0.5);
    EXPECT_EQ(c.red, 0.0f);
    EXPECT_FLOAT_EQ(c.green, 2.5f);
    EXPECT_FLOAT_EQ(c.blue, 0.5f);
    EXPECT_FLOAT_EQ(c.alpha, 0.3f);
}

TEST(Comparators, StrictLessOnPosition) {
    // Strict less on pc: equal positions compare false both ways.
    EXPECT_TRUE(comparePc({{}, 0.2}, {{}, 0.3}));
    EXPECT_FALSE(comparePc({{}, 0.3}, {{}, 0.3}));
    EXPECT_FALSE(comparePc({{}, 0.4}, {{}, 0.3}));
}

TEST(NumericHelpers, EaseClampAngle) {
    // From 10 changing by 20 over a duration of 4: half-way, at 2, gives 20.
    EXPECT_DOUBLE_EQ(easeInOut(0, 10, 20, 4), 10);
    EXPECT_DOUBLE_EQ(easeInOut(2, 10, 20, 4), 20);
    EXPECT_DOUBLE_EQ(easeInOut(4, 10, 20, 4), 30);
    EXPECT_EQ(clampFloat(-0.5), 0.0);
    EXPECT_EQ(clampFloat(0.25), 0.25);
    EXPECT_EQ(clampFloat(7), 1.0);
    // The angle is measured into [0, 2π), so (-1, -1) gives 5π/4 rather than a negative angle; a
    // null first argument is accepted here.
    EXPECT_NEAR(deriv2Angle(nullptr, 1, 1), M_PI / 4, 1e-12);
    EXPECT_NEAR(deriv2Angle(nullptr, -1, 1), M_PI * 3 / 4, 1e-12);
    EXPECT_NEAR(deriv2Angle(nullptr, -1, -1), M_PI * 5 / 4, 1e-12);
}

TEST(NumericHelpers, FindMultiplierBands) {
    myParams p{};
    // The result is the band's factor times Left, with any Left under 0.1 taken as 0.1; Left 2 at
    // x 5 gives 0.03 × 2 = 0.06.
    p.left = 0;  // below 0.1: the factor is taken with 0.1
    const struct {
        double x, f;
    } cases[] = {{5, 0.03}, {12, 0.01 / 13 + 0.03}, {25, (25 - 13) / -13.0 * 0.01 + 0.03},
                 {50, 0.015}, {100, 0.008}, {200, 0.0045}, {400, 0.002}, {401, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(findMutiplier(&p, c.x), c.f * 0.1, 1e-12);
    }
    p.left = 2;
    EXPECT_NEAR(findMutiplier(&p, 5), 0.06, 1e-12);
}

TEST(NumericHelpers, SplitCubicMatchesTheCurve) {
    double k[8];
    // Control points (0, 0), (10, 30), (40, 30), (50, 0) become polynomial coefficients, read by
    // at in Horner form with x and y interleaved in k.
    calcCubicParameters(0, 0, 10, 30, 40, 30, 50, 0, k);
    auto at = [&k](double t) {
        return A_FloatPoint{((k[0] * t + k[2]) * t + k[4]) * t + k[6], ((k[1] * t + k[3]) * t + k[5]) * t + k[7]};
    };
    EXPECT_DOUBLE_EQ(at(0).x, 0);
    EXPECT_DOUBLE_EQ(at(1).x, 50);
    EXPECT_DOUBLE_EQ(at(1).y, 0);
    // Splitting over the whole range 0..1 must give back the original inner control points.
    const auto whole = splitCubicAtT(k, 0, 1);
    EXPECT_NEAR(whole[1].x, 10, 1e-12);
    EXPECT_NEAR(whole[1].y, 30, 1e-12);
    EXPECT_NEAR(whole[2].x, 40, 1e-12);
    EXPECT_NEAR(whole[2].y, 30, 1e-12);
    // The part from 0.2 to 0.7 is the same curve: its own midpoint lies on the curve at 0.45.
    const auto q = splitCubicAtT(k, 0.2, 0.7);
    EXPECT_NEAR(q[0].x, at(0.2).x, 1e-12);
    EXPECT_NEAR(q[3].y, at(0.7).y, 1e-12);
    // A cubic Bézier's point at local t = 0.5 is (P0 + 3P1 + 3P2 + P3) / 8, which for the 0.2..0.7
    // part is global t 0.45.
    const double mx = (q[0].x + 3 * q[1].x + 3 * q[2].x + q[3].x) / 8;
    const double my = (q[0].y + 3 * q[1].y + 3 * q[2].y + q[3].y) / 8;
    EXPECT_NEAR(mx, at(0.45).x, 1e-9);
    EXPECT_NEAR(my, at(0.45).y, 1e-9);
}

}  // namespace
