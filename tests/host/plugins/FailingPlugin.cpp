// A plug-in for the tool's tests: forwards every command to the real effect but
// answers the render of one frame (frame 3 of the time base) with a host error.
// Frame 5 only has the host fill the output opaque black; frame 7 fails as out
// of memory; frame 9 fails with a message for the user. A test may set a hook that
// a panel update calls once the real effect has run it, so that other commands run
// while the panel update is in progress.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>

#include "AE_Effect.h"

namespace {

constexpr PF_Err kRenderError = PF_Err_INTERNAL_STRUCT_DAMAGED;
constexpr const char* kFrame9Message = "Frame 9 cannot be rendered.";

PF_EntryPointFunc realEntry() {
    static PF_EntryPointFunc entry = [] {
        void* lib = ::dlopen(SKELN_REAL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        return lib ? reinterpret_cast<PF_EntryPointFunc>(::dlsym(lib, "EntryPointFunc")) : nullptr;
    }();
    return entry;
}

using PanelHook = void (*)(void* context);
std::atomic<PanelHook> g_panelHook{nullptr};
std::atomic<void*> g_panelHookContext{nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) void SkelnFailingSetPanelHook(PanelHook hook, void* context) {
    g_panelHookContext = context;
    g_panelHook = hook;
}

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
        if (in->current_time == 9 * in->time_step) {
            out->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
            std::snprintf(out->return_msg, sizeof out->return_msg, "%s", kFrame9Message);
            return kRenderError;
        }
    }
    PF_EntryPointFunc entry = realEntry();
    const PF_Err err = entry ? entry(cmd, in, out, params, output, extra) : PF_Err_OUT_OF_MEMORY;
    if (cmd == PF_Cmd_UPDATE_PARAMS_UI) {
        if (PanelHook hook = g_panelHook) hook(g_panelHookContext);
    }
    return err;
}
