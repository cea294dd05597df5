#include "Render.h"

// Placeholder until the stroke renderer lands: the output is cleared.
PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef*[], PF_LayerDef* output) {
    if (in_data && in_data->utils && in_data->utils->fill)
        in_data->utils->fill(in_data->effect_ref, nullptr, nullptr, output);
    return PF_Err_NONE;
}
