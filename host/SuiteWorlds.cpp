// Iteration and worlds: the thread count and generic iteration, the pixel
// iteration of each format, the plug-in's own frames and the rectangle transfer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "SuiteCall.h"

namespace skeln {

namespace {

// Each thread has its own copy, so a call registered by setCurrentCall on one thread is invisible
// to the pool's workers, which start with nullptr.
thread_local const CallContext* t_currentCall = nullptr;

// ---------------------------------------------------------------- iteration

ThreadPool* poolOf(const Host::Impl& h, const PF_InData* in) {
    // The pool is chosen in this order: the call context registered for the plug-in's effect_ref,
    // then the context set on this thread, then the host's base pool.
    if (in) {
        if (const CallContext* c = h.call(in->effect_ref)) return c->pool;
    }
    if (t_currentCall) return t_currentCall->pool;
    return h.base.pool;
}

A_Err GetNumThreads(A_long* num) {
    // When the check fails, *num is set to 0. Otherwise participants() starts the workers, so the
    // count reflects only the threads that actually started.
    return suiteCall("AEGP_GetNumThreads", [&](SuiteCall& c) {
        c.require([&] { return num; });
        if (num) *num = c.err ? 0 : poolOf(c.h, nullptr)->participants();
        c.journal("count=%d", num ? *num : 0);
    });
}

// The journal entry of an operation whose result comes later: it stands in call
// order before what the callbacks do, and takes the result when the work ends.
struct LaterEntry {
    // This is the position of the entry in h.journal. The entry is recorded before the callbacks
    // run, so anything they journal comes after it.
    size_t index = 0;
    void begin(SuiteCall& c, const char* args) {
        c.journal("%s", args);
        // If the journal stays empty, size() - 1 wraps to the largest size_t, and the bound check
        // in end() then leaves the journal untouched.
        index = c.h.journal.size() - 1;
    }
    void end(SuiteCall& c) const {
        // This copies the error the call finished with into the entry opened by begin(), and does
        // so only while journaling is on.
        if (c.h.journalOn && index < c.h.journal.size()) c.h.journal[index].result = c.err;
    }
};

A_Err IterateGeneric(A_long iterations, void* refcon, AEGP_IterateGenericFunc fn) {
    ThreadPool* pool = nullptr;
    LaterEntry entry;
    return suiteCallUnlocked(
        "AEGP_IterateGeneric",
        [&](SuiteCall& c) {
            // A zero iteration count passes the check; parallelFor then returns 0 at once without
            // calling fn.
            c.require([&] { return fn && iterations >= 0; });
            entry.begin(c, ("iterations=" + std::to_string(iterations)).c_str());
            // pool is set only when the checks pass.
            if (c.ok()) pool = poolOf(c.h, nullptr);
        },
        [&] {
            return pool->parallelFor(iterations, [&](int thread, int64_t i) {
                // i stays below iterations, which is itself an A_long, so the narrowing cast
                // cannot truncate.
                return fn(refcon, thread, static_cast<A_long>(i), iterations);
            });
        },
        [&](SuiteCall& c) { entry.end(c); });
}

template <typename Pixel, PF_PixelFormat Format>
PF_Err iteratePixels(const char* op, PF_InData* in_data, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                     PF_Err (*fn)(void*, A_long, A_long, Pixel*, Pixel*), PF_EffectWorld* dst) {
    ThreadPool* pool = nullptr;
    LaterEntry entry;
    PF_Rect r{};
    return suiteCallUnlocked(
        op,
        [&](SuiteCall& c) {
            // Both worlds must have pixels and carry exactly the format of this instantiation. Any
            // other combination is refused before any pixel is touched.
            if (c.require([&] {
                    return fn && src && dst && src->data && dst->data && src->pixel_format == Format &&
                           dst->pixel_format == Format;
                })) {
                // The area defaults to the whole destination. It is then clipped to start at 0 and
                // to end inside both worlds. For example, area {-5,2,300,50} with a 200x100 dst
                // and a 250x40 src becomes {0,2,200,40}.
                r = area ? *area : PF_Rect{0, 0, dst->width, dst->height};
                r.left = std::max<A_long>(r.left, 0);
                r.top = std::max<A_long>(r.top, 0);
                r.right = std::min<A_long>({r.right, dst->width, src->width});
                r.bottom = std::min<A_long>({r.bottom, dst->height, src->height});
            }
            char args[96];
            // When the check fails, r is still all zero, so the journal shows area=0,0,0,0.
            std::snprintf(args, sizeof args, "area=%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
            entry.begin(c, args);
            if (c.ok()) pool = poolOf(c.h, in_data);
        },
        [&] {
            // An empty or inverted area, such as left 10 and right 10, calls fn for no pixel and
            // succeeds.
            if (r.right <= r.left || r.bottom <= r.top) return PF_Err(PF_Err_NONE);
            // Each row is one item, so rows are spread across the participants while the pixels of
            // a row run in order on one thread.
            return pool->parallelFor(r.bottom - r.top, [&](int, int64_t row) {
                const A_long y = r.top + static_cast<A_long>(row);
                // Rows are addressed in bytes through rowbytes, which may exceed width times the
                // pixel size. The row offset is widened to ptrdiff_t before the multiply.
                Pixel* in = reinterpret_cast<Pixel*>(static_cast<uint8_t*>(src->data) + ptrdiff_t(src->rowbytes) * y);
                Pixel* out = reinterpret_cast<Pixel*>(static_cast<uint8_t*>(dst->data) + ptrdiff_t(dst->rowbytes) * y);
                for (A_long x = r.left; x < r.right; ++x) {
                    const PF_Err e = fn(refcon, x, y, in + x, out + x);
                    // The first non-zero result ends this row. parallelFor then stops handing out
                    // rows and returns the first error it saw.
                    if (e) return e;
                }
                return PF_Err(PF_Err_NONE);
            });
        },
        [&](SuiteCall& c) { entry.end(c); });
}

PF_Err iterate8(PF_InData* in, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                PF_IteratePixel8Func fn, PF_EffectWorld* dst) {
    // Each wrapper fixes the pixel type and format together. A world in any other format fails the
    // check in iteratePixels.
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

// ---------------------------------------------------------------- worlds

PF_Err NewWorld(PF_ProgPtr effect_ref, A_long width, A_long height, PF_Boolean clear, PF_PixelFormat format,
                PF_EffectWorld* worldP) {
    return suiteCall("PF_NewWorld", [&](SuiteCall& c) {
        c.require([&] {
            // effect_ref must name a call the host knows, and the format must have a known pixel
            // size.
            return c.h.call(effect_ref) && worldP && width >= 0 && height >= 0 && pixelSizeOf(format) != 0;
        });
        // The host's plan can force this allocation to fail, so callers can exercise their
        // out-of-memory path.
        if (c.ok() && c.h.plan.failWorldAlloc) c.err = PF_Err_OUT_OF_MEMORY;
        if (c.ok()) {
            try {
                // Ownership passes to h.worlds, keyed by the frame's address. The plug-in receives
                // a copy of the frame's def.
                std::unique_ptr<Frame> frame = Frame::make(width, height, format);
                *worldP = frame->def;
                c.h.worlds[frame.get()] = std::move(frame);
            } catch (const std::bad_alloc&) {
                c.err = PF_Err_OUT_OF_MEMORY;
            } catch (const HostError&) {
                // A HostError from Frame::make is reported to the plug-in as out of memory, the
                // same as std::bad_alloc.
                c.err = PF_Err_OUT_OF_MEMORY;
            }
        }
        c.journal("width=%d height=%d clear=%d format=0x%x", width, height, clear, format);
    });
}

PF_Err DisposeWorld(PF_ProgPtr, PF_EffectWorld* worldP) {
    return suiteCall("PF_DisposeWorld", [&](SuiteCall& c) {
        // A world counts as known only when its host_private finds an entry in h.worlds.
        const Frame* frame = worldP ? lookup(c.h.worlds, worldP->host_private) : nullptr;
        c.require([&] { return frame; });
        // The size is read before the memset below, so the journal still shows it.
        const A_long w = worldP ? worldP->width : 0, ht = worldP ? worldP->height : 0;
        if (c.ok()) {
            // Erasing the map entry destroys the frame it owns. The caller's struct is then
            // zeroed.
            c.h.worlds.erase(worldP->host_private);
            std::memset(worldP, 0, sizeof *worldP);
        }
        c.journal("width=%d height=%d", w, ht);
    });
}

PF_Err GetPixelFormat(const PF_EffectWorld* worldP, PF_PixelFormat* formatP) {
    return suiteCall("PF_GetPixelFormat", [&](SuiteCall& c) {
        c.require([&] { return worldP && formatP && pixelSizeOf(worldP->pixel_format) != 0; });
        // On failure the caller receives PF_PixelFormat_INVALID rather than an unchanged value.
        if (formatP) *formatP = c.err ? PF_PixelFormat_INVALID : worldP->pixel_format;
        c.journal("format=0x%x", formatP ? *formatP : 0);
    });
}

// ---------------------------------------------------------------- world transform

PF_Err TransferRect(PF_ProgPtr, PF_Quality quality, PF_ModeFlags m_flags, PF_Field field, const PF_Rect* src_rec,
                    const PF_EffectWorld* src, const PF_CompositeMode* mode, const PF_MaskWorld* mask, A_long dest_x,
                    A_long dest_y, PF_EffectWorld* dst) {
    return suiteCallUnlocked(
        "transfer_rect", [&](SuiteCall& c) { if (!c.ok()) c.journal("faulted"); },
        [&] { return transferRect(src_rec, src, mode, mask, dest_x, dest_y, dst); },
        [&](SuiteCall& c) {
            // A null src_rec is journaled as "all". A null mode shows -1 for both its transfer
            // mode and its opacity.
            char rect[64] = "all";
            if (src_rec)
                std::snprintf(rect, sizeof rect, "%d,%d,%d,%d", src_rec->left, src_rec->top, src_rec->right,
                              src_rec->bottom);
            c.journal("quality=%d flags=%d field=%d src=%s mode=%d opacity=%d dest=%d,%d", quality, m_flags, field,
                      rect, mode ? mode->xfer : -1, mode ? mode->opacity : -1, dest_x, dest_y);
        });
}

}  // namespace

const AEGP_IterateSuite1 kIterateSuite = {GetNumThreads, IterateGeneric};
const PF_Iterate8Suite1 kIterate8Suite = {iterate8};
const PF_iterate16Suite1 kIterate16Suite = {iterate16};
const PF_iterateFloatSuite1 kIterateFloatSuite = {iterateFloat};
const PF_WorldSuite2 kWorldSuite = {NewWorld, DisposeWorld, GetPixelFormat};
const PF_WorldTransformSuite1 kWorldTransformSuite = {TransferRect};

void setCurrentCall(const CallContext* call) { t_currentCall = call; }
const CallContext* currentCall() { return t_currentCall; }

}  // namespace skeln
