// Image checks of the tests: a rendered frame against a reviewed image through the
// one image comparer, leaving the evidence of a difference beside the build, and the
// plain signs of a sensible stroke image.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Host.h"
#include "ImageCompare.h"

namespace imagecheck {

// Evidence goes to <build>/image-failures (SKELN_IMAGE_FAILURES_DIR) as NAME.actual.png
// and NAME.diff.png; the failure message names both files.
inline testing::AssertionResult matchesImage(const std::string& expectedPath, const skeln::Image& actual,
                                             const std::string& name, int tolerance = skeln::kImageTolerance) {
    skeln::Image expected;
    try {
        expected = skeln::readImage(expectedPath);
    } catch (const std::exception& e) {
        return testing::AssertionFailure() << e.what();
    }
    const skeln::ImageComparison result = skeln::compareImages(expected, actual, tolerance);
    if (result.matches()) return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << name << " differs from " << expectedPath << ": " << result.describe() << "\n";
    try {
        failure << skeln::writeImageEvidence(SKELN_IMAGE_FAILURES_DIR, name, expected, actual, tolerance).describe();
    } catch (const std::exception& e) {
        failure << "no evidence written: " << e.what();
    }
    return failure;
}

// A stroke over a transparent frame: the expected size, enough of it covered but not
// all, and some colour where it is covered. (The smoothing pass may leave colour
// under zero coverage, so uncovered pixels are not looked at.)
inline testing::AssertionResult sensibleStroke(const skeln::Image& image, int width, int height,
                                               double minCovered = 0.002, double maxCovered = 0.9) {
    if (image.width != width || image.height != height)
        return testing::AssertionFailure() << "size " << image.width << "x" << image.height << ", expected "
                                           << width << "x" << height;
    long long covered = 0, coloured = 0;
    for (const PF_Pixel& p : image.pixels) {
        if (p.alpha == 0) continue;
        ++covered;
        coloured += (p.red | p.green | p.blue) != 0;
    }
    const double share = static_cast<double>(covered) / static_cast<double>(image.pixels.size());
    if (share < minCovered || share > maxCovered)
        return testing::AssertionFailure() << "covered share " << share << " outside " << minCovered << ".."
                                           << maxCovered;
    if (!coloured) return testing::AssertionFailure() << "every covered pixel is black";
    return testing::AssertionSuccess();
}

}  // namespace imagecheck
