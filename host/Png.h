// PNG images in and out, as straight-alpha 8-bit RGBA.
#pragma once

#include <string>
#include <vector>

#include "AE_Effect.h"

namespace skeln {

// Reads a PNG image as straight-alpha 8-bit pixels, rows top to bottom, its samples
// as stored (any bit depth and colour type); throws HostError. With a wanted size, an
// image of another size is refused before it is decoded.
std::vector<PF_Pixel> readPng(const std::string& path, int* width, int* height, int wantWidth = 0,
                              int wantHeight = 0);

// Writes an 8-bit frame as a straight-alpha RGBA PNG; throws HostError on failure.
// Replaces the file whole (see writeFileReplacing): no half-written image is left behind.
void writePng(const std::string& path, const PF_LayerDef& frame);

}  // namespace skeln
