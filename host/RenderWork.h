// The drawing work of a frame, bounded before the plug-in renders it.
//
// The effect draws its path as short strokes: at least 20 per segment, and about one
// per pixel of length and of width change times its subdivision factor ("Subdivisions
// Multiplier", halved for Round caps), plus one joint per segment with Butt caps. Each
// short stroke is as wide as the stroke is there, and the rasteriser's time goes with
// the frame rows it covers: its width plus a few pixels, at most the frame's height,
// a row longer than 1,000 px counting once per 1,000 px. The bound takes every
// parameter and every mask key at its worst.
#pragma once

#include <cstddef>
#include <vector>

#include "Host.h"

namespace skeln {

struct SceneDesc;

struct RenderWork {
    double strokes = 0;  // short strokes, joints included
    double width = 0;    // the widest a short stroke may be, in output pixels
    double rows = 0;     // stroke rows in all
    size_t mask = 0;     // index in the scene of the mask with the most work
};

// The most work of a render at the downsample factor num/den (0: the scene's), over
// every mask that "Mask" chooses at any of its keys. No work when the parameters are
// not set up or no mask is chosen.
RenderWork estimateRenderWork(const SceneDesc& scene, const std::vector<ParamState>& params, int dsNum = 0,
                              int dsDen = 0);

// Throws HostError ("<scene>: masks[i]: ...", naming the limit) when the work is over
// limits::kMaxStrokeRows.
void checkRenderWork(const SceneDesc& scene, const std::vector<ParamState>& params, int dsNum = 0, int dsDen = 0);

}  // namespace skeln
