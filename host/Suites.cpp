// The suites and input-record callbacks that the substitute host offers the
// plug-in. Every operation checks its arguments against the host's records of
// live objects (an unknown or null object is answered with error 516, never
// followed), counts itself against the fault plan, and writes one journal entry.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <shared_mutex>

#include "HostInternal.h"

namespace skeln {

namespace {

// The basic suite's code for a suite it does not have.
constexpr A_Err kSuiteNotFound = 0x53214664;  // 'S!Fd'

thread_local const CallContext* t_currentCall = nullptr;

using Lock = std::lock_guard<std::shared_mutex>;

// Shortest text that reads back as the same double; much cheaper than printf's,
// which matters for the length queries a render makes by the thousand.
void appendNumber(std::string& out, const char* key, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out += key;
    out.append(buf, r.ptr);
}

void logLengthQuery(Host::Impl& h, const char* op, PF_Err err, A_long seg, double length, const double* x,
                    const double* y) {
    if (!h.journalOn) return;
    std::string args = "seg=" + std::to_string(seg);
    appendNumber(args, " length=", length);
    if (x && y) {
        appendNumber(args, " x=", *x);
        appendNumber(args, " y=", *y);
    }
    h.journal.push_back({op, std::move(args), err});
}

#define HOST_OR_RETURN(h)                                \
    Host::Impl* h = activeHost();                        \
    if (!h) return PF_Err_INTERNAL_STRUCT_DAMAGED

template <typename T>
T* lookup(const std::unordered_map<const void*, std::unique_ptr<T>>& map, const void* key) {
    if (!key) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.get();
}

const Mask* findMask(const Host::Impl& h, uint32_t id) {
    for (const Mask& m : h.scene.masks)
        if (m.id == id) return &m;
    return nullptr;
}

// ---------------------------------------------------------------- basic suite

A_Err AcquireSuite(const char* name, A_long version, const void** suite);
A_Err ReleaseSuite(const char* name, A_long version);

const SPBasicSuite kBasicSuite = {AcquireSuite, ReleaseSuite};

// ---------------------------------------------------------------- ANSI

A_long ansiSprintf(A_char* buffer, const A_char* format, ...) {
    Host::Impl* h = activeHost();
    if (h) {
        Lock lock(h->mutex);
        const PF_Err err = h->fault("sprintf");
        h->log("sprintf", err, "format=\"%s\"", format ? format : "(null)");
        if (err) return -1;
    }
    if (!buffer || !format) return -1;
    // The interface passes no buffer size; the largest text buffer it hands out is
    // the output record's 256-byte message, so no write goes beyond that.
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof(PF_OutData{}.return_msg), format, args);
    va_end(args);
    return n;
}

A_char* ansiStrcpy(A_char* dest, const A_char* src) {
    Host::Impl* h = activeHost();
    if (h) {
        Lock lock(h->mutex);
        const PF_Err err = h->fault("strcpy");
        h->log("strcpy", err, "src=\"%s\"", src ? src : "(null)");
        if (err) return dest;
    }
    if (!dest || !src) return dest;
    return std::strcpy(dest, src);
}

const PF_ANSICallbacksSuite1 kANSISuite = {ansiSprintf};

// ---------------------------------------------------------------- handles

PF_Handle hostNewHandle(A_u_long size) {
    Host::Impl* h = activeHost();
    if (!h) return nullptr;
    Lock lock(h->mutex);
    PF_Err err = h->fault("host_new_handle");
    if (!err && h->plan.failHandleAlloc) err = PF_Err_OUT_OF_MEMORY;
    PF_Handle handle = nullptr;
    if (!err) {
        auto rec = std::make_unique<HostHandle>();
        rec->memory.reset(new (std::nothrow) unsigned char[std::max<A_u_long>(size, 1)]);
        if (rec->memory) {
            std::memset(rec->memory.get(), 0, std::max<A_u_long>(size, 1));
            rec->ptr = rec->memory.get();
            rec->size = size;
            handle = &rec->ptr;
            h->handles[handle] = std::move(rec);
        } else {
            err = PF_Err_OUT_OF_MEMORY;
        }
    }
    h->log("host_new_handle", err, "size=%u", size);
    return handle;
}

void* hostLockHandle(PF_Handle handle) {
    Host::Impl* h = activeHost();
    if (!h) return nullptr;
    Lock lock(h->mutex);
    PF_Err err = h->fault("host_lock_handle");
    HostHandle* rec = lookup(h->handles, handle);
    if (!err && !rec) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) ++rec->locks;
    h->log("host_lock_handle", err, "size=%zu", rec ? rec->size : size_t(0));
    return err ? nullptr : rec->ptr;
}

void hostUnlockHandle(PF_Handle handle) {
    Host::Impl* h = activeHost();
    if (!h) return;
    Lock lock(h->mutex);
    PF_Err err = h->fault("host_unlock_handle");
    HostHandle* rec = lookup(h->handles, handle);
    if (!err && (!rec || rec->locks == 0)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) --rec->locks;
    h->log("host_unlock_handle", err, "size=%zu", rec ? rec->size : size_t(0));
}

void hostDisposeHandle(PF_Handle handle) {
    Host::Impl* h = activeHost();
    if (!h) return;
    Lock lock(h->mutex);
    PF_Err err = h->fault("host_dispose_handle");
    HostHandle* rec = lookup(h->handles, handle);
    if (!err && !rec) err = PF_Err_BAD_CALLBACK_PARAM;
    const size_t size = rec ? rec->size : 0;
    if (!err) h->handles.erase(handle);
    h->log("host_dispose_handle", err, "size=%zu", size);
}

A_u_long hostGetHandleSize(PF_Handle handle) {
    Host::Impl* h = activeHost();
    if (!h) return 0;
    Lock lock(h->mutex);
    PF_Err err = h->fault("host_get_handle_size");
    HostHandle* rec = lookup(h->handles, handle);
    if (!err && !rec) err = PF_Err_BAD_CALLBACK_PARAM;
    h->log("host_get_handle_size", err, "size=%zu", rec ? rec->size : size_t(0));
    return err ? 0 : static_cast<A_u_long>(rec->size);
}

const PF_HandleSuite2 kHandleSuite = {hostNewHandle, hostLockHandle, hostUnlockHandle, hostDisposeHandle,
                                      hostGetHandleSize};

// ---------------------------------------------------------------- fill and copy

PF_Err utilCopy(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, const PF_Rect* src_r,
                const PF_Rect* dst_r) {
    HOST_OR_RETURN(h);
    {
        Lock lock(h->mutex);
        const PF_Err err = h->fault("copy");
        if (err) {
            h->log("copy", err, "faulted");
            return err;
        }
    }
    const PF_Err err = copyFrame(src, dst, src_r, dst_r);
    Lock lock(h->mutex);
    h->log("copy", err, "src=%s dst=%s", src_r ? "rect" : "all", dst_r ? "rect" : "all");
    return err;
}

PF_Err utilFill(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* rect, PF_EffectWorld* world) {
    HOST_OR_RETURN(h);
    Frame* uncleared = nullptr;
    PF_Err faulted;
    {
        Lock lock(h->mutex);
        // The render's output still holding the last frame: this fill is its clear.
        const CallContext* c = h->call(effect_ref);
        if (c && c->unclearedOutput && world == &c->unclearedOutput->def) {
            uncleared = c->unclearedOutput;
            c->unclearedOutput = nullptr;
        }
        faulted = h->fault("fill");
        if (faulted) h->log("fill", faulted, "faulted");
    }
    // A kept output frame is cleared whole, row padding included, as a new one is,
    // and even when the fill fails: the last frame never shows through.
    if (uncleared) clearFrame(*uncleared);
    if (faulted) return faulted;
    const PF_Err err = uncleared && clearsWholeFrame(color, rect, world) ? PF_Err_NONE : fillFrame(color, rect, world);
    Lock lock(h->mutex);
    if (color)
        h->log("fill", err, "color=%d,%d,%d,%d rect=%s", color->alpha, color->red, color->green, color->blue,
               rect ? "rect" : "all");
    else
        h->log("fill", err, "color=none rect=%s", rect ? "rect" : "all");
    return err;
}

PF_UtilCallbacks kUtilCallbacks = {utilCopy, utilFill, hostNewHandle, hostDisposeHandle,
                                   {ansiSprintf, ansiStrcpy}};

// ---------------------------------------------------------------- param utils

PF_Err UpdateParamUI(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("PF_UpdateParamUI");
    const bool inRange = index >= 1 && index < static_cast<PF_ParamIndex>(h->params.size());
    if (!err && (!h->call(effect_ref) || !def || !inRange)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err && def->param_type != h->params[index].def.param_type) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err && ::strnlen(def->name, sizeof def->name) == sizeof def->name) err = PF_Err_BAD_CALLBACK_PARAM;
    const char* label = def && def->param_type == PF_Param_BUTTON ? def->u.button_d.namesptr : nullptr;
    if (!err) {
        ParamState& p = h->params[index];
        std::memcpy(p.def.name, def->name, sizeof p.def.name);
        p.def.flags = def->flags;
        p.def.ui_flags = def->ui_flags;
        // The label may point anywhere, the host's own storage included: copy before assigning.
        if (label) p.label = std::string(label);
        repointStrings(p);
    }
    h->log("PF_UpdateParamUI", err, "index=%d name=\"%s\" flags=0x%x ui_flags=0x%x label=\"%s\"", index,
           def ? std::string(def->name, ::strnlen(def->name, sizeof def->name)).c_str() : "",
           def ? def->flags : 0, def ? def->ui_flags : 0, label ? label : "");
    return err;
}

const PF_ParamUtilsSuite3 kParamUtilsSuite = {UpdateParamUI};

// ---------------------------------------------------------------- PF interface

A_Err GetEffectLayer(PF_ProgPtr effect_ref, AEGP_LayerH* layerPH) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_GetEffectLayer");
    if (!err && (!h->call(effect_ref) || !layerPH)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (layerPH) *layerPH = err ? nullptr : reinterpret_cast<AEGP_LayerH>(&h->layerToken);
    h->log("AEGP_GetEffectLayer", err, "%s", "");
    return err;
}

A_Err GetNewEffectForEffect(AEGP_PluginID, PF_ProgPtr effect_ref, AEGP_EffectRefH* effectPH) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_GetNewEffectForEffect");
    const CallContext* c = h->call(effect_ref);
    if (!err && (!c || !effectPH)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (effectPH) *effectPH = nullptr;
    if (!err) {
        auto rec = std::make_unique<HostEffectRef>();
        rec->call = const_cast<CallContext*>(c);
        *effectPH = reinterpret_cast<AEGP_EffectRefH>(rec.get());
        h->effectRefs[rec.get()] = std::move(rec);
    }
    h->log("AEGP_GetNewEffectForEffect", err, "%s", "");
    return err;
}

const AEGP_PFInterfaceSuite1 kPFInterfaceSuite = {GetEffectLayer, GetNewEffectForEffect};

// ---------------------------------------------------------------- streams

std::string colorText(const AEGP_ColorVal& c) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.17g,%.17g,%.17g,%.17g", c.alpha, c.red, c.green, c.blue);
    return buf;
}

template <int V>
A_Err GetNewEffectStreamByIndex(AEGP_PluginID, AEGP_EffectRefH effect_refH, PF_ParamIndex index,
                                AEGP_StreamRefH* streamPH) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_GetNewEffectStreamByIndex");
    const bool inRange = index >= 0 && index < static_cast<PF_ParamIndex>(h->params.size());
    if (!err && (!lookup(h->effectRefs, effect_refH) || !streamPH || !inRange)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (streamPH) *streamPH = nullptr;
    if (!err) {
        auto rec = std::make_unique<HostStream>();
        rec->kind = HostStream::PARAM;
        rec->paramIndex = index;
        rec->version = V;
        *streamPH = reinterpret_cast<AEGP_StreamRefH>(rec.get());
        h->streams[rec.get()] = std::move(rec);
    }
    h->log("AEGP_GetNewEffectStreamByIndex", err, "v%d index=%d", V, index);
    return err;
}

template <int V>
A_Err GetNewMaskStream(AEGP_PluginID, AEGP_MaskRefH mask_refH, A_long which_stream, AEGP_StreamRefH* streamPH) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_GetNewMaskStream");
    const HostMaskRef* mask = lookup(h->maskRefs, mask_refH);
    if (!err && (!mask || !streamPH || which_stream != AEGP_MaskStream_OUTLINE)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (streamPH) *streamPH = nullptr;
    if (!err) {
        auto rec = std::make_unique<HostStream>();
        rec->kind = HostStream::MASK_OUTLINE;
        rec->maskId = mask->id;
        rec->maskIndex = mask->index;
        rec->version = V;
        *streamPH = reinterpret_cast<AEGP_StreamRefH>(rec.get());
        h->streams[rec.get()] = std::move(rec);
    }
    h->log("AEGP_GetNewMaskStream", err, "v%d mask=%u which=%d", V, mask ? mask->id : 0u, which_stream);
    return err;
}

// A live stream whose parameter still exists (a new parameter set-up may have
// shortened the list since the stream was made).
const HostStream* usableStream(const Host::Impl& h, const void* key) {
    const HostStream* s = lookup(h.streams, key);
    if (s && s->kind == HostStream::PARAM && s->paramIndex >= static_cast<int>(h.params.size())) return nullptr;
    return s;
}

std::string streamText(const HostStream* s) {
    if (!s) return "stream=unknown";
    if (s->kind == HostStream::PARAM) return "index=" + std::to_string(s->paramIndex);
    return "mask=" + std::to_string(s->maskId);
}

template <int V>
A_Err DisposeStream(AEGP_StreamRefH streamH) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_DisposeStream");
    const HostStream* s = lookup(h->streams, streamH);
    const std::string what = streamText(s);
    if (!err && !s) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) h->streams.erase(streamH);
    h->log("AEGP_DisposeStream", err, "v%d %s", V, what.c_str());
    return err;
}

template <int V>
A_Err GetNewStreamValue(AEGP_PluginID, AEGP_StreamRefH streamH, A_long time_mode, const A_Time* timePT,
                        A_Boolean pre_expressionB, AEGP_StreamValue2* valueP) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_GetNewStreamValue");
    const HostStream* s = usableStream(*h, streamH);
    if (!err && (!s || !valueP || !timePT || timePT->scale == 0 ||
                 (time_mode != AEGP_LTimeMode_LayerTime && time_mode != AEGP_LTimeMode_CompTime)))
        err = PF_Err_BAD_CALLBACK_PARAM;
    if (valueP) std::memset(valueP, 0, sizeof *valueP);
    const double seconds = timePT && timePT->scale ? double(timePT->value) / timePT->scale : 0.0;
    std::string shown;
    if (!err && s->kind == HostStream::MASK_OUTLINE) {
        const Mask* mask = findMask(*h, s->maskId);
        if (!mask) {
            err = PF_Err_BAD_CALLBACK_PARAM;
        } else {
            auto rec = std::make_unique<HostOutline>();
            rec->maskId = mask->id;
            rec->feathers = mask->feathers;
            valueP->val.mask = reinterpret_cast<AEGP_MaskOutlineValH>(rec.get());
            h->outlines[rec.get()] = std::move(rec);
            shown = "outline";
        }
    } else if (!err) {
        ParamState p = h->params[s->paramIndex];
        if (!p.keys.empty()) evaluateParamAt(p, seconds);
        switch (p.def.param_type) {
        case PF_Param_COLOR: {
            const PF_Pixel& c = p.def.u.cd.value;
            valueP->val.color = {c.alpha / 255.0, c.red / 255.0, c.green / 255.0, c.blue / 255.0};
            shown = colorText(valueP->val.color);
            break;
        }
        case PF_Param_FLOAT_SLIDER: valueP->val.one_d = p.def.u.fs_d.value; break;
        case PF_Param_ANGLE: valueP->val.one_d = p.def.u.ad.value / 65536.0; break;
        case PF_Param_POPUP: valueP->val.one_d = p.def.u.pd.value; break;
        case PF_Param_CHECKBOX: valueP->val.one_d = p.def.u.bd.value; break;
        default: err = PF_Err_BAD_CALLBACK_PARAM; break;
        }
        if (!err && shown.empty()) shown = std::to_string(valueP->val.one_d);
    }
    if (!err) {
        valueP->streamH = streamH;
        ++h->streamValues[streamH];
    } else if (valueP) {
        std::memset(valueP, 0, sizeof *valueP);
    }
    const std::string what = streamText(s);
    h->log("AEGP_GetNewStreamValue", err, "v%d %s mode=%d time=%d/%u pre=%d value=%s", V, what.c_str(), time_mode,
           timePT ? timePT->value : 0, timePT ? timePT->scale : 0u, pre_expressionB, shown.c_str());
    return err;
}

template <int V>
A_Err DisposeStreamValue(AEGP_StreamValue2* valueP) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_DisposeStreamValue");
    auto it = valueP ? h->streamValues.find(valueP->streamH) : h->streamValues.end();
    if (!err && (it == h->streamValues.end() || it->second == 0)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) {
        if (--it->second == 0) h->streamValues.erase(it);
        // An outline value owns its outline; other values own nothing.
        const HostStream* s = lookup(h->streams, valueP->streamH);
        if ((!s || s->kind == HostStream::MASK_OUTLINE) && h->outlines.count(valueP->val.mask))
            h->outlines.erase(valueP->val.mask);
    }
    h->log("AEGP_DisposeStreamValue", err, "v%d", V);
    return err;
}

template <int V>
A_Err SetStreamValue(AEGP_PluginID, AEGP_StreamRefH streamH, AEGP_StreamValue2* valueP) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_SetStreamValue");
    const HostStream* s = usableStream(*h, streamH);
    if (!err && (!s || !valueP || s->kind != HostStream::PARAM)) err = PF_Err_BAD_CALLBACK_PARAM;
    std::string shown;
    if (!err) {
        const PF_ParamType type = h->params[s->paramIndex].def.param_type;
        if (type == PF_Param_COLOR) {
            const AEGP_ColorVal& c = valueP->val.color;
            if (!std::isfinite(c.red) || !std::isfinite(c.green) || !std::isfinite(c.blue)) {
                err = PF_Err_BAD_CALLBACK_PARAM;
            } else {
                h->writeParamValue(s->paramIndex, &c, nullptr);
            }
            shown = colorText(c);
        } else if (type == PF_Param_FLOAT_SLIDER) {
            if (!std::isfinite(valueP->val.one_d)) err = PF_Err_BAD_CALLBACK_PARAM;
            else h->writeParamValue(s->paramIndex, nullptr, &valueP->val.one_d);
            shown = std::to_string(valueP->val.one_d);
        } else {
            err = PF_Err_BAD_CALLBACK_PARAM;
        }
    }
    const std::string what = streamText(s);
    h->log("AEGP_SetStreamValue", err, "v%d %s value=%s", V, what.c_str(), shown.c_str());
    return err;
}

template <int V>
constexpr AEGP_StreamSuite streamSuite() {
    return {GetNewEffectStreamByIndex<V>, GetNewMaskStream<V>, DisposeStream<V>,
            GetNewStreamValue<V>,         DisposeStreamValue<V>, SetStreamValue<V>};
}
const AEGP_StreamSuite kStreamSuite7 = streamSuite<7>();
const AEGP_StreamSuite kStreamSuite9 = streamSuite<9>();

// ---------------------------------------------------------------- dynamic streams

A_Err SetDynamicStreamFlag(AEGP_StreamRefH streamH, A_long one_flag, A_Boolean undoableB, A_Boolean setB) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_SetDynamicStreamFlag");
    const HostStream* s = usableStream(*h, streamH);
    // Of the dynamic flags, the host keeps the hidden one.
    if (!err && (!s || s->kind != HostStream::PARAM || one_flag != AEGP_DynStreamFlag_HIDDEN))
        err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) h->params[s->paramIndex].hidden = setB != 0;
    const std::string what = streamText(s);
    h->log("AEGP_SetDynamicStreamFlag", err, "%s flag=%d undoable=%d set=%d", what.c_str(), one_flag, undoableB,
           setB);
    return err;
}

A_Err GetDynamicStreamFlags(AEGP_StreamRefH streamH, A_long* flagsP) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_GetDynamicStreamFlags");
    const HostStream* s = usableStream(*h, streamH);
    if (!err && (!s || s->kind != HostStream::PARAM || !flagsP)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (flagsP) *flagsP = err ? 0 : (h->params[s->paramIndex].hidden ? (1 << AEGP_DynStreamFlag_HIDDEN) : 0);
    const std::string what = streamText(s);
    h->log("AEGP_GetDynamicStreamFlags", err, "%s", what.c_str());
    return err;
}

const AEGP_DynamicStreamSuite2 kDynamicStreamSuite = {SetDynamicStreamFlag, GetDynamicStreamFlags};

// ---------------------------------------------------------------- effects

template <int V>
A_Err DisposeEffect(AEGP_EffectRefH effect_refH) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_DisposeEffect");
    if (!err && !lookup(h->effectRefs, effect_refH)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) h->effectRefs.erase(effect_refH);
    h->log("AEGP_DisposeEffect", err, "v%d", V);
    return err;
}
const AEGP_EffectSuite kEffectSuite2 = {DisposeEffect<2>};
const AEGP_EffectSuite kEffectSuite3 = {DisposeEffect<3>};

// ---------------------------------------------------------------- undo groups

A_Err StartUndoGroup(const A_char* name) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_StartUndoGroup");
    if (!err && !name) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) {
        h->undoHistory.emplace_back(name);
        h->openUndoGroups.emplace_back(name);
    }
    h->log("AEGP_StartUndoGroup", err, "name=\"%s\"", name ? name : "(null)");
    return err;
}

A_Err EndUndoGroup() {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_EndUndoGroup");
    if (!err && h->openUndoGroups.empty()) err = PF_Err_BAD_CALLBACK_PARAM;
    std::string name;
    if (!err) {
        name = h->openUndoGroups.back();
        h->openUndoGroups.pop_back();
    }
    h->log("AEGP_EndUndoGroup", err, "name=\"%s\"", name.c_str());
    return err;
}

const AEGP_UtilitySuite7 kUtilitySuite = {StartUndoGroup, EndUndoGroup};

// ---------------------------------------------------------------- colour params

PF_Err GetFloatingPointColorFromColorDef(PF_ProgPtr effect_ref, const PF_ParamDef* def, PF_PixelFloat* fp) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("PF_GetFloatingPointColorFromColorDef");
    if (!err && (!h->call(effect_ref) || !def || !fp || def->param_type != PF_Param_COLOR))
        err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) {
        const PF_Pixel& c = def->u.cd.value;
        *fp = {1.0f, c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f};
    }
    h->log("PF_GetFloatingPointColorFromColorDef", err, "id=%d color=%d,%d,%d", def ? def->id : 0,
           def ? def->u.cd.value.red : 0, def ? def->u.cd.value.green : 0, def ? def->u.cd.value.blue : 0);
    return err;
}

const PF_ColorParamSuite1 kColorParamSuite = {GetFloatingPointColorFromColorDef};

// ---------------------------------------------------------------- path query

PF_Err CheckoutPath(PF_ProgPtr effect_ref, PF_PathID unique_id, A_long what_time, A_long time_step,
                    A_u_long time_scale, PF_PathOutlinePtr* pathPP) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("PF_CheckoutPath");
    const CallContext* c = h->call(effect_ref);
    const Mask* mask = findMask(*h, unique_id);
    if (!err && (!c || !pathPP || time_scale == 0 || unique_id == 0 || !mask)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (pathPP) *pathPP = nullptr;
    if (!err) {
        auto path = std::make_unique<HostPath>();
        path->id = unique_id;
        path->open = !mask->closed;
        const std::vector<MaskVertex> verts = mask->verticesAt(double(what_time) / time_scale);
        for (const MaskVertex& v : verts) {
            const double x = v.x * c->scaleX, y = v.y * c->scaleY;
            path->vertices.push_back({x, y, x + v.inX * c->scaleX, y + v.inY * c->scaleY, x + v.outX * c->scaleX,
                                      y + v.outY * c->scaleY});
        }
        const size_t n = path->vertices.size();
        const size_t segs = mask->closed ? n : (n > 0 ? n - 1 : 0);
        for (size_t i = 0; i < segs; ++i) {
            const PF_PathVertex& a = path->vertices[i];
            const PF_PathVertex& b = path->vertices[(i + 1) % n];
            path->segments.push_back({a.x, a.y, a.tan_out_x, a.tan_out_y, b.tan_in_x, b.tan_in_y, b.x, b.y});
        }
        *pathPP = reinterpret_cast<PF_PathOutlinePtr>(path.get());
        h->paths[path.get()] = std::move(path);
    }
    h->log("PF_CheckoutPath", err, "id=%u time=%d step=%d scale=%u", unique_id, what_time, time_step, time_scale);
    return err;
}

PF_Err CheckinPath(PF_ProgPtr effect_ref, PF_PathID unique_id, PF_Boolean changedB, PF_PathOutlinePtr pathP) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("PF_CheckinPath");
    const HostPath* path = lookup(h->paths, pathP);
    // Checking in no path is harmless: a render that never checked one out still checks in.
    if (!err && (!h->call(effect_ref) || (pathP && (!path || path->id != unique_id))))
        err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err && path) {
        geometryChanged();
        h->paths.erase(pathP);
    }
    h->log("PF_CheckinPath", err, "id=%u changed=%d path=%s", unique_id, changedB, pathP ? "set" : "null");
    return err;
}

const PF_PathQuerySuite1 kPathQuerySuite = {CheckoutPath, CheckinPath};

// ---------------------------------------------------------------- path data

PF_Err PathIsOpen(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, PF_Boolean* openPB) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("PF_PathIsOpen");
    const HostPath* path = lookup(h->paths, pathP);
    if (!err && (!path || !openPB)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (openPB) *openPB = err ? 0 : path->open;
    h->log("PF_PathIsOpen", err, "open=%d", openPB ? *openPB : 0);
    return err;
}

PF_Err PathNumSegments(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long* num) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("PF_PathNumSegments");
    const HostPath* path = lookup(h->paths, pathP);
    if (!err && (!path || !num)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (num) *num = err ? 0 : static_cast<A_long>(path->segments.size());
    h->log("PF_PathNumSegments", err, "count=%d", num ? *num : 0);
    return err;
}

PF_Err PathVertexInfo(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long which, PF_PathVertex* vertexP) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("PF_PathVertexInfo");
    const HostPath* path = lookup(h->paths, pathP);
    if (!err && (!path || !vertexP || which < 0 || which >= static_cast<A_long>(path->vertices.size())))
        err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) *vertexP = path->vertices[which];
    h->log("PF_PathVertexInfo", err, "vertex=%d", which);
    return err;
}

using SharedLock = std::shared_lock<std::shared_mutex>;

bool validSegment(const HostPath* path, A_long seg) {
    return path && seg >= 0 && seg < static_cast<A_long>(path->segments.size());
}

PF_Err PathPrepareSegLength(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long seg, A_long frequency,
                            PF_PathSegPrepPtr* prepPP) {
    HOST_OR_RETURN(h);
    // The table is built outside the exclusive lock, which renders on other threads
    // would otherwise wait for; it is used if the segment is still the same after.
    CubicSegment geometry{};
    bool buildable = false;
    {
        SharedLock shared(h->mutex);
        const HostPath* path = lookup(h->paths, pathP);
        buildable = validSegment(path, seg) && prepPP && frequency >= 1;
        if (buildable) geometry = path->segments[seg];
    }
    std::unique_ptr<PreparedSegment> made;
    if (buildable) made = std::make_unique<PreparedSegment>(geometry, frequency);
    Lock lock(h->mutex);
    PF_Err err = h->fault("PF_PathPrepareSegLength");
    const HostPath* path = lookup(h->paths, pathP);
    if (!err && (!validSegment(path, seg) || !prepPP || frequency < 1)) err = PF_Err_BAD_CALLBACK_PARAM;
    // A failed preparation leaves the caller's handle as it was, so that a preparation
    // made earlier into the same place can still be released.
    if (!err) {
        if (!made || std::memcmp(&geometry, &path->segments[seg], sizeof geometry) != 0)
            made = std::make_unique<PreparedSegment>(path->segments[seg], frequency);
        auto prep = std::unique_ptr<HostSegPrep>(
            new HostSegPrep{path, path->id, static_cast<int>(seg), std::move(*made)});
        *prepPP = reinterpret_cast<PF_PathSegPrepPtr>(prep.get());
        h->preps[prep.get()] = std::move(prep);
    }
    h->log("PF_PathPrepareSegLength", err, "seg=%d freq=%d", seg, frequency);
    return err;
}

// The preparation a length query names, or, when it names none, a fresh one for the segment.
// Sets err when the preparation is unknown or belongs to another segment.
const PreparedSegment* segmentFor(Host::Impl& h, const HostPath* path, A_long seg, PF_PathSegPrepPtr* prepPP,
                                  std::unique_ptr<PreparedSegment>& scratch, PF_Err& err) {
    if (!validSegment(path, seg)) {
        err = PF_Err_BAD_CALLBACK_PARAM;
        return nullptr;
    }
    if (prepPP && *prepPP) {
        const HostSegPrep* prep = lookup(h.preps, *prepPP);
        if (!prep || prep->path != path || prep->segment != seg) {
            err = PF_Err_BAD_CALLBACK_PARAM;
            return nullptr;
        }
        return &prep->prepared;
    }
    scratch = std::make_unique<PreparedSegment>(path->segments[seg], 100);
    return scratch.get();
}

// Nothing of the host changes in a query made with no planned faults and the
// journal off: it may run beside others under the shared lock.
bool quiet(const Host::Impl& h) { return !h.journalOn && h.plan.callFaults.empty(); }

// A point (and, with dx and dy, the derivative) at a length along a segment.
PF_Err evalPoint(Host::Impl& h, PF_Err err, PF_PathOutlinePtr pathP, PF_PathSegPrepPtr* prepPP, A_long seg,
                 PF_FpLong length, PF_FpLong* x, PF_FpLong* y, PF_FpLong* dx, PF_FpLong* dy, bool deriv) {
    std::unique_ptr<PreparedSegment> scratch;
    const PreparedSegment* s = nullptr;
    if (!err && (!x || !y || (deriv && (!dx || !dy)) || std::isnan(length))) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) s = segmentFor(h, lookup(h.paths, pathP), seg, prepPP, scratch, err);
    if (!err) {
        if (deriv)
            s->pointAt(length, x, y, dx, dy);
        else
            s->pointAt(length, x, y);
    }
    return err;
}

PF_Err segLength(Host::Impl& h, PF_Err err, PF_PathOutlinePtr pathP, A_long seg, PF_PathSegPrepPtr* prepPP,
                 PF_FpLong* lengthPF) {
    std::unique_ptr<PreparedSegment> scratch;
    const PreparedSegment* s = nullptr;
    if (!err && !lengthPF) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) s = segmentFor(h, lookup(h.paths, pathP), seg, prepPP, scratch, err);
    if (lengthPF) *lengthPF = err ? 0.0 : s->length();
    return err;
}

std::atomic<uint64_t> g_geometryGeneration{0};

// The preparation that this thread's last quiet evaluation found valid: a render
// evaluates the same one hundreds of times in a row, and looking it up under the
// shared lock each time makes the renders of a sequence wait on each other. It is
// remembered only for the generation in which the evaluation was quiet: a new fault
// plan or the journal switched ends that generation, as a released preparation does,
// so the evaluation without the lock reads nothing that the lock guards.
struct RememberedPrep {
    uint64_t generation = 0;
    const Host::Impl* host = nullptr;
    const void* pathKey = nullptr;
    const void* prepKey = nullptr;
    A_long segment = -1;
    const PreparedSegment* prepared = nullptr;
};
thread_local RememberedPrep t_prep;

// Caller holds the shared lock, and the evaluation it made was quiet and valid.
void rememberPrep(const Host::Impl& h, PF_PathOutlinePtr pathP, PF_PathSegPrepPtr* prepPP, A_long seg) {
    if (!prepPP || !*prepPP) return;
    const HostSegPrep* prep = lookup(h.preps, *prepPP);
    const HostPath* path = lookup(h.paths, pathP);
    if (!prep || !path || prep->path != path || prep->segment != seg) return;
    t_prep = {g_geometryGeneration.load(std::memory_order_acquire), &h, pathP, *prepPP, seg, &prep->prepared};
}

// A quiet evaluation with the remembered preparation, without the lock; false
// when the call has to look its preparation up. (A preparation released by one
// thread while another evaluates it is the caller's race, as with any handle.)
bool evalRemembered(const Host::Impl& h, PF_PathOutlinePtr pathP, PF_PathSegPrepPtr* prepPP, A_long seg,
                    PF_FpLong length, PF_FpLong* x, PF_FpLong* y, PF_FpLong* dx, PF_FpLong* dy, bool deriv,
                    PF_Err& err) {
    const RememberedPrep& r = t_prep;
    if (!prepPP || r.prepKey != *prepPP || r.pathKey != pathP || r.segment != seg || r.host != &h) return false;
    if (r.generation != g_geometryGeneration.load(std::memory_order_acquire)) return false;
    err = PF_Err_NONE;
    if (!x || !y || (deriv && (!dx || !dy)) || std::isnan(length))
        err = PF_Err_BAD_CALLBACK_PARAM;
    else if (deriv)
        r.prepared->pointAt(length, x, y, dx, dy);
    else
        r.prepared->pointAt(length, x, y);
    return true;
}

PF_Err PathGetSegLength(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long seg, PF_PathSegPrepPtr* prepPP,
                        PF_FpLong* lengthPF) {
    HOST_OR_RETURN(h);
    {
        SharedLock shared(h->mutex);
        if (quiet(*h)) return segLength(*h, PF_Err_NONE, pathP, seg, prepPP, lengthPF);
    }
    Lock lock(h->mutex);
    const PF_Err err = segLength(*h, h->fault("PF_PathGetSegLength"), pathP, seg, prepPP, lengthPF);
    logLengthQuery(*h, "PF_PathGetSegLength", err, seg, lengthPF ? *lengthPF : 0.0, nullptr, nullptr);
    return err;
}

PF_Err PathEvalSegLength(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, PF_PathSegPrepPtr* prepPP, A_long seg,
                         PF_FpLong length, PF_FpLong* x, PF_FpLong* y) {
    HOST_OR_RETURN(h);
    PF_Err quick;
    if (evalRemembered(*h, pathP, prepPP, seg, length, x, y, nullptr, nullptr, false, quick)) return quick;
    {
        SharedLock shared(h->mutex);
        if (quiet(*h)) {
            const PF_Err err = evalPoint(*h, PF_Err_NONE, pathP, prepPP, seg, length, x, y, nullptr, nullptr, false);
            if (!err) rememberPrep(*h, pathP, prepPP, seg);
            return err;
        }
    }
    Lock lock(h->mutex);
    const PF_Err err =
        evalPoint(*h, h->fault("PF_PathEvalSegLength"), pathP, prepPP, seg, length, x, y, nullptr, nullptr, false);
    logLengthQuery(*h, "PF_PathEvalSegLength", err, seg, length, err ? nullptr : x, err ? nullptr : y);
    return err;
}

PF_Err PathEvalSegLengthDeriv1(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, PF_PathSegPrepPtr* prepPP,
                               A_long seg, PF_FpLong length, PF_FpLong* x, PF_FpLong* y, PF_FpLong* dx,
                               PF_FpLong* dy) {
    HOST_OR_RETURN(h);
    PF_Err quick;
    if (evalRemembered(*h, pathP, prepPP, seg, length, x, y, dx, dy, true, quick)) return quick;
    {
        SharedLock shared(h->mutex);
        if (quiet(*h)) {
            const PF_Err err = evalPoint(*h, PF_Err_NONE, pathP, prepPP, seg, length, x, y, dx, dy, true);
            if (!err) rememberPrep(*h, pathP, prepPP, seg);
            return err;
        }
    }
    Lock lock(h->mutex);
    const PF_Err err =
        evalPoint(*h, h->fault("PF_PathEvalSegLengthDeriv1"), pathP, prepPP, seg, length, x, y, dx, dy, true);
    logLengthQuery(*h, "PF_PathEvalSegLengthDeriv1", err, seg, length, err ? nullptr : x, err ? nullptr : y);
    return err;
}

PF_Err PathCleanupSegLength(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long seg, PF_PathSegPrepPtr* prepPP) {
    HOST_OR_RETURN(h);
    std::unique_ptr<HostSegPrep> gone;  // freed after the lock is let go
    Lock lock(h->mutex);
    PF_Err err = h->fault("PF_PathCleanupSegLength");
    // Releasing no preparation, or one already released, is harmless.
    const char* what = "none";
    if (!err && prepPP && *prepPP) {
        geometryChanged();
        auto node = h->preps.extract(*prepPP);
        if (!node.empty()) {
            gone = std::move(node.mapped());
            what = "released";
            *prepPP = nullptr;
        } else {
            what = "unknown";
        }
    }
    h->log("PF_PathCleanupSegLength", err, "seg=%d prep=%s", seg, what);
    return err;
}

const PF_PathDataSuite1 kPathDataSuite = {PathIsOpen,        PathNumSegments,   PathVertexInfo,
                                          PathPrepareSegLength, PathGetSegLength, PathEvalSegLength,
                                          PathEvalSegLengthDeriv1, PathCleanupSegLength};

// ---------------------------------------------------------------- layer masks

bool isLayer(const Host::Impl& h, AEGP_LayerH layer) {
    return reinterpret_cast<const void*>(layer) == &h.layerToken;
}

template <int V>
A_Err GetLayerNumMasks(AEGP_LayerH layer, A_long* num) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_GetLayerNumMasks");
    if (!err && (!isLayer(*h, layer) || !num)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (num) *num = err ? 0 : static_cast<A_long>(h->scene.masks.size());
    h->log("AEGP_GetLayerNumMasks", err, "v%d count=%d", V, num ? *num : 0);
    return err;
}

template <int V>
A_Err GetLayerMaskByIndex(AEGP_LayerH layer, A_long index, AEGP_MaskRefH* maskPH) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_GetLayerMaskByIndex");
    if (!err && (!isLayer(*h, layer) || !maskPH || index < 0 || index >= static_cast<A_long>(h->scene.masks.size())))
        err = PF_Err_BAD_CALLBACK_PARAM;
    if (maskPH) *maskPH = nullptr;
    if (!err) {
        auto rec = std::make_unique<HostMaskRef>();
        rec->index = index;
        rec->id = h->scene.masks[index].id;
        *maskPH = reinterpret_cast<AEGP_MaskRefH>(rec.get());
        h->maskRefs[rec.get()] = std::move(rec);
    }
    h->log("AEGP_GetLayerMaskByIndex", err, "v%d index=%d", V, index);
    return err;
}

template <int V>
A_Err DisposeMask(AEGP_MaskRefH maskH) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_DisposeMask");
    const HostMaskRef* m = lookup(h->maskRefs, maskH);
    const int index = m ? m->index : -1;
    if (!err && !m) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) h->maskRefs.erase(maskH);
    h->log("AEGP_DisposeMask", err, "v%d index=%d", V, index);
    return err;
}

template <int V>
A_Err GetMaskID(AEGP_MaskRefH maskH, AEGP_MaskIDVal* idP) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_GetMaskID");
    const HostMaskRef* m = lookup(h->maskRefs, maskH);
    if (!err && (!m || !idP)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (idP) *idP = err ? 0 : m->id;
    h->log("AEGP_GetMaskID", err, "v%d id=%u", V, idP ? *idP : 0u);
    return err;
}

template <int V>
constexpr AEGP_MaskSuite maskSuite() {
    return {GetLayerNumMasks<V>, GetLayerMaskByIndex<V>, DisposeMask<V>, GetMaskID<V>};
}
const AEGP_MaskSuite kMaskSuite6 = maskSuite<6>();
const AEGP_MaskSuite kMaskSuite7 = maskSuite<7>();

// ---------------------------------------------------------------- mask outlines

A_Err GetMaskOutlineNumFeathers(AEGP_MaskOutlineValH outlineH, A_long* num) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_GetMaskOutlineNumFeathers");
    const HostOutline* o = lookup(h->outlines, outlineH);
    if (!err && (!o || !num)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (num) *num = err ? 0 : static_cast<A_long>(o->feathers.size());
    h->log("AEGP_GetMaskOutlineNumFeathers", err, "count=%d", num ? *num : 0);
    return err;
}

A_Err GetMaskOutlineFeatherInfo(AEGP_MaskOutlineValH outlineH, A_long which, AEGP_MaskFeather* featherP) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_GetMaskOutlineFeatherInfo");
    const HostOutline* o = lookup(h->outlines, outlineH);
    if (!err && (!o || !featherP || which < 0 || which >= static_cast<A_long>(o->feathers.size())))
        err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) {
        std::memset(featherP, 0, sizeof *featherP);
        const MaskFeatherPoint& f = o->feathers[which];
        featherP->segment = f.segment;
        featherP->segment_sF = f.t;
        featherP->radiusF = f.radius;
    }
    h->log("AEGP_GetMaskOutlineFeatherInfo", err, "feather=%d", which);
    return err;
}

const AEGP_MaskOutlineSuite5 kMaskOutlineSuite = {GetMaskOutlineNumFeathers, GetMaskOutlineFeatherInfo};

// ---------------------------------------------------------------- iteration

ThreadPool* poolOf(Host::Impl& h, const PF_InData* in) {
    if (in) {
        if (const CallContext* c = h.call(in->effect_ref)) return c->pool;
    }
    if (t_currentCall) return t_currentCall->pool;
    return h.base.pool;
}

A_Err GetNumThreads(A_long* num) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AEGP_GetNumThreads");
    if (!err && !num) err = PF_Err_BAD_CALLBACK_PARAM;
    if (num) *num = err ? 0 : poolOf(*h, nullptr)->participants();
    h->log("AEGP_GetNumThreads", err, "count=%d", num ? *num : 0);
    return err;
}

// Starts a journal entry for an operation whose result comes later, so that the
// entry stands in call order before what the callbacks do.
size_t beginEntry(Host::Impl& h, const char* op, PF_Err err, const std::string& args) {
    h.log(op, err, "%s", args.c_str());
    return h.journal.size() - 1;
}
void endEntry(Host::Impl& h, size_t entry, PF_Err err) {
    if (h.journalOn && entry < h.journal.size()) h.journal[entry].result = err;
}

A_Err IterateGeneric(A_long iterations, void* refcon, AEGP_IterateGenericFunc fn) {
    HOST_OR_RETURN(h);
    ThreadPool* pool;
    size_t entry;
    {
        Lock lock(h->mutex);
        PF_Err err = h->fault("AEGP_IterateGeneric");
        if (!err && (!fn || iterations < 0)) err = PF_Err_BAD_CALLBACK_PARAM;
        entry = beginEntry(*h, "AEGP_IterateGeneric", err, "iterations=" + std::to_string(iterations));
        if (err) return err;
        pool = poolOf(*h, nullptr);
    }
    const PF_Err err = pool->parallelFor(iterations, [&](int thread, int64_t i) {
        return fn(refcon, thread, static_cast<A_long>(i), iterations);
    });
    Lock lock(h->mutex);
    endEntry(*h, entry, err);
    return err;
}

const AEGP_IterateSuite1 kIterateSuite = {GetNumThreads, IterateGeneric};

template <typename Pixel, PF_PixelFormat Format>
PF_Err iteratePixels(const char* op, PF_InData* in_data, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                     PF_Err (*fn)(void*, A_long, A_long, Pixel*, Pixel*), PF_EffectWorld* dst) {
    HOST_OR_RETURN(h);
    ThreadPool* pool;
    size_t entry;
    PF_Rect r{};
    {
        Lock lock(h->mutex);
        PF_Err err = h->fault(op);
        if (!err && (!fn || !src || !dst || !src->data || !dst->data || src->pixel_format != Format ||
                     dst->pixel_format != Format))
            err = PF_Err_BAD_CALLBACK_PARAM;
        if (!err) {
            r = area ? *area : PF_Rect{0, 0, dst->width, dst->height};
            r.left = std::max<A_long>(r.left, 0);
            r.top = std::max<A_long>(r.top, 0);
            r.right = std::min<A_long>({r.right, dst->width, src->width});
            r.bottom = std::min<A_long>({r.bottom, dst->height, src->height});
        }
        char args[96];
        std::snprintf(args, sizeof args, "area=%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
        entry = beginEntry(*h, op, err, args);
        if (err) return err;
        pool = poolOf(*h, in_data);
    }
    PF_Err err = PF_Err_NONE;
    if (r.right > r.left && r.bottom > r.top) {
        err = pool->parallelFor(r.bottom - r.top, [&](int, int64_t row) {
            const A_long y = r.top + static_cast<A_long>(row);
            Pixel* in = reinterpret_cast<Pixel*>(static_cast<uint8_t*>(src->data) + ptrdiff_t(src->rowbytes) * y);
            Pixel* out = reinterpret_cast<Pixel*>(static_cast<uint8_t*>(dst->data) + ptrdiff_t(dst->rowbytes) * y);
            for (A_long x = r.left; x < r.right; ++x) {
                const PF_Err e = fn(refcon, x, y, in + x, out + x);
                if (e) return e;
            }
            return PF_Err(PF_Err_NONE);
        });
    }
    Lock lock(h->mutex);
    endEntry(*h, entry, err);
    return err;
}

PF_Err iterate8(PF_InData* in, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                PF_IteratePixel8Func fn, PF_EffectWorld* dst) {
    return iteratePixels<PF_Pixel, PF_PixelFormat_ARGB32>("iterate8", in, src, area, refcon, fn, dst);
}
PF_Err iterate16(PF_InData* in, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                 PF_IteratePixel16Func fn, PF_EffectWorld* dst) {
    return iteratePixels<PF_Pixel16, PF_PixelFormat_ARGB64>("iterate16", in, src, area, refcon, fn, dst);
}
PF_Err iterateFloat(PF_InData* in, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                    PF_IteratePixelFloatFunc fn, PF_EffectWorld* dst) {
    return iteratePixels<PF_PixelFloat, PF_PixelFormat_ARGB128>("iterateFloat", in, src, area, refcon, fn, dst);
}

const PF_Iterate8Suite1 kIterate8Suite = {iterate8};
const PF_iterate16Suite1 kIterate16Suite = {iterate16};
const PF_iterateFloatSuite1 kIterateFloatSuite = {iterateFloat};

// ---------------------------------------------------------------- worlds

PF_Err NewWorld(PF_ProgPtr effect_ref, A_long width, A_long height, PF_Boolean clear, PF_PixelFormat format,
                PF_EffectWorld* worldP) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("PF_NewWorld");
    if (!err && (!h->call(effect_ref) || !worldP || width < 0 || height < 0 || pixelSizeOf(format) == 0))
        err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err && h->plan.failWorldAlloc) err = PF_Err_OUT_OF_MEMORY;
    if (!err) {
        try {
            std::unique_ptr<Frame> frame = Frame::make(width, height, format);
            *worldP = frame->def;
            h->worlds[frame.get()] = std::move(frame);
        } catch (const std::bad_alloc&) {
            err = PF_Err_OUT_OF_MEMORY;
        } catch (const HostError&) {
            err = PF_Err_OUT_OF_MEMORY;
        }
    }
    h->log("PF_NewWorld", err, "width=%d height=%d clear=%d format=0x%x", width, height, clear, format);
    return err;
}

PF_Err DisposeWorld(PF_ProgPtr effect_ref, PF_EffectWorld* worldP) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("PF_DisposeWorld");
    const Frame* frame = worldP ? lookup(h->worlds, worldP->host_private) : nullptr;
    if (!err && !frame) err = PF_Err_BAD_CALLBACK_PARAM;
    const A_long w = worldP ? worldP->width : 0, ht = worldP ? worldP->height : 0;
    if (!err) {
        h->worlds.erase(worldP->host_private);
        std::memset(worldP, 0, sizeof *worldP);
    }
    h->log("PF_DisposeWorld", err, "width=%d height=%d", w, ht);
    return err;
}

PF_Err GetPixelFormat(const PF_EffectWorld* worldP, PF_PixelFormat* formatP) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("PF_GetPixelFormat");
    if (!err && (!worldP || !formatP || pixelSizeOf(worldP->pixel_format) == 0)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (formatP) *formatP = err ? PF_PixelFormat_INVALID : worldP->pixel_format;
    h->log("PF_GetPixelFormat", err, "format=0x%x", formatP ? *formatP : 0);
    return err;
}

const PF_WorldSuite2 kWorldSuite = {NewWorld, DisposeWorld, GetPixelFormat};

// ---------------------------------------------------------------- world transform

PF_Err TransferRect(PF_ProgPtr effect_ref, PF_Quality quality, PF_ModeFlags m_flags, PF_Field field,
                    const PF_Rect* src_rec, const PF_EffectWorld* src, const PF_CompositeMode* mode,
                    const PF_MaskWorld* mask, A_long dest_x, A_long dest_y, PF_EffectWorld* dst) {
    HOST_OR_RETURN(h);
    {
        Lock lock(h->mutex);
        const PF_Err err = h->fault("transfer_rect");
        if (err) {
            h->log("transfer_rect", err, "faulted");
            return err;
        }
    }
    const PF_Err err = transferRect(src_rec, src, mode, mask, dest_x, dest_y, dst);
    Lock lock(h->mutex);
    char rect[64] = "all";
    if (src_rec) std::snprintf(rect, sizeof rect, "%d,%d,%d,%d", src_rec->left, src_rec->top, src_rec->right, src_rec->bottom);
    h->log("transfer_rect", err, "quality=%d flags=%d field=%d src=%s mode=%d opacity=%d dest=%d,%d", quality, m_flags,
           field, rect, mode ? mode->xfer : -1, mode ? mode->opacity : -1, dest_x, dest_y);
    return err;
}

const PF_WorldTransformSuite1 kWorldTransformSuite = {TransferRect};

// ---------------------------------------------------------------- suite table

struct SuiteEntry {
    const char* name;
    A_long version;
    const void* suite;
};
const SuiteEntry kSuites[] = {
    {kPFANSISuite, kPFANSISuiteVersion1, &kANSISuite},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &kParamUtilsSuite},
    {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, &kPFInterfaceSuite},
    {kAEGPStreamSuite, kAEGPStreamSuiteVersion7, &kStreamSuite7},
    {kAEGPStreamSuite, kAEGPStreamSuiteVersion9, &kStreamSuite9},
    {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion2, &kDynamicStreamSuite},
    {kAEGPEffectSuite, kAEGPEffectSuiteVersion2, &kEffectSuite2},
    {kAEGPEffectSuite, kAEGPEffectSuiteVersion3, &kEffectSuite3},
    {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7, &kUtilitySuite},
    {kPFColorParamSuite, kPFColorParamSuiteVersion1, &kColorParamSuite},
    {kPFPathQuerySuite, kPFPathQuerySuiteVersion1, &kPathQuerySuite},
    {kPFPathDataSuite, kPFPathDataSuiteVersion1, &kPathDataSuite},
    {kAEGPLayerMaskSuite, kAEGPLayerMaskSuiteVersion6, &kMaskSuite6},
    {kAEGPLayerMaskSuite, kAEGPLayerMaskSuiteVersion7, &kMaskSuite7},
    {kAEGPMaskOutlineSuite, kAEGPMaskOutlineSuiteVersion5, &kMaskOutlineSuite},
    {kPFHandleSuite, kPFHandleSuiteVersion2, &kHandleSuite},
    {kAEGPIterateSuite, kAEGPIterateSuiteVersion1, &kIterateSuite},
    {kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite},
    {kPFIterate8Suite, kPFIterate8SuiteVersion1, &kIterate8Suite},
    {kPFIterate16Suite, kPFIterate16SuiteVersion1, &kIterate16Suite},
    {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1, &kIterateFloatSuite},
    {kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1, &kWorldTransformSuite},
};

A_Err AcquireSuite(const char* name, A_long version, const void** suite) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("AcquireSuite");
    if (suite) *suite = nullptr;
    if (!err && (!name || !suite)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) {
        for (const auto& missing : h->plan.missingSuites)
            if (missing.first == name && missing.second == version) err = kSuiteNotFound;
    }
    if (!err) {
        err = kSuiteNotFound;
        for (const SuiteEntry& e : kSuites) {
            if (std::strcmp(e.name, name) == 0 && e.version == version) {
                *suite = e.suite;
                err = PF_Err_NONE;
                ++h->suitesOut[SuiteKey{name, version}];
                ++h->suitesAcquired;
                break;
            }
        }
    }
    h->log("AcquireSuite", err, "%s v%d", name ? name : "(null)", version);
    return err;
}

A_Err ReleaseSuite(const char* name, A_long version) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("ReleaseSuite");
    if (!err && !name) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) {
        auto it = h->suitesOut.find(SuiteKey{name, version});
        if (it == h->suitesOut.end() || it->second == 0) {
            err = PF_Err_BAD_CALLBACK_PARAM;  // released more often than acquired
        } else {
            if (--it->second == 0) h->suitesOut.erase(it);
            ++h->suitesReleased;
        }
    }
    h->log("ReleaseSuite", err, "%s v%d", name ? name : "(null)", version);
    return err;
}

}  // namespace

void geometryChanged() { g_geometryGeneration.fetch_add(1, std::memory_order_acq_rel); }

const SPBasicSuite* hostBasicSuite() { return &kBasicSuite; }
PF_UtilCallbacks* hostUtilCallbacks() { return &kUtilCallbacks; }

void setCurrentCall(const CallContext* call) { t_currentCall = call; }
const CallContext* currentCall() { return t_currentCall; }

// ---------------------------------------------------------------- add_param

PF_Err hostAddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def) {
    HOST_OR_RETURN(h);
    Lock lock(h->mutex);
    PF_Err err = h->fault("add_param");
    const PF_ParamIndex next = static_cast<PF_ParamIndex>(h->params.size());
    if (!err && (!h->call(effect_ref) || !def || (index != -1 && index != next))) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err && ::strnlen(def->name, sizeof def->name) == sizeof def->name) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err && def->param_type == PF_Param_GROUP_END && h->groupStack.empty()) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) {
        ParamState p;
        p.def = *def;
        p.def.u.ld = PF_LayerDef{};
        // Keep the texts the definition points to in the host's own storage.
        if (def->param_type == PF_Param_POPUP && def->u.pd.namesptr) p.itemsText = def->u.pd.namesptr;
        if (def->param_type == PF_Param_BUTTON && def->u.button_d.namesptr) p.label = def->u.button_d.namesptr;
        if (def->param_type == PF_Param_CHECKBOX && def->u.bd.nameptr) p.comment = def->u.bd.nameptr;
        if (def->param_type == PF_Param_PATH) resolvePathDefault(p, h->scene.masks);
        if (def->param_type == PF_Param_GROUP_END) h->groupStack.pop_back();
        p.group = h->groupStack.empty() ? std::string() : h->groupStack.back();
        if (def->param_type == PF_Param_GROUP_START) h->groupStack.emplace_back(p.def.name);
        h->params.push_back(std::move(p));
        h->declaredNames.emplace_back(h->params.back().def.name);
        // Growing the list may move short texts held inside the strings.
        for (ParamState& q : h->params) repointStrings(q);
    }
    h->log("add_param", err, "index=%d id=%d type=%d name=\"%s\"", next, def ? def->id : 0, def ? def->param_type : -1,
           def ? std::string(def->name, ::strnlen(def->name, sizeof def->name)).c_str() : "");
    return err;
}

void resolvePathDefault(ParamState& p, const std::vector<Mask>& masks) {
    // The default names the layer's mask by its 1-based position; the value is its id.
    const A_long n = p.def.u.path_d.dephault;
    p.def.u.path_d.path_id = n >= 1 && n <= static_cast<A_long>(masks.size()) ? masks[n - 1].id : 0;
}

void repointStrings(ParamState& p) {
    PF_ParamDef& d = p.def;
    if (d.param_type == PF_Param_POPUP) d.u.pd.namesptr = p.itemsText.c_str();
    if (d.param_type == PF_Param_BUTTON) d.u.button_d.namesptr = p.label.c_str();
    if (d.param_type == PF_Param_CHECKBOX) d.u.bd.nameptr = p.comment.c_str();
}

}  // namespace skeln
