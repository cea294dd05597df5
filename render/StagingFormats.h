// How the smoothing pass moves each of the host's pixel formats between a frame
// and OpenGL: the staging element, its GL type, and the host iterations that
// run the pixel copies in and out.
#pragma once

#include <cstddef>

#include <glbinding/gl/types.h>

#include "AEGP_SuiteHandler.h"

struct pixelCopyRefcon;

// Runs one pixel copy over the whole of `world` through the format's iteration suite.
using StagingCopy = PF_Err (*)(const AEGP_SuiteHandler& suites, PF_InData* in_data, PF_LayerDef& world,
                               pixelCopyRefcon& refcon);

struct StagingFormat {
    PF_PixelFormat format;
    size_t bytesPerPixel;  // one staging element: four channels, red first
    gl::GLenum glType;     // the element's channel type for upload and read-back
    double scale;          // host channel to staging channel (16-bit only; else unused)
    StagingCopy copyIn;    // frame to staging; null: the format cannot be uploaded
    StagingCopy copyOut;   // staging to frame
};

// The entry of a format; null for one the pass does not know.
const StagingFormat* findStagingFormat(PF_PixelFormat format);
