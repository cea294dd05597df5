#include "SmoothingPass.h"

// Until the GL pass lands the stroke stays as the copy-out left it.
PF_Err smoothingPass(PF_InData*, PF_OutData*, const AEGP_SuiteHandler&, myParams&, PF_LayerDef*, PF_Err err) {
    return err;
}
