// Handlers of the host's commands and the parameter-panel helpers.
#pragma once

#include "AE_Effect.h"
#include "AEGP_SuiteHandler.h"

// Handlers of the entry point (Tandrel.cpp).
PF_Err About(PF_InData* in_data, PF_OutData* out_data);
PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err GlobalSetdown(PF_InData* in_data, PF_OutData* out_data);

// Declares the 39 parameters after the input layer (ParamsSetup.cpp).
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data);

// Parameter panel (ParamsUI.cpp).
PF_Err UpdateParamsUI(PF_InData* in_data, PF_ParamDef* params[]);
// Sets (hide nonzero) or clears the hidden flag of one parameter's stream.
PF_Err hideStream(AEGP_SuiteHandler& suites, PF_ParamIndex index, AEGP_EffectRefH* effect_ref, A_u_char hide);
// Greys a parameter out or back in; not used by the effect's own panel.
PF_Err disableParam(PF_InData* in_data, AEGP_SuiteHandler& suites, PF_ParamDef* params[], PF_ParamType type,
                    PF_ParamIndex index, A_u_char disable);
PF_Err disableParam(PF_InData* in_data, AEGP_SuiteHandler& suites, PF_ParamDef* params[], PF_ParamType type,
                    PF_ParamIndex index, A_u_char disable, const A_char* disabled_name,
                    const A_char* enabled_name);

// The swap/shift button (UserChangedParam.cpp). `extra` is the command's
// PF_UserChangedParamExtra.
PF_Err UserChangedParam(PF_InData* in_data, PF_ParamDef* params[], const void* extra);
