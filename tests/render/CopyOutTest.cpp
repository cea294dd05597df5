// The copy of cairo's premultiplied image into host frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CairoSurface.h"
#include "TestSuites.h"

namespace {

// Alpha goes in the top byte. set() stores the value with memcpy, so its bytes in memory follow
// the machine's byte order, as in cairo's native-endian ARGB32 words.
uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// A source image of `width` pixels a row at `stride` bytes, and a target frame
// with its own padded rows, both filled with markers outside the pixels.
template <typename Pixel>
struct Copy {
    // The source buffer is filled with 0xEE, so any read of its row padding would show up in the
    // output. The target buffer starts at zero, so any byte the copy never writes stays 0.
    std::vector<uint8_t> src, dst;
    PF_LayerDef out{};
    cairoCopyRefcon refcon{};
    // Each target row is width × sizeof(Pixel) + dstPadding bytes. For example, 3 PF_Pixel8 pixels
    // with 12 bytes of padding give rowbytes 24.
    Copy(int width, int height, int srcStride, int dstPadding) {
        src.assign(static_cast<size_t>(srcStride) * height, 0xEE);
        out.width = width;
        out.height = height;
        out.rowbytes = width * static_cast<int>(sizeof(Pixel)) + dstPadding;
        dst.assign(static_cast<size_t>(out.rowbytes) * height, 0);
        out.data = dst.data();
        // refcon holds the target frame, the source pixels and the source stride. These are all
        // the copy functions are given.
        refcon = {&out, src.data(), srcStride};
    }
    // The pixel goes at byte stride × y + 4 × x. With stride 20, x = 2 and y = 1, that is byte 28.
    void set(int x, int y, uint32_t p) { std::memcpy(&src[static_cast<size_t>(refcon.stride) * y + 4 * x], &p, 4); }
    // Rows are addressed by rowbytes, so the padding at the end of each target row is skipped,
    // never read as a pixel.
    Pixel& at(int x, int y) {
        return *reinterpret_cast<Pixel*>(&dst[static_cast<size_t>(out.rowbytes) * y + sizeof(Pixel) * x]);
    }
};

// Each expected colour is value × 255 / alpha, truncated and capped at 255. For example, argb(10,
// 200, 5, 0) gives 5100 / 10 → capped 255 and 1275 / 10 = 127.5 → 127.
TEST(CairoCopy8, PixelArithmetic) {
    const struct {
        uint32_t src;
        // Judging by the comparisons below, the initialiser order is alpha, red, green, blue.
        PF_Pixel8 out;
    } cases[] = {
        {argb(255, 12, 200, 255), {255, 12, 200, 255}},  // opaque passes unchanged
        {argb(128, 64, 0, 0), {128, 127, 0, 0}},         // 16320 / 128 = 127.5, truncated
        {argb(1, 1, 1, 1), {1, 255, 255, 255}},
        {argb(0, 0, 0, 0), {0, 0, 0, 0}},
        {argb(10, 200, 5, 0), {10, 255, 127, 0}},  // a channel above its alpha is capped
    };
    // The source stride is exactly 4 bytes per pixel, so the one row has no padding.
    Copy<PF_Pixel8> c(static_cast<int>(std::size(cases)), 1, 4 * static_cast<int>(std::size(cases)), 0);
    for (size_t i = 0; i < std::size(cases); ++i) c.set(static_cast<int>(i), 0, cases[i].src);
    EXPECT_EQ(cairoCopy8(&c.refcon, 0, 0, 1), PF_Err_NONE);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const PF_Pixel8& p = c.at(static_cast<int>(i), 0);
        EXPECT_EQ(p.alpha, cases[i].out.alpha);
        EXPECT_EQ(p.red, cases[i].out.red);
        EXPECT_EQ(p.green, cases[i].out.green);
        EXPECT_EQ(p.blue, cases[i].out.blue);
    }
}

// Every premultiplied value against the plain truncating division.
TEST(CairoCopy8, EveryChannelAndAlpha) {
    // For each alpha from 1 to 255, the same 256-pixel row is refilled and copied again, covering
    // 255 × 256 pixels. Alpha 0 is left out because the expected formula divides by it; the
    // transparent tests cover it.
    Copy<PF_Pixel8> c(256, 1, 4 * 256, 0);
    for (uint32_t a = 1; a < 256; ++a) {
        // Green runs opposite to red and blue is half of v, so the three channels differ in most
        // pixels. Values above alpha exercise the cap.
        for (uint32_t v = 0; v < 256; ++v) c.set(static_cast<int>(v), 0, argb(a, v, 255 - v, v / 2));
        cairoCopy8(&c.refcon, 0, 0, 1);
        for (uint32_t v = 0; v < 256; ++v) {
            const PF_Pixel8& p = c.at(static_cast<int>(v), 0);
            // ASSERT stops at the first wrong pixel instead of reporting thousands of failures.
            ASSERT_EQ(p.alpha, a);
            ASSERT_EQ(p.red, std::min(v * 255 / a, 255u)) << "alpha " << a << " value " << v;
            ASSERT_EQ(p.green, std::min((255 - v) * 255 / a, 255u)) << "alpha " << a << " value " << v;
            ASSERT_EQ(p.blue, std::min(v / 2 * 255 / a, 255u)) << "alpha " << a << " value " << v;
        }
    }
}

// The target is preset with alpha 77 and colour 1, 2, 3. Afterwards alpha is 0 while red and blue
// still read 1 and 3, so for a transparent source pixel only alpha is written.
TEST(CairoCopy8, TransparentPixelsKeepTheClearedColour) {
    Copy<PF_Pixel8> c(1, 1, 4, 0);
    c.set(0, 0, argb(0, 0, 0, 0));
    c.at(0, 0) = {77, 1, 2, 3};
    cairoCopy8(&c.refcon, 0, 0, 1);
    EXPECT_EQ(c.at(0, 0).alpha, 0);
    EXPECT_EQ(c.at(0, 0).red, 1);
    EXPECT_EQ(c.at(0, 0).blue, 3);
}

// Rows of any width with transparent runs, opaque and partly covered pixels
// mixed: every pixel follows the per-pixel rule, colours under alpha 0 are kept.
TEST(CairoCopy8, MixedRowsOfEveryWidth) {
    // (x + width) % 20 < 10 places runs of ten transparent pixels at a different offset for each
    // width. For example, at width 15 the run covers x = 5 to 14.
    for (int width = 1; width <= 37; ++width) {
        Copy<PF_Pixel8> c(width, 1, 4 * width, 0);
        std::vector<uint32_t> src(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x) {
            // Runs of ten transparent pixels at every alignment, then opaque and partial ones.
            const bool transparent = (x + width) % 20 < 10;
            // Non-transparent pixels are opaque where x is not a multiple of 3 and have alpha 100
            // where it is. For example, x = 3 gives argb(100, 50, 0, 3), whose red becomes 50 ×
            // 255 / 100 = 127.
            src[static_cast<size_t>(x)] = transparent ? 0
                                          : x % 3 ? argb(255, 9, static_cast<uint32_t>(x), 200)
                                                  : argb(100, 50, 0, static_cast<uint32_t>(x));
            c.set(x, 0, src[static_cast<size_t>(x)]);
            // The preset colour 1, 2, 3 lets the checks tell kept colours apart from written ones.
            c.at(x, 0) = {42, 1, 2, 3};
        }
        cairoCopy8(&c.refcon, 0, 0, 1);
        for (int x = 0; x < width; ++x) {
            SCOPED_TRACE(testing::Message() << "width " << width << " x " << x);
            const uint32_t p = src[static_cast<size_t>(x)];
            const uint32_t a = p >> 24;
            const PF_Pixel8& got = c.at(x, 0);
            EXPECT_EQ(got.alpha, a);
            if (a == 0) {
                EXPECT_EQ(got.red, 1);
                EXPECT_EQ(got.blue, 3);
            } else {
                EXPECT_EQ(got.red, std::min(((p >> 16) & 0xFF) * 255 / a, 255u));
                EXPECT_EQ(got.green, std::min(((p >> 8) & 0xFF) * 255 / a, 255u));
                EXPECT_EQ(got.blue, std::min((p & 0xFF) * 255 / a, 255u));
            }
        }
    }
}

// A 20-byte source stride leaves 8 bytes of 0xEE after each 12-byte row. The target rowbytes is 3
// × 4 + 12 = 24.
TEST(CairoCopy8, RowsFollowBothStrides) {
    // Source rows 3 pixels wide at a stride of 5 pixels; target rows padded by 12 bytes.
    Copy<PF_Pixel8> c(3, 4, 20, 12);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) c.set(x, y, argb(255, static_cast<uint32_t>(10 * y + x), 0, 0));
    // Each row is copied by its own call, with the row passed as the third argument.
    for (int y = 0; y < 4; ++y) EXPECT_EQ(cairoCopy8(&c.refcon, 0, y, 4), PF_Err_NONE);
    for (int y = 0; y < 4; ++y) {
        // The values are opaque, so red comes through unchanged as 10y + x (at most 32).
        for (int x = 0; x < 3; ++x) EXPECT_EQ(c.at(x, y).red, 10 * y + x);
        // The target's padding is never written, and the source's padding (0xEE) never read.
        for (int b = 12; b < 24; ++b) EXPECT_EQ(c.dst[static_cast<size_t>(c.out.rowbytes) * y + b], 0);
    }
}

// With width 0 and 8 bytes of padding, rowbytes is 8, so dst is 16 zero bytes.
TEST(CairoCopy8, WidthZeroReturnsAtOnce) {
    Copy<PF_Pixel8> c(0, 2, 4, 8);
    // The call must return before touching the source, because the source pointer is null.
    c.refcon.data = nullptr;  // never read
    EXPECT_EQ(cairoCopy8(&c.refcon, 0, 1, 2), PF_Err_NONE);
    for (uint8_t b : c.dst) EXPECT_EQ(b, 0);
}

// Channels are scaled to the 16-bit host range by a factor of about 128.50196 per 8-bit step.
// Pixel 1 (alpha 128, red 64) first becomes straight red 127, as in the 8-bit case, then 127 ×
// 128.50196 = 16319.
TEST(CairoCopy16, ScalesStraightColourToTheHostRange) {
    Copy<PF_Pixel16> c(3, 1, 12, 8);
    c.set(0, 0, argb(255, 255, 0, 128));
    c.set(1, 0, argb(128, 64, 0, 0));
    c.set(2, 0, argb(0, 0, 0, 0));
    // This preset must survive, because pixel 2 is transparent.
    c.at(2, 0) = {5, 6, 7, 8};
    EXPECT_EQ(cairoCopy16(&c.refcon, 0, 0, 1), PF_Err_NONE);
    EXPECT_EQ(c.at(0, 0).alpha, 32767);  // 255 x 128.50196 = 32767.99, truncated
    EXPECT_EQ(c.at(0, 0).red, 32767);
    EXPECT_EQ(c.at(0, 0).blue, static_cast<A_u_short>(128 * 128.50196));
    EXPECT_EQ(c.at(1, 0).alpha, static_cast<A_u_short>(128 * 128.50196));
    EXPECT_EQ(c.at(1, 0).red, static_cast<A_u_short>(127 * 128.50196));
    EXPECT_EQ(c.at(2, 0).alpha, 5) << "transparent pixels are not written";
    EXPECT_EQ(c.at(2, 0).blue, 8);
}

// Alpha becomes a / 255 as a float, and colour becomes (c / 255) / alpha. The expected values
// repeat that arithmetic because EXPECT_EQ compares floats exactly: 64 at alpha 128 gives 0.5 and
// 128 gives 1.0.
TEST(CairoCopy32, DividesByTheFloatAlpha) {
    Copy<PF_PixelFloat> c(2, 1, 8, 16);
    c.set(0, 0, argb(128, 64, 128, 0));
    c.set(1, 0, argb(0, 0, 0, 0));
    // The transparent pixel's preset, including alpha 0.5, is expected to stay.
    c.at(1, 0) = {0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(cairoCopy32(&c.refcon, 0, 0, 1), PF_Err_NONE);
    const float alpha = static_cast<float>(128 / 255.0);
    EXPECT_EQ(c.at(0, 0).alpha, alpha);
    EXPECT_EQ(c.at(0, 0).red, static_cast<float>((64 / 255.0) / alpha));
    EXPECT_EQ(c.at(0, 0).green, static_cast<float>((128 / 255.0) / alpha));
    EXPECT_EQ(c.at(0, 0).blue, 0.0f);
    EXPECT_EQ(c.at(1, 0).alpha, 0.5f);
}

// The address is data + rowbytes × y + pixel size × x, with x = 3 and y = 2. That gives 200 + 12,
// 200 + 24 and 200 + 48 for 4-, 8- and 16-byte pixels.
TEST(SampleIntegral, AddressesByStrideAndPixelSize) {
    // The buffer is never read; only the pointers are compared.
    uint8_t buffer[1024];
    PF_LayerDef def{};
    def.data = buffer;
    def.rowbytes = 100;
    EXPECT_EQ(reinterpret_cast<uint8_t*>(sampleIntegral8(def, 3, 2)), buffer + 212);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(sampleIntegral16(def, 3, 2)), buffer + 224);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(sampleIntegral32(def, 3, 2)), buffer + 248);
}

// cairo answers a surface it cannot allocate (here: wider than it supports)
// with an error surface without pixels; that is never copied.
TEST(CopyOut, SurfaceWithoutPixelsIsNotCopied) {
    const SPBasicSuite* basic = testsuites::basic();
    AEGP_SuiteHandler suites(basic);
    cairoContext cairo{nullptr, suites, 1, 1};
    // The surface and context made by the 1 × 1 constructor are destroyed before being replaced.
    cairo_surface_destroy(cairo.surface);
    cairo_destroy(cairo.context);
    cairo.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40000, 2);
    cairo.context = cairo_create(cairo.surface);
    // If cairo did hand back pixels here, the rest of the test would not reach the path it is
    // meant to check.
    ASSERT_EQ(cairo_image_surface_get_data(cairo.surface), nullptr);

    std::vector<PF_Pixel8> pixels(4);
    PF_LayerDef out{};
    out.width = 2;
    out.height = 2;
    out.rowbytes = 8;
    out.data = pixels.data();
    // copyOut answers out of memory, and the iterate count in the test suites' state stays 0, so
    // no row copy was started.
    EXPECT_EQ(copyOut(suites, cairo, &out), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(testsuites::state().iterateCalls, 0);
}

}  // namespace
