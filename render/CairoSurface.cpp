/*
 * Owns the cairo image surface of one render and copies its premultiplied ARGB32 pixels into the
 * host's frame. The cairoContext constructor makes the surface and context and locks a small host
 * handle. valid is set only when both the handle and its lock succeed, and only then does the
 * destructor unlock and dispose of it. copyOut packs the output frame and the surface's data and
 * stride into a cairoCopyRefcon. It then has the host's iteration suite call cairoCopy8 once per
 * row, and each call reads one source row, divides colour by alpha and writes the matching output
 * row. cairoCopy16 and cairoCopy32 do the same for deeper frames, and the sampleIntegral functions
 * give the address of one pixel of a frame.
 */
#include "CairoSurface.h"

#include <algorithm>
#include <cstring>

#include "PixelFormats.h"

namespace {

// Bytes asked of the host for the handle that the context locks for the life of the render.
constexpr A_u_long kHandleSize = 4;

// Row y starts y strides past the first byte. The stride can be wider than four bytes times the
// width, and it is widened to ptrdiff_t before the multiply so a tall surface cannot overflow int.
const uint32_t* sourceRow(const cairoCopyRefcon* c, A_long y) {
    return reinterpret_cast<const uint32_t*>(c->data + static_cast<ptrdiff_t>(c->stride) * y);
}

// c x 255 / a for every alpha, truncated as an unsigned division would: a
// multiplication by 2^32 / a rounded up is exact for numerators below 2^24.
struct Unpremultiply {
    uint64_t factor[256];
    // factor[0] stays 0 and is never read: every caller handles alpha 0 before dividing.
    Unpremultiply() : factor{} {
        for (uint32_t a = 1; a < 256; ++a) factor[a] = (uint64_t{1} << 32) / a + 1;
    }
    // Example for c 64 and a 128: 64 x 255 = 16320, and 16320 x (2^25 + 1) >> 32 gives 127, the
    // same as 16320 / 128 truncated.
    uint32_t operator()(uint32_t c, uint32_t a) const {
        return static_cast<uint32_t>((uint64_t{c * 255u} * factor[a]) >> 32);
    }
};

// Built once on first use, with thread-safe static initialisation, and shared by every row call.
const Unpremultiply& unpremultiply() {
    static const Unpremultiply table;
    return table;
}

// Same row arithmetic for the host frame, which uses its own rowbytes rather than cairo's stride.
uint8_t* targetRow(const cairoCopyRefcon* c, A_long y) {
    return static_cast<uint8_t*>(c->output->data) + static_cast<ptrdiff_t>(c->output->rowbytes) * y;
}

}  // namespace

cairoContext::cairoContext(PF_InData* in_data, const AEGP_SuiteHandler& suites, int width, int height)
    : inData(in_data) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    context = cairo_create(surface);
    // A constructor that throws runs no destructor, so the surface and context made above are
    // destroyed here before the exception goes on.
    try {
        const PF_HandleSuite2* handles = suites.HandleSuite2();
        handle = handles->host_new_handle(kHandleSize);
        // A null handle leaves valid false, and the destructor then skips the host calls.
        if (handle) {
            lockedData = handles->host_lock_handle(handle);
            if (lockedData) {
                valid = true;
            } else {
                // Nothing will unlock it: let it go now.
                handles->host_dispose_handle(handle);
                handle = nullptr;
            }
        }
    } catch (...) {
        cairo_destroy(context);
        cairo_surface_destroy(surface);
        throw;
    }
}

cairoContext::~cairoContext() {
    // The pattern is owned only when hasPattern says one was made.
    if (hasPattern) cairo_pattern_destroy(pattern);
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    // Only a handle that was both allocated and locked is unlocked and disposed of.
    if (!valid) return;
    // A fresh suite handler is built from the stored in_data, because the constructor's handler is
    // not kept. Catching everything keeps the destructor from throwing.
    try {
        AEGP_SuiteHandler suites(inData->pica_basicP);
        const PF_HandleSuite2* handles = suites.HandleSuite2();
        handles->host_unlock_handle(handle);
        handles->host_dispose_handle(handle);
    } catch (...) {
        // The handle stays with the host.
    }
}

namespace {

// The host's 8-bit pixel as one word: alpha, red, green, blue in memory order.
constexpr uint32_t hostWord(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // On a big-endian target the word's high byte comes first in memory, so alpha goes in the top
    // byte.
    return a << 24 | r << 16 | g << 8 | b;
#else
    // On a little-endian target the low byte comes first in memory, so alpha goes in the bottom
    // byte and blue in the top one.
    return b << 24 | g << 16 | r << 8 | a;
#endif
}

// The bits of a host word that hold red, green and blue.
constexpr uint32_t kHostColourBits = hostWord(0, 0xFF, 0xFF, 0xFF);

// memcpy makes no assumption about the alignment of the host's row and does not break aliasing
// rules.
uint32_t loadWord(const void* at) {
    uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

void storeWord(void* at, uint32_t w) { std::memcpy(at, &w, sizeof w); }

// p is cairo's native word: alpha in bits 24 to 31, then red, green and blue, each already
// multiplied by alpha.
void copyPixel8(uint32_t p, uint8_t* out, const Unpremultiply& div) {
    const uint32_t a = p >> 24;
    // Transparent pixels keep the cleared colour.
    if (a == 0) {
        storeWord(out, loadWord(out) & kHostColourBits);
        return;
    }
    const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    // Opaque pixels need no division.
    if (a == 255) {
        storeWord(out, hostWord(a, r, g, b));
        return;
    }
    // Each channel is clamped to 255 after the division.
    storeWord(out, hostWord(a, std::min(div(r, a), 255u), std::min(div(g, a), 255u), std::min(div(b, a), 255u)));
}

}  // namespace

// Only the row argument y is used: thread index and iteration count are ignored.
A_Err cairoCopy8(void* refcon, A_long, A_long y, A_long) {
    static_assert(sizeof(PF_Pixel8) == 4, "one host pixel is one word");
    const cairoCopyRefcon* c = static_cast<const cairoCopyRefcon*>(refcon);
    const A_long w = c->output->width;
    // An empty or negative width writes nothing.
    if (w <= 0) return PF_Err_NONE;
    const uint32_t* src = sourceRow(c, y);
    uint8_t* dst = targetRow(c, y);
    const Unpremultiply& div = unpremultiply();
    // Most of a frame is empty and most of a stroke opaque: whole runs of either
    // are handled as words, which the compiler turns into vector code.
    constexpr A_long kRun = 8;
    A_long x = 0;
    // Example for a width of 21: two runs cover pixels 0 to 15, and the loop below does pixels 16
    // to 20 one at a time.
    for (; x + kRun <= w; x += kRun) {
        const uint32_t* s = src + x;
        uint8_t* d = dst + 4 * static_cast<ptrdiff_t>(x);
        // any is zero only if all eight source words are zero. all keeps the bits set in every
        // word, so its top byte is 0xFF only if every alpha is 255.
        uint32_t any = 0, all = ~0u;
        for (A_long k = 0; k < kRun; ++k) {
            any |= s[k];
            all &= s[k];
        }
        // Same result as copyPixel8's alpha-0 case for each of the eight pixels: only the output's
        // alpha byte is cleared.
        if (any == 0) {
            for (A_long k = 0; k < kRun; ++k) storeWord(d + 4 * k, loadWord(d + 4 * k) & kHostColourBits);
        } else if ((all >> 24) == 0xFF) {
            for (A_long k = 0; k < kRun; ++k) {
                const uint32_t p = s[k];
                storeWord(d + 4 * k, hostWord(0xFF, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
            }
        } else {
            for (A_long k = 0; k < kRun; ++k) copyPixel8(s[k], d + 4 * k, div);
        }
    }
    for (; x < w; ++x) copyPixel8(src[x], dst + 4 * static_cast<ptrdiff_t>(x), div);
    return PF_Err_NONE;
}

// Unlike the 8-bit copy, transparent source pixels leave the output pixel untouched.
A_Err cairoCopy16(void* refcon, A_long, A_long y, A_long) {
    const cairoCopyRefcon* c = static_cast<const cairoCopyRefcon*>(refcon);
    const A_long w = c->output->width;
    if (w <= 0) return PF_Err_NONE;
    const uint32_t* src = sourceRow(c, y);
    PF_Pixel16* dst = reinterpret_cast<PF_Pixel16*>(targetRow(c, y));
    constexpr double kTo16 = 128.50196;
    for (A_long x = 0; x < w; ++x) {
        const uint32_t p = src[x];
        const uint32_t a = p >> 24;
        if (a == 0) continue;
        auto channel = [a](uint32_t v) {
            // The colour is divided by alpha in integers and truncated, then scaled by kTo16 and
            // truncated again. Example for alpha 255 and value 255: (255 x 255) / 255 = 255, and
            // 255 x 128.50196 truncates to 32767.
            return static_cast<A_u_short>(static_cast<uint32_t>(static_cast<double>((v * 255u) / a) * kTo16));
        };
        dst[x].alpha = static_cast<A_u_short>(a * kTo16);
        dst[x].red = channel((p >> 16) & 0xFF);
        dst[x].green = channel((p >> 8) & 0xFF);
        dst[x].blue = channel(p & 0xFF);
    }
    return PF_Err_NONE;
}

A_Err cairoCopy32(void* refcon, A_long, A_long y, A_long) {
    const cairoCopyRefcon* c = static_cast<const cairoCopyRefcon*>(refcon);
    const A_long w = c->output->width;
    if (w <= 0) return PF_Err_NONE;
    const uint32_t* src = sourceRow(c, y);
    PF_PixelFloat* dst = reinterpret_cast<PF_PixelFloat*>(targetRow(c, y));
    for (A_long x = 0; x < w; ++x) {
        const uint32_t p = src[x];
        const uint32_t a = p >> 24;
        if (a == 0) continue;
        // Alpha goes from 0..255 to 0..1, and colour is divided by it in floating point with no
        // clamp.
        const float alpha = static_cast<float>(a / 255.0);
        auto channel = [alpha](uint32_t v) { return static_cast<float>((v / 255.0) / alpha); };
        dst[x].alpha = alpha;
        dst[x].red = channel((p >> 16) & 0xFF);
        dst[x].green = channel((p >> 8) & 0xFF);
        dst[x].blue = channel(p & 0xFF);
    }
    return PF_Err_NONE;
}

namespace {

template <PF_PixelFormat Format>
uint8_t* pixelAddress(PF_LayerDef& def, int x, int y) {
    // The pixel size comes from the format's table entry and is fixed at compile time for each
    // instantiation.
    constexpr ptrdiff_t size = static_cast<ptrdiff_t>(findPixelFormat(Format)->bytesPerPixel);
    return static_cast<uint8_t*>(def.data) + static_cast<ptrdiff_t>(def.rowbytes) * y + size * x;
}

}  // namespace

// No bounds check: x and y must lie inside the frame.
PF_Pixel8* sampleIntegral8(PF_LayerDef& def, int x, int y) {
    return reinterpret_cast<PF_Pixel8*>(pixelAddress<PF_PixelFormat_ARGB32>(def, x, y));
}

PF_Pixel16* sampleIntegral16(PF_LayerDef& def, int x, int y) {
    return reinterpret_cast<PF_Pixel16*>(pixelAddress<PF_PixelFormat_ARGB64>(def, x, y));
}

PF_PixelFloat* sampleIntegral32(PF_LayerDef& def, int x, int y) {
    return reinterpret_cast<PF_PixelFloat*>(pixelAddress<PF_PixelFormat_ARGB128>(def, x, y));
}

PF_Err copyOut(const AEGP_SuiteHandler& suites, cairoContext& cairo, PF_LayerDef* output) {
    // Uses the surface's stride, not four times the width, to step between source rows.
    cairoCopyRefcon refcon{output, cairo_image_surface_get_data(cairo.surface),
                           cairo_image_surface_get_stride(cairo.surface)};
    // cairo hands out no pixels for a surface it could not allocate; an empty
    // frame has none either and needs no copy.
    if (!refcon.data && output->width > 0 && output->height > 0) return PF_Err_OUT_OF_MEMORY;
    // Always copies with cairoCopy8, whatever depth the output has. The host calls it once for
    // each row, from 0 to the height minus one.
    return suites.IterateSuite1()->AEGP_IterateGeneric(output->height, &refcon, cairoCopy8);
}
