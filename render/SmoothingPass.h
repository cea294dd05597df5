// The GPU smoothing pass over the stroke's bounding box, run after the copy-out.
#pragma once

#include "AEGP_SuiteHandler.h"
#include "Params.h"
#include "PassContexts.h"

// Takes the render's recorded error and returns the render's error after the pass.
PF_Err smoothingPass(PF_InData* in_data, PF_OutData* out_data, const AEGP_SuiteHandler& suites, myParams& p,
                     PF_LayerDef* output, PF_Err err, const passContexts& contexts);
