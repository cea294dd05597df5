/*
 * Builds the per-render parameter block from the host's parameter array, the input data and the
 * output frame. Widths are scaled by the downsample factor and the width multiplier, percentages
 * become fractions and fixed-point angles become degrees. The cap style picks the overlap and
 * subdivision step, StrokeProfile supplies the trim window, and the colour suite fills the
 * gradient stops. Render calls readParams before collectMaskPath, which relies on the path ID,
 * width mode, downsample and trim fields set here.
 */
#include "Params.h"

#include <algorithm>
#include <cmath>

#include "AEGP_SuiteHandler.h"
#include "BuildConfig.h"
#include "ParamIndex.h"
#include "StrokeProfile.h"

namespace {

constexpr double kFixedToDouble = 1.52587890625e-05;  // 2^-16

double floatValue(PF_ParamDef* params[], int i) { return params[i]->u.fs_d.value; }
// Angle parameters arrive as 16.16 fixed point, so a raw 5898240 becomes 90.0.
double angleValue(PF_ParamDef* params[], int i) { return params[i]->u.ad.value * kFixedToDouble; }
int32_t popupValue(PF_ParamDef* params[], int i) { return params[i]->u.pd.value; }
// Only the low byte of the checkbox value is tested.
bool checkboxValue(PF_ParamDef* params[], int i) { return (params[i]->u.bd.value & 0xFF) != 0; }

// The four values are kept so that computeWindows can rebuild the same window from the block
// later.
void readTrimWindow(PF_ParamDef* params[], myParams& p) {
    const StrokeProfile::TrimWindow w = StrokeProfile::trimWindow(
        floatValue(params, PARAM_TRIM_START), floatValue(params, PARAM_TRIM_END), angleValue(params, PARAM_TRIM_OFFSET));
    p.trimStart = w.start;
    p.trimEnd = w.end;
    p.trimLength = w.length;
    p.wrapEnd = w.wrapEnd;
}

}  // namespace

PF_Err readParams(PF_InData* in_data, PF_ParamDef* params[], const PF_LayerDef* output, myParams& p) {
    AEGP_SuiteHandler suites(in_data->pica_basicP);

    p.widthMode = popupValue(params, PARAM_WIDTH_MODE);
    // For example, half resolution gives 1/2, so the factor is 0.5.
    p.downsample = static_cast<double>(in_data->downsample_x.num) /
                   static_cast<double>(static_cast<uint32_t>(in_data->downsample_x.den));
    p.opacity = floatValue(params, PARAM_OPACITY) * 0.01;

    const double multiplier = floatValue(params, PARAM_WIDTH_MULTIPLIER);
    // For example, a start width of 20 with multiplier 1.5 at downsample 0.5 gives 15.
    p.widthStart = floatValue(params, PARAM_WIDTH_START) * p.downsample * multiplier;
    p.widthEnd = floatValue(params, PARAM_WIDTH_END) * p.downsample * multiplier;
    p.widthMultiplier = multiplier;

    p.left = floatValue(params, PARAM_LEFT);
    p.top = floatValue(params, PARAM_TOP) * p.downsample;

    p.cap = popupValue(params, PARAM_CAP);
    double subdivisions = floatValue(params, PARAM_SUBDIVISIONS_MULTIPLIER);
    if (BuildConfig::kRaiseSubdivisionsToOne) subdivisions = std::max(subdivisions, 1.0);
    // Round caps get no overlap and half the subdivision step, so a multiplier of 2 gives 1.0 here
    // and 2.0 for the other caps.
    if (p.cap == CAP_ROUND) {
        p.overlap = 0.0;
        p.subdiv = 0.5 * subdivisions;
    } else {
        p.overlap = 1.0;
        p.subdiv = 1.0 * subdivisions;
    }

    // Zero here makes Render skip the smoothing pass.
    p.fxaa = floatValue(params, PARAM_FXAA) * 0.01;
    p.reverseDrawOrder = checkboxValue(params, PARAM_REVERSE_DRAW_ORDER);
    p.forcePathOpen = checkboxValue(params, PARAM_FORCE_PATH_OPEN);
    p.smooth = popupValue(params, PARAM_WIDTH_INTERPOLATION) == WIDTH_INTERPOLATION_SMOOTH;
    p.influences = popupValue(params, PARAM_INFLUENCES);

    readTrimWindow(params, p);

    p.pathID = params[PARAM_MASK]->u.path_d.path_id;
    p.colorMode = popupValue(params, PARAM_COLOR_MODE);

    double cycle = angleValue(params, PARAM_CYCLE);
    p.loopColors = checkboxValue(params, PARAM_LOOP_COLORS);
    // With looping on, 450 degrees wraps to 90 and gives 0.25; with it off, it stays 1.25. fmod
    // keeps the sign of a negative angle.
    if (p.loopColors) cycle = std::fmod(cycle, 360.0);
    p.cycle = cycle / 360.0;

    p.outWidth = output->width;
    p.outHeight = output->height;

    PF_Err err = PF_Err_NONE;
    const PF_ColorParamSuite1* colorSuite = suites.ColorParamSuite1();
    // The loop stops at the first failing colour, and the later stops keep their previous values.
    for (int i = 0; i < kMaxColours && !err; ++i)
        err = colorSuite->PF_GetFloatingPointColorFromColorDef(in_data->effect_ref, params[PARAM_COLOR_A + i],
                                                               &p.colours[i].colour);

    // Stop positions come only from a mode's gradient table; for modes without a table the
    // positions are left as they are.
    if (const colourModeStops* gradient = findGradient(p.colorMode))
        for (int i = 0; i < gradient->count; ++i) p.colours[i].pc = gradient->pc[i];
    return err;
}
