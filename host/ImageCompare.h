// Comparison of two 8-bit images as the tests and the build comparisons use it:
// colours weighted by their coverage (premultiplied), so that pixels nobody sees
// never count, and a tolerance of a few levels for antialiasing that differs
// between library versions. A failed comparison leaves the actual image and a
// picture of the differences for a person to look at.
#pragma once

#include <string>
#include <vector>

#include "AE_Effect.h"

namespace skeln {

constexpr int kImageTolerance = 3;

// Straight-alpha pixels, rows top to bottom.
struct Image {
    int width = 0, height = 0;
    std::vector<PF_Pixel> pixels;
    const PF_Pixel& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Reads a PNG file; throws HostError when it cannot.
Image readImage(const std::string& path);
// The pixels of an 8-bit frame; throws HostError for other formats.
Image imageOf(const PF_LayerDef& frame);
// Writes an image as PNG; throws HostError on failure.
void writeImage(const std::string& path, const Image& image);

struct ImageComparison {
    bool sameSize = false;
    int expectedWidth = 0, expectedHeight = 0, actualWidth = 0, actualHeight = 0;
    int tolerance = kImageTolerance;
    int largest = 0;       // the largest channel difference
    long long beyond = 0;  // channels that differ by more than the tolerance
    bool matches() const { return sameSize && beyond == 0; }
    std::string describe() const;
};

ImageComparison compareImages(const Image& expected, const Image& actual, int tolerance = kImageTolerance);

// Opaque: pixels within the tolerance as a dim grey copy of the expected image,
// pixels beyond it in red, brighter for larger differences. Same size only.
Image differenceImage(const Image& expected, const Image& actual, int tolerance = kImageTolerance);

// Where the evidence of a failed comparison went.
struct ImageEvidence {
    std::string actual, difference;  // the difference is empty when the sizes differ
    std::string describe() const;    // one line per file written
};

// Writes `dir`/`name`.actual.png and, for images of one size, `name`.diff.png,
// making the folder when needed. Throws HostError when they cannot be written.
ImageEvidence writeImageEvidence(const std::string& dir, const std::string& name, const Image& expected,
                                 const Image& actual, int tolerance = kImageTolerance);

}  // namespace skeln
