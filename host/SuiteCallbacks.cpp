// The input record's utility callbacks: frame copy and fill, memory handles
// (also served as the handle suite) and the ANSI text functions (also served as
// the ANSI suite).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "SuiteCall.h"

namespace skeln {

namespace {

// ---------------------------------------------------------------- ANSI

A_long ansiSprintf(A_char* buffer, const A_char* format, ...) {
    // Without a host the text is still written, unjournaled.
    const PF_Err err = suiteCall("sprintf", PF_Err(PF_Err_NONE), [&](SuiteCall& c) {
        c.journal("format=\"%s\"", format ? format : "(null)");
        return c.err;
    });
    if (err) return -1;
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
    const PF_Err err = suiteCall("strcpy", PF_Err(PF_Err_NONE), [&](SuiteCall& c) {
        c.journal("src=\"%s\"", src ? src : "(null)");
        return c.err;
    });
    if (err) return dest;
    if (!dest || !src) return dest;
    return std::strcpy(dest, src);
}

// ---------------------------------------------------------------- handles

PF_Handle hostNewHandle(A_u_long size) {
    return suiteCall("host_new_handle", PF_Handle(nullptr), [&](SuiteCall& c) {
        if (c.ok() && c.h.plan.failHandleAlloc) c.err = PF_Err_OUT_OF_MEMORY;
        PF_Handle handle = nullptr;
        if (c.ok()) {
            auto rec = std::make_unique<HostHandle>();
            rec->memory.reset(new (std::nothrow) unsigned char[std::max<A_u_long>(size, 1)]);
            if (rec->memory) {
                std::memset(rec->memory.get(), 0, std::max<A_u_long>(size, 1));
                rec->ptr = rec->memory.get();
                rec->size = size;
                handle = &rec->ptr;
                c.h.handles[handle] = std::move(rec);
            } else {
                c.err = PF_Err_OUT_OF_MEMORY;
            }
        }
        c.journal("size=%u", size);
        return handle;
    });
}

void* hostLockHandle(PF_Handle handle) {
    return suiteCall("host_lock_handle", static_cast<void*>(nullptr), [&](SuiteCall& c) -> void* {
        HostHandle* rec = lookup(c.h.handles, handle);
        if (c.require([&] { return rec; })) ++rec->locks;
        c.journal("size=%zu", rec ? rec->size : size_t(0));
        return c.err ? nullptr : rec->ptr;
    });
}

void hostUnlockHandle(PF_Handle handle) {
    suiteCall("host_unlock_handle", [&](SuiteCall& c) {
        HostHandle* rec = lookup(c.h.handles, handle);
        if (c.require([&] { return rec && rec->locks != 0; })) --rec->locks;
        c.journal("size=%zu", rec ? rec->size : size_t(0));
    });
}

void hostDisposeHandle(PF_Handle handle) {
    suiteCall("host_dispose_handle", [&](SuiteCall& c) {
        HostHandle* rec = lookup(c.h.handles, handle);
        c.require([&] { return rec; });
        const size_t size = rec ? rec->size : 0;
        if (c.ok()) c.h.handles.erase(handle);
        c.journal("size=%zu", size);
    });
}

A_u_long hostGetHandleSize(PF_Handle handle) {
    return suiteCall("host_get_handle_size", A_u_long(0), [&](SuiteCall& c) {
        HostHandle* rec = lookup(c.h.handles, handle);
        c.require([&] { return rec; });
        c.journal("size=%zu", rec ? rec->size : size_t(0));
        return c.err ? A_u_long(0) : static_cast<A_u_long>(rec->size);
    });
}

// ---------------------------------------------------------------- fill and copy

PF_Err utilCopy(PF_ProgPtr, PF_EffectWorld* src, PF_EffectWorld* dst, const PF_Rect* src_r, const PF_Rect* dst_r) {
    return suiteCallUnlocked(
        "copy", [&](SuiteCall& c) { if (!c.ok()) c.journal("faulted"); },
        [&] { return copyFrame(src, dst, src_r, dst_r); },
        [&](SuiteCall& c) { c.journal("src=%s dst=%s", src_r ? "rect" : "all", dst_r ? "rect" : "all"); });
}

PF_Err utilFill(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* rect, PF_EffectWorld* world) {
    Frame* uncleared = nullptr;  // taken by this fill, until cleared
    ThreadPool* pool = nullptr;  // the render's iteration threads
    const PF_Err err = suiteCallUnlocked(
        "fill",
        [&](SuiteCall& c) {
            // The render's output still holding the last frame: this fill is its clear.
            const CallContext* call = c.h.call(effect_ref);
            if (call) pool = call->pool;
            if (call && call->unclearedOutput && world == &call->unclearedOutput->def) {
                uncleared = call->unclearedOutput;
                call->unclearedOutput = nullptr;
            }
            if (!c.ok()) c.journal("faulted");
        },
        [&] {
            // Cleared whole, row padding included, as a new frame is.
            if (!uncleared) return fillFrame(color, rect, world, pool);
            clearFrame(*std::exchange(uncleared, nullptr), pool);
            return clearsWholeFrame(color, rect, world) ? PF_Err(PF_Err_NONE) : fillFrame(color, rect, world, pool);
        },
        [&](SuiteCall& c) {
            if (color)
                c.journal("color=%d,%d,%d,%d rect=%s", color->alpha, color->red, color->green, color->blue,
                          rect ? "rect" : "all");
            else
                c.journal("color=none rect=%s", rect ? "rect" : "all");
        });
    // A fill that failed before its work still clears a kept output frame: the
    // last frame never shows through.
    if (uncleared) clearFrame(*uncleared);
    return err;
}

}  // namespace

const PF_ANSICallbacksSuite1 kANSISuite = {ansiSprintf};

const PF_HandleSuite2 kHandleSuite = {hostNewHandle, hostLockHandle, hostUnlockHandle, hostDisposeHandle,
                                      hostGetHandleSize};

namespace {
PF_UtilCallbacks kUtilCallbacks = {utilCopy, utilFill, hostNewHandle, hostDisposeHandle, {ansiSprintf, ansiStrcpy}};
}  // namespace

PF_UtilCallbacks* hostUtilCallbacks() { return &kUtilCallbacks; }

}  // namespace skeln
