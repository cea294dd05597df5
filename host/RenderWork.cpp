#include "RenderWork.h"

#include <algorithm>
#include <cmath>

#include "BezierPath.h"
#include "BuildConfig.h"
#include "Limits.h"
#include "ParamIndex.h"
#include "ParamValues.h"
#include "Scene.h"
#include "SceneText.h"
#include "StrokeProfile.h"

namespace skeln {

namespace {

constexpr int kMinStrokes = 20;  // the fewest short strokes of a drawn record
// Strokes of a record measured one by one; of a longer record, this many spread along
// it stand for the rest (width and direction change smoothly along a record).
constexpr int kSamples = 8;

// What the drawing costs, in microseconds of one core. A short stroke costs a fixed
// part, each frame row it covers, each pixel of those rows' width and each pixel it
// fills; the weights depend on its cap and on how it is composited: opaque,
// translucent ("Opacity" below 100) or beneath what is drawn ("Reverse Draw Order").
// Fitted to 4K frames of strokes 2 to 1,000 px wide at four angles, spread over the
// frame, rendered through the host on one core (bench/bench_limits.cpp, "Strokes").
struct StrokeCost {
    double stroke, row, span, pixel;
};
constexpr StrokeCost kRound[] = {
    {1.05, 0.064, 0.16, 0},      // opaque
    {0.51, 0.25, 0.11, 0.00033},  // translucent
    {0, 0.71, 0.17, 0.0009},      // beneath
};
constexpr StrokeCost kButt[] = {
    {0.66, 0.050, 0.016, 0},
    {0.79, 0.10, 0.0074, 0},
    {0.57, 0.37, 0.012, 0},
};
// Each segment of the path costs the plug-in's queries of the host, each drawn record
// a length table, and each pixel of the frame its clear and copy-out.
constexpr double kSegment = 2, kRecord = 5, kFramePixel = 0.03;

// The parameters at the frame's time, as the plug-in reads them.
struct Values {
    double maskId = 0;
    bool featherMode = false;
    double widthStart = 0, widthEnd = 0;  // output pixels
    double multiplier = 0;
    double ds = 1;
    bool butt = false;
    bool smooth = false;
    bool runningWidth = false;  // widths along the visible part only
    bool inPathOrder = true;    // influences None
    StrokeProfile::TrimWindow trim;
    double subdiv = 0;
    double overlap = 0;
    bool forceOpen = false;
    double top = 0;  // output pixels
    double left = 0;
    RenderWork::Compositing compositing = RenderWork::kOpaque;
};

Values valuesAt(const std::vector<ParamState>& params, double seconds, double ds) {
    auto at = [&](ParamIndex i) { return numberAt(params[size_t(i)], seconds); };
    Values v;
    v.ds = ds;
    v.maskId = at(PARAM_MASK);
    v.featherMode = at(PARAM_WIDTH_MODE) == WIDTH_MODE_VERTEX_FEATHER;
    v.multiplier = at(PARAM_WIDTH_MULTIPLIER);
    v.widthStart = at(PARAM_WIDTH_START) * ds * v.multiplier;
    v.widthEnd = at(PARAM_WIDTH_END) * ds * v.multiplier;
    v.butt = at(PARAM_CAP) != CAP_ROUND;
    v.smooth = at(PARAM_WIDTH_INTERPOLATION) == WIDTH_INTERPOLATION_SMOOTH;
    const double influences = at(PARAM_INFLUENCES);
    v.runningWidth = influences == INFLUENCE_WIDTH || influences == INFLUENCE_WIDTH_AND_COLOR;
    v.inPathOrder = influences == INFLUENCE_NONE;
    double subdivisions = at(PARAM_SUBDIVISIONS_MULTIPLIER);
    if (BuildConfig::kRaiseSubdivisionsToOne) subdivisions = std::max(subdivisions, 1.0);
    v.subdiv = v.butt ? subdivisions : 0.5 * subdivisions;
    v.overlap = v.butt ? 1.0 : 0.0;
    v.forceOpen = at(PARAM_FORCE_PATH_OPEN) != 0;
    v.top = at(PARAM_TOP) * ds;
    v.left = at(PARAM_LEFT);
    v.compositing = at(PARAM_REVERSE_DRAW_ORDER) != 0 ? RenderWork::kBeneath
                    : at(PARAM_OPACITY) < 100        ? RenderWork::kTranslucent
                                                     : RenderWork::kOpaque;

    v.trim = StrokeProfile::trimWindow(at(PARAM_TRIM_START), at(PARAM_TRIM_END), at(PARAM_TRIM_OFFSET));
    return v;
}

// One segment of the path, or the wrapped part of one, as the plug-in draws it.
struct Record {
    size_t index = 0;
    double startLen = 0, segLen = 0, startPc = 0, segPc = 0, endPc = 0;
    double tStart = 0, tEnd = 0, tSpan = 0, visibleLen = 0, visibleFrac = 0;
    double wrapT = 0, wrapLen = 0, wrapFrac = 0;
    bool hasWrap = false;
};

struct Feather {
    double pc, width;
};

// The stroke's width at position x along the path (or its visible part), in output
// pixels, as the plug-in computes it; never below 0.01.
struct WidthProfile {
    const Values& v;
    std::vector<Feather> feathers;  // sorted by position

    double at(double x) const {
        const double w = v.featherMode && feathers.size() >= 2
                             ? StrokeProfile::featherWidth(feathers, x, v.smooth)
                             : StrokeProfile::sliderWidth(x, v.widthStart, v.widthEnd, v.smooth);
        return w > 0.01 ? w : 0.01;
    }
};

// Truncates toward zero, saturating, as the plug-in's count does.
double truncCount(double v) {
    if (std::isnan(v)) return 0;
    return std::trunc(std::clamp(v, -2147483648.0, 2147483647.0));
}

double strokeCount(const Values& v, const Record& r) {
    const double base = truncCount(std::max(r.visibleLen, std::fabs(v.widthStart - v.widthEnd) * r.visibleFrac));
    double steps = base;
    if (base >= 2 || v.subdiv > 1.0) steps = truncCount(base * v.subdiv);
    return std::max(steps, double(kMinStrokes));
}

// The unit direction of a segment at parameter u: its tangent, else (at the end of a
// segment without tangents) its chord; (1, 0) for a segment without length.
void directionAt(const CubicSegment& c, double u, double* dx, double* dy) {
    const double a = 3 * (1 - u) * (1 - u), b = 6 * (1 - u) * u, d = 3 * u * u;
    double x = a * (c.x1 - c.x0) + b * (c.x2 - c.x1) + d * (c.x3 - c.x2);
    double y = a * (c.y1 - c.y0) + b * (c.y2 - c.y1) + d * (c.y3 - c.y2);
    double n = std::hypot(x, y);
    if (!(n > 0)) {
        x = c.x3 - c.x0;
        y = c.y3 - c.y0;
        n = std::hypot(x, y);
    }
    if (!(n > 0) || !std::isfinite(n)) {
        *dx = 1;
        *dy = 0;
        return;
    }
    *dx = x / n;
    *dy = y / n;
}

struct FrameSize {
    double width, height;  // output pixels
};

// Adds one short stroke (or `count` like it) of width w and length len (output pixels)
// along the direction (dx, dy) to the work.
void addStroke(RenderWork& w, const FrameSize& f, bool butt, double width, double len, double dx, double dy,
               double count) {
    width = std::max(width, 0.0);
    len = std::max(len, 0.0);
    const double ax = std::fabs(dx), ay = std::fabs(dy);
    double extentY, extentX, area;
    if (butt) {
        extentY = len * ay + width * ax;
        extentX = len * ax + width * ay;
        area = width * len;
    } else {
        extentY = len * ay + width;
        extentX = len * ax + width;
        area = width * len + 0.25 * StrokeProfile::kPi * width * width;
    }
    // A pixel of edge above and below.
    const double rows = std::min(extentY + 1, f.height);
    const double span = std::min(extentX + 1, f.width);
    w.width = std::max(w.width, width);
    RenderWork::Strokes& s = butt ? w.butt : w.round;
    s.strokes += count;
    s.pixels += count * std::min(area, rows * span);
    // A Butt stroke along a row or a column of the frame is a box, which the rasteriser
    // fills without scanning its rows.
    if (butt && (ax == 0 || ay == 0)) return;
    s.rows += count * rows;
    s.span += count * span;
}

// The estimated time in seconds.
double weigh(const RenderWork& w) {
    auto cost = [](const RenderWork::Strokes& s, const StrokeCost& c) {
        return c.stroke * s.strokes + c.row * s.rows + c.span * s.span + c.pixel * s.pixels;
    };
    return 1e-6 * (kFramePixel * w.framePixels + kSegment * w.segments + kRecord * w.records +
                   cost(w.round, kRound[w.compositing]) + cost(w.butt, kButt[w.compositing]));
}

}  // namespace

RenderWork frameWork(const SceneDesc& scene, const std::vector<ParamState>& params, double seconds, int dsNum,
                     int dsDen, OutlineCache* cache) {
    RenderWork work;
    if (!areOurParams(params)) return work;
    const int num = dsNum > 0 ? dsNum : scene.downsampleNum;
    const int den = dsDen > 0 ? dsDen : scene.downsampleDen;
    if (num <= 0 || den <= 0) return work;
    const double ds = double(num) / double(den);
    const FrameSize frame{std::ceil(double(scene.width) * num / den), std::ceil(double(scene.height) * num / den)};
    const Values v = valuesAt(params, seconds, ds);
    work.framePixels = frame.width * frame.height;
    work.seconds = weigh(work);
    const Mask* mask = findMask(scene, v.maskId);
    if (!mask) return work;
    work.mask = size_t(mask - scene.masks.data());
    work.compositing = v.compositing;
    work.subdivisions = v.subdiv;

    // The path at the frame's time, full size.
    const std::vector<MaskVertex> vertices = mask->verticesAt(seconds);
    const size_t n = vertices.size();
    size_t count = n == 0 ? 0 : (mask->closed ? n : n - 1);
    if (v.forceOpen && count >= 2 && mask->closed) --count;
    const bool open = !mask->closed;
    // The outline is the same at every time of a mask without keys, and before its
    // first key and after its last: its lengths are measured once for them.
    const long shape = mask->keys.empty()                    ? -1
                       : !(seconds > mask->keys.front().time) ? 0
                       : seconds >= mask->keys.back().time    ? long(mask->keys.size()) - 1
                                                              : -2;
    const bool known = cache && shape != -2 && cache->mask == mask && cache->shape == shape;
    if (cache && !known) {
        cache->mask = mask;
        cache->shape = shape;
        cache->lengths.clear();
    }
    std::vector<CubicSegment> curves(count);
    std::vector<Record> records(count);
    double total = 0;
    for (size_t i = 0; i < count; ++i) {
        const MaskVertex& a = vertices[i];
        const MaskVertex& b = vertices[(i + 1) % n];
        curves[i] = {a.x, a.y, a.x + a.outX, a.y + a.outY, b.x + b.inX, b.y + b.inY, b.x, b.y};
        records[i].index = i;
        if (known && i < cache->lengths.size()) {
            records[i].segLen = cache->lengths[i];
        } else {
            records[i].segLen = segmentLength(curves[i]);
            if (cache && shape != -2) cache->lengths.push_back(records[i].segLen);
        }
        records[i].startLen = total;
        total += records[i].segLen;
    }
    work.segments = double(count);
    if (!(total > 0)) {
        work.seconds = weigh(work);
        return work;
    }
    work.drawn = true;

    // Each segment's visible part and wrapped part, as fractions.
    const double trimmedLength = v.trim.length * total;
    for (Record& r : records) StrokeProfile::segmentWindow(r, v.trim, total, trimmedLength);

    // The widths: from the sliders, or from the mask's feather points.
    Values widths = v;
    WidthProfile profile{widths, {}};
    if (v.featherMode) {
        if (mask->feathers.empty()) {
            widths.featherMode = false;
        } else if (mask->feathers.size() == 1) {
            widths.widthStart = widths.widthEnd = 2.0 * std::fabs(mask->feathers[0].radius * v.multiplier) * ds;
        } else {
            for (const MaskFeatherPoint& f : mask->feathers)
                if (f.segment >= 0 && size_t(f.segment) < count) {
                    const Record& r = records[size_t(f.segment)];
                    profile.feathers.push_back({f.t * r.segPc + r.startPc, 2.0 * std::fabs(f.radius * v.multiplier) * ds});
                }
            std::sort(profile.feathers.begin(), profile.feathers.end(),
                      [](const Feather& a, const Feather& b) { return a.pc < b.pc; });
        }
    }

    // The draw order: from the trim start round the path unless in path order; the
    // wrapped part is drawn as a record of its own.
    std::vector<Record> order = records;
    if (!v.inPathOrder && count > 0) {
        size_t k = 0;
        for (size_t i = 0; i < count; ++i)
            if (records[i].startPc <= v.trim.start && v.trim.start <= records[i].endPc) k = i;
        std::rotate(order.begin(), order.begin() + std::ptrdiff_t(k), order.end());
    }
    if (v.trim.wrapEnd != 0) {
        size_t source = count;
        for (size_t i = 0; i < count; ++i)
            if (order[i].hasWrap) source = i;
        if (source < count) {
            Record part = order[source];
            part.tStart = 0;
            part.tEnd = part.tSpan = part.wrapT;
            part.visibleLen = part.wrapLen;
            part.visibleFrac = part.wrapFrac;
            if (v.inPathOrder)
                order.insert(order.begin() + std::ptrdiff_t(source), part);
            else
                order.push_back(part);
        }
    }

    double widthPos = 0;
    for (const Record& r : order) {
        if (r.tSpan == 0.0) continue;
        work.records += 1;
        work.length += r.visibleLen;
        const double steps = strokeCount(widths, r);
        const double stepLen = r.visibleLen / steps;
        const double stepFrac = r.visibleFrac / steps;
        const double len = std::min(stepLen + 2 * v.overlap, r.segLen) * ds;
        const int samples = int(std::min<double>(steps, kSamples));
        for (int j = 0; j < samples; ++j) {
            // The stroke at the middle of its share of the record.
            const double s = std::floor((j + 0.5) * steps / samples);
            const double pathPos = (r.tStart * r.segLen + s * stepLen) / total + r.startPc;
            const double width = profile.at(v.runningWidth ? widthPos + s * stepFrac : pathPos);
            double dx, dy;
            directionAt(curves[r.index], r.tStart + (s + 0.5) / steps * r.tSpan, &dx, &dy);
            addStroke(work, frame, v.butt, width, len, dx, dy, steps / samples);
        }
        work.strokes += steps;
        widthPos += r.visibleFrac;
    }

    // Butt caps leave a notch at each corner that the visible stroke reaches; a joint fills it.
    if (v.butt) {
        for (size_t l = 0; l < count; ++l) {
            const Record& s = records[l];
            if (!(s.tEnd >= 0.9998 && s.tStart <= 0.999)) continue;
            if (!(l + 1 < count || (!open && !v.forceOpen))) continue;
            const double x = s.endPc - v.trim.start;
            const double trimPos = (x < 0 ? 1.0 - std::fmod(std::fabs(x), 1.0) : std::fmod(x, 1.0)) / v.trim.length;
            const double width = profile.at(v.runningWidth ? trimPos : s.endPc);
            const double inset = 0.02 * width + v.left;
            double dx, dy;
            directionAt(curves[l], 1.0, &dx, &dy);
            addStroke(work, frame, true, width + v.top, 2 * std::max(inset, 0.0), dx, dy, 1);
            work.joints += 1;
        }
    }
    work.seconds = weigh(work);
    return work;
}

std::string workRefusal(const SceneDesc& scene, const RenderWork& w, double seconds, const std::string& frame) {
    const std::string when = frame.empty() ? "at " + number(seconds) + " s" : frame;
    std::string text = scene.origin + ": " + when + ": " + element("masks", w.mask) + ": drawing it would take about " +
                       number(std::ceil(w.seconds)) + " s on one core, over the limit of " +
                       number(limits::kMaxDrawingSeconds) + " s a frame: " + number(std::round(w.strokes + w.joints)) +
                       " short strokes up to " + number(std::ceil(w.width)) + " px wide over " +
                       number(std::round(w.records)) + " segments and " + number(std::round(w.length)) +
                       " px of outline at " + number(w.subdivisions) + " short strokes a pixel";
    if (w.compositing == RenderWork::kBeneath) text += ", each drawn beneath the others";
    if (w.compositing == RenderWork::kTranslucent) text += ", each blended at its opacity";
    // What to change, the largest part of the cost first.
    const double strokes = w.round.strokes + w.butt.strokes, fromSegments = kMinStrokes * w.records;
    text += std::string(" (use ") + (fromSegments > strokes / 2 ? "fewer segments" : "a shorter outline or fewer subdivisions") +
            ", a narrower stroke";
    if (w.compositing != RenderWork::kOpaque) text += ", or draw it opaque and in order";
    return text + ")";
}

void checkFrameWork(const SceneDesc& scene, const std::vector<ParamState>& params, double seconds, int dsNum,
                    int dsDen, const std::string& frame, OutlineCache* cache) {
    const RenderWork w = frameWork(scene, params, seconds, dsNum, dsDen, cache);
    if (w.seconds > limits::kMaxDrawingSeconds) throw HostError(workRefusal(scene, w, seconds, frame));
}

}  // namespace skeln
