// A sequence render: every frame of a range, several at once, each to its own file.
#pragma once

#include "FramePattern.h"
#include "Session.h"

namespace skeln::tool {

// Renders frames.first..frames.last with `threads` frames at once (0: one), frame f
// at time f * step and into pattern.name(f). A frame that fails is reported and the
// others go on. INT or TERM starts no new frame, and once the frames in flight are
// written the process ends by that signal. Returns the exit code. Throws HostError,
// before anything renders, when an input's name fits the pattern.
int renderSequence(Session& s, const FrameRange& frames, const FramePattern& pattern, long threads,
                   const Inputs& inputs);

}  // namespace skeln::tool
