// What a render will need of the machine's memory, estimated before it starts, and
// what the machine has available to this process: a render that cannot fit is
// refused up front instead of being killed by the kernel halfway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Host.h"

namespace skeln {

struct RenderMemory {
    int width = 0, height = 0;              // the output frame
    int regionWidth = 0, regionHeight = 0;  // the largest smoothing region; 0 x 0 when the pass cannot run
    long framesInFlight = 1;
    uint64_t bytes = 0;                     // the whole estimate
};

// What rendering the loaded scene (at its downsample factor, `framesInFlight` frames
// at once) takes beyond what the process holds already: once, the input layer; for
// each frame in flight, its output frame, the stroke's image or the PNG's pixels, and
// the smoothing pass over the stroke's region (GL textures included) when "FXAA" is
// above 0 at any key. The region is bounded by the chosen mask's vertices and tangent
// points at every key, widened by the widest stroke the parameters allow.
RenderMemory estimateRenderMemory(Host& host, long framesInFlight);

// Bytes this process may still take: the system's available memory, or less when
// its control group or one above it has less headroom. nullopt (unknown) when none
// of them can be read; 0 when nothing is left.
std::optional<uint64_t> availableMemory();

#if !defined(_WIN32)
// The same from the kernel's files under `root` ("": the machine's own /proc and /sys).
std::optional<uint64_t> availableMemoryUnder(const std::string& root);
#endif

// "MemAvailable" of /proc/meminfo's text in bytes; nullopt when absent or malformed.
std::optional<uint64_t> memAvailableFromMeminfo(const std::string& meminfo);

// What the process's address-space limit (ulimit -v) still leaves it: the limit less
// what the process has mapped. nullopt without a limit, or where it cannot be read.
std::optional<uint64_t> addressSpaceRoom();

// Why the render must not start: the estimate against `available` bytes, naming the
// frame's size and what to change. "" when it fits or `available` is unknown.
std::string memoryShortfall(const RenderMemory& need, std::optional<uint64_t> available);

}  // namespace skeln
