#include "RenderWork.h"

#include <algorithm>
#include <cmath>

#include "Limits.h"
#include "ParamIndex.h"
#include "ParamValues.h"
#include "Scene.h"
#include "SceneText.h"

namespace skeln {

namespace {

constexpr double kStrokesPerRecord = 20;  // the fewest short strokes of a drawn record
// A short stroke reaches past its width by its step (about 2 px at the lowest
// subdivision factor), its overlap (1 px each way with Butt caps) and a pixel of edge.
constexpr double kStrokeReach = 5;
// A row of the frame costs the rasteriser about as much up to this length in pixels;
// a longer one costs in proportion.
constexpr double kRowLength = 1000;

double largest(const ParamState& p) {
    const std::vector<double> v = valuesTaken(p);
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

bool takes(const ParamState& p, double value) {
    const std::vector<double> v = valuesTaken(p);
    return std::find(v.begin(), v.end(), value) != v.end();
}

// A mask's geometry over all its keys, as the scene reader measured it. Each segment's
// length through its tangent points is never shorter than the curve, and between two
// keys it is no longer than at one of them.
struct Outline {
    double longest = 0;     // the longest outline, full-size pixels
    size_t segments = 0;
    size_t withLength = 0;  // segments that have a length at some key
    double widestFeather = 0;
};

Outline outlineOf(const Mask& m) {
    Outline o;
    const size_t n = m.keys.empty() ? m.vertices.size() : m.keys.front().vertices.size();
    o.segments = n == 0 ? 0 : (m.closed ? n : n - 1);
    o.longest = m.longestOutline;
    o.withLength = m.segmentsWithLength;
    for (const MaskFeatherPoint& f : m.feathers) o.widestFeather = std::max(o.widestFeather, std::fabs(f.radius));
    return o;
}

}  // namespace

RenderWork estimateRenderWork(const SceneDesc& scene, const std::vector<ParamState>& params, int dsNum, int dsDen) {
    RenderWork worst;
    if (!areOurParams(params)) return worst;
    auto param = [&](ParamIndex i) -> const ParamState& { return params[size_t(i)]; };
    const int num = dsNum > 0 ? dsNum : scene.downsampleNum;
    const int den = dsDen > 0 ? dsDen : scene.downsampleDen;
    if (num <= 0 || den <= 0) return worst;
    const double ds = double(num) / double(den);
    const double frameWidth = std::ceil(double(scene.width) * num / den);
    const double frameHeight = std::ceil(double(scene.height) * num / den);
    // The rows a short stroke of this extent covers, in rows of kRowLength.
    auto rowsOf = [&](double extent) {
        return std::min(extent, frameHeight) * std::max(1.0, std::min(extent, frameWidth) / kRowLength);
    };

    const double multiplier = largest(param(PARAM_WIDTH_MULTIPLIER));
    const double sliderWidth =
        std::max(largest(param(PARAM_WIDTH_START)), largest(param(PARAM_WIDTH_END))) * multiplier * ds;
    const bool featherMode = takes(param(PARAM_WIDTH_MODE), WIDTH_MODE_VERTEX_FEATHER);
    const bool butt = takes(param(PARAM_CAP), CAP_BUTT);
    const double subdiv = std::max(largest(param(PARAM_SUBDIVISIONS_MULTIPLIER)), 0.0) * (butt ? 1.0 : 0.5);
    // Only a trim offset makes the window wrap, which also draws segments of no length.
    const bool wraps = largestMagnitude(param(PARAM_TRIM_OFFSET)) != 0;
    const double jointGrowth = std::max(largest(param(PARAM_TOP)), 0.0) * ds;
    const double jointInset = largestMagnitude(param(PARAM_LEFT));

    for (const Mask* mask : masksChosen(scene, valuesTaken(param(PARAM_MASK)))) {
        const Outline o = outlineOf(*mask);
        if (o.longest == 0) continue;  // a path of no length draws nothing
        const double width =
            std::max({sliderWidth, featherMode ? 2.0 * o.widestFeather * multiplier * ds : 0.0, 0.01});
        const double records = double(wraps ? o.segments + 1 : o.withLength);
        const double strokes = kStrokesPerRecord * records + subdiv * (o.longest + sliderWidth);
        const double joints = butt ? double(wraps ? o.segments : o.withLength) : 0.0;
        // A long step (subdivisions below 1) covers rows along its length too.
        double rows = strokes * rowsOf(width + kStrokeReach) + o.longest;
        if (joints > 0)
            rows += joints * rowsOf(width + jointGrowth + 2.0 * (0.02 * width + jointInset) + kStrokeReach);
        if (rows > worst.rows) worst = {strokes + joints, width, rows, size_t(mask - scene.masks.data())};
    }
    return worst;
}

void checkRenderWork(const SceneDesc& scene, const std::vector<ParamState>& params, int dsNum, int dsDen) {
    const RenderWork w = estimateRenderWork(scene, params, dsNum, dsDen);
    if (w.rows <= limits::kMaxStrokeRows) return;
    throw HostError(scene.origin + ": " + element("masks", w.mask) + ": drawing it takes up to " +
                    number(std::round(w.strokes)) + " short strokes up to " + number(std::ceil(w.width)) +
                    " px wide, " + number(std::round(w.rows)) + " stroke rows, over the limit of " +
                    number(limits::kMaxStrokeRows) +
                    " per frame (shorten the outline, use fewer segments, a narrower stroke or fewer subdivisions)");
}

}  // namespace skeln
