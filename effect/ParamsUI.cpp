// The parameter panel: which parameters are shown for the current width and
// colour modes, the name of the first colour and the label of the button.
// Nothing is kept between updates; every update derives the whole panel again.
#include <cstring>
#include <initializer_list>

#include "ColourModes.h"
#include "Effect.h"
#include "HostRefs.h"
#include "ParamIndex.h"

namespace {

constexpr A_u_char kHide = 1;
constexpr A_u_char kShow = 0;
constexpr A_long kGreyedOut = 0x20;  // interface flag of a disabled control

// The button's label points at these texts rather than being written into the
// host's label storage, which need not have room for the longer one.
constexpr const A_char* kSwapLabel = "Swap Colors";
constexpr const A_char* kShiftLabel = "Shift Colors";

void setName(PF_ParamDef& def, const A_char* name) {
    std::strncpy(def.name, name, sizeof(def.name) - 1);
    def.name[sizeof(def.name) - 1] = '\0';
}

// Runs hideStream only while no error has been met, keeping the first error.
void hideInOrder(PF_Err& err, AEGP_SuiteHandler& suites, AEGP_EffectRefH* effect_ref,
                 std::initializer_list<ParamIndex> indices, A_u_char hide) {
    for (ParamIndex index : indices) {
        if (err != PF_Err_NONE) return;
        err = hideStream(suites, index, effect_ref, hide);
    }
}

// hideInOrder over the colour parameters first to last - 1, counted from "Color A".
void hideColoursInOrder(PF_Err& err, AEGP_SuiteHandler& suites, AEGP_EffectRefH* effect_ref, int first, int last,
                        A_u_char hide) {
    for (int k = first; k < last; ++k) {
        if (err != PF_Err_NONE) return;
        err = hideStream(suites, PARAM_COLOR_A + k, effect_ref, hide);
    }
}

}  // namespace

PF_Err hideStream(AEGP_SuiteHandler& suites, PF_ParamIndex index, AEGP_EffectRefH* effect_ref, A_u_char hide) {
    const AEGP_StreamSuite7* streams = suites.StreamSuite7();
    AEGP_StreamRefH handle = nullptr;
    PF_Err err = streams->AEGP_GetNewEffectStreamByIndex(0, *effect_ref, index, &handle);
    if (err != PF_Err_NONE) return err;
    StreamOwner stream;
    stream.reset(streams, handle);

    err = suites.DynamicStreamSuite2()->AEGP_SetDynamicStreamFlag(stream.get(), AEGP_DynStreamFlag_HIDDEN, 0,
                                                                   hide != 0 ? 1 : 0);
    const PF_Err disposal = stream.dispose();
    return err != PF_Err_NONE ? err : disposal;
}

PF_Err UpdateParamsUI(PF_InData* in_data, PF_ParamDef* params[]) {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    EffectRefOwner effect(suites, &AEGP_SuiteHandler::EffectSuite2);
    PF_Err err = suites.PFInterfaceSuite1()->AEGP_GetNewEffectForEffect(0, in_data->effect_ref, effect.address());
    if (err != PF_Err_NONE) effect.forget();

    const A_long width_mode = params[PARAM_WIDTH_MODE]->u.pd.value;
    const A_long color_mode = params[PARAM_COLOR_MODE]->u.pd.value;
    AEGP_EffectRefH* ref = effect.address();

    // Never shown to the user.
    hideInOrder(err, suites, ref, {PARAM_LEFT, PARAM_TOP, PARAM_RIGHT, PARAM_BOTTOM, PARAM_OPACITY}, kHide);

    hideInOrder(err, suites, ref, {PARAM_WIDTH_START, PARAM_WIDTH_END},
                width_mode == WIDTH_MODE_START_END ? kShow : kHide);
    hideInOrder(err, suites, ref, {PARAM_CYCLE_REMOVED_SEGMENT}, kHide);

    // The colours the mode uses are shown and the others hidden; a solid colour
    // leaves the first as it is and has no cycle, loop or button. A value that is
    // not one of the popup's items changes nothing here.
    if (const colourModeStops* mode = findColourMode(color_mode)) {
        if (mode->count >= 2) {
            hideColoursInOrder(err, suites, ref, 0, mode->count, kShow);
            hideColoursInOrder(err, suites, ref, mode->count, kMaxColours, kHide);
            hideInOrder(err, suites, ref, {PARAM_CYCLE, PARAM_SWAP_COLORS}, kShow);
        } else {
            hideColoursInOrder(err, suites, ref, mode->count, kMaxColours, kHide);
            hideInOrder(err, suites, ref, {PARAM_CYCLE, PARAM_LOOP_COLORS, PARAM_SWAP_COLORS}, kHide);
        }
    }

    if (err == PF_Err_NONE) {
        PF_ParamDef copy = *params[PARAM_COLOR_A];
        copy.param_type = PF_Param_COLOR;
        copy.flags |= PF_ParamFlag_START_COLLAPSED;
        setName(copy, color_mode >= COLOR_MODE_GRADIENT_2 ? "Color A" : "Color");
        err = suites.ParamUtilsSuite3()->PF_UpdateParamUI(in_data->effect_ref, PARAM_COLOR_A, &copy);
        if (err == PF_Err_NONE) {
            hideInOrder(err, suites, ref, {PARAM_CYCLE, PARAM_LOOP_COLORS},
                        color_mode >= COLOR_MODE_GRADIENT_2 ? kShow : kHide);
        }
    }

    if (err == PF_Err_NONE) {
        PF_ParamDef copy = *params[PARAM_SWAP_COLORS];
        copy.param_type = PF_Param_BUTTON;
        copy.flags |= PF_ParamFlag_SUPERVISE;
        copy.u.button_d.namesptr = color_mode >= COLOR_MODE_GRADIENT_3 ? kShiftLabel : kSwapLabel;
        err = suites.ParamUtilsSuite3()->PF_UpdateParamUI(in_data->effect_ref, PARAM_SWAP_COLORS, &copy);
    }

    const PF_Err disposal = effect.dispose();
    return err != PF_Err_NONE ? err : disposal;
}

PF_Err disableParam(PF_InData* in_data, AEGP_SuiteHandler& suites, PF_ParamDef* params[], PF_ParamType type,
                    PF_ParamIndex index, A_u_char disable) {
    PF_ParamDef copy = *params[index];
    copy.param_type = type;
    copy.flags |= PF_ParamFlag_START_COLLAPSED;
    if (disable)
        copy.ui_flags |= kGreyedOut;
    else
        copy.ui_flags &= ~kGreyedOut;
    return suites.ParamUtilsSuite3()->PF_UpdateParamUI(in_data->effect_ref, index, &copy);
}

PF_Err disableParam(PF_InData* in_data, AEGP_SuiteHandler& suites, PF_ParamDef* params[], PF_ParamType type,
                    PF_ParamIndex index, A_u_char disable, const A_char* disabled_name,
                    const A_char* enabled_name) {
    PF_ParamDef copy = *params[index];
    copy.param_type = type;
    copy.flags |= PF_ParamFlag_START_COLLAPSED;
    if (disable) {
        copy.ui_flags |= kGreyedOut;
        setName(copy, disabled_name);
    } else {
        copy.ui_flags &= ~kGreyedOut;
        setName(copy, enabled_name);
    }
    return suites.ParamUtilsSuite3()->PF_UpdateParamUI(in_data->effect_ref, index, &copy);
}
