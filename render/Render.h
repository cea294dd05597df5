// One frame of the stroke: the render command's handler.
#pragma once

#include "AE_Effect.h"
#include "PassContexts.h"

PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
              const passContexts& contexts);
