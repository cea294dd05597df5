// The swap/shift button: every colour in use moves one slot on (A to B, B to C,
// ..., the last one to A), written through the host's streams inside one undo
// group so that one press is undone in one step.
#include "ColourModes.h"
#include "Effect.h"
#include "HostRefs.h"
#include "ParamIndex.h"

namespace {

// The double nearest 1/255. A multiplication, not a division by 255: the two
// differ in the last bit for some bytes, and stored projects expect this one.
constexpr double kByteToUnit = 1.0 / 255.0;

// Ends a started undo group also when a thrown error ends the command.
class UndoGroup {
public:
    UndoGroup() = default;
    ~UndoGroup() { end(); }
    UndoGroup(const UndoGroup&) = delete;
    UndoGroup& operator=(const UndoGroup&) = delete;

    PF_Err start(const AEGP_UtilitySuite7* suite, const A_char* name) {
        const PF_Err err = suite->AEGP_StartUndoGroup(name);
        if (err == PF_Err_NONE) suite_ = suite;
        return err;
    }
    PF_Err end() {
        if (!suite_) return PF_Err_NONE;
        const AEGP_UtilitySuite7* suite = suite_;
        suite_ = nullptr;
        return suite->AEGP_EndUndoGroup();
    }

private:
    const AEGP_UtilitySuite7* suite_ = nullptr;
};

void keepFirst(PF_Err& err, PF_Err next) {
    if (err == PF_Err_NONE) err = next;
}

}  // namespace

PF_Err UserChangedParam(PF_InData* in_data, PF_ParamDef* params[], const void* extra) {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    EffectRefOwner effect(suites, &AEGP_SuiteHandler::EffectSuite3);
    PF_Err err = suites.PFInterfaceSuite1()->AEGP_GetNewEffectForEffect(0, in_data->effect_ref, effect.address());
    if (err != PF_Err_NONE) effect.forget();

    const PF_ParamIndex changed = static_cast<const PF_UserChangedParamExtra*>(extra)->param_index;
    const A_long color_mode = params[PARAM_COLOR_MODE]->u.pd.value;
    const colourModeStops* gradient = findGradient(color_mode);
    if (changed == PARAM_SWAP_COLORS && gradient) {
        const int n = gradient->count;

        // Every colour is read before the first write, so each write carries the
        // colour as it was when the button was pressed.
        AEGP_StreamValue2 values[kMaxColours] = {};
        for (int k = 0; k < n; ++k) {
            const PF_Pixel& source = params[PARAM_COLOR_A + k]->u.cd.value;
            AEGP_ColorVal& colour = values[k].val.color;
            colour.alpha = 1.0;  // the colour parameters are opaque
            colour.red = source.red * kByteToUnit;
            colour.green = source.green * kByteToUnit;
            colour.blue = source.blue * kByteToUnit;
        }
        const A_char* undo_name = n == 2 ? "Swap Colors" : "Shift Colors";

        UndoGroup undo;
        StreamOwner streams[kMaxColours];
        if (err == PF_Err_NONE) err = undo.start(suites.UtilitySuite7(), undo_name);
        if (err == PF_Err_NONE) {
            const AEGP_StreamSuite9* stream_suite = suites.StreamSuite9();
            for (int k = 0; k < n && err == PF_Err_NONE; ++k) {
                AEGP_StreamRefH handle = nullptr;
                err = stream_suite->AEGP_GetNewEffectStreamByIndex(0, effect.get(), PARAM_COLOR_A + k, &handle);
                if (err == PF_Err_NONE) streams[k].reset(stream_suite, handle);
            }
            for (int k = 0; k < n && err == PF_Err_NONE; ++k) {
                StreamOwner& target = streams[(k + 1) % n];
                values[k].streamH = target.get();
                err = stream_suite->AEGP_SetStreamValue(0, target.get(), &values[k]);
                keepFirst(err, target.dispose());
            }
        }
        for (StreamOwner& stream : streams) keepFirst(err, stream.dispose());
        keepFirst(err, undo.end());
    }

    keepFirst(err, effect.dispose());
    return err;
}
