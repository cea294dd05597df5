// A plug-in for the tool's tests: forwards every command to the real effect but
// answers the render of one frame (frame 3 of the time base) with a host error.
// Frame 5 only has the host fill the output opaque black; frame 7 fails as out
// of memory.
#include <dlfcn.h>

#include "AE_Effect.h"

namespace {

constexpr PF_Err kRenderError = PF_Err_INTERNAL_STRUCT_DAMAGED;

PF_EntryPointFunc realEntry() {
    static PF_EntryPointFunc entry = [] {
        void* lib = ::dlopen(SKELN_REAL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        return lib ? reinterpret_cast<PF_EntryPointFunc>(::dlsym(lib, "EntryPointFunc")) : nullptr;
    }();
    return entry;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in, PF_OutData* out,
                                                                       PF_ParamDef* params[], PF_LayerDef* output,
                                                                       void* extra) {
    if (cmd == PF_Cmd_RENDER && in && in->time_step > 0) {
        if (in->current_time == 3 * in->time_step) return kRenderError;
        if (in->current_time == 5 * in->time_step) {
            const PF_Pixel opaqueBlack{255, 0, 0, 0};
            return in->utils->fill(in->effect_ref, &opaqueBlack, nullptr, output);
        }
        if (in->current_time == 7 * in->time_step) return PF_Err_OUT_OF_MEMORY;
    }
    PF_EntryPointFunc entry = realEntry();
    return entry ? entry(cmd, in, out, params, output, extra) : PF_Err_OUT_OF_MEMORY;
}
