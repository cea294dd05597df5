#include "Render.h"

#include <optional>

#include "AEGP_SuiteHandler.h"
#include "CairoSurface.h"
#include "DrawSegments.h"
#include "ParamIndex.h"
#include "Params.h"
#include "PathSegments.h"
#include "SmoothingPass.h"

namespace {

// Checks the mask path back in. If an exception leaves the render while the
// path is out, the destructor still hands it back to the host.
class PathCheckin {
public:
    PathCheckin(PF_InData* in_data, const AEGP_SuiteHandler& suites, const myParams& p)
        : inData_(in_data), suites_(suites), p_(p) {}
    ~PathCheckin() {
        if (done_ || !p_.pathHandle) return;
        try {
            checkIn();
        } catch (...) {
        }
    }
    PathCheckin(const PathCheckin&) = delete;
    PathCheckin& operator=(const PathCheckin&) = delete;

    PF_Err checkIn() {
        // Marked done only once the suite is at hand: when its acquisition throws,
        // the destructor still tries to hand the path back.
        const PF_PathQuerySuite1* query = suites_.PathQuerySuite1();
        done_ = true;
        return query->PF_CheckinPath(inData_->effect_ref, p_.pathID, true, p_.pathHandle);
    }

private:
    PF_InData* inData_;
    const AEGP_SuiteHandler& suites_;
    const myParams& p_;
    bool done_ = false;
};

}  // namespace

PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
              const passContexts& contexts) {
    // Declared in reverse order of release: the cairo context goes first, then
    // the parameter block's lists, then the call's suites.
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    myParams p{};
    std::optional<cairoContext> cairo;
    PathCheckin checkin(in_data, suites, p);

    PF_Err err = readParams(in_data, params, output, p);

    const PF_Err clearErr = in_data->utils->fill(in_data->effect_ref, nullptr, nullptr, output);

    if (p.pathID == 0) {
        // The copy writes every pixel: a failed clear shows only when the copy fails too.
        const PF_Err copyErr =
            in_data->utils->copy(in_data->effect_ref, &params[PARAM_INPUT]->u.ld, output, nullptr, nullptr);
        if (!err && copyErr) err = clearErr ? clearErr : copyErr;
        return err;
    }

    // The copy-out leaves the colour of transparent pixels as the clear left it, and the
    // smoothing pass reads those colours: without the clear the output would be wrong.
    if (!err) err = clearErr;
    if (!err) err = collectMaskPath(in_data, p);

    cairo.emplace(in_data, suites, output->width, output->height);
    setInitialState(cairo->context, p);

    if (!err) err = drawSegments(in_data, *cairo, p);

    const PF_Err checkinErr = checkin.checkIn();
    if (!err) err = checkinErr;

    if (!err) err = copyOut(suites, *cairo, output);

    // GPU smoothing pass.
    if (p.fxaa != 0 && p.downsample == 1.0) err = smoothingPass(in_data, out_data, suites, p, output, err, contexts);

    return err;
}
