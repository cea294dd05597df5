// Streams and masks: parameter and mask-outline streams with their values, the
// hidden flag, the layer's masks and the feathers of a mask outline.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "SuiteCall.h"

namespace skeln {

namespace {

// Formats the channels in alpha, red, green, blue order with %.17g, enough digits for each double
// to read back unchanged in the journal.
std::string colorText(const AEGP_ColorVal& c) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.17g,%.17g,%.17g,%.17g", c.alpha, c.red, c.green, c.blue);
    return buf;
}

// ---------------------------------------------------------------- streams

template <int V>
A_Err GetNewEffectStreamByIndex(AEGP_PluginID, AEGP_EffectRefH effect_refH, PF_ParamIndex index,
                                AEGP_StreamRefH* streamPH) {
    // Each call makes a new parameter-stream record and hands out its own address as the handle.
    // The record stays valid until DisposeStream erases it. An index equal to params.size() is
    // already out of range.
    return suiteCall("AEGP_GetNewEffectStreamByIndex", [&](SuiteCall& c) {
        const bool inRange = index >= 0 && index < static_cast<PF_ParamIndex>(c.h.params.size());
        c.require([&] { return lookup(c.h.effectRefs, effect_refH) && streamPH && inRange; });
        // The handle is nulled before the success check, so a failed call leaves null rather than
        // whatever the caller held.
        if (streamPH) *streamPH = nullptr;
        if (c.ok()) {
            auto rec = std::make_unique<HostStream>();
            rec->kind = HostStream::PARAM;
            rec->paramIndex = index;
            rec->version = V;
            *streamPH = reinterpret_cast<AEGP_StreamRefH>(rec.get());
            c.h.streams[rec.get()] = std::move(rec);
        }
        c.journal("v%d index=%d", V, index);
    });
}

template <int V>
A_Err GetNewMaskStream(AEGP_PluginID, AEGP_MaskRefH mask_refH, A_long which_stream, AEGP_StreamRefH* streamPH) {
    // Only the outline stream of a mask can be opened; any other which_stream value fails the
    // call.
    return suiteCall("AEGP_GetNewMaskStream", [&](SuiteCall& c) {
        const HostMaskRef* mask = lookup(c.h.maskRefs, mask_refH);
        c.require([&] { return mask && streamPH && which_stream == AEGP_MaskStream_OUTLINE; });
        if (streamPH) *streamPH = nullptr;
        if (c.ok()) {
            auto rec = std::make_unique<HostStream>();
            rec->kind = HostStream::MASK_OUTLINE;
            // The mask's id and index are copied into the stream, so the stream does not depend on
            // the mask ref staying alive. GetNewStreamValue later finds the mask again by id.
            rec->maskId = mask->id;
            rec->maskIndex = mask->index;
            rec->version = V;
            *streamPH = reinterpret_cast<AEGP_StreamRefH>(rec.get());
            c.h.streams[rec.get()] = std::move(rec);
        }
        // When the mask ref is unknown, the journal shows mask 0.
        c.journal("v%d mask=%u which=%d", V, mask ? mask->id : 0u, which_stream);
    });
}

// A live stream whose parameter still exists (a new parameter set-up may have
// shortened the list since the stream was made).
const HostStream* usableStream(const Host::Impl& h, const void* key) {
    const HostStream* s = lookup(h.streams, key);
    // Rejecting a parameter index past the end here lets every caller index h.params without its
    // own bounds check. Mask-outline streams pass unchecked, and their mask is looked up when a
    // value is taken.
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
    return suiteCall("AEGP_DisposeStream", [&](SuiteCall& c) {
        const HostStream* s = lookup(c.h.streams, streamH);
        // The journal text is built before the erase because s points into the record that the
        // erase frees.
        const std::string what = streamText(s);
        if (c.require([&] { return s; })) c.h.streams.erase(streamH);
        c.journal("v%d %s", V, what.c_str());
    });
}

// A parameter stream's value at a time, written to `valueP`; returns the text
// the journal shows, or sets the call's error.
std::string paramValue(SuiteCall& c, const HostStream& s, double seconds, AEGP_StreamValue2* valueP) {
    // The parameter is copied, so evaluating its keyframes at this time changes only the copy and
    // never the stored parameter. The caller must already have checked paramIndex through
    // usableStream.
    ParamState p = c.h.params[s.paramIndex];
    if (!p.keys.empty()) evaluateParamAt(p, seconds);
    std::string shown;
    switch (p.def.param_type) {
    // Each 0..255 channel becomes a fraction; for example, a red of 51 gives 51 / 255 = 0.2.
    case PF_Param_COLOR: {
        const PF_Pixel& col = p.def.u.cd.value;
        valueP->val.color = {col.alpha / 255.0, col.red / 255.0, col.green / 255.0, col.blue / 255.0};
        shown = colorText(valueP->val.color);
        break;
    }
    case PF_Param_FLOAT_SLIDER: valueP->val.one_d = p.def.u.fs_d.value; break;
    case PF_Param_ANGLE: valueP->val.one_d = p.def.u.ad.value / 65536.0; break;
    case PF_Param_POPUP: valueP->val.one_d = p.def.u.pd.value; break;
    case PF_Param_CHECKBOX: valueP->val.one_d = p.def.u.bd.value; break;
    // Any parameter type not listed fails the call with nothing written, so `shown` stays empty.
    default: c.err = PF_Err_BAD_CALLBACK_PARAM; break;
    }
    // Single values are shown through to_string with six decimals, unlike colors, which are shown
    // at full precision.
    if (c.ok() && shown.empty()) shown = std::to_string(valueP->val.one_d);
    return shown;
}

template <int V>
A_Err GetNewStreamValue(AEGP_PluginID, AEGP_StreamRefH streamH, A_long time_mode, const A_Time* timePT,
                        A_Boolean pre_expressionB, AEGP_StreamValue2* valueP) {
    // The time is value/scale seconds; for example, 3 over a scale of 2 is 1.5 seconds.
    // pre_expressionB only reaches the journal.
    return suiteCall("AEGP_GetNewStreamValue", [&](SuiteCall& c) {
        Host::Impl& h = c.h;
        const HostStream* s = usableStream(h, streamH);
        c.require([&] {
            return s && valueP && timePT && timePT->scale != 0 &&
                   (time_mode == AEGP_LTimeMode_LayerTime || time_mode == AEGP_LTimeMode_CompTime);
        });
        // The value is zeroed up front, and again on failure further down, so a failed call never
        // leaves partial fields or an outline handle in it.
        if (valueP) std::memset(valueP, 0, sizeof *valueP);
        const double seconds = timePT && timePT->scale ? double(timePT->value) / timePT->scale : 0.0;
        std::string shown;
        if (c.ok() && s->kind == HostStream::MASK_OUTLINE) {
            const Mask* mask = findMask(h, s->maskId);
            if (c.require([&] { return mask; })) {
                // The outline holds its own copy of the mask's feathers, taken at this call.
                // h.outlines owns it until DisposeStreamValue releases it.
                auto rec = std::make_unique<HostOutline>();
                rec->maskId = mask->id;
                rec->feathers = mask->feathers;
                valueP->val.mask = reinterpret_cast<AEGP_MaskOutlineValH>(rec.get());
                h.outlines[rec.get()] = std::move(rec);
                shown = "outline";
            }
        } else if (c.ok()) {
            shown = paramValue(c, *s, seconds, valueP);
        }
        if (c.ok()) {
            // The value remembers its stream handle, and DisposeStreamValue finds its bookkeeping
            // through it. streamValues counts the values still outstanding for each stream handle.
            valueP->streamH = streamH;
            ++h.streamValues[streamH];
        } else if (valueP) {
            std::memset(valueP, 0, sizeof *valueP);
        }
        const std::string what = streamText(s);
        c.journal("v%d %s mode=%d time=%d/%u pre=%d value=%s", V, what.c_str(), time_mode,
                  timePT ? timePT->value : 0, timePT ? timePT->scale : 0u, pre_expressionB, shown.c_str());
    });
}

template <int V>
A_Err DisposeStreamValue(AEGP_StreamValue2* valueP) {
    return suiteCall("AEGP_DisposeStreamValue", [&](SuiteCall& c) {
        Host::Impl& h = c.h;
        // A null value, or one whose stream has no outstanding count, fails. Disposing more values
        // than were taken therefore fails. A zeroed value fails too, unless the map happens to
        // hold a count for a null stream handle.
        auto it = valueP ? h.streamValues.find(valueP->streamH) : h.streamValues.end();
        if (c.require([&] { return it != h.streamValues.end() && it->second != 0; })) {
            // The entry is erased at zero so that the map holds only streams that have live
            // values.
            if (--it->second == 0) h.streamValues.erase(it);
            // An outline value owns its outline; other values own nothing.
            const HostStream* s = lookup(h.streams, valueP->streamH);
            // The outline is released only when the stream is a mask-outline stream or has already
            // been disposed, and only if the handle is a known outline.
            if ((!s || s->kind == HostStream::MASK_OUTLINE) && h.outlines.count(valueP->val.mask))
                h.outlines.erase(valueP->val.mask);
        }
        c.journal("v%d", V);
    });
}

template <int V>
A_Err SetStreamValue(AEGP_PluginID, AEGP_StreamRefH streamH, AEGP_StreamValue2* valueP) {
    // Only parameter streams of color or float-slider type can be written; every other type fails.
    return suiteCall("AEGP_SetStreamValue", [&](SuiteCall& c) {
        Host::Impl& h = c.h;
        const HostStream* s = usableStream(h, streamH);
        c.require([&] { return s && valueP && s->kind == HostStream::PARAM; });
        std::string shown;
        if (c.ok()) {
            const PF_ParamType type = h.params[s->paramIndex].def.param_type;
            if (type == PF_Param_COLOR) {
                const AEGP_ColorVal& col = valueP->val.color;
                // Red, green and blue must be finite before the color is written. The journal
                // shows the attempted value even when it was rejected.
                const bool finite = std::isfinite(col.red) && std::isfinite(col.green) && std::isfinite(col.blue);
                if (c.require([&] { return finite; })) h.writeParamValue(s->paramIndex, &col, nullptr);
                shown = colorText(col);
            } else if (type == PF_Param_FLOAT_SLIDER) {
                // A NaN or infinite slider value is rejected, and the stored parameter keeps its
                // old value.
                if (c.require([&] { return std::isfinite(valueP->val.one_d); }))
                    h.writeParamValue(s->paramIndex, nullptr, &valueP->val.one_d);
                shown = std::to_string(valueP->val.one_d);
            } else {
                c.err = PF_Err_BAD_CALLBACK_PARAM;
            }
        }
        const std::string what = streamText(s);
        c.journal("v%d %s value=%s", V, what.c_str(), shown.c_str());
    });
}

template <int V>
constexpr AEGP_StreamSuite streamSuite() {
    // The entries are listed in the suite struct's field order. V only tags the stream records and
    // the journal lines, so both versions share one implementation.
    return {GetNewEffectStreamByIndex<V>, GetNewMaskStream<V>, DisposeStream<V>,
            GetNewStreamValue<V>,         DisposeStreamValue<V>, SetStreamValue<V>};
}

// ---------------------------------------------------------------- dynamic streams

A_Err SetDynamicStreamFlag(AEGP_StreamRefH streamH, A_long one_flag, A_Boolean undoableB, A_Boolean setB) {
    return suiteCall("AEGP_SetDynamicStreamFlag", [&](SuiteCall& c) {
        const HostStream* s = usableStream(c.h, streamH);
        // Of the dynamic flags, the host keeps the hidden one.
        if (c.require([&] { return s && s->kind == HostStream::PARAM && one_flag == AEGP_DynStreamFlag_HIDDEN; }))
            c.h.params[s->paramIndex].hidden = setB != 0;
        const std::string what = streamText(s);
        c.journal("%s flag=%d undoable=%d set=%d", what.c_str(), one_flag, undoableB, setB);
    });
}

A_Err GetDynamicStreamFlags(AEGP_StreamRefH streamH, A_long* flagsP) {
    return suiteCall("AEGP_GetDynamicStreamFlags", [&](SuiteCall& c) {
        const HostStream* s = usableStream(c.h, streamH);
        c.require([&] { return s && s->kind == HostStream::PARAM && flagsP; });
        // The hidden flag is reported as the bit 1 << AEGP_DynStreamFlag_HIDDEN, and a failed call
        // reports 0.
        if (flagsP) *flagsP = c.err ? 0 : (c.h.params[s->paramIndex].hidden ? (1 << AEGP_DynStreamFlag_HIDDEN) : 0);
        const std::string what = streamText(s);
        c.journal("%s", what.c_str());
    });
}

// ---------------------------------------------------------------- layer masks

bool isLayer(const Host::Impl& h, AEGP_LayerH layer) {
    // A layer handle is accepted only when it is the address of h.layerToken, so the host exposes
    // exactly one layer.
    return reinterpret_cast<const void*>(layer) == &h.layerToken;
}

template <int V>
A_Err GetLayerNumMasks(AEGP_LayerH layer, A_long* num) {
    return suiteCall("AEGP_GetLayerNumMasks", [&](SuiteCall& c) {
        c.require([&] { return isLayer(c.h, layer) && num; });
        // The count comes straight from scene.masks, and a failure reports 0.
        if (num) *num = c.err ? 0 : static_cast<A_long>(c.h.scene.masks.size());
        c.journal("v%d count=%d", V, num ? *num : 0);
    });
}

template <int V>
A_Err GetLayerMaskByIndex(AEGP_LayerH layer, A_long index, AEGP_MaskRefH* maskPH) {
    // Every call makes a new ref, even for an index already asked for, and each ref needs its own
    // DisposeMask. The id is taken from the mask at that index when the call is made.
    return suiteCall("AEGP_GetLayerMaskByIndex", [&](SuiteCall& c) {
        const std::vector<Mask>& masks = c.h.scene.masks;
        c.require([&] {
            return isLayer(c.h, layer) && maskPH && index >= 0 && index < static_cast<A_long>(masks.size());
        });
        if (maskPH) *maskPH = nullptr;
        if (c.ok()) {
            auto rec = std::make_unique<HostMaskRef>();
            rec->index = index;
            rec->id = masks[index].id;
            *maskPH = reinterpret_cast<AEGP_MaskRefH>(rec.get());
            c.h.maskRefs[rec.get()] = std::move(rec);
        }
        c.journal("v%d index=%d", V, index);
    });
}

template <int V>
A_Err DisposeMask(AEGP_MaskRefH maskH) {
    return suiteCall("AEGP_DisposeMask", [&](SuiteCall& c) {
        const HostMaskRef* m = lookup(c.h.maskRefs, maskH);
        // The index is read before the erase frees the ref, so the journal can still show it.
        const int index = m ? m->index : -1;
        if (c.require([&] { return m; })) c.h.maskRefs.erase(maskH);
        c.journal("v%d index=%d", V, index);
    });
}

template <int V>
A_Err GetMaskID(AEGP_MaskRefH maskH, AEGP_MaskIDVal* idP) {
    return suiteCall("AEGP_GetMaskID", [&](SuiteCall& c) {
        const HostMaskRef* m = lookup(c.h.maskRefs, maskH);
        c.require([&] { return m && idP; });
        // An unknown ref or a null idP reports id 0.
        if (idP) *idP = c.err ? 0 : m->id;
        c.journal("v%d id=%u", V, idP ? *idP : 0u);
    });
}

template <int V>
constexpr AEGP_MaskSuite maskSuite() {
    return {GetLayerNumMasks<V>, GetLayerMaskByIndex<V>, DisposeMask<V>, GetMaskID<V>};
}

// ---------------------------------------------------------------- mask outlines

A_Err GetMaskOutlineNumFeathers(AEGP_MaskOutlineValH outlineH, A_long* num) {
    return suiteCall("AEGP_GetMaskOutlineNumFeathers", [&](SuiteCall& c) {
        const HostOutline* o = lookup(c.h.outlines, outlineH);
        c.require([&] { return o && num; });
        // The count comes from the feather copy taken when the outline value was made. Later
        // changes to the mask do not show here.
        if (num) *num = c.err ? 0 : static_cast<A_long>(o->feathers.size());
        c.journal("count=%d", num ? *num : 0);
    });
}

A_Err GetMaskOutlineFeatherInfo(AEGP_MaskOutlineValH outlineH, A_long which, AEGP_MaskFeather* featherP) {
    return suiteCall("AEGP_GetMaskOutlineFeatherInfo", [&](SuiteCall& c) {
        const HostOutline* o = lookup(c.h.outlines, outlineH);
        const bool ok = c.require([&] {
            return o && featherP && which >= 0 && which < static_cast<A_long>(o->feathers.size());
        });
        if (ok) {
            // The whole struct is zeroed first, so any field not set below reads as zero.
            std::memset(featherP, 0, sizeof *featherP);
            const MaskFeatherPoint& f = o->feathers[which];
            featherP->segment = f.segment;
            featherP->segment_sF = f.t;
            featherP->radiusF = f.radius;
        }
        c.journal("feather=%d", which);
    });
}

}  // namespace

// Both suite versions and both mask-suite versions are built from the same templates and differ
// only in V.
const AEGP_StreamSuite kStreamSuite7 = streamSuite<7>();
const AEGP_StreamSuite kStreamSuite9 = streamSuite<9>();
const AEGP_DynamicStreamSuite2 kDynamicStreamSuite = {SetDynamicStreamFlag, GetDynamicStreamFlags};
const AEGP_MaskSuite kMaskSuite6 = maskSuite<6>();
const AEGP_MaskSuite kMaskSuite7 = maskSuite<7>();
// These tables hold only the two feather queries.
const AEGP_MaskOutlineSuite5 kMaskOutlineSuite = {GetMaskOutlineNumFeathers, GetMaskOutlineFeatherInfo};

}  // namespace skeln
