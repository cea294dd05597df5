/*
 * Turns the chosen mask path into segment records. The path is checked out and each segment is
 * measured through the host's path suite, the lengths are summed into a running start and total,
 * and the vertices and their tangent points grow a bounding box. computeWindows then gives every
 * record its path fractions and its trim and wrap windows. In Vertex Feather mode, the layer's
 * masks are searched for the one whose ID matches the path, and its feathers become width points
 * placed by those fractions and sorted. The box is then widened by the widest stroke width and
 * clamped to the frame. The path is left checked out for drawing.
 */
#include "PathSegments.h"

#include <algorithm>
#include <cmath>

#include "ParamIndex.h"
#include "StrokeProfile.h"

namespace {

constexpr A_long kSegmentFrequency = 100;

// The first call resets the box to this vertex, so bounds from an earlier use of the block cannot
// leak in.
void addToBox(myParams& p, const PF_PathVertex& v, bool first) {
    const double xs[3] = {v.x, v.tan_in_x, v.tan_out_x};
    const double ys[3] = {v.y, v.tan_in_y, v.tan_out_y};
    if (first) {
        p.minX = p.maxX = xs[0];
        p.minY = p.maxY = ys[0];
    }
    for (int k = 0; k < 3; ++k) {
        p.minX = std::min(p.minX, xs[k]);
        p.maxX = std::max(p.maxX, xs[k]);
        p.minY = std::min(p.minY, ys[k]);
        p.maxY = std::max(p.maxY, ys[k]);
    }
}

// The objects of one mask's visit. dispose() runs on the normal path and
// reports; if an exception leaves the visit, the destructor still disposes.
class FeatherVisit {
public:
    // The suites are held by reference, so the visit must not outlive the handler.
    explicit FeatherVisit(const AEGP_SuiteHandler& suites) : suites_(suites) {}
    ~FeatherVisit() {
        if (disposed_) return;
        try {
            dispose();
        } catch (...) {
        }
    }
    FeatherVisit(const FeatherVisit&) = delete;
    FeatherVisit& operator=(const FeatherVisit&) = delete;

    // Releases in reverse order of acquisition: value, then stream, then mask. Every release is
    // attempted and only the first error is kept. The flag is set first so the destructor never
    // repeats the work.
    PF_Err dispose() {
        disposed_ = true;
        PF_Err err = PF_Err_NONE;
        auto keep = [&err](PF_Err e) {
            if (!err) err = e;
        };
        if (value.streamH) keep(suites_.StreamSuite9()->AEGP_DisposeStreamValue(&value));
        if (stream) keep(suites_.StreamSuite9()->AEGP_DisposeStream(stream));
        if (mask) keep(suites_.MaskSuite7()->AEGP_DisposeMask(mask));
        return err;
    }

    AEGP_MaskRefH mask = nullptr;
    AEGP_MaskIDVal id = 0;
    AEGP_StreamRefH stream = nullptr;
    AEGP_StreamValue2 value{};
    AEGP_MaskFeather feather{};

private:
    const AEGP_SuiteHandler& suites_;
    bool disposed_ = false;
};

double featherWidth(const myParams& p, double radius) {
    return 2.0 * std::fabs(radius * p.widthMultiplier) * p.downsample;
}

// One visit of mask i; returns the pending error.
PF_Err visitMask(PF_InData* in_data, const AEGP_SuiteHandler& suites, myParams& p, AEGP_LayerH layer, A_long i,
                 PF_Err err) {
    FeatherVisit v(suites);
    // The lambda's early returns all still reach the dispose call below it.
    [&] {
        // A pending error skips every query, but disposal still runs.
        if (err) return;
        err = suites.MaskSuite7()->AEGP_GetLayerMaskByIndex(layer, i, &v.mask);
        if (err || !v.mask) return;
        err = suites.MaskSuite7()->AEGP_GetMaskID(v.mask, &v.id);
        // Masks other than the chosen path are passed over without an error.
        if (err || v.id != p.pathID) return;

        const AEGP_StreamSuite9* streams = suites.StreamSuite9();
        err = streams->AEGP_GetNewMaskStream(0, v.mask, AEGP_MaskStream_OUTLINE, &v.stream);
        // A missing stream ends the visit with its error; a stream that came back with an error
        // drops to start/end widths.
        if (!v.stream) return;
        if (err) {
            p.widthMode = WIDTH_MODE_START_END;
            return;
        }
        const A_Time time{in_data->current_time, in_data->time_scale};
        err = streams->AEGP_GetNewStreamValue(0, v.stream, AEGP_LTimeMode_LayerTime, &time, 1, &v.value);
        if (err || !v.value.streamH) {
            p.widthMode = WIDTH_MODE_START_END;
            return;
        }
        const AEGP_MaskOutlineSuite5* outline = suites.MaskOutlineSuite5();
        A_long count = 0;
        err = outline->AEGP_GetMaskOutlineNumFeathers(v.value.val.mask, &count);
        if (err || count == 0) {
            p.widthMode = WIDTH_MODE_START_END;
            return;
        }
        // A single feather sets one uniform width and adds no width points.
        if (count == 1) {
            err = outline->AEGP_GetMaskOutlineFeatherInfo(v.value.val.mask, 0, &v.feather);
            if (!err) p.widthStart = p.widthEnd = featherWidth(p, v.feather.radiusF);
            return;
        }
        for (A_long j = 0; j < count && !err; ++j) {
            err = outline->AEGP_GetMaskOutlineFeatherInfo(v.value.val.mask, j, &v.feather);
            if (err) break;
            // The position is the segment's start fraction plus the feather's fraction of that
            // segment's share. For example, startPc 0.25, segPc 0.5 and segment_sF 0.4 give 0.45.
            // This needs computeWindows to have run.
            const A_long s = v.feather.segment;
            // A feather on the closing segment of a force-opened path is not in use.
            if (s >= 0 && s < p.numSegments && static_cast<size_t>(s) < p.segments.size()) {
                const QB_PathVertex& seg = p.segments[static_cast<size_t>(s)];
                p.feathers.push_back({featherWidth(p, v.feather.radiusF), v.feather.segment_sF * seg.segPc + seg.startPc});
            }
        }
    }();
    // Disposal always runs; the visit's own error takes precedence over a disposal error.
    const PF_Err disposeErr = v.dispose();
    return err ? err : disposeErr;
}

}  // namespace

// Orders width points by position along the path, not by width.
bool compareByLength(const featherData& a, const featherData& b) { return a.pc < b.pc; }

PF_Err collectFeathers(PF_InData* in_data, const AEGP_SuiteHandler& suites, myParams& p, PF_Err err) {
    AEGP_LayerH layer = nullptr;
    A_long count = 0;
    if (!err) err = suites.PFInterfaceSuite1()->AEGP_GetEffectLayer(in_data->effect_ref, &layer);
    if (!err) err = suites.MaskSuite6()->AEGP_GetLayerNumMasks(layer, &count);
    // The loop stops after the first failing visit.
    for (A_long i = 0; i < count && !err; ++i) err = visitMask(in_data, suites, p, layer, i, err);
    // Sorting ascending by position makes the width points run from the path's start to its end.
    std::sort(p.feathers.begin(), p.feathers.end(), compareByLength);
    return err;
}

void computeWindows(myParams& p) {
    // Set before the zero check so an empty path gets 0. For example, trimLength 0.5 of a 400 px
    // path gives 200.
    p.trimmedLengthPx = p.trimLength * p.totalLength;
    if (p.totalLength == 0) return;
    StrokeProfile::TrimWindow w;
    w.start = p.trimStart;
    w.end = p.trimEnd;
    w.length = p.trimLength;
    w.wrapEnd = p.wrapEnd;
    for (QB_PathVertex& r : p.segments) StrokeProfile::segmentWindow(r, w, p.totalLength, p.trimmedLengthPx);
}

// For example, minX 5 with margin 10 clamps to 0, and maxX 1900 on a 1920-wide frame becomes 1910.
void applyBoxMargin(myParams& p, double margin) {
    p.minX = std::max(p.minX - margin, 0.0);
    p.minY = std::max(p.minY - margin, 0.0);
    p.maxX = std::min(p.maxX + margin, static_cast<double>(p.outWidth));
    p.maxY = std::min(p.maxY + margin, static_cast<double>(p.outHeight));
}

PF_Err collectMaskPath(PF_InData* in_data, myParams& p) {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    PF_ProgPtr ref = in_data->effect_ref;

    PF_Err err = suites.PathQuerySuite1()->PF_CheckoutPath(ref, p.pathID, in_data->current_time, in_data->time_step,
                                                           in_data->time_scale, &p.pathHandle);
    if (!err) {
        A_long count = 0;
        err = suites.PathDataSuite1()->PF_PathNumSegments(ref, p.pathHandle, &count);
        if (!err) p.numSegments = count;
    }
    if (!err) {
        PF_Boolean open = 0;
        err = suites.PathDataSuite1()->PF_PathIsOpen(ref, p.pathHandle, &open);
        if (!err) p.pathIsOpen = open != 0;
    }

    bool forcedOpen = false;
    // Only a closed path with at least two segments loses its closing segment; four segments
    // become three, and vertex 3 then closes the box.
    if (p.forcePathOpen && p.numSegments >= 2 && !p.pathIsOpen) {
        --p.numSegments;
        forcedOpen = true;
    }

    double run = 0;
    // After an error each record is still pushed with zero length, so the records stay in step
    // with numSegments.
    for (A_long i = 0; i < p.numSegments; ++i) {
        const PF_PathDataSuite1* data = suites.PathDataSuite1();
        QB_PathVertex r{};
        double length = 0;
        if (!err) {
            err = data->PF_PathVertexInfo(ref, p.pathHandle, i, &r.vertex);
            if (!err) err = data->PF_PathPrepareSegLength(ref, p.pathHandle, i, kSegmentFrequency, &p.segPrep);
            double measured = 0;
            if (!err) err = data->PF_PathGetSegLength(ref, p.pathHandle, i, &p.segPrep, &measured);
            if (!err) length = measured;
        }
        // Host lengths are divided back to full resolution: 50 at downsample 0.5 becomes 100.
        r.segLen = length / p.downsample;
        r.startLen = run;
        run += r.segLen;
        p.totalLength += r.segLen;

        // Cleanup runs every iteration, even when preparation failed, and its error is kept only
        // if there was none before.
        const PF_Err releaseErr = data->PF_PathCleanupSegLength(ref, p.pathHandle, i, &p.segPrep);
        if (!err) err = releaseErr;

        r.index = i;
        addToBox(p, r.vertex, i == 0);
        p.segments.push_back(r);
    }

    // The end vertex of the last segment in use bounds the stroke too when the path is open.
    if (!err && p.numSegments > 0 && (p.pathIsOpen || forcedOpen)) {
        PF_PathVertex end{};
        // Vertex index numSegments is the end vertex of the last segment in use.
        err = suites.PathDataSuite1()->PF_PathVertexInfo(ref, p.pathHandle, p.numSegments, &end);
        if (!err) addToBox(p, end, false);
    }

    // Feather positions depend on these fractions, so this must come before collectFeathers.
    computeWindows(p);

    // Saved first because a single feather overwrites both end widths, and the margin must cover
    // the slider widths and the feather widths alike.
    const double startWidth = p.widthStart;
    const double endWidth = p.widthEnd;
    if (p.widthMode == WIDTH_MODE_VERTEX_FEATHER) err = collectFeathers(in_data, suites, p, err);

    // The margin covers the widest the stroke can be, feather widths included.
    double margin = std::max({startWidth, endWidth, p.widthStart, p.widthEnd});
    for (const featherData& f : p.feathers) margin = std::max(margin, f.width);
    applyBoxMargin(p, margin);
    return err;
}
