// What a scene or a command line may ask of the host. Each limit lies far beyond any
// real scene; input past one is refused as bad input before anything renders, because
// past it the tool would overflow its stack, overflow the host interface's 32-bit
// times, or render for hours.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skeln::limits {

// Width and height of a scene's frame and of its layer image, in pixels.
constexpr int kMaxImageSize = 30000;

// Levels of lists and objects in a scene file. A real scene needs eight; copying
// and printing a value recurse once per level.
constexpr int kMaxNesting = 32;

// Mask vertex coordinates and tangents, in pixels of the full-size frame: 33 times
// the largest frame, and well inside the range of cairo's fixed-point coordinates.
constexpr double kMaxCoordinate = 1e6;

// Length of a mask's outline at any key, measured through its tangent points
// (vertex, out tangent, next in tangent, next vertex), which is never shorter than
// the curve; keys in between are no longer than the longer of their two keys.
// The effect draws one short stroke per pixel of length.
constexpr double kMaxOutlineLength = 1e6;

// Feather radius, in pixels. A feather point makes the stroke 2 x radius x "Width
// Multiplier" wide: at this limit and a multiplier of 1, 5000 px, as wide as the
// width sliders go at their largest multiplier. Every short stroke along the path
// draws its round caps at that size, so the time grows with the radius.
constexpr double kMaxFeatherRadius = 2500;

// Vertices of a mask (in each key), feather points of a mask and keys of an animated
// mask: hand-drawn masks have tens to a few thousand vertices and a handful of feather
// points; a mask keyed on every frame of an hour at 24 fps has 86,400 keys. The
// effect asks the host about every segment and every feather point on each frame,
// and the host walks the keys, whether or not anything of them is drawn.
constexpr size_t kMaxMaskVertices = 250000;
constexpr size_t kMaxMaskFeathers = 100000;
constexpr size_t kMaxMaskKeys = 100000;

// The drawing of a frame, as the host estimates its time on one core before the
// plug-in renders it (see RenderWork.h). Hand-drawn masks with strokes hundreds of
// pixels wide take a few seconds at 4K; at this limit the slowest frame of 1920 x 1080
// takes about 50 s (bench/bench_limits.cpp).
constexpr double kMaxDrawingSeconds = 35;

// Times reach the plug-in as 32-bit values in the scene's time scale, and the host
// adds one time step to the current time.
constexpr int64_t kMaxTimeValue = INT32_MAX;

}  // namespace skeln::limits
