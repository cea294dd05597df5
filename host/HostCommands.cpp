// The commands in the host's order: each gets its own input record and parameter
// array at its time (a CallContext), and a render its output frame.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "HostInternal.h"
#include "Limits.h"
#include "RenderWork.h"

namespace skeln {

namespace {

using Lock = std::lock_guard<std::shared_mutex>;
using SharedLock = std::shared_lock<std::shared_mutex>;

// The effect interface version the host announces: 13.2.
constexpr A_u_long kInterfaceVersion = (13u << 16) | 2u;

std::string timeTooLate(double timeValue, long timeStep) {
    char value[32];
    std::snprintf(value, sizeof value, "%.0f", timeValue);
    return "time value " + std::string(value) + " with step " + std::to_string(timeStep) + " is past " +
           std::to_string(limits::kMaxTimeValue) + ", the latest time the host can pass";
}

A_long ceilScaled(A_long size, int num, int den) {
    return static_cast<A_long>((static_cast<int64_t>(size) * num + den - 1) / den);
}

void storePixel(Frame& frame, int x, int y, const PF_Pixel& p) {
    encodePixel(p, frame.def.pixel_format, frame.row(y) + static_cast<ptrdiff_t>(x) * frame.pixelSize());
}

}  // namespace

const CallContext* Host::Impl::call(PF_ProgPtr ref) const {
    const auto* c = reinterpret_cast<const CallContext*>(ref);
    return c && liveCalls.count(c) ? c : nullptr;
}

double Host::Impl::sceneSeconds() const {
    return scene.timeScale ? double(scene.timeValue) / double(scene.timeScale) : 0.0;
}

void Host::Impl::fillInData(CallContext& c, double seconds, int dsNum, int dsDen) {
    PF_InData& in = c.in;
    in = PF_InData{};
    in.inter.add_param = hostAddParam;
    in.utils = hostUtilCallbacks();
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&c);
    in.quality = 1;
    in.version = kInterfaceVersion;
    in.num_params = static_cast<A_long>(params.size());
    const double now = std::round(seconds * double(scene.timeScale));
    if (!(now >= -double(limits::kMaxTimeValue) && now + double(scene.timeStep) <= double(limits::kMaxTimeValue)))
        throw HostError(timeTooLate(now, scene.timeStep));
    in.current_time = static_cast<A_long>(std::llround(now));
    in.time_step = static_cast<A_long>(scene.timeStep);
    in.total_time = in.current_time + in.time_step;
    in.time_scale = static_cast<A_u_long>(scene.timeScale);
    in.width = ceilScaled(scene.width, dsNum, dsDen);
    in.height = ceilScaled(scene.height, dsNum, dsDen);
    in.extent_hint = {0, 0, in.width, in.height};
    in.downsample_x = {dsNum, static_cast<A_u_long>(dsDen)};
    in.downsample_y = {dsNum, static_cast<A_u_long>(dsDen)};
    in.pixel_aspect_ratio = {1, 1};
    in.pica_basicP = plan.noBasicSuite ? nullptr : hostBasicSuite();
    c.seconds = seconds;
    c.scaleX = c.scaleY = double(dsNum) / double(dsDen);
}

// The input layer at a resolution (nearest sample of the scene's layer). Made once
// per scene and size: clearing and filling a full frame on every command would
// cost as much as a light render.
std::shared_ptr<const Frame> Host::Impl::layerFor(int dsNum, int dsDen, PF_PixelFormat format) {
    const A_long width = ceilScaled(scene.width, dsNum, dsDen), height = ceilScaled(scene.height, dsNum, dsDen);
    std::shared_ptr<const Frame>& cached = layers[LayerKey{width, height, dsNum, dsDen, format}];
    if (cached) return cached;
    std::shared_ptr<Frame> layer = Frame::make(width, height, format);
    if (!scene.layer.empty()) {
        for (int y = 0; y < height; ++y) {
            const int sy = std::min(scene.height - 1, static_cast<int>((y + 0.5) * dsDen / dsNum));
            for (int x = 0; x < width; ++x) {
                const int sx = std::min(scene.width - 1, static_cast<int>((x + 0.5) * dsDen / dsNum));
                storePixel(*layer, x, y, scene.layer[static_cast<size_t>(sy) * scene.width + sx]);
            }
        }
    }
    cached = layer;
    return cached;
}

std::unique_ptr<CallContext> Host::Impl::makeCall(double seconds, int dsNum, int dsDen, PF_PixelFormat format,
                                                  int iterationThreads, PF_Quality quality, PF_Field field,
                                                  PF_OutData* outData, bool layerPixels) {
    auto c = std::make_unique<CallContext>();
    Lock lock(mutex);
    fillInData(*c, seconds, dsNum, dsDen);
    c->in.quality = quality;
    c->in.field = field;
    c->out = outData;
    c->pool = poolFor(iterationThreads);

    c->layer = layerPixels ? layerFor(dsNum, dsDen, format) : Frame::make(0, 0, format);

    c->defs.resize(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        ParamState& p = params[i];
        if (p.keys.empty()) {
            c->defs[i] = p.def;
        } else {
            // Evaluated on a copy of the definition alone; the keys are lent, not copied.
            ParamState at;
            at.def = p.def;
            at.keys.swap(p.keys);
            struct GiveBack {
                ParamState& from;
                ParamState& to;
                ~GiveBack() { to.keys.swap(from.keys); }
            } giveBack{at, p};
            evaluateParamAt(at, seconds);
            c->defs[i] = at.def;
        }
        // The command gets its own copies of the texts: a panel update during a
        // render may replace the host's.
        PF_ParamDef& d = c->defs[i];
        auto keep = [&c](const std::string& text) { return c->texts.emplace_back(text).c_str(); };
        if (d.param_type == PF_Param_POPUP) d.u.pd.namesptr = keep(p.itemsText);
        if (d.param_type == PF_Param_BUTTON) d.u.button_d.namesptr = keep(p.label);
        if (d.param_type == PF_Param_CHECKBOX) d.u.bd.nameptr = keep(p.comment);
    }
    if (!c->defs.empty()) {
        c->defs[0].param_type = PF_Param_LAYER;
        c->defs[0].u.ld = c->layer->def;
    }
    c->ptrs.resize(c->defs.size());
    for (size_t i = 0; i < c->defs.size(); ++i) c->ptrs[i] = &c->defs[i];
    liveCalls.insert(c.get());
    return c;
}

void Host::Impl::endCall(std::unique_ptr<CallContext>& c) {
    Lock lock(mutex);
    liveCalls.erase(c.get());
    c.reset();
}

PF_Err Host::Impl::send(PF_Cmd cmd, CallContext& c, PF_LayerDef* output, void* extra) {
    {
        // Counted under the lock, so that the leak check of a command that ends never
        // sees the objects of one that has just begun.
        Lock lock(mutex);
        ++commandsInFlight;
    }
    const CallContext* previous = currentCall();
    setCurrentCall(&c);
    PF_Err err = PF_Err_NONE;
    bool escaped = false;
    try {
        err = entry(cmd, &c.in, c.out, c.ptrs.empty() ? nullptr : c.ptrs.data(), output, extra);
    } catch (...) {
        escaped = true;
    }
    setCurrentCall(previous);
    afterCommand();
    if (escaped)
        throw HostError("the plug-in let an exception out of its entry point (command " + std::to_string(cmd) + ")");
    return err;
}

void Host::Impl::afterCommand() {
    Lock lock(mutex);
    if (--commandsInFlight != 0 || !leakCheckAfterCommands) return;
    const LeakReport report = leaks();
    for (const std::string& leak : report.leaks) {
        std::fprintf(stderr, "skeln-host: leak: %s\n", leak.c_str());
        leaksSeen.push_back(leak);
    }
}

// ---- commands ----------------------------------------------------------------------------

namespace {

PF_OutData outRecord(Host::Impl& h) {
    Lock lock(h.mutex);
    return h.out;
}

// Writes into the host's record what a command changed in its copy (`before` is the
// copy as it began): a field whole, the flags bit by bit.
void keepChanges(PF_OutData& into, const PF_OutData& before, const PF_OutData& after) {
    auto field = [](auto& to, const auto& was, const auto& now) {
        if (std::memcmp(&was, &now, sizeof now) != 0) std::memcpy(&to, &now, sizeof now);
    };
    auto flags = [](A_long& to, A_long was, A_long now) {
        const auto changed = static_cast<uint32_t>(was ^ now);
        to = static_cast<A_long>((static_cast<uint32_t>(to) & ~changed) | (static_cast<uint32_t>(now) & changed));
    };
    field(into.my_version, before.my_version, after.my_version);
    field(into.name, before.name, after.name);
    field(into.global_data, before.global_data, after.global_data);
    field(into.num_params, before.num_params, after.num_params);
    field(into.sequence_data, before.sequence_data, after.sequence_data);
    field(into.flat_sdata_size, before.flat_sdata_size, after.flat_sdata_size);
    field(into.frame_data, before.frame_data, after.frame_data);
    field(into.width, before.width, after.width);
    field(into.height, before.height, after.height);
    field(into.origin, before.origin, after.origin);
    flags(into.out_flags, before.out_flags, after.out_flags);
    field(into.return_msg, before.return_msg, after.return_msg);
    flags(into.out_flags2, before.out_flags2, after.out_flags2);
}

// A command other than a render: the parameters at the scene's time, an input layer
// without pixels, and a copy of the host's output record. Renders and other commands
// read and write the host's record while such a command runs, so the plug-in writes
// the copy, and what it changed there goes into the host's under the lock.
struct PlainCall {
    Host::Impl& h;
    const PF_OutData before;
    PF_OutData out;
    std::unique_ptr<CallContext> call;
    explicit PlainCall(Host::Impl& host)
        : h(host),
          before(outRecord(host)),
          out(before),
          call(host.makeCall(host.sceneSeconds(), host.scene.downsampleNum, host.scene.downsampleDen,
                             PF_PixelFormat_ARGB32, 0, 1, 0, &out, false)) {}
    ~PlainCall() { h.endCall(call); }
    PlainCall(const PlainCall&) = delete;
    PlainCall& operator=(const PlainCall&) = delete;

    PF_Err send(PF_Cmd cmd, void* extra = nullptr) {
        struct KeepRecord {
            PlainCall& c;
            ~KeepRecord() {
                Lock lock(c.h.mutex);
                keepChanges(c.h.out, c.before, c.out);
            }
        } keep{*this};
        return h.send(cmd, *call, nullptr, extra);
    }
};

}  // namespace

PF_Err Host::about(std::string* text) {
    PlainCall c(*impl_);
    const PF_Err err = c.send(PF_Cmd_ABOUT);
    if (text) *text = std::string(c.out.return_msg, ::strnlen(c.out.return_msg, sizeof c.out.return_msg));
    return err;
}

PF_Err Host::globalSetup() {
    PlainCall c(*impl_);
    const PF_Err err = c.send(PF_Cmd_GLOBAL_SETUP);
    // A host checks what set-up wrote against what the property list promised.
    const PF_OutData& out = c.out;
    for (const std::string& line :
         setupDisagreements(impl_->props, out.my_version, out.out_flags, out.out_flags2))
        std::fprintf(stderr, "skeln-host: warning: %s: %s\n", impl_->pluginPath.c_str(), line.c_str());
    impl_->setUp = true;
    impl_->setDown = false;
    return err;
}

PF_Err Host::paramsSetup() {
    Impl& h = *impl_;
    {
        Lock lock(h.mutex);
        h.params.resize(1);
        h.declaredNames.clear();
        h.groupStack.clear();
        h.changed.clear();
        h.paramsReady = false;
    }
    PF_Err err;
    {
        PlainCall c(h);
        err = c.send(PF_Cmd_PARAMS_SETUP);
    }
    {
        Lock lock(h.mutex);
        h.groupStack.clear();
        h.paramsReady = err == PF_Err_NONE;
    }
    if (h.paramsReady && h.haveScene) h.applySceneParams();
    return err;
}

PF_Err Host::globalSetdown() {
    PlainCall c(*impl_);
    const PF_Err err = c.send(PF_Cmd_GLOBAL_SETDOWN);
    impl_->setDown = true;
    return err;
}

// The commands that read the parameter array come only after a parameter set-up
// that succeeded: before it, the array is shorter than the plug-in expects.
static void requireParams(const Host::Impl& h, const char* command) {
    if (!h.paramsReady)
        throw HostError(std::string("cannot send ") + command + " before a successful parameter set-up");
}

PF_Err Host::updateParamsUI() {
    requireParams(*impl_, "a panel update");
    PlainCall c(*impl_);
    return c.send(PF_Cmd_UPDATE_PARAMS_UI);
}

PF_Err Host::userChangedParam(PF_ParamIndex index) {
    requireParams(*impl_, "a parameter change");
    PlainCall c(*impl_);
    PF_UserChangedParamExtra extra{index};
    return c.send(PF_Cmd_USER_CHANGED_PARAM, &extra);
}

PF_Err Host::rawCommand(PF_Cmd cmd, void* extra) {
    PlainCall c(*impl_);
    return c.send(cmd, extra);
}

PF_Err Host::render(std::unique_ptr<Frame>& out, const RenderOptions& options) {
    Impl& h = *impl_;
    requireParams(h, "a render");
    int num, den;
    double timeValue;
    unsigned long timeScale;
    long timeStep;
    PF_OutData outData;
    {
        Lock lock(h.mutex);
        num = options.downsampleNum > 0 ? options.downsampleNum : h.scene.downsampleNum;
        den = options.downsampleDen > 0 ? options.downsampleDen : h.scene.downsampleDen;
        timeScale = h.scene.timeScale;
        timeStep = h.scene.timeStep;
        timeValue = options.timeValue >= 0    ? double(options.timeValue)
                    : options.timeSeconds >= 0 ? std::round(options.timeSeconds * double(timeScale))
                                               : double(h.scene.timeValue);
        outData = h.out;
    }
    if (num <= 0 || den <= 0 || num > den)
        throw HostError("bad downsample factor " + std::to_string(num) + "/" + std::to_string(den));
    if (timeScale == 0) throw HostError("the scene's time scale is 0");
    // The plug-in sees 32-bit times: a later one would wrap around.
    if (!(timeValue + double(timeStep) <= double(limits::kMaxTimeValue)))
        throw HostError(timeTooLate(timeValue, timeStep));
    const double seconds = timeValue / double(timeScale);
    {
        // Only read: other renders measure their frames meanwhile.
        SharedLock lock(h.mutex);
        checkFrameWork(h.scene, h.params, seconds, num, den);
    }
    outData.out_flags = 0;
    outData.return_msg[0] = 0;

    std::unique_ptr<CallContext> call =
        h.makeCall(seconds, num, den, options.format, options.iterationThreads, options.quality, options.field, &outData);
    call->in.current_time = static_cast<A_long>(timeValue);
    struct EndCall {
        Impl& h;
        std::unique_ptr<CallContext>& c;
        ~EndCall() { h.endCall(c); }
    } end{h, call};

    // A kept frame is not cleared here: the plug-in's fill clears it (see utilFill).
    if (Frame::remake(out, call->in.width, call->in.height, options.format, options.extraRowBytes)) {
        Lock lock(h.mutex);
        call->unclearedOutput = out.get();
    }
    // A render that fails before its fill hands back a clear frame, not the last one.
    auto clearIfUnfilled = [&] {
        bool unfilled;
        {
            Lock lock(h.mutex);
            unfilled = call->unclearedOutput != nullptr;
            call->unclearedOutput = nullptr;
        }
        if (unfilled) clearFrame(*out);
    };
    PF_Err err;
    try {
        err = h.send(PF_Cmd_RENDER, *call, &out->def, nullptr);
    } catch (...) {
        clearIfUnfilled();
        throw;
    }
    if (err) clearIfUnfilled();
    if (outData.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) {
        Lock lock(h.mutex);
        h.out.out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        std::memcpy(h.out.return_msg, outData.return_msg, sizeof h.out.return_msg);
    }
    return err;
}

void Host::start() {
    PF_Err err = globalSetup();
    if (err) throw HostError("global set-up failed with error " + std::to_string(err));
    err = paramsSetup();
    if (err) throw HostError("parameter set-up failed with error " + std::to_string(err));
}

}  // namespace skeln
