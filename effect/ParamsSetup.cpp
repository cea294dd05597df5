// The parameter table: the 39 parameters after the input layer, in index order.
// Disk identifiers are what projects store; they must never change.
#include "BuildConfig.h"
#include "Effect.h"
#include "ParamIndex.h"

namespace {

// One row per parameter. ParamsSetup adds rows in array order, so a row's place in kParams has to
// equal its index.
struct ParamRow {
    ParamIndex index;
    const A_char* name;  // nullptr: a group end, which gets no name
    PF_ParamDef def;     // everything but the name
};

// Every float slider made by slider() gets this curve tolerance.
constexpr PF_FpShort kCurveTolerance = 0.05f;
constexpr PF_Fixed kZeroDegrees = 0;
constexpr PF_Pixel kOpaqueWhite = {255, 255, 255, 255};
// PF_Pixel is ordered alpha, red, green, blue, so this is alpha 255 with zero colour: opaque
// black.
constexpr PF_Pixel kOpaqueBlack = {255, 0, 0, 0};
constexpr const A_char* kNoComment = "";

// Zero-initialises the whole definition, so any field a helper does not set is zero. The id is the
// disk identifier that projects store.
PF_ParamDef common(A_long id, PF_ParamType type, PF_ParamFlags flags = 0) {
    PF_ParamDef def{};
    def.id = id;
    def.param_type = type;
    def.flags = flags;
    return def;
}

PF_ParamDef path(A_long id, A_long default_mask) {
    PF_ParamDef def = common(id, PF_Param_PATH);
    def.u.path_d.dephault = default_mask;
    return def;
}

// Value and default are set alike, so a new instance starts at its default.
PF_ParamDef checkbox(A_long id, bool on) {
    PF_ParamDef def = common(id, PF_Param_CHECKBOX);
    def.u.bd.value = on ? 1 : 0;
    def.u.bd.dephault = on ? 1 : 0;
    def.u.bd.nameptr = kNoComment;
    return def;
}

// Angles start collapsed: the dial stays folded until the user opens it.
PF_ParamDef angle(A_long id) {
    // A PF_Fixed of 0 is zero degrees, used both as the value and as the default.
    PF_ParamDef def = common(id, PF_Param_ANGLE, PF_ParamFlag_START_COLLAPSED);
    def.u.ad.value = kZeroDegrees;
    def.u.ad.dephault = kZeroDegrees;
    return def;
}

// Popup items are one '|'-separated string, and choices must count every item, separators
// included. For example, "Width|Color|Width & Color|(-|None" has 5 items, so it is passed 5.
PF_ParamDef popup(A_long id, A_short choices, A_short default_item, const A_char* items) {
    PF_ParamDef def = common(id, PF_Param_POPUP);
    def.u.pd.value = default_item;
    def.u.pd.num_choices = choices;
    def.u.pd.dephault = default_item;
    def.u.pd.namesptr = items;
    return def;
}

// The valid range bounds what can be typed; the slider range only bounds the dragged control. For
// example, Width Start accepts 0 to 500 but drags over 0 to 50.
PF_ParamDef slider(A_long id, PF_FpShort valid_min, PF_FpShort valid_max, PF_FpShort slider_min,
                   PF_FpShort slider_max, PF_FpShort default_value, A_short precision,
                   A_short display_flags = PF_ValueDisplayFlag_NONE) {
    PF_ParamDef def = common(id, PF_Param_FLOAT_SLIDER);
    def.u.fs_d.value = default_value;
    def.u.fs_d.valid_min = valid_min;
    def.u.fs_d.valid_max = valid_max;
    def.u.fs_d.slider_min = slider_min;
    def.u.fs_d.slider_max = slider_max;
    def.u.fs_d.dephault = default_value;
    def.u.fs_d.precision = precision;
    def.u.fs_d.display_flags = display_flags;
    def.u.fs_d.curve_tolerance = kCurveTolerance;
    return def;
}

// A percentage: 0 to 100 for both ranges, one decimal place, shown with a percent sign.
PF_ParamDef percent(A_long id, PF_FpShort default_value) {
    return slider(id, 0, 100, 0, 100, default_value, 1, PF_ValueDisplayFlag_PERCENT);
}

PF_ParamDef colour(A_long id, PF_Pixel value) {
    PF_ParamDef def = common(id, PF_Param_COLOR);
    def.u.cd.value = value;
    def.u.cd.dephault = value;
    return def;
}

// The host sends the user-changed command for the button because it is supervised.
PF_ParamDef button(A_long id, const A_char* label) {
    PF_ParamDef def = common(id, PF_Param_BUTTON, PF_ParamFlag_SUPERVISE);
    def.u.button_d.namesptr = label;
    return def;
}

// A group start can take flags, such as PF_ParamFlag_START_COLLAPSED for the Trim Paths and
// Quality groups.
PF_ParamDef groupStart(A_long id, PF_ParamFlags flags = 0) { return common(id, PF_Param_GROUP_START, flags); }
PF_ParamDef groupEnd(A_long id) { return common(id, PF_Param_GROUP_END); }

// Disk identifiers need not follow index order (38 comes third, 36 and 37 later). Each must stay
// unique and unchanged; a new row takes an unused identifier.
const ParamRow kParams[] = {
    {PARAM_MASK, "Mask", path(1, 1)},
    {PARAM_FORCE_PATH_OPEN, "Force Path Open", checkbox(6, false)},
    {PARAM_CYCLE_REMOVED_SEGMENT, "Cycle Removed Segment", angle(38)},
    {PARAM_WIDTH_GROUP_START, "Width Controls", groupStart(2)},
    {PARAM_WIDTH_MODE, "Mode", popup(3, 2, WIDTH_MODE_START_END, "Start & End|Vertex Feather")},
    {PARAM_WIDTH_START, "Width Start", slider(4, 0, 500, 0, 50, 50, 1)},
    {PARAM_WIDTH_END, "Width End", slider(5, 0, 500, 0, 50, 0, 1)},
    {PARAM_WIDTH_MULTIPLIER, "Width Multiplier", slider(36, 0, 10, 0, 5, 1, 1)},
    {PARAM_WIDTH_GROUP_END, nullptr, groupEnd(7)},
    {PARAM_STYLE_GROUP_START, "Style", groupStart(8)},
    {PARAM_CAP, "Cap", popup(9, 2, CAP_ROUND, "Round|Butt")},
    {PARAM_WIDTH_INTERPOLATION, "Width Interpolation", popup(10, 2, WIDTH_INTERPOLATION_LINEAR, "Linear|Smooth")},
    {PARAM_COLOR_GROUP_START, "Color", groupStart(11)},
    {PARAM_COLOR_MODE, "Mode", popup(12, 4, COLOR_MODE_GRADIENT_2, "Solid|Gradient 2|Gradient 3|Gradient 4")},
    {PARAM_COLOR_A, "Color A", colour(13, kOpaqueWhite)},
    {PARAM_COLOR_B, "Color B", colour(14, kOpaqueBlack)},
    {PARAM_COLOR_C, "Color C", colour(15, kOpaqueWhite)},
    {PARAM_COLOR_D, "Color D", colour(16, kOpaqueBlack)},
    {PARAM_CYCLE, "Cycle", angle(18)},
    {PARAM_LOOP_COLORS, "Loop Colors", checkbox(37, true)},
    {PARAM_SWAP_COLORS, "", button(17, "Swap Colors")},
    {PARAM_COLOR_GROUP_END, nullptr, groupEnd(19)},
    {PARAM_OPACITY, "Opacity", percent(20, 100)},
    {PARAM_REVERSE_DRAW_ORDER, "Reverse Draw Order", checkbox(39, false)},
    {PARAM_STYLE_GROUP_END, nullptr, groupEnd(21)},
    {PARAM_TRIM_GROUP_START, "Trim Paths", groupStart(22, PF_ParamFlag_START_COLLAPSED)},
    {PARAM_TRIM_START, "Start", percent(23, 0)},
    {PARAM_TRIM_END, "End", percent(24, 100)},
    {PARAM_TRIM_OFFSET, "Offset", angle(25)},
    // Item 4 is the separator, so the default is item 5.
    {PARAM_INFLUENCES, "Influences", popup(26, 5, INFLUENCE_NONE, "Width|Color|Width & Color|(-|None")},
    {PARAM_TRIM_GROUP_END, nullptr, groupEnd(27)},
    {PARAM_QUALITY_GROUP_START, "Quality", groupStart(28, PF_ParamFlag_START_COLLAPSED)},
    {PARAM_SUBDIVISIONS_MULTIPLIER, "Subdivisions Multiplier",
     slider(29, BuildConfig::kSubdivisionsValidMin, 5, 1, 2, 1, 1)},
    {PARAM_FXAA, "FXAA", percent(30, 50)},
    {PARAM_QUALITY_GROUP_END, nullptr, groupEnd(31)},
    {PARAM_LEFT, "Left", slider(32, -1000, 1000, 0, 5, 0, 2)},
    {PARAM_TOP, "Top", slider(33, -1000, 1000, 0, 5, 0, 2)},
    {PARAM_RIGHT, "Right", slider(34, -1000, 1000, 0, 5, 0, 2)},
    {PARAM_BOTTOM, "Bottom", slider(35, -1000, 1000, 0, 5, 0, 2)},
};
// PARAM_NUM_PARAMS also counts the input layer, which the table leaves out, hence the minus one.
static_assert(sizeof(kParams) / sizeof(kParams[0]) == PARAM_NUM_PARAMS - 1, "one row per parameter after the input");

}  // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
    for (const ParamRow& row : kParams) {
        // Works on a copy, so the constant table is never written.
        PF_ParamDef def = row.def;
        // A group end has a null name, and its name buffer keeps the zeros that common() wrote.
        if (row.name) in_data->utils->ansi.strcpy(def.name, row.name);
        // -1 appends after the parameters added so far.
        const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        // The first failing add ends set-up with the host's error, and later rows are not added.
        if (err != PF_Err_NONE) return err;
    }
    // The count reported to the host includes the input layer, so it is one more than the table's
    // rows.
    out_data->num_params = PARAM_NUM_PARAMS;
    return PF_Err_NONE;
}
