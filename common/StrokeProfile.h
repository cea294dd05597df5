// The stroke's profile along the path, as the renderer draws it and the host measures
// its cost: the trim window, each segment's visible part, and the width at a position.
// One copy, so that the host's estimate of a frame's drawing follows the drawing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace StrokeProfile {

constexpr double kPi = 3.14159265358979323846;

// The visible part of the path, in fractions of its length. A window past the end
// runs to 1 and wraps from 0 to wrapEnd.
struct TrimWindow {
    double start = 0, end = 0;
    double length = 0;  // end - start before the wrap
    double wrapEnd = 0;
};

// From "Start" and "End" (percent) and "Offset" (degrees).
inline TrimWindow trimWindow(double startPercent, double endPercent, double offsetDegrees) {
    double s = startPercent * 0.01;
    double e = endPercent * 0.01;
    double o = std::fmod(offsetDegrees, 360.0) / 360.0;
    // Keeps an offset of three quarters of a turn off the exact value 0.75.
    if (o > 0.7499) o = std::max(o, 0.7501);
    if (o < 0) o = 1.0 - std::fabs(o);
    s += o;
    e += o;
    TrimWindow w;
    if (s > e) {
        w.start = e;
        w.end = s;
    } else {
        w.start = s;
        w.end = e;
    }
    const double lo = w.start;
    const double hi = w.end;
    w.length = hi - lo;
    if (hi > 1.0) {
        if (1.0 > lo) {
            w.wrapEnd = std::fmod(hi, 1.0);
            w.end = 1.0;
        } else {
            w.start = std::fmod(lo, 1.0);
            w.end = std::fmod(hi, 1.0);
        }
    }
    return w;
}

inline double ratio(double num, double den) { return den != 0 ? num / den : 0.0; }

// A segment's fractions of the path and its visible and wrapped parts, from its start
// and length (full-size pixels) and the path's length. Segment is any record with the
// fields named below.
template <class Segment>
void segmentWindow(Segment& r, const TrimWindow& w, double totalLength, double trimmedLength) {
    r.startPc = r.startLen / totalLength;
    r.segPc = r.segLen / totalLength;
    r.endPc = r.startPc + r.segPc;

    if (r.endPc > w.start && w.end >= r.startPc) {
        r.tStart = std::max(ratio(w.start - r.startPc, r.segPc), 0.0);
        r.tEnd = ratio(std::min(r.endPc, w.end) - r.startPc, r.segPc);
        r.tSpan = r.tEnd - r.tStart;
        r.visibleLen = r.tSpan * r.segLen;
        r.visibleFrac = ratio(r.visibleLen, trimmedLength);
    }
    if (w.wrapEnd != 0 && w.wrapEnd >= r.startPc) {
        if (w.wrapEnd >= r.endPc) {
            r.tStart = 0;
            r.tEnd = 1;
            r.tSpan = 1;
            r.visibleLen = r.segLen;
            r.visibleFrac = ratio(r.segLen, trimmedLength);
        }
        if (r.endPc >= w.wrapEnd) {
            r.hasWrap = true;
            r.wrapT = ratio(w.wrapEnd - r.startPc, r.segPc);
            r.wrapLen = r.segLen * r.wrapT;
            r.wrapFrac = ratio(r.wrapLen, trimmedLength);
        }
    }
}

// The width from "Width Start" to "Width End" at position x (0..1), linear or eased.
inline double sliderWidth(double x, double start, double end, bool smooth) {
    if (smooth) return (std::cos(x * kPi) - 1.0) * ((end - start) * -0.5) + start;
    return (1.0 - x) * start + x * end;
}

// The width from feather points (two or more, sorted by position; any record with
// `pc` and `width`) at position x. The profile is cyclic: the stretch from the last
// point across the path's end to the first one is one more gap.
template <class Point>
double featherWidth(const std::vector<Point>& f, double x, bool smooth) {
    constexpr double kMinGap = 0.00001;
    const Point& first = f.front();
    const Point& last = f.back();
    const double g0 = std::max(1.0 - std::fabs(last.pc - first.pc), kMinGap);

    if (x <= first.pc) {
        if (smooth)
            return (std::cos((first.pc - x) * kPi / g0) - 1.0) * ((last.width - first.width) * -0.5) + first.width;
        const double h = 1.0 - (first.pc - x) / g0;
        return last.width * (1.0 - h) + first.width * h;
    }
    if (x >= last.pc) {
        if (smooth)
            return (std::cos((x - last.pc) * kPi / (first.pc + (1.0 - last.pc))) - 1.0) *
                       ((first.width - last.width) * -0.5) +
                   last.width;
        const double h = 1.0 - (x - last.pc) / g0;
        return first.width * (1.0 - h) + last.width * h;
    }
    // The last pair holding x wins. The points are sorted by position, so that pair
    // starts at the last point at or before x: the one before the first point past x
    // (first.pc < x < last.pc here). An x that is not a number lies in no pair and
    // takes the first. The bounds keep k on a pair whatever the list.
    size_t k = 0;
    if (!std::isnan(x)) {
        const auto past =
            std::upper_bound(f.begin(), f.end(), x, [](double at, const Point& e) { return at < e.pc; });
        k = std::min(static_cast<size_t>(std::max(past - f.begin(), std::ptrdiff_t(1)) - 1), f.size() - 2);
    }
    const double g = std::max(f[k + 1].pc - f[k].pc, kMinGap);
    if (smooth) return (std::cos((x - f[k].pc) * kPi / g) - 1.0) * ((f[k + 1].width - f[k].width) * -0.5) + f[k].width;
    const double l = 1.0 - std::fabs(x - f[k].pc) / g;
    return f[k + 1].width * (1.0 - l) + f[k].width * l;
}

}  // namespace StrokeProfile
