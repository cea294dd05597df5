/*
 * Describes how each host pixel format is staged for OpenGL: the element size, the GL channel
 * type, the 16-bit scale and the iteration-suite copies in and out. Each copy runs its per-pixel
 * callback over every row, from 0 to world.height, of the same world, which is passed as both
 * source and destination. Lookup is a linear search of a fixed three-entry table.
 */
#include "StagingFormats.h"

#include <glbinding/gl/enum.h>

#include "GPU.h"

namespace {

// A null area means the whole world is iterated, and refcon carries the copy's state to every call
// of CopyPixel8In.
PF_Err in8(const AEGP_SuiteHandler& suites, PF_InData* in_data, PF_LayerDef& world, pixelCopyRefcon& refcon) {
    return suites.Iterate8Suite1()->iterate(in_data, 0, world.height, &world, nullptr, &refcon, CopyPixel8In, &world);
}
PF_Err out8(const AEGP_SuiteHandler& suites, PF_InData* in_data, PF_LayerDef& world, pixelCopyRefcon& refcon) {
    return suites.Iterate8Suite1()->iterate(in_data, 0, world.height, &world, nullptr, &refcon, CopyPixel8Out, &world);
}
PF_Err in16(const AEGP_SuiteHandler& suites, PF_InData* in_data, PF_LayerDef& world, pixelCopyRefcon& refcon) {
    return suites.Iterate16Suite1()->iterate(in_data, 0, world.height, &world, nullptr, &refcon, CopyPixel16In, &world);
}
PF_Err out16(const AEGP_SuiteHandler& suites, PF_InData* in_data, PF_LayerDef& world, pixelCopyRefcon& refcon) {
    return suites.Iterate16Suite1()->iterate(in_data, 0, world.height, &world, nullptr, &refcon, CopyPixel16Out,
                                             &world);
}
PF_Err outFloat(const AEGP_SuiteHandler& suites, PF_InData* in_data, PF_LayerDef& world, pixelCopyRefcon& refcon) {
    return suites.IterateFloatSuite1()->iterate(in_data, 0, world.height, &world, nullptr, &refcon,
                                                CopyPixelFloatOut, &world);
}

// 16-bit host channels run from 0 to 32768; staged, they fill 0 to 65535.
constexpr double kScale16 = 65535.0 / 32768.0;

// Float frames have no upload road, so their read-back is never reached.
const StagingFormat kStagingFormats[] = {
    {PF_PixelFormat_ARGB32, 4, gl::GL_UNSIGNED_BYTE, 0.0, in8, out8},
    {PF_PixelFormat_ARGB64, 8, gl::GL_UNSIGNED_SHORT, kScale16, in16, out16},
    {PF_PixelFormat_ARGB128, 16, gl::GL_FLOAT, 0.0, nullptr, outFloat},
};

}  // namespace

// The result points into the static table, so it stays valid for the life of the program. A format
// without an entry gives null.
const StagingFormat* findStagingFormat(PF_PixelFormat format) {
    for (const StagingFormat& f : kStagingFormats)
        if (f.format == format) return &f;
    return nullptr;
}
