// The host's pixel formats and what the interface fixes about each: the size of
// a pixel (four channels, alpha first), the value of a full channel, and the
// suite that iterates over a frame's pixels. Both the plug-in and the host
// dispatch on a frame's format through this table.
#pragma once

#include <cstddef>

#include "AE_Effect.h"
#include "AE_Suites.h"

struct PixelFormatInfo {
    PF_PixelFormat format;
    const char* name;
    size_t bytesPerPixel;
    bool floatChannels;  // else unsigned integers of bytesPerPixel / 4 bytes
    double fullChannel;  // the value of an opaque alpha or a full colour channel
    const char* iterateSuite;
    A_long iterateSuiteVersion;
};

inline constexpr PixelFormatInfo kPixelFormats[] = {
    {PF_PixelFormat_ARGB32, "8 bits a channel", sizeof(PF_Pixel8), false, 255.0, kPFIterate8Suite,
     kPFIterate8SuiteVersion1},
    {PF_PixelFormat_ARGB64, "16 bits a channel", sizeof(PF_Pixel16), false, double(PF_MAX_CHAN16), kPFIterate16Suite,
     kPFIterate16SuiteVersion1},
    {PF_PixelFormat_ARGB128, "float", sizeof(PF_PixelFloat), true, 1.0, kPFIterateFloatSuite,
     kPFIterateFloatSuiteVersion1},
};

// The entry of a format; null for a code the host does not know.
constexpr const PixelFormatInfo* findPixelFormat(PF_PixelFormat format) {
    for (const PixelFormatInfo& f : kPixelFormats)
        if (f.format == format) return &f;
    return nullptr;
}
