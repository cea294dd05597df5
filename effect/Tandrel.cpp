// The effect's entry point: command dispatch, the about text and global set-up
// and set-down.
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "AEGP_SuiteHandler.h"
#include "BuildConfig.h"
#include "Effect.h"
#include "GL_base.h"
#include "Render.h"
#include "RenderContexts.h"

namespace {

// The effect-wide GL state: each render thread's GL data under its index, the
// mutex that guards the map and the giving out of indices, the global context
// that every render thread's context shares with, and the index counter.
std::map<int32_t, std::shared_ptr<AESDK_OpenGL::AESDK_OpenGL_EffectRenderData>> S_render_contexts;
std::recursive_mutex S_mutex;
std::shared_ptr<AESDK_OpenGL::AESDK_OpenGL_EffectCommonData> S_GLator_EffectCommonData;
std::atomic<int32_t> S_cnt{0};
thread_local int32_t t_thread = -1;

constexpr std::size_t textLength(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

constexpr std::size_t decimalDigits(int value) {
    std::size_t n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

// "<name> v<major>.<minor>\r<description>" and its terminator in the 256-byte return message.
static_assert(textLength(BuildConfig::kEffectName) + 2 + decimalDigits(BuildConfig::kMajorVersion) + 1 +
                      decimalDigits(BuildConfig::kMinorVersion) + 1 + textLength(BuildConfig::kDescription) + 1 <=
                  sizeof(PF_OutData::return_msg),
              "the about text must fit the host's return message");

}  // namespace

std::shared_ptr<AESDK_OpenGL::AESDK_OpenGL_EffectRenderData> getThreadRenderData() {
    std::lock_guard<std::recursive_mutex> lock(S_mutex);
    if (t_thread == -1) t_thread = S_cnt.fetch_add(1);
    // A missing or emptied entry (a global set-down came since) gets a new render data.
    std::shared_ptr<AESDK_OpenGL::AESDK_OpenGL_EffectRenderData>& entry = S_render_contexts[t_thread];
    if (!entry) entry = std::make_shared<AESDK_OpenGL::AESDK_OpenGL_EffectRenderData>();
    return entry;
}

std::shared_ptr<const AESDK_OpenGL::AESDK_OpenGL_EffectCommonData> getCommonData() {
    return std::atomic_load(&S_GLator_EffectCommonData);
}

int32_t renderThreadIndex() { return t_thread; }

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    suites.ANSICallbacksSuite1()->sprintf(out_data->return_msg, "%s v%d.%d\r%s", BuildConfig::kEffectName,
                                          BuildConfig::kMajorVersion, BuildConfig::kMinorVersion,
                                          BuildConfig::kDescription);
    return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data) {
    // Written first so that they stand even when set-up fails.
    out_data->my_version = BuildConfig::kVersion;
    out_data->out_flags = BuildConfig::kOutFlags;
    out_data->out_flags2 = BuildConfig::kOutFlags2;

    PF_Err err = PF_Err_NONE;
    try {
        AESDK_OpenGL::SaveRestoreOGLContext hostContext;
        AEGP_SuiteHandler suites(in_data->pica_basicP);
        // If the owner cannot be made, the new data goes at once and the old one stays.
        std::shared_ptr<AESDK_OpenGL::AESDK_OpenGL_EffectCommonData> common(
            new AESDK_OpenGL::AESDK_OpenGL_EffectCommonData());
        // Stored, also after a failed start, only once the start has ended: a render
        // thread that shares with it must not read it while it is being made.
        struct publish {
            std::shared_ptr<AESDK_OpenGL::AESDK_OpenGL_EffectCommonData>& data;
            ~publish() { std::atomic_store(&S_GLator_EffectCommonData, data); }
        } stored{common};
        AESDK_OpenGL::AESDK_OpenGL_Startup(*common, nullptr);
    } catch (PF_Err thrown) {
        err = thrown;
    } catch (...) {
        err = PF_Err_OUT_OF_MEMORY;
    }
    return err;
}

PF_Err GlobalSetdown(PF_InData* in_data, PF_OutData* out_data) {
    PF_Err err = PF_Err_NONE;
    try {
        AESDK_OpenGL::SaveRestoreOGLContext hostContext;
        {
            // Render data still held by a running pass outlive this and go with that pass.
            std::lock_guard<std::recursive_mutex> lock(S_mutex);
            S_render_contexts.clear();
        }
#if defined(SKELN_BUILD_WINDOWS)
        if (const auto common = std::atomic_load(&S_GLator_EffectCommonData))
            AESDK_OpenGL::AESDK_OpenGL_Shutdown(*common);
#endif
        std::atomic_store(&S_GLator_EffectCommonData,
                          std::shared_ptr<AESDK_OpenGL::AESDK_OpenGL_EffectCommonData>());
        if (in_data->sequence_data) {
            in_data->utils->host_dispose_handle(in_data->sequence_data);
            out_data->sequence_data = nullptr;
        }
    } catch (PF_Err thrown) {
        err = thrown;
    } catch (...) {
        err = PF_Err_OUT_OF_MEMORY;
    }
    return err;
}

namespace {

// The renderer's smoothing pass reaches the GL state above only through these.
const passContexts kPassContexts{getThreadRenderData, getCommonData};

}  // namespace

extern "C" SKELN_EXPORT PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                              PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
    PF_Err err = PF_Err_NONE;
    // This is a C boundary: no exception may leave it.
    try {
        switch (cmd) {
            case PF_Cmd_ABOUT:
                err = About(in_data, out_data);
                break;
            case PF_Cmd_GLOBAL_SETUP:
                err = GlobalSetup(in_data, out_data);
                break;
            case PF_Cmd_GLOBAL_SETDOWN:
                err = GlobalSetdown(in_data, out_data);
                break;
            case PF_Cmd_PARAMS_SETUP:
                err = ParamsSetup(in_data, out_data);
                break;
            case PF_Cmd_RENDER:
                err = Render(in_data, out_data, params, output, kPassContexts);
                break;
            case PF_Cmd_USER_CHANGED_PARAM:
                err = UserChangedParam(in_data, params, extra);
                break;
            case PF_Cmd_UPDATE_PARAMS_UI:
                err = UpdateParamsUI(in_data, params);
                break;
            default:
                break;
        }
    } catch (PF_Err thrown) {
        err = thrown;
    } catch (...) {
        err = PF_Err_OUT_OF_MEMORY;
    }
    return err;
}
