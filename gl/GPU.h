// Pixel copies between host frames (alpha first, rows of the frame's stride) and
// packed RGBA staging buffers (rows of exactly the frame's width), run by the
// host's iteration suites, and the clearing of a framebuffer before a draw.
#pragma once

#include <cstdint>

#include <glbinding/gl/gl.h>

#include "AE_Effect.h"
#include "GL_base.h"

struct pixelCopyRefcon {
    void* buffer;       // staging buffer or read-back data
    PF_LayerDef* world; // its width is the length of a staging row
    double scale;       // 16-bit copies only: 65535 / 32768
};

namespace {

// Element index of pixel (x, y); the width, not the row stride, sets the row length.
inline int64_t stagingIndex(const pixelCopyRefcon* refcon, A_long x, A_long y) {
    return static_cast<int64_t>(y) * refcon->world->width + x;
}

inline PF_Err CopyPixel8In(void* refcon, A_long x, A_long y, PF_Pixel* in, PF_Pixel* /*out*/) {
    const auto* r = static_cast<const pixelCopyRefcon*>(refcon);
    uint8_t* element = static_cast<uint8_t*>(r->buffer) + stagingIndex(r, x, y) * 4;
    element[0] = in->red;
    element[1] = in->green;
    element[2] = in->blue;
    element[3] = in->alpha;
    return PF_Err_NONE;
}

inline PF_Err CopyPixel16In(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* /*out*/) {
    const auto* r = static_cast<const pixelCopyRefcon*>(refcon);
    uint16_t* element = static_cast<uint16_t*>(r->buffer) + stagingIndex(r, x, y) * 4;
    // Truncated to 32 bits, then the low 16 bits kept: values above the host's range wrap.
    element[0] = static_cast<uint16_t>(static_cast<int32_t>(in->red * r->scale));
    element[1] = static_cast<uint16_t>(static_cast<int32_t>(in->green * r->scale));
    element[2] = static_cast<uint16_t>(static_cast<int32_t>(in->blue * r->scale));
    element[3] = static_cast<uint16_t>(static_cast<int32_t>(in->alpha * r->scale));
    return PF_Err_NONE;
}

inline PF_Err CopyPixel8Out(void* refcon, A_long x, A_long y, PF_Pixel* /*in*/, PF_Pixel* out) {
    const auto* r = static_cast<const pixelCopyRefcon*>(refcon);
    const uint8_t* element = static_cast<const uint8_t*>(r->buffer) + stagingIndex(r, x, y) * 4;
    out->red = element[0];
    out->green = element[1];
    out->blue = element[2];
    out->alpha = element[3];
    return PF_Err_NONE;
}

inline PF_Err CopyPixel16Out(void* refcon, A_long x, A_long y, PF_Pixel16* /*in*/, PF_Pixel16* out) {
    const auto* r = static_cast<const pixelCopyRefcon*>(refcon);
    const uint16_t* element = static_cast<const uint16_t*>(r->buffer) + stagingIndex(r, x, y) * 4;
    out->red = static_cast<A_u_short>(element[0] / r->scale);
    out->green = static_cast<A_u_short>(element[1] / r->scale);
    out->blue = static_cast<A_u_short>(element[2] / r->scale);
    out->alpha = static_cast<A_u_short>(element[3] / r->scale);
    return PF_Err_NONE;
}

inline PF_Err CopyPixelFloatOut(void* refcon, A_long x, A_long y, PF_PixelFloat* /*in*/, PF_PixelFloat* out) {
    const auto* r = static_cast<const pixelCopyRefcon*>(refcon);
    const float* element = static_cast<const float*>(r->buffer) + stagingIndex(r, x, y) * 4;
    out->red = element[0];
    out->green = element[1];
    out->blue = element[2];
    out->alpha = element[3];
    return PF_Err_NONE;
}

}  // namespace

// Readies the bound framebuffer for a draw of the given size: viewport, opaque black.
static inline void clearFramebuffer(int width, int height, float /*unused*/) {
    gl::glViewport(0, 0, width, height);
    gl::glClearColor(0.f, 0.f, 0.f, 1.f);
    gl::glClear(gl::GL_COLOR_BUFFER_BIT);
    glCheckError_(__FILE__, __LINE__);
}
