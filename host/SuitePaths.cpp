// Mask paths: checkout and check-in at a time, the path's vertices and
// segments, and the length preparations and point queries a render makes by the
// thousand (which have a faster way in than the other calls; see pointQuery).
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>

#include "SuiteCall.h"

namespace skeln {

namespace {

std::atomic<uint64_t> g_geometryGeneration{0};

// ---------------------------------------------------------------- path query

PF_Err CheckoutPath(PF_ProgPtr effect_ref, PF_PathID unique_id, A_long what_time, A_long time_step,
                    A_u_long time_scale, PF_PathOutlinePtr* pathPP) {
    return suiteCall("PF_CheckoutPath", [&](SuiteCall& c) {
        const CallContext* call = c.h.call(effect_ref);
        const Mask* mask = findMask(c.h, unique_id);
        c.require([&] { return call && pathPP && time_scale != 0 && unique_id != 0 && mask; });
        if (pathPP) *pathPP = nullptr;
        if (c.ok()) {
            auto path = std::make_unique<HostPath>();
            path->id = unique_id;
            path->open = !mask->closed;
            const std::vector<MaskVertex> verts = mask->verticesAt(double(what_time) / time_scale);
            for (const MaskVertex& v : verts) {
                const double x = v.x * call->scaleX, y = v.y * call->scaleY;
                path->vertices.push_back({x, y, x + v.inX * call->scaleX, y + v.inY * call->scaleY,
                                          x + v.outX * call->scaleX, y + v.outY * call->scaleY});
            }
            const size_t n = path->vertices.size();
            const size_t segs = mask->closed ? n : (n > 0 ? n - 1 : 0);
            for (size_t i = 0; i < segs; ++i) {
                const PF_PathVertex& a = path->vertices[i];
                const PF_PathVertex& b = path->vertices[(i + 1) % n];
                path->segments.push_back({a.x, a.y, a.tan_out_x, a.tan_out_y, b.tan_in_x, b.tan_in_y, b.x, b.y});
            }
            *pathPP = reinterpret_cast<PF_PathOutlinePtr>(path.get());
            c.h.paths[path.get()] = std::move(path);
        }
        c.journal("id=%u time=%d step=%d scale=%u", unique_id, what_time, time_step, time_scale);
    });
}

PF_Err CheckinPath(PF_ProgPtr effect_ref, PF_PathID unique_id, PF_Boolean changedB, PF_PathOutlinePtr pathP) {
    return suiteCall("PF_CheckinPath", [&](SuiteCall& c) {
        const HostPath* path = lookup(c.h.paths, pathP);
        // Checking in no path is harmless: a render that never checked one out still checks in.
        c.require([&] { return c.h.call(effect_ref) && (!pathP || (path && path->id == unique_id)); });
        if (c.ok() && path) {
            geometryChanged();
            c.h.paths.erase(pathP);
        }
        c.journal("id=%u changed=%d path=%s", unique_id, changedB, pathP ? "set" : "null");
    });
}

// ---------------------------------------------------------------- path data

PF_Err PathIsOpen(PF_ProgPtr, PF_PathOutlinePtr pathP, PF_Boolean* openPB) {
    return suiteCall("PF_PathIsOpen", [&](SuiteCall& c) {
        const HostPath* path = lookup(c.h.paths, pathP);
        c.require([&] { return path && openPB; });
        if (openPB) *openPB = c.err ? 0 : path->open;
        c.journal("open=%d", openPB ? *openPB : 0);
    });
}

PF_Err PathNumSegments(PF_ProgPtr, PF_PathOutlinePtr pathP, A_long* num) {
    return suiteCall("PF_PathNumSegments", [&](SuiteCall& c) {
        const HostPath* path = lookup(c.h.paths, pathP);
        c.require([&] { return path && num; });
        if (num) *num = c.err ? 0 : static_cast<A_long>(path->segments.size());
        c.journal("count=%d", num ? *num : 0);
    });
}

PF_Err PathVertexInfo(PF_ProgPtr, PF_PathOutlinePtr pathP, A_long which, PF_PathVertex* vertexP) {
    return suiteCall("PF_PathVertexInfo", [&](SuiteCall& c) {
        const HostPath* path = lookup(c.h.paths, pathP);
        const bool ok = c.require([&] {
            return path && vertexP && which >= 0 && which < static_cast<A_long>(path->vertices.size());
        });
        if (ok) *vertexP = path->vertices[which];
        c.journal("vertex=%d", which);
    });
}

bool validSegment(const HostPath* path, A_long seg) {
    return path && seg >= 0 && seg < static_cast<A_long>(path->segments.size());
}

PF_Err PathPrepareSegLength(PF_ProgPtr, PF_PathOutlinePtr pathP, A_long seg, A_long frequency,
                            PF_PathSegPrepPtr* prepPP) {
    return withHost(kNoHost, [&](Host::Impl& h) {
        // The table is built outside the exclusive lock, which renders on other threads
        // would otherwise wait for; it is used if the segment is still the same after.
        CubicSegment geometry{};
        bool buildable = false;
        {
            SharedLock shared(h.mutex);
            const HostPath* path = lookup(h.paths, pathP);
            buildable = validSegment(path, seg) && prepPP && frequency >= 1;
            if (buildable) geometry = path->segments[seg];
        }
        std::unique_ptr<PreparedSegment> made;
        if (buildable) made = std::make_unique<PreparedSegment>(geometry, frequency);
        return underLock(h, "PF_PathPrepareSegLength", [&](SuiteCall& c) {
            const HostPath* path = lookup(h.paths, pathP);
            // A failed preparation leaves the caller's handle as it was, so that a preparation
            // made earlier into the same place can still be released.
            if (c.require([&] { return validSegment(path, seg) && prepPP && frequency >= 1; })) {
                if (!made || std::memcmp(&geometry, &path->segments[seg], sizeof geometry) != 0)
                    made = std::make_unique<PreparedSegment>(path->segments[seg], frequency);
                auto prep = std::unique_ptr<HostSegPrep>(
                    new HostSegPrep{path, path->id, static_cast<int>(seg), std::move(*made)});
                *prepPP = reinterpret_cast<PF_PathSegPrepPtr>(prep.get());
                h.preps[prep.get()] = std::move(prep);
            }
            c.journal("seg=%d freq=%d", seg, frequency);
            return c.err;
        });
    });
}

// The preparation a length query names, or, when it names none, a fresh one for the segment.
// Sets err when the preparation is unknown or belongs to another segment.
const PreparedSegment* segmentFor(const Host::Impl& h, const HostPath* path, A_long seg, PF_PathSegPrepPtr* prepPP,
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

// Whether a point query lacks somewhere to write its answer or asks for no length.
template <bool Deriv>
bool badPointArgs(PF_FpLong length, const PF_FpLong* x, const PF_FpLong* y, const PF_FpLong* dx,
                  const PF_FpLong* dy) {
    return !x || !y || (Deriv && (!dx || !dy)) || std::isnan(length);
}

// A point (and, with Deriv, the derivative) at a length along a segment.
template <bool Deriv>
PF_Err evalPoint(const Host::Impl& h, PF_Err err, PF_PathOutlinePtr pathP, PF_PathSegPrepPtr* prepPP, A_long seg,
                 PF_FpLong length, PF_FpLong* x, PF_FpLong* y, PF_FpLong* dx, PF_FpLong* dy) {
    std::unique_ptr<PreparedSegment> scratch;
    const PreparedSegment* s = nullptr;
    if (!err && badPointArgs<Deriv>(length, x, y, dx, dy)) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) s = segmentFor(h, lookup(h.paths, pathP), seg, prepPP, scratch, err);
    if (!err) {
        if (Deriv)
            s->pointAt(length, x, y, dx, dy);
        else
            s->pointAt(length, x, y);
    }
    return err;
}

PF_Err segLength(const Host::Impl& h, PF_Err err, PF_PathOutlinePtr pathP, A_long seg, PF_PathSegPrepPtr* prepPP,
                 PF_FpLong* lengthPF) {
    std::unique_ptr<PreparedSegment> scratch;
    const PreparedSegment* s = nullptr;
    if (!err && !lengthPF) err = PF_Err_BAD_CALLBACK_PARAM;
    if (!err) s = segmentFor(h, lookup(h.paths, pathP), seg, prepPP, scratch, err);
    if (lengthPF) *lengthPF = err ? 0.0 : s->length();
    return err;
}

// Shortest text that reads back as the same double; much cheaper than printf's,
// which matters for the length queries a render makes by the thousand.
void appendNumber(std::string& out, const char* key, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out += key;
    out.append(buf, r.ptr);
}

void journalLengthQuery(SuiteCall& c, A_long seg, double length, const double* x, const double* y) {
    if (!c.h.journalOn) return;
    std::string args = "seg=" + std::to_string(seg);
    appendNumber(args, " length=", length);
    if (x && y) {
        appendNumber(args, " x=", *x);
        appendNumber(args, " y=", *y);
    }
    c.h.journal.push_back({c.op, std::move(args), c.err});
}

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
template <bool Deriv>
bool evalRemembered(const Host::Impl& h, PF_PathOutlinePtr pathP, PF_PathSegPrepPtr* prepPP, A_long seg,
                    PF_FpLong length, PF_FpLong* x, PF_FpLong* y, PF_FpLong* dx, PF_FpLong* dy, PF_Err& err) {
    const RememberedPrep& r = t_prep;
    if (!prepPP || r.prepKey != *prepPP || r.pathKey != pathP || r.segment != seg || r.host != &h) return false;
    if (r.generation != g_geometryGeneration.load(std::memory_order_acquire)) return false;
    err = PF_Err_NONE;
    if (badPointArgs<Deriv>(length, x, y, dx, dy))
        err = PF_Err_BAD_CALLBACK_PARAM;
    else if (Deriv)
        r.prepared->pointAt(length, x, y, dx, dy);
    else
        r.prepared->pointAt(length, x, y);
    return true;
}

// A point query: without any lock when this thread's last quiet evaluation found
// the same preparation valid, under the shared lock while quiet, and otherwise
// as every other call.
template <bool Deriv>
PF_Err pointQuery(const char* op, PF_PathOutlinePtr pathP, PF_PathSegPrepPtr* prepPP, A_long seg, PF_FpLong length,
                  PF_FpLong* x, PF_FpLong* y, PF_FpLong* dx, PF_FpLong* dy) {
    return withHost(kNoHost, [&](Host::Impl& h) {
        PF_Err err;
        if (evalRemembered<Deriv>(h, pathP, prepPP, seg, length, x, y, dx, dy, err)) return err;
        {
            SharedLock shared(h.mutex);
            if (quiet(h)) {
                err = evalPoint<Deriv>(h, PF_Err_NONE, pathP, prepPP, seg, length, x, y, dx, dy);
                if (!err) rememberPrep(h, pathP, prepPP, seg);
                return err;
            }
        }
        return underLock(h, op, [&](SuiteCall& c) {
            c.err = evalPoint<Deriv>(h, c.err, pathP, prepPP, seg, length, x, y, dx, dy);
            journalLengthQuery(c, seg, length, c.err ? nullptr : x, c.err ? nullptr : y);
            return c.err;
        });
    });
}

PF_Err PathGetSegLength(PF_ProgPtr, PF_PathOutlinePtr pathP, A_long seg, PF_PathSegPrepPtr* prepPP,
                        PF_FpLong* lengthPF) {
    return withHost(kNoHost, [&](Host::Impl& h) {
        {
            SharedLock shared(h.mutex);
            if (quiet(h)) return segLength(h, PF_Err_NONE, pathP, seg, prepPP, lengthPF);
        }
        return underLock(h, "PF_PathGetSegLength", [&](SuiteCall& c) {
            c.err = segLength(h, c.err, pathP, seg, prepPP, lengthPF);
            journalLengthQuery(c, seg, lengthPF ? *lengthPF : 0.0, nullptr, nullptr);
            return c.err;
        });
    });
}

PF_Err PathEvalSegLength(PF_ProgPtr, PF_PathOutlinePtr pathP, PF_PathSegPrepPtr* prepPP, A_long seg,
                         PF_FpLong length, PF_FpLong* x, PF_FpLong* y) {
    return pointQuery<false>("PF_PathEvalSegLength", pathP, prepPP, seg, length, x, y, nullptr, nullptr);
}

PF_Err PathEvalSegLengthDeriv1(PF_ProgPtr, PF_PathOutlinePtr pathP, PF_PathSegPrepPtr* prepPP, A_long seg,
                               PF_FpLong length, PF_FpLong* x, PF_FpLong* y, PF_FpLong* dx, PF_FpLong* dy) {
    return pointQuery<true>("PF_PathEvalSegLengthDeriv1", pathP, prepPP, seg, length, x, y, dx, dy);
}

PF_Err PathCleanupSegLength(PF_ProgPtr, PF_PathOutlinePtr, A_long seg, PF_PathSegPrepPtr* prepPP) {
    std::unique_ptr<HostSegPrep> gone;  // freed after the lock is let go
    return suiteCall("PF_PathCleanupSegLength", [&](SuiteCall& c) {
        // Releasing no preparation, or one already released, is harmless.
        const char* what = "none";
        if (c.ok() && prepPP && *prepPP) {
            geometryChanged();
            auto node = c.h.preps.extract(*prepPP);
            if (!node.empty()) {
                gone = std::move(node.mapped());
                what = "released";
                *prepPP = nullptr;
            } else {
                what = "unknown";
            }
        }
        c.journal("seg=%d prep=%s", seg, what);
    });
}

}  // namespace

const PF_PathQuerySuite1 kPathQuerySuite = {CheckoutPath, CheckinPath};
const PF_PathDataSuite1 kPathDataSuite = {PathIsOpen,           PathNumSegments,  PathVertexInfo,
                                          PathPrepareSegLength, PathGetSegLength, PathEvalSegLength,
                                          PathEvalSegLengthDeriv1, PathCleanupSegLength};

void geometryChanged() { g_geometryGeneration.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace skeln
