// Arc-length geometry of one cubic Bezier segment, as the host's path suites
// measure and evaluate it.
#pragma once

#include <vector>

namespace skeln {

struct CubicSegment {
    double x0, y0;  // start vertex
    double x1, y1;  // start + out tangent
    double x2, y2;  // end + in tangent
    double x3, y3;  // end vertex
};

// A segment prepared for length queries: lengths within 1e-6 relative of the true
// arc length, points at a length within 1e-4 px of the exact arc-length point. A
// segment whose control points lie on its chord is that chord: its length is the
// chord's and its points lie on it at exactly the length asked for.
class PreparedSegment {
public:
    PreparedSegment(const CubicSegment& segment, int frequency);
    double length() const { return length_; }
    // Point (and first derivative with respect to arc length, the unit tangent, when
    // asked) at a length along the segment; a length below 0 or beyond length() is
    // clamped to the ends. A segment without length gives its vertex and (0, 0).
    void pointAt(double len, double* x, double* y, double* dx = nullptr, double* dy = nullptr) const;

private:
    CubicSegment seg_;
    double length_ = 0;
    bool straight_ = false;
    std::vector<double> starts_;  // length before each piece of the parameter range, then the total
    std::vector<double> table_;   // per piece: parameter centre, half width, length polynomial
};

// Arc length of a whole segment, without a prepared table.
double segmentLength(const CubicSegment& segment);

}  // namespace skeln
