// The effect's entry point: command dispatch, the about text and global set-up
// and set-down.
#include <cstddef>

#include "AEGP_SuiteHandler.h"
#include "BuildConfig.h"
#include "Effect.h"
#include "Render.h"

namespace {

// The effect-wide GL state (render-context map, its mutex, the common data and
// the thread counter) is declared here together with the GPU pass.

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
        // GL: remember the host's current context here, restored on every path.
        AEGP_SuiteHandler suites(in_data->pica_basicP);
        // GL: make the new common data, store it as the effect-wide one and start
        // the global context here.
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
        // GL: remember the host's current context, empty the render-context map
        // under its mutex and release the common data here.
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
                err = Render(in_data, out_data, params, output);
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
