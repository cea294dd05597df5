// The drawing work of a frame, bounded before the plug-in renders it.
//
// The effect draws its path as short strokes: at least 20 for each segment that shows,
// and about one per pixel of length and of width change times its subdivision factor
// ("Subdivisions Multiplier", halved for Round caps), plus one joint per corner with
// Butt caps. The measure follows the drawing of one frame, with the values and the
// mask outline at that frame's time: each short stroke counts with its own width
// where it is drawn (taper, feather points, the trim window's share of them) and the
// direction of the path there, at the cost that the rasteriser has for its cap and
// its compositing. The result is the frame's time on one core, as measured on the
// machine that calibrated the weights (bench/bench_limits.cpp); another machine is
// faster or slower by its own factor.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Host.h"

namespace skeln {

struct SceneDesc;

struct RenderWork {
    double seconds = 0;    // the measure: the frame's estimated time on one core
    double strokes = 0;    // short strokes along the path
    double joints = 0;     // short strokes across corners (Butt caps)
    double width = 0;      // the widest short stroke, in output pixels
    double segments = 0;   // segments of the path
    double records = 0;    // records drawn (segments that show, a wrapped part counted apart)
    double length = 0;     // the visible length of the outline, full-size pixels
    double subdivisions = 0;  // the factor on the strokes per pixel of length, as drawn
    size_t mask = 0;       // index in the scene of the mask drawn
    bool drawn = false;    // a mask is chosen and has a length

    // The parts of the measure before weighting, for calibration: the frame's pixels,
    // and by cap the strokes, the frame rows they cover, the width of those rows and
    // the pixels they fill; how the strokes are composited.
    struct Strokes {
        double strokes = 0, rows = 0, span = 0, pixels = 0;
    };
    Strokes round, butt;
    double framePixels = 0;
    enum Compositing { kOpaque, kTranslucent, kBeneath } compositing = kOpaque;
};

// The lengths of a mask's segments where its outline does not change with time, kept
// from one frame's measure for the next (a sequence measures every frame).
struct OutlineCache {
    const Mask* mask = nullptr;
    long shape = -2;  // -1: the mask has no keys; k: held at key k
    std::vector<double> lengths;
};

// The work of rendering the frame at `seconds` at the downsample factor num/den (0:
// the scene's). No work when the parameters are not this effect's, when no mask is
// chosen at that time, or when it has no length.
RenderWork frameWork(const SceneDesc& scene, const std::vector<ParamState>& params, double seconds, int dsNum = 0,
                     int dsDen = 0, OutlineCache* cache = nullptr);

// Throws HostError when the frame's work is over limits::kMaxDrawingSeconds:
// "<scene>: <frame>: masks[i]: ...", naming what makes it costly. `frame` names the
// frame for the message ("frame 12", or the time when "").
void checkFrameWork(const SceneDesc& scene, const std::vector<ParamState>& params, double seconds, int dsNum = 0,
                    int dsDen = 0, const std::string& frame = "", OutlineCache* cache = nullptr);

// The message of a frame whose work is over the limit.
std::string workRefusal(const SceneDesc& scene, const RenderWork& work, double seconds, const std::string& frame);

}  // namespace skeln
