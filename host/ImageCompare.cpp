/*
 * Converts between PNG files, 8-bit frames and Image, and compares two images channel by channel
 * after premultiplying each pixel by its alpha. compareImages and differenceImage both use
 * largestChannelDifference, so a tolerance means the same thing in each. Sizes are checked first,
 * and images of different sizes get no per-pixel figures. writeImageEvidence writes the actual
 * image and, only when the sizes match, a difference picture.
 */
#include "ImageCompare.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Host.h"
#include "Png.h"

namespace skeln {

namespace {

// The channels as seen over black: colours weighted by their coverage.
void premultiplied(const PF_Pixel& p, int out[4]) {
    // Integer division truncates: red 200 at alpha 128 gives 25600 / 255 = 100. A fully
    // transparent pixel becomes all zeros, so its colour never counts.
    out[0] = p.red * p.alpha / 255;
    out[1] = p.green * p.alpha / 255;
    out[2] = p.blue * p.alpha / 255;
    out[3] = p.alpha;
}

// Returns the largest of the four premultiplied channel differences. Each channel over the
// tolerance adds one to beyond, so a pixel adds at most 4, and a null beyond skips the counting.
int largestChannelDifference(const PF_Pixel& a, const PF_Pixel& b, int tolerance, long long* beyond) {
    int pa[4], pb[4];
    premultiplied(a, pa);
    premultiplied(b, pb);
    int worst = 0;
    for (int c = 0; c < 4; ++c) {
        const int d = std::abs(pa[c] - pb[c]);
        worst = std::max(worst, d);
        if (beyond && d > tolerance) ++*beyond;
    }
    return worst;
}

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

Image readImage(const std::string& path) {
    Image image;
    image.pixels = readPng(path, &image.width, &image.height);
    return image;
}

Image imageOf(const PF_LayerDef& frame) {
    // Rejects any format but ARGB32, null data, empty frames, and rows too short for their width.
    // A negative rowbytes also fails that last test.
    if (frame.pixel_format != PF_PixelFormat_ARGB32 || !frame.data || frame.width <= 0 || frame.height <= 0 ||
        frame.rowbytes < frame.width * A_long(sizeof(PF_Pixel)))
        throw HostError("only non-empty 8-bit frames can be compared as images");
    Image image;
    image.width = frame.width;
    image.height = frame.height;
    image.pixels.reserve(static_cast<size_t>(frame.width) * frame.height);
    for (A_long y = 0; y < frame.height; ++y) {
        // Row starts are computed in bytes, so row padding beyond width pixels is skipped rather
        // than copied.
        const auto* row = reinterpret_cast<const PF_Pixel*>(static_cast<const uint8_t*>(frame.data) +
                                                            static_cast<ptrdiff_t>(frame.rowbytes) * y);
        image.pixels.insert(image.pixels.end(), row, row + frame.width);
    }
    return image;
}

void writeImage(const std::string& path, const Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
        throw HostError(path + ": cannot write an image whose pixels do not match its size");
    PF_LayerDef frame{};
    frame.width = image.width;
    frame.height = image.height;
    // The frame handed to writePng points at the image's own pixels, with tightly packed rows.
    frame.rowbytes = image.width * A_long(sizeof(PF_Pixel));
    frame.pixel_format = PF_PixelFormat_ARGB32;
    frame.data = const_cast<PF_Pixel*>(image.pixels.data());
    writePng(path, frame);
}

std::string ImageComparison::describe() const {
    if (!sameSize)
        return "sizes differ: " + sizeText(expectedWidth, expectedHeight) + " and " + sizeText(actualWidth, actualHeight);
    return "largest difference " + std::to_string(largest) + ", " + std::to_string(beyond) + " channels beyond " +
           std::to_string(tolerance);
}

ImageComparison compareImages(const Image& expected, const Image& actual, int tolerance) {
    ImageComparison r;
    r.tolerance = tolerance;
    r.expectedWidth = expected.width;
    r.expectedHeight = expected.height;
    r.actualWidth = actual.width;
    r.actualHeight = actual.height;
    // The pixel counts are compared too, so an image whose vector disagrees with its dimensions
    // counts as a different size.
    r.sameSize = expected.width == actual.width && expected.height == actual.height &&
                 expected.pixels.size() == actual.pixels.size();
    if (!r.sameSize) return r;
    for (size_t i = 0; i < expected.pixels.size(); ++i)
        r.largest = std::max(r.largest, largestChannelDifference(expected.pixels[i], actual.pixels[i], tolerance,
                                                                 &r.beyond));
    return r;
}

Image differenceImage(const Image& expected, const Image& actual, int tolerance) {
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.pixels.size() != actual.pixels.size())
        throw HostError("a difference image needs two images of one size");
    Image diff;
    diff.width = expected.width;
    diff.height = expected.height;
    diff.pixels.resize(expected.pixels.size());
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
        const int d = largestChannelDifference(expected.pixels[i], actual.pixels[i], tolerance, nullptr);
        PF_Pixel& out = diff.pixels[i];
        out.alpha = 255;
        if (d > tolerance) {
            // Brightness grows with the difference, capped at full red: d = 4 gives 132, and d =
            // 200 gives 255.
            out.red = static_cast<A_u_char>(std::min(255, 128 + d));
            out.green = out.blue = 0;
        } else {
            int p[4];
            premultiplied(expected.pixels[i], p);
            // The grey is a dim copy of the expected image. A premultiplied pixel (200, 100, 0,
            // 255) gives 300 / 3 / 4 + 255 / 8 = 25 + 31 = 56. The brightest possible grey is 63 +
            // 31 = 94, and transparent pixels turn black.
            const int grey = (p[0] + p[1] + p[2]) / 3 / 4 + p[3] / 8;
            out.red = out.green = out.blue = static_cast<A_u_char>(grey);
        }
    }
    return diff;
}

std::string ImageEvidence::describe() const {
    std::string text = "actual image: " + actual + "\n";
    if (!difference.empty()) text += "difference image: " + difference + "\n";
    return text;
}

ImageEvidence writeImageEvidence(const std::string& dir, const std::string& name, const Image& expected,
                                 const Image& actual, int tolerance) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw HostError(dir + ": cannot make the folder for the evidence: " + ec.message());
    // Joins with a slash unless dir is empty or already ends in one: "out" and "a" give "out/a".
    const std::string base = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + name;
    ImageEvidence evidence;
    evidence.actual = base + ".actual.png";
    writeImage(evidence.actual, actual);
    // Only sameSize is used here, since differenceImage throws for images of different sizes. The
    // actual image is written first, so it remains on disk even if the difference image fails.
    if (compareImages(expected, actual, tolerance).sameSize) {
        evidence.difference = base + ".diff.png";
        writeImage(evidence.difference, differenceImage(expected, actual, tolerance));
    }
    return evidence;
}

}  // namespace skeln
