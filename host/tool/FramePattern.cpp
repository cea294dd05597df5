/*
 * Parses the --frames range and the printf-like output name of a sequence, and maps between frame
 * numbers and file names. parse() splits the name around its single frame number. name() rebuilds
 * a file name from a frame, and frameOf() inverts it by checking the round trip.
 */
#include "FramePattern.h"

#include "CommandLine.h"

namespace skeln::tool {

FrameRange parseFrames(const std::string& text) {
    const size_t dots = text.find("..");
    if (dots == std::string::npos) throw UsageError("--frames: expected A..B, got \"" + text + "\"");
    FrameRange r;
    const long limit = 100000000;
    r.first = parseInt(text.substr(0, dots), "--frames start", 0, limit);
    r.last = parseInt(text.substr(dots + 2), "--frames end", 0, limit);
    // Equal ends are allowed: "7..7" is a single frame.
    if (r.last < r.first) throw UsageError("--frames: the last frame " + std::to_string(r.last) + " comes before the first");
    return r;
}

FramePattern FramePattern::parse(const std::string& s) {
    FramePattern p;
    bool found = false;
    // Text goes to before until the frame number is found, then to after; "%%" adds a literal '%'
    // to whichever part is current.
    std::string* part = &p.before;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            *part += s[i];
            continue;
        }
        size_t j = i + 1;
        if (j < s.size() && s[j] == '%') {
            *part += '%';
            i = j;
            continue;
        }
        bool zero = false;
        if (j < s.size() && s[j] == '0') {
            zero = true;
            ++j;
        }
        int width = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9' && width < 100) width = width * 10 + (s[j++] - '0');
        if (j >= s.size() || s[j] != 'd' || width > 32)
            throw UsageError("output name \"" + s + "\": only a frame number such as %04d may follow '%'");
        if (found) throw UsageError("output name \"" + s + "\" holds more than one frame number");
        found = true;
        p.zeroPad = zero;
        p.width = width;
        part = &p.after;
        i = j;
    }
    if (!found)
        throw UsageError("output name \"" + s + "\" needs a frame number pattern such as %04d with --frames");
    return p;
}

bool FramePattern::present(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        size_t j = i + 1;
        if (j < s.size() && s[j] == '%') {
            i = j;
            continue;
        }
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        // Looser than parse(): any digits followed by 'd' count, including "%d" and widths parse()
        // would refuse.
        if (j < s.size() && s[j] == 'd') return true;
    }
    return false;
}

long FramePattern::frameOf(const std::string& name) const {
    if (name.size() <= before.size() + after.size() || name.compare(0, before.size(), before) != 0 ||
        name.compare(name.size() - after.size(), after.size(), after) != 0)
        return -1;
    const std::string middle = name.substr(before.size(), name.size() - before.size() - after.size());
    const size_t digits = middle.find_first_not_of(' ');
    // Leading spaces come from space padding. At most 9 digits keeps stol within range.
    if (digits == std::string::npos || middle.size() - digits > 9 ||
        middle.find_first_not_of("0123456789", digits) != std::string::npos)
        return -1;
    const long frame = std::stol(middle.substr(digits));
    // Rebuilding the name refuses forms the pattern does not make. With width 4 and zero padding,
    // "out_12.png" gives 12, but name(12) is "out_0012.png", so the result is -1.
    return this->name(frame) == name ? frame : -1;
}

std::string FramePattern::name(long frame) const {
    std::string digits = std::to_string(frame);
    // Numbers wider than width are not cut: width 4 with frame 12345 gives "12345".
    if (digits.size() < size_t(width)) digits.insert(0, size_t(width) - digits.size(), zeroPad ? '0' : ' ');
    return before + digits + after;
}

}  // namespace skeln::tool
