// A smoothing pass of this program's own copy of the effect code, with the substitute
// host's suites. Its GL state and its locks are this program's, so a test can watch
// them; the plug-in that a host loads has copies of its own.
#pragma once

#include "AEGP_SuiteHandler.h"
#include "Host.h"
#include "Params.h"
#include "RenderContexts.h"
#include "SmoothingPass.h"

namespace gltest {

// Smooths the whole of `frame` (8 bits a channel) at strength 0.5; the render data and
// the common data are this program's own, unless a test hands in look-ups of its own.
inline PF_Err smoothInProcess(skeln::Host& host, skeln::Frame& frame,
                              const passContexts& contexts = passContexts{getThreadRenderData, getCommonData}) {
    myParams p{};
    p.fxaa = 0.5;
    p.downsample = 1.0;
    p.maxX = frame.def.width;
    p.maxY = frame.def.height;
    AEGP_SuiteHandler suites(host.inData().pica_basicP);
    return smoothingPass(&host.inData(), &host.outData(), suites, p, &frame.def, PF_Err_NONE, contexts);
}

}  // namespace gltest
