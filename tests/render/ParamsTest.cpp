// The parameter block: trim window, offset, cycle, scaling and colours.
#include <gtest/gtest.h>

#include <cmath>

#include "BuildConfig.h"
#include "Params.h"
#include "TestSuites.h"

namespace {

// Runs readParams against the suites of testsuites with a 64 × 48 output and no downsampling;
// tests change fields of params, in or out between reads.
struct Reader {
    testsuites::Params params;
    PF_InData in{};
    PF_LayerDef out{};
    myParams p{};
    Reader() {
        in.pica_basicP = testsuites::basic();
        in.downsample_x = {1, 1};
        in.downsample_y = {1, 1};
        out.width = 64;
        out.height = 48;
    }
    PF_Err read() {
        // Both the block and the colour call counter start from zero on each read, so table cases
        // do not leak into each other.
        p = myParams{};
        testsuites::state().colourCalls = 0;
        return readParams(&in, params.ptrs, &out, p);
    }
};

struct TrimCase {
    double start, end, offsetDegrees;
    double trimStart, trimEnd, wrapEnd, trimLength;
};

// Start and End are percentages in either order, and the offset adds degrees / 360; a window that
// runs past 1 is cut at 1 with the rest in wrapEnd, e.g. 10..60 at -90° becomes 0.85..1.35, so
// 0.85..1.0 with wrapEnd 0.35 and length 0.5.
TEST(ReadParams, TrimWindowTable) {
    const TrimCase cases[] = {
        {0, 100, 0, 0.0, 1.0, 0.0, 1.0},
        {80, 20, 0, 0.2, 0.8, 0.0, 0.6},
        {20, 80, 0, 0.2, 0.8, 0.0, 0.6},
        {0, 100, 180, 0.5, 1.0, 0.5, 1.0},
        {50, 100, 180, 0.0, 0.5, 0.0, 0.5},  // lo exactly 1: the whole window lies past the end
        {0, 50, 180, 0.5, 1.0, 0.0, 0.5},    // hi exactly 1 is not past the end
        {30, 30, 0, 0.3, 0.3, 0.0, 0.0},
        {30, 30, 180, 0.8, 0.8, 0.0, 0.0},
        {10, 60, 90, 0.35, 0.85, 0.0, 0.5},
        {10, 60, -90, 0.85, 1.0, 0.35, 0.5},
        {0, 100, 360, 0.0, 1.0, 0.0, 1.0},
        {0, 100, -360, 0.0, 1.0, 0.0, 1.0},
    };
    // One Reader for every case; only the trim start, end and offset are changed between reads.
    Reader r;
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " end " << c.end << " offset " << c.offsetDegrees);
        r.params.defs[PARAM_TRIM_START].u.fs_d.value = c.start;
        r.params.defs[PARAM_TRIM_END].u.fs_d.value = c.end;
        r.params.angle(PARAM_TRIM_OFFSET, c.offsetDegrees);
        ASSERT_EQ(r.read(), PF_Err_NONE);
        EXPECT_NEAR(r.p.trimStart, c.trimStart, 1e-12);
        EXPECT_NEAR(r.p.trimEnd, c.trimEnd, 1e-12);
        EXPECT_NEAR(r.p.wrapEnd, c.wrapEnd, 1e-12);
        EXPECT_NEAR(r.p.trimLength, c.trimLength, 1e-12);
    }
}

// The offset as a fraction of a turn is seen as trimStart with Start 0 and End 0.
TEST(ReadParams, OffsetTable) {
    const struct {
        double degrees;
        double offset;
    } cases[] = {
        {270, 0.7501}, {269.9, 269.9 / 360.0}, {-90, 0.75}, {360, 0.0}, {-360, 0.0}, {90, 0.25}, {-180, 0.5},
        {324, 0.9},  // above the window, kept
    };
    Reader r;
    // With Trim End 0 the window is empty and trimStart shows the offset alone.
    r.params.defs[PARAM_TRIM_END].u.fs_d.value = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        r.params.angle(PARAM_TRIM_OFFSET, c.degrees);
        ASSERT_EQ(r.read(), PF_Err_NONE);
        // The angle arrives as 16.16 fixed point: compare within its resolution.
        EXPECT_NEAR(r.p.trimStart, c.offset, 1e-7);
    }
    // Two exact reads after the toleranced table: 270° and -90° must not come out as the same
    // value.
    r.params.angle(PARAM_TRIM_OFFSET, 270);
    r.read();
    EXPECT_DOUBLE_EQ(r.p.trimStart, 0.7501);
    r.params.angle(PARAM_TRIM_OFFSET, -90);
    r.read();
    EXPECT_DOUBLE_EQ(r.p.trimStart, 0.75);
}

TEST(ReadParams, CycleTable) {
    const struct {
        double degrees;
        bool loop;
        double cycle;
    } cases[] = {
        {450, true, 0.25}, {450, false, 1.25}, {-90, true, -0.25}, {-450, true, -0.25}, {-450, false, -1.25},
        {0, true, 0.0},
    };
    Reader r;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << (c.loop ? " loop" : ""));
        r.params.angle(PARAM_CYCLE, c.degrees);
        r.params.defs[PARAM_LOOP_COLORS].u.bd.value = c.loop;
        ASSERT_EQ(r.read(), PF_Err_NONE);
        EXPECT_DOUBLE_EQ(r.p.cycle, c.cycle);
        EXPECT_EQ(r.p.loopColors, c.loop);
    }
}

TEST(ReadParams, CheckboxesUseTheLowByte) {
    Reader r;
    // 0x100 has a zero low byte and reads as off; 0x101 reads as on.
    r.params.defs[PARAM_REVERSE_DRAW_ORDER].u.bd.value = 0x100;
    r.params.defs[PARAM_FORCE_PATH_OPEN].u.bd.value = 0x101;
    r.read();
    EXPECT_FALSE(r.p.reverseDrawOrder);
    EXPECT_TRUE(r.p.forcePathOpen);
}

TEST(ReadParams, WidthsAndTuningScaleWithDownsample) {
    Reader r;
    r.in.downsample_x = {1, 2};
    r.in.downsample_y = {1, 4};
    r.params.defs[PARAM_WIDTH_START].u.fs_d.value = 40;
    r.params.defs[PARAM_WIDTH_END].u.fs_d.value = 10;
    r.params.defs[PARAM_WIDTH_MULTIPLIER].u.fs_d.value = 3;
    r.params.defs[PARAM_LEFT].u.fs_d.value = 4;
    r.params.defs[PARAM_TOP].u.fs_d.value = 6;
    r.params.defs[PARAM_RIGHT].u.fs_d.value = 9;
    r.params.defs[PARAM_OPACITY].u.fs_d.value = 40;
    r.params.defs[PARAM_FXAA].u.fs_d.value = 25;
    ASSERT_EQ(r.read(), PF_Err_NONE);
    // The scale comes from downsample_x; the 1/4 in y is not used for these fields.
    EXPECT_DOUBLE_EQ(r.p.downsample, 0.5);
    // Widths take both the downsample and the multiplier: 40 × 0.5 × 3 = 60 and 10 × 0.5 × 3 = 15.
    EXPECT_DOUBLE_EQ(r.p.widthStart, 60);
    EXPECT_DOUBLE_EQ(r.p.widthEnd, 15);
    EXPECT_DOUBLE_EQ(r.p.widthMultiplier, 3);
    EXPECT_DOUBLE_EQ(r.p.left, 4);
    // Top is scaled, 6 × 0.5 = 3, while Left keeps 4.
    EXPECT_DOUBLE_EQ(r.p.top, 3);
    // Opacity and FXAA arrive as percentages and are read as fractions.
    EXPECT_DOUBLE_EQ(r.p.opacity, 0.4);
    EXPECT_DOUBLE_EQ(r.p.fxaa, 0.25);
    EXPECT_EQ(r.p.outWidth, 64);
    EXPECT_EQ(r.p.outHeight, 48);
    // pathID 1 comes from the Mask parameter left at its default.
    EXPECT_EQ(r.p.pathID, 1u);
}

TEST(ReadParams, CapsAndSubdivisions) {
    const struct {
        int cap;
        double multiplier;
        double subdiv, overlap;
    } cases[] = {
        {CAP_ROUND, 2, 1.0, 0.0},
        {CAP_BUTT, 2, 2.0, 1.0},
        {CAP_BUTT, 0.5, BuildConfig::kRaiseSubdivisionsToOne ? 1.0 : 0.5, 1.0},
        {CAP_ROUND, 0, BuildConfig::kRaiseSubdivisionsToOne ? 0.5 : 0.0, 0.0},
    };
    Reader r;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap << " multiplier " << c.multiplier);
        r.params.defs[PARAM_CAP].u.pd.value = c.cap;
        r.params.defs[PARAM_SUBDIVISIONS_MULTIPLIER].u.fs_d.value = c.multiplier;
        r.read();
        EXPECT_DOUBLE_EQ(r.p.subdiv, c.subdiv);
        EXPECT_DOUBLE_EQ(r.p.overlap, c.overlap);
    }
}

TEST(ReadParams, StopPositionsByColourMode) {
    const struct {
        int mode;
        double pc[4];
    } cases[] = {
        {COLOR_MODE_SOLID, {0, 0, 0, 0}},
        {COLOR_MODE_GRADIENT_2, {0, 1.0, 0, 0}},
        {COLOR_MODE_GRADIENT_3, {0, 0.5, 1.0, 0}},
        {COLOR_MODE_GRADIENT_4, {0, 0.33, 0.66, 1.0}},
        {7, {0, 0, 0, 0}},
    };
    Reader r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        r.params.defs[PARAM_COLOR_MODE].u.pd.value = c.mode;
        ASSERT_EQ(r.read(), PF_Err_NONE);
        // Colours are read even when the mode uses fewer of them.
        EXPECT_EQ(testsuites::state().colourCalls, 4) << "every colour is read in every mode";
        for (int i = 0; i < 4; ++i) EXPECT_EQ(r.p.colours[i].pc, c.pc[i]);
    }
}

TEST(ReadParams, FailedColourStopsTheReadingAndReleasesTheSuite) {
    Reader r;
    r.params.defs[PARAM_COLOR_MODE].u.pd.value = COLOR_MODE_GRADIENT_4;
    // Each entry is given as alpha, red, green, blue, the PF_PixelFloat order.
    testsuites::state().colours = {{1, 0.5f, 0.25f, 0.125f}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    // The second colour call fails with 33 and readParams returns that error.
    testsuites::state().failColourCall = 2;
    testsuites::state().colourError = 33;
    EXPECT_EQ(r.read(), 33);
    EXPECT_EQ(testsuites::state().colourCalls, 2) << "Color C and D are not asked for";
    // The first colour was stored before the failure; the third keeps the zero from the reset
    // block.
    EXPECT_FLOAT_EQ(r.p.colours[0].colour.red, 0.5f);
    EXPECT_EQ(r.p.colours[2].colour.red, 0.0f);
    EXPECT_DOUBLE_EQ(r.p.colours[3].pc, 1.0) << "positions are set after a failed colour";
    // The colour suite is released even on the failed path.
    EXPECT_EQ(testsuites::state().held[kPFColorParamSuite], 0);
}

}  // namespace
