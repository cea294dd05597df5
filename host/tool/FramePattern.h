// The output names and the frames of a sequence (render --frames A..B).
#pragma once

#include <string>

namespace skeln::tool {

struct FrameRange {
    long first = 0, last = 0;
};

// "A..B", each 0..100000000, A <= B; throws UsageError.
FrameRange parseFrames(const std::string& text);

// Output names of a sequence: one printf-style frame number (%d, %4d, %04d), "%%" for a percent sign.
struct FramePattern {
    std::string before, after;
    int width = 0;
    bool zeroPad = false;

    // Throws UsageError for a name without exactly one frame number.
    static FramePattern parse(const std::string& s);
    // Whether `s` holds a frame number pattern (as parse() reads one).
    static bool present(const std::string& s);
    // The frame whose name is `name`, or -1.
    long frameOf(const std::string& name) const;
    std::string name(long frame) const;  // frame >= 0
};

}  // namespace skeln::tool
