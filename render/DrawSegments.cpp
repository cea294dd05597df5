/*
 * Strokes a path's segments into a cairo context as many short straight sub-strokes, each with its
 * own width and, in gradient modes, its own colour. buildDrawList first keeps a copy in path order
 * for the joints. When an influence is on, it then rotates the segments into draw order from the
 * one holding trimStart, adds the wrap part and drops records with zero span. drawSegments draws
 * each record with drawRecord, which prepares the host's length data for the segment, evaluates
 * both ends of each sub-stroke and then cleans up. With butt caps, drawJoints then covers the
 * corners. Errors are threaded through as the first one seen: later host evaluations are skipped,
 * but the cleanup calls still run.
 */
#include "DrawSegments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "AEGP_SuiteHandler.h"
#include "ParamIndex.h"
#include "Profiles.h"

namespace {

// Passed to every PF_PathPrepareSegLength call.
constexpr A_long kSegmentFrequency = 100;
// Floor on the sub-stroke count of any record, however short it is.
constexpr int32_t kMinSubStrokes = 20;

bool runningWidth(const myParams& p) {
    return p.influences == INFLUENCE_WIDTH || p.influences == INFLUENCE_WIDTH_AND_COLOR;
}

bool runningColour(const myParams& p) {
    return p.influences == INFLUENCE_COLOR || p.influences == INFLUENCE_WIDTH_AND_COLOR;
}

struct Point {
    double x = 0, y = 0;
};

// A later error, such as one from a cleanup call, never replaces an earlier one.
void keepFirst(PF_Err& err, PF_Err e) {
    if (!err) err = e;
}

void strokeLine(cairo_t* cr, const Point& a, const Point& b) {
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    cairo_stroke(cr);
}

void setColour(cairo_t* cr, const myParams& p, double pos) {
    // Modes below the first gradient keep the solid source that setInitialState set once.
    if (p.colorMode < COLOR_MODE_GRADIENT_2) return;
    PF_PixelFloat colour{};
    calcGrad(&p, pos, &colour);
    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, p.opacity);
}

PF_Err drawRecord(PF_InData* in_data, const AEGP_SuiteHandler& suites, cairo_t* cr, myParams& p,
                  const QB_PathVertex& r, double& widthPos, double& colourPos, PF_Err err) {
    // Once err is set, the prepare step and every endpoint evaluation are skipped.
    PF_ProgPtr ref = in_data->effect_ref;
    if (!err)
        err = suites.PathDataSuite1()->PF_PathPrepareSegLength(ref, p.pathHandle, r.index, kSegmentFrequency,
                                                               &p.segPrep);
    Point p0, p1;
    // At least kMinSubStrokes, so the divisions below never divide by zero.
    const int32_t steps = subStrokeCount(p, r);
    const double stepLen = r.visibleLen / steps;
    const double stepFrac = r.visibleFrac / steps;
    // dist is measured in the record's own units, and the host is given it times downsample.
    // Example: segLen 100 and tStart 0.25 give dist 25. visibleLen 50 over 20 steps gives stepLen
    // 2.5, so the first sub-stroke runs from 25 minus the overlap to 27.5 plus the overlap,
    // clamped to 0..segLen.
    double dist = r.tStart * r.segLen;
    for (int32_t s = 0; s < steps; ++s) {
        if (!err) {
            const PF_PathDataSuite1* data = suites.PathDataSuite1();
            double dx = 0, dy = 0;
            err = data->PF_PathEvalSegLengthDeriv1(ref, p.pathHandle, &p.segPrep, r.index,
                                                   std::max(dist - p.overlap, 0.0) * p.downsample, &p0.x, &p0.y,
                                                   &dx, &dy);
            if (!err)
                err = data->PF_PathEvalSegLengthDeriv1(ref, p.pathHandle, &p.segPrep, r.index,
                                                       std::min(dist + stepLen + p.overlap, r.segLen) * p.downsample,
                                                       &p1.x, &p1.y, &dx, &dy);
        }
        // Fraction along the whole path, offset by where the record starts. It is used when the
        // matching influence is off.
        const double pathPos = dist / p.totalLength + r.startPc;
        setColour(cr, p, runningColour(p) ? colourPos : pathPos);
        cairo_set_line_width(cr, GetDynamicWidth(&p, runningWidth(p) ? widthPos : pathPos));
        strokeLine(cr, p0, p1);

        // Both positions are the caller's, so they keep running across records in draw order, each
        // record adding its visibleFrac.
        widthPos += stepFrac;
        colourPos += stepFrac;
        dist += stepLen;
    }
    // Cleanup runs whether or not the prepare step succeeded, and its error is kept only if
    // nothing failed before it.
    keepFirst(err, suites.PathDataSuite1()->PF_PathCleanupSegLength(ref, p.pathHandle, r.index, &p.segPrep));
    return err;
}

// Butt caps leave a notch where two segments meet: one short stroke across each
// corner that the visible stroke reaches fills it.
PF_Err drawJoints(PF_InData* in_data, const AEGP_SuiteHandler& suites, cairo_t* cr, myParams& p, PF_Err err) {
    PF_ProgPtr ref = in_data->effect_ref;
    const A_long count = static_cast<A_long>(p.pathOrder.size());
    Point p0, p1;
    for (A_long l = 0; l < count; ++l) {
        const QB_PathVertex& s = p.pathOrder[static_cast<size_t>(l)];
        // Only segments that reach their own end (tEnd of at least 0.9998) and start before it
        // (tStart of at most 0.999) get a joint.
        if (!(s.tEnd >= 0.9998 && s.tStart <= 0.999)) continue;
        // The last segment's joint goes to segment 0.
        const A_long next = l + 1 < count ? l + 1 : 0;

        PF_PathSegPrepPtr jointPrep = nullptr;
        bool jointPrepared = false;
        if (!err) {
            // Segment l is prepared into p.segPrep and the next one into the local jointPrep.
            // jointPrepared is set as soon as l's prepare succeeds, so next is cleaned up whenever
            // that happens.
            err = suites.PathDataSuite1()->PF_PathPrepareSegLength(ref, p.pathHandle, l, kSegmentFrequency,
                                                                   &p.segPrep);
            if (!err) {
                jointPrepared = true;
                err = suites.PathDataSuite1()->PF_PathPrepareSegLength(ref, p.pathHandle, next, kSegmentFrequency,
                                                                       &jointPrep);
            }
        }
        // Position of the corner inside the trimmed stroke. Example: endPc 0.1, trimStart 0.9 and
        // trimLength 0.5 give wrap01(-0.8) = 0.2, and 0.2 / 0.5 = 0.4.
        const double trimPos = wrap01(s.endPc - p.trimStart) / p.trimLength;
        const double w = GetDynamicWidth(&p, runningWidth(p) ? trimPos : s.endPc);
        cairo_set_line_width(cr, w + p.top);
        // The joint runs from inset before the end of segment l to inset into the next segment.
        // Example: with w 10 and left 0, it runs 0.2 each way.
        const double inset = 0.02 * w + p.left;
        if (!err) {
            const PF_PathDataSuite1* data = suites.PathDataSuite1();
            err = data->PF_PathEvalSegLength(ref, p.pathHandle, &p.segPrep, l, s.segLen * p.downsample - inset, &p0.x,
                                             &p0.y);
            if (!err) err = data->PF_PathEvalSegLength(ref, p.pathHandle, &jointPrep, next, inset, &p1.x, &p1.y);
        }
        setColour(cr, p, runningColour(p) ? trimPos : s.endPc);
        // The corner from the last segment back to the first is stroked only on a closed path that
        // is not forced open.
        if (l + 1 < count || (!p.pathIsOpen && !p.forcePathOpen)) strokeLine(cr, p0, p1);

        keepFirst(err, suites.PathDataSuite1()->PF_PathCleanupSegLength(ref, p.pathHandle, l, &p.segPrep));
        if (jointPrepared)
            keepFirst(err, suites.PathDataSuite1()->PF_PathCleanupSegLength(ref, p.pathHandle, next, &jointPrep));
    }
    return err;
}

}  // namespace

bool isLess(const QB_PathVertex& a, const QB_PathVertex& b) { return a.drawOrder < b.drawOrder; }

// Examples: -0.25 gives 0.75, 1.25 gives 0.25 and -1.0 gives 1.0.
double wrap01(double x) { return x < 0 ? 1.0 - std::fmod(std::fabs(x), 1.0) : std::fmod(x, 1.0); }

void buildDrawList(myParams& p) {
    std::vector<QB_PathVertex>& segs = p.segments;
    // Copied before any reordering, so pathOrder keeps path order, has no wrap part and still
    // holds the zero-span records.
    p.pathOrder = segs;

    const size_t n = segs.size();
    if (p.influences != INFLUENCE_NONE && n > 0) {
        size_t k = 0;
        // k is the last segment whose startPc..endPc range holds trimStart, or 0 if none does.
        for (size_t i = 0; i < n; ++i)
            if (segs[i].startPc <= p.trimStart && p.trimStart <= segs[i].endPc) k = i;
        // Rotates the order so segs[k] is drawn first. Example: with n 4 and k 2, segments 2, 3, 0
        // and 1 get draw orders 0 to 3. These orders are unique, so an unstable sort is enough.
        for (size_t m = 0; m < n; ++m) segs[(k + m) % n].drawOrder = static_cast<int32_t>(m);
        std::sort(segs.begin(), segs.end(), isLess);
    }

    if (p.wrapEnd != 0) {
        // The last record in which the wrapped part ends is the source. Without
        // one there is no segment to take the wrap part from, and none is added.
        size_t source = n;
        for (size_t i = 0; i < n; ++i)
            if (segs[i].hasWrap) source = i;
        if (source < n) {
            // The wrap part is the source record cut to t from 0 to wrapT, with its visible length
            // and fraction taken from the wrap fields.
            QB_PathVertex wrapPart = segs[source];
            wrapPart.tStart = 0;
            wrapPart.tEnd = wrapPart.wrapT;
            wrapPart.tSpan = wrapPart.wrapT;
            wrapPart.visibleLen = wrapPart.wrapLen;
            wrapPart.visibleFrac = wrapPart.wrapFrac;
            // With no influence it goes in ahead of its source, in path order. Otherwise it is
            // appended, so it is drawn last and takes the running positions that are left at the
            // end.
            if (p.influences == INFLUENCE_NONE)
                segs.insert(segs.begin() + static_cast<std::ptrdiff_t>(source), wrapPart);
            else
                segs.push_back(wrapPart);
            ++p.numSegments;
        }
    }

    // One stable pass: erasing the records one at a time moves the tail each time,
    // which is quadratic in a path of many zero-length segments.
    const auto kept = std::remove_if(segs.begin(), segs.end(), [](const QB_PathVertex& r) { return r.tSpan == 0.0; });
    // A wrap part whose span is zero is dropped here as well, and numSegments falls by the same
    // count.
    p.numSegments -= static_cast<int32_t>(segs.end() - kept);
    segs.erase(kept, segs.end());
}

namespace {

// Truncates toward zero as the cast does; a count beyond the range of int32_t
// (a path billions of pixels long) saturates instead of being undefined.
int32_t toCount(double v) {
    // Examples: NaN gives 0, 3e9 gives INT32_MAX and 12.9 gives 12.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

int32_t subStrokeCount(const myParams& p, const QB_PathVertex& r) {
    // A record whose width changes a lot gets more steps than its length alone would give.
    // Example: visibleLen 40, widths 10 and 30 and visibleFrac 0.5 give max(40, 10) = 40.
    const int32_t base = toCount(std::max(r.visibleLen, std::fabs(p.widthStart - p.widthEnd) * r.visibleFrac));
    int32_t steps = base;
    // subdiv scales the count unless the base is below 2 and subdiv is at most 1. Example: base 40
    // with subdiv 1.5 gives 60, while base 5 with subdiv 1 stays 5 and is then raised to 20.
    if (base >= 2 || p.subdiv > 1.0) steps = toCount(base * p.subdiv);
    return std::max(steps, kMinSubStrokes);
}

void setInitialState(cairo_t* cr, const myParams& p) {
    // DEST_OVER puts each new stroke beneath those already drawn, so the first stroke ends up on
    // top.
    if (p.reverseDrawOrder) cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
    if (p.colorMode == COLOR_MODE_SOLID)
        cairo_set_source_rgba(cr, p.colours[0].colour.red, p.colours[0].colour.green, p.colours[0].colour.blue,
                              p.opacity);
    // Other caps keep cairo's default butt cap, and drawSegments draws joints only for CAP_BUTT.
    if (p.cap == CAP_ROUND) cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
}

PF_Err drawSegments(PF_InData* in_data, cairoContext& cairo, myParams& p) {
    // Reorders p.segments in place and updates numSegments.
    buildDrawList(p);
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    cairo_t* cr = cairo.context;

    PF_Err err = PF_Err_NONE;
    // Both running positions start at 0 for the first record in draw order.
    double widthPos = 0, colourPos = 0;
    for (const QB_PathVertex& r : p.segments) err = drawRecord(in_data, suites, cr, p, r, widthPos, colourPos, err);
    // The joints are drawn after every segment and use pathOrder, not the draw list.
    if (p.cap == CAP_BUTT) err = drawJoints(in_data, suites, cr, p, err);
    return err;
}
