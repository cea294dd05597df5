// The one preamble of every suite call and input-record callback.
//
// A call finds the host (none: it answers with its own "no host" value), takes
// the host's exclusive lock, counts itself against the fault plan, and then its
// body checks the arguments against the host's records of live objects (an
// unknown or null object is answered with error 516, never followed), acts, and
// writes one journal entry:
//
//     return suiteCall("AEGP_GetMaskID", [&](SuiteCall& c) {
//         const HostMaskRef* m = lookup(c.h.maskRefs, maskH);
//         c.require([&] { return m && idP; });
//         ...
//         c.journal("id=%u", ...);
//     });
//
// Calls that run long work or the plug-in's callbacks do that work without the
// lock (suiteCallUnlocked); the point queries of a render have a faster way in
// before the lock (SuitePaths.cpp).
#pragma once

#include <cstdarg>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "HostInternal.h"

namespace skeln {

using Lock = std::lock_guard<std::shared_mutex>;
using SharedLock = std::shared_lock<std::shared_mutex>;

// The answer of a call that returns an error code while no host exists.
constexpr PF_Err kNoHost = PF_Err_INTERNAL_STRUCT_DAMAGED;

// One suite call while it holds the host's lock.
struct SuiteCall {
    Host::Impl& h;
    const char* op;  // the name the fault plan and the journal know the call by
    PF_Err err;      // the planned fault, then the first failed check or action

    bool ok() const { return err == PF_Err_NONE; }

    // Fails the call as a bad argument when `valid()` is false. `valid` runs only
    // while the call stands, so it may rely on every check before it.
    template <typename Valid>
    bool require(Valid&& valid) {
        if (!err && !valid()) err = PF_Err_BAD_CALLBACK_PARAM;
        return !err;
    }

    // The call's journal entry, with its result as it stands now.
    void journal(const char* format, ...) SKELN_PRINTF_LIKE(2, 3) {
        va_list args;
        va_start(args, format);
        h.vlog(op, err, format, args);
        va_end(args);
    }
};

// Host check done: under the exclusive lock, counts the call against the fault
// plan and hands it to `body`, whose result it returns.
template <typename Body>
auto underLock(Host::Impl& h, const char* op, Body&& body) {
    Lock lock(h.mutex);
    SuiteCall call{h, op, h.fault(op)};
    return body(call);
}

// The host, or `noHost` when there is none.
template <typename R, typename Body>
R withHost(R noHost, Body&& body) {
    Host::Impl* h = activeHost();
    return h ? body(*h) : noHost;
}

// A call whose answer is not an error code (a handle, a size, a count): `body`
// returns it, and `noHost` stands for it while no host exists.
template <typename R, typename Body>
R suiteCall(const char* op, R noHost, Body&& body) {
    return withHost(noHost, [&](Host::Impl& h) { return underLock(h, op, body); });
}

// The common call: its answer is the error that the plan or `body` set.
template <typename Body>
PF_Err suiteCall(const char* op, Body&& body) {
    return suiteCall(op, kNoHost, [&](SuiteCall& c) {
        body(c);
        return c.err;
    });
}

// A call whose work runs without the lock, so that other threads' calls go on
// meanwhile (the work copies frames or runs the plug-in's callbacks, which call
// suites themselves). `before` checks and may journal under the lock; when it
// leaves no error, `work()` runs unlocked and `after` ends the call under the
// lock again, with the work's error.
template <typename Before, typename Work, typename After>
PF_Err suiteCallUnlocked(const char* op, Before&& before, Work&& work, After&& after) {
    return withHost(kNoHost, [&](Host::Impl& h) {
        const PF_Err err = underLock(h, op, [&](SuiteCall& c) {
            before(c);
            return c.err;
        });
        if (err) return err;
        const PF_Err result = work();
        Lock lock(h.mutex);
        SuiteCall done{h, op, result};
        after(done);
        return done.err;
    });
}

template <typename T>
T* lookup(const std::unordered_map<const void*, std::unique_ptr<T>>& map, const void* key) {
    if (!key) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second.get();
}

const Mask* findMask(const Host::Impl& h, uint32_t id);

// The suites each family serves; the basic suite hands them out by name and
// version from one table (Suites.cpp).
extern const PF_ANSICallbacksSuite1 kANSISuite;
extern const PF_HandleSuite2 kHandleSuite;
extern const PF_ParamUtilsSuite3 kParamUtilsSuite;
extern const AEGP_PFInterfaceSuite1 kPFInterfaceSuite;
extern const AEGP_EffectSuite kEffectSuite2, kEffectSuite3;
extern const AEGP_UtilitySuite7 kUtilitySuite;
extern const PF_ColorParamSuite1 kColorParamSuite;
extern const AEGP_StreamSuite kStreamSuite7, kStreamSuite9;
extern const AEGP_DynamicStreamSuite2 kDynamicStreamSuite;
extern const AEGP_MaskSuite kMaskSuite6, kMaskSuite7;
extern const AEGP_MaskOutlineSuite5 kMaskOutlineSuite;
extern const PF_PathQuerySuite1 kPathQuerySuite;
extern const PF_PathDataSuite1 kPathDataSuite;
extern const AEGP_IterateSuite1 kIterateSuite;
extern const PF_Iterate8Suite1 kIterate8Suite;
extern const PF_iterate16Suite1 kIterate16Suite;
extern const PF_iterateFloatSuite1 kIterateFloatSuite;
extern const PF_WorldSuite2 kWorldSuite;
extern const PF_WorldTransformSuite1 kWorldTransformSuite;

}  // namespace skeln
