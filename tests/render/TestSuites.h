// A minimal basic suite for tests of single steps without the substitute host:
// it offers the colour, iteration, handle and path suites and counts what is held.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "AE_Suites.h"
#include "ParamIndex.h"

namespace testsuites {

struct State {
    // Count of acquisitions minus releases for each suite name; a release with no matching
    // acquisition drives the count below zero.
    std::map<std::string, int> held;       // suite name -> acquisitions not yet released
    std::vector<PF_PixelFloat> colours;    // handed out in call order
    int colourCalls = 0;
    // A failed call still advances the counter, so with failColourCall = 2 the first call gets
    // colours[0], the second returns colourError and leaves its output untouched, and the third
    // gets colours[2].
    int failColourCall = 0;                // 1-based call that fails, 0 = none
    PF_Err colourError = 7;
    int iterateCalls = 0;
};

// A single State is shared by every suite function here; basic() replaces it with a fresh default.
inline State& state() {
    static State s;
    return s;
}

inline PF_Err getColour(PF_ProgPtr, const PF_ParamDef*, PF_PixelFloat* out) {
    State& s = state();
    ++s.colourCalls;
    if (s.colourCalls == s.failColourCall) return s.colourError;
    // Calls beyond the number of queued colours succeed but leave *out as the caller had it.
    if (static_cast<size_t>(s.colourCalls) <= s.colours.size()) *out = s.colours[s.colourCalls - 1];
    return PF_Err_NONE;
}

inline A_Err iterateGeneric(A_long iterations, void* refcon, AEGP_IterateGenericFunc fn) {
    ++state().iterateCalls;
    // Runs the callback on the calling thread, always passing thread index 0. It stops at the
    // first nonzero error and returns that error; zero iterations return success without calling
    // fn.
    for (A_long i = 0; i < iterations; ++i)
        if (A_Err err = fn(refcon, 0, i, iterations)) return err;
    return PF_Err_NONE;
}

// Every handle allocation fails by returning null.
inline PF_Handle noHandle(A_u_long) { return nullptr; }

// A path of straight segments between the given vertices, with lengths as given.
struct Path {
    std::vector<PF_PathVertex> vertices;
    std::vector<double> lengths;
    bool open = false;
};

inline Path& path() {
    static Path p;
    return p;
}

// The outline handle is just the address of the one Path. Checkout ignores the path id, so every
// mask id checks out the same path.
inline PF_PathOutlinePtr pathHandle() { return reinterpret_cast<PF_PathOutlinePtr>(&path()); }

inline PF_Err checkout(PF_ProgPtr, PF_PathID, A_long, A_long, A_u_long, PF_PathOutlinePtr* out) {
    *out = pathHandle();
    return PF_Err_NONE;
}
inline PF_Err checkin(PF_ProgPtr, PF_PathID, PF_Boolean, PF_PathOutlinePtr) { return PF_Err_NONE; }
inline PF_Err isOpen(PF_ProgPtr, PF_PathOutlinePtr, PF_Boolean* open) {
    *open = path().open;
    return PF_Err_NONE;
}
inline PF_Err numSegments(PF_ProgPtr, PF_PathOutlinePtr, A_long* n) {
    *n = static_cast<A_long>(path().lengths.size());
    return PF_Err_NONE;
}
inline PF_Err vertexInfo(PF_ProgPtr, PF_PathOutlinePtr, A_long i, PF_PathVertex* v) {
    // An out-of-range index returns an error and leaves *v unchanged.
    if (i < 0 || static_cast<size_t>(i) >= path().vertices.size()) return PF_Err_BAD_CALLBACK_PARAM;
    *v = path().vertices[static_cast<size_t>(i)];
    return PF_Err_NONE;
}
inline PF_Err prepare(PF_ProgPtr, PF_PathOutlinePtr, A_long, A_long, PF_PathSegPrepPtr* prep) {
    *prep = reinterpret_cast<PF_PathSegPrepPtr>(&path());
    return PF_Err_NONE;
}
inline PF_Err segLength(PF_ProgPtr, PF_PathOutlinePtr, A_long i, PF_PathSegPrepPtr*, PF_FpLong* len) {
    *len = path().lengths[static_cast<size_t>(i)];
    return PF_Err_NONE;
}
inline PF_Err cleanup(PF_ProgPtr, PF_PathOutlinePtr, A_long, PF_PathSegPrepPtr* prep) {
    *prep = nullptr;
    return PF_Err_NONE;
}

// The version is ignored. An unknown name returns an error before the held count is touched.
inline A_Err acquire(const char* name, A_long, const void** suite) {
    static PF_ColorParamSuite1 colour{getColour};
    static AEGP_IterateSuite1 iterate{nullptr, iterateGeneric};
    static PF_HandleSuite2 handles{noHandle, nullptr, nullptr, nullptr, nullptr};
    static PF_PathQuerySuite1 query{checkout, checkin};
    static PF_PathDataSuite1 data{isOpen, numSegments, vertexInfo, prepare, segLength, nullptr, nullptr, cleanup};
    if (!std::strcmp(name, kPFColorParamSuite))
        *suite = &colour;
    else if (!std::strcmp(name, kAEGPIterateSuite))
        *suite = &iterate;
    else if (!std::strcmp(name, kPFHandleSuite))
        *suite = &handles;
    else if (!std::strcmp(name, kPFPathQuerySuite))
        *suite = &query;
    else if (!std::strcmp(name, kPFPathDataSuite))
        *suite = &data;
    else
        return PF_Err_BAD_CALLBACK_PARAM;
    // Counted only after a suite has been handed out, keyed by the requested name.
    ++state().held[name];
    return PF_Err_NONE;
}

inline A_Err release(const char* name, A_long) {
    // Accepts any name, even one never acquired.
    --state().held[name];
    return PF_Err_NONE;
}

inline const SPBasicSuite* basic() {
    static SPBasicSuite b{acquire, release};
    // Each call wipes the counts and the colour settings, so a test calls basic() first and
    // configures State afterwards. path() is not reset here.
    state() = State{};
    return &b;
}

// A parameter array with the effect's defaults, values set by the test.
struct Params {
    PF_ParamDef defs[PARAM_NUM_PARAMS]{};
    PF_ParamDef* ptrs[PARAM_NUM_PARAMS]{};
    Params() {
        // ptrs point into this object's own defs, giving the pointer array that parameter-taking
        // code reads.
        for (int i = 0; i < PARAM_NUM_PARAMS; ++i) ptrs[i] = &defs[i];
        defs[PARAM_MASK].u.path_d.path_id = 1;
        defs[PARAM_WIDTH_MODE].u.pd.value = WIDTH_MODE_START_END;
        defs[PARAM_WIDTH_START].u.fs_d.value = 50;
        defs[PARAM_WIDTH_END].u.fs_d.value = 0;
        defs[PARAM_WIDTH_MULTIPLIER].u.fs_d.value = 1;
        defs[PARAM_CAP].u.pd.value = CAP_ROUND;
        defs[PARAM_WIDTH_INTERPOLATION].u.pd.value = WIDTH_INTERPOLATION_LINEAR;
        defs[PARAM_COLOR_MODE].u.pd.value = COLOR_MODE_GRADIENT_2;
        defs[PARAM_LOOP_COLORS].u.bd.value = 1;
        defs[PARAM_OPACITY].u.fs_d.value = 100;
        defs[PARAM_TRIM_END].u.fs_d.value = 100;
        defs[PARAM_INFLUENCES].u.pd.value = INFLUENCE_NONE;
        defs[PARAM_SUBDIVISIONS_MULTIPLIER].u.fs_d.value = 1;
        defs[PARAM_FXAA].u.fs_d.value = 50;
    }
    // Stores degrees as 16.16 fixed point, truncated toward zero: 90 becomes 90 × 65536 = 5898240.
    void angle(int i, double degrees) { defs[i].u.ad.value = static_cast<PF_Fixed>(degrees * 65536.0); }
};

}  // namespace testsuites
