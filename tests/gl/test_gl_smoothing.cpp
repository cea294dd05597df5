// The smoothing filter drawn on the GPU (copy pass, then smoothing pass) against a
// CPU model of the same filter, and the filter's properties.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "GPU.h"
#include "GlPlatform.h"
#include "GlTestSupport.h"

using namespace gl;
using namespace AESDK_OpenGL;

namespace {

using Rgba = std::array<float, 4>;

// Pixels are stored row-major at four bytes each. at() computes (y*w + x)*4, widened to size_t
// before multiplying, so in a 6x5 image pixel (3,1) starts at byte (1*6+3)*4 = 36.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // RGBA rows, row 0 first
    uint8_t* at(int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
    const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
};

// Zero-filled, so every pixel starts as transparent black.
Image blank(int w, int h) {
    Image img;
    img.w = w;
    img.h = h;
    img.px.assign(static_cast<size_t>(w) * h * 4, 0);
    return img;
}

// Uploads the image, draws both passes as the smoothing pass does, reads back 8-bit.
Image smoothOnGpu(AESDK_OpenGL_EffectRenderData& data, const Image& in, float strength) {
    const int w = in.w, h = in.h;
    gltest::CoutCapture quiet;
    // Sizes the render data's framebuffers and textures to the image; the uint16_t casts mean both
    // sides must fit in 16 bits.
    AESDK_OpenGL_InitResources(data, static_cast<uint16_t>(w), static_cast<uint16_t>(h));

    GLuint input = 0;
    glGenTextures(1, &input);
    glBindTexture(GL_TEXTURE_2D, input);
    // Linear filtering and mirrored-repeat wrap are what Model::sample reproduces on the CPU; a
    // change here must be matched there.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    // The source rows are exactly w pixels long; the setting is put back to 0 so later uploads use
    // the default.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, w);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, in.px.data());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);

    // First pass: program 0 draws the input texture into fbo[0], whose texture tex[0] is the input
    // of the second pass.
    glBindVertexArray(data.vao);
    glUseProgram(data.program[0]);
    glBindFramebuffer(GL_FRAMEBUFFER, data.fbo[0]);
    clearFramebuffer(w, h, 0.f);
    glBindTexture(GL_TEXTURE_2D, input);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);

    // Second pass: the smoothing uniforms are set with program 1 bound, because glUniform writes
    // to the program in use; adaptiveX is held at 1.
    glUseProgram(data.program[1]);
    glUniform1i(glGetUniformLocation(data.program[1], "resX"), w);
    glUniform1i(glGetUniformLocation(data.program[1], "resY"), h);
    glUniform1f(glGetUniformLocation(data.program[1], "adaptiveX"), 1.f);
    glUniform1f(glGetUniformLocation(data.program[1], "strength"), strength);
    glBindFramebuffer(GL_FRAMEBUFFER, data.fbo[1]);
    clearFramebuffer(w, h, 0.f);
    glBindTexture(GL_TEXTURE_2D, data.tex[0]);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glFlush();

    // The read-back takes fbo[1], still bound. Upload and read both start at row 0, so the image
    // comes back in its own row order unless a pass flips it.
    Image out = blank(w, h);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.px.data());
    glDeleteTextures(1, &input);
    // Fails the test if any call from the upload to the read-back raised a GL error.
    EXPECT_EQ(glCheckError_(__FILE__, __LINE__), GL_NO_ERROR);
    return out;
}

// ---- CPU model of the filter, in float ------------------------------------------------

int mirror(int i, int size) {
    // Folds any index into 0..size-1 as mirrored repeat does. With size 4, -1 gives 7 and then 0,
    // 5 gives 2, and 9 gives 1.
    int m = i % (2 * size);
    if (m < 0) m += 2 * size;
    return m < size ? m : 2 * size - 1 - m;
}

// Holds only a reference, so the image must outlive the model.
struct Model {
    const Image& img;
    Rgba texel(int x, int y) const {
        const uint8_t* p = img.at(mirror(x, img.w), mirror(y, img.h));
        return {p[0] / 255.f, p[1] / 255.f, p[2] / 255.f, p[3] / 255.f};
    }
    // Linear filter with mirrored-repeat wrap.
    Rgba sample(float u, float v) const {
        // Texel centres lie at (i+0.5)/w, so the half-texel shift yields the lower texel and its
        // weight. With w=4 and u=0.375, x is 1.0, so i=1 and a=0, and texel 1 alone counts.
        const float x = u * static_cast<float>(img.w) - 0.5f, y = v * static_cast<float>(img.h) - 0.5f;
        const float fx = std::floor(x), fy = std::floor(y);
        const float a = x - fx, b = y - fy;
        const int i = static_cast<int>(fx), j = static_cast<int>(fy);
        const Rgba t00 = texel(i, j), t10 = texel(i + 1, j), t01 = texel(i, j + 1), t11 = texel(i + 1, j + 1);
        Rgba r{};
        for (int c = 0; c < 4; ++c)
            r[c] = (1 - a) * (1 - b) * t00[c] + a * (1 - b) * t10[c] + (1 - a) * b * t01[c] + a * b * t11[c];
        return r;
    }
    // Alpha is added at full weight, so an edge in alpha alone still changes luma.
    static float luma(const Rgba& s) { return s[0] * 0.299f + s[1] * 0.587f + s[2] * 0.114f + s[3] * 1.0f; }

    // Output pixel in float, and the blurred alpha (0: colour undefined).
    Rgba pixel(int px, int py, float strength, float* blurredAlpha) const {
        const float u = (static_cast<float>(px) + 0.5f) / static_cast<float>(img.w);
        const float v = (static_cast<float>(py) + 0.5f) / static_cast<float>(img.h);
        const float incX = 1.f / static_cast<float>(img.w), incY = 1.f / static_cast<float>(img.h);
        const Rgba o = sample(u, v);
        Rgba sum{};
        // Taps sit on texel centres: read the texels themselves.
        for (int r = 0; r < 21; ++r)
            for (int c = 0; c < 21; ++c) {
                // A 21x21 box centred on the pixel, with mirror() covering taps past the edges;
                // the sum is divided by 441 = 21*21.
                const Rgba t = texel(px - 10 + c, py + 10 - r);
                for (int k = 0; k < 4; ++k) sum[k] += t[k];
            }
        for (float& s : sum) s /= 441.f;
        *blurredAlpha = sum[3];
        Rgba out{};
        // The blurred colour is divided by the blurred alpha and weighted by 1 - own alpha, and
        // the own colour by own alpha. An opaque pixel keeps its colour, and a transparent one
        // takes the colour around it. When blurredAlpha is 0 the division is undefined, hence the
        // out-parameter.
        for (int k = 0; k < 3; ++k) out[k] = (sum[k] / sum[3]) * (1.f - o[3]) + o[k] * o[3];
        out[3] = 1.f;

        // Only alpha comes from this step. If the four diagonal lumas are equal, dx and dy are 0,
        // all four samples land on the centre, and alpha stays the pixel's own.
        const float spanMax = 8.f, reduceMul = 1.f / spanMax, reduceMin = 1.f / (spanMax * 16.f);
        const float lNW = luma(sample(u - incX, v - incY)), lNE = luma(sample(u + incX, v - incY));
        const float lSW = luma(sample(u - incX, v + incY)), lSE = luma(sample(u + incX, v + incY));
        const float lM = luma(sample(u, v));
        const float lMin = std::min(lM, std::min(std::min(lNW, lNE), std::min(lSW, lSE)));
        const float lMax = std::max(lM, std::max(std::max(lNW, lNE), std::max(lSW, lSE)));
        float dx = -((lNW + lNE) - (lSW + lSE));
        float dy = (lNW + lSW) - (lNE + lSE);
        // The floor 1/128 keeps the divisor above zero when dx or dy is 0. The step is then
        // clamped to 8 texels each way.
        const float reduce = std::max((lNW + lNE + lSW + lSE) * (0.25f * reduceMul), reduceMin);
        const float rcp = 1.f / (std::min(std::abs(dx), std::abs(dy)) + reduce);
        dx = std::min(spanMax, std::max(-spanMax, dx * rcp)) * incX;
        dy = std::min(spanMax, std::max(-spanMax, dy * rcp)) * incY;
        auto at = [&](float k) { return sample(u + dx * k, v + dy * k); };
        // Two inner samples at ±1/6 of the step and two outer ones at ±1/2; rgbB averages all
        // four.
        const Rgba s1 = at(1.f / 3.f - 0.5f), s2 = at(2.f / 3.f - 0.5f), s3 = at(-0.5f), s4 = at(0.5f);
        Rgba rgbA{}, rgbB{};
        for (int k = 0; k < 4; ++k) {
            rgbA[k] = 0.5f * (s1[k] + s2[k]);
            rgbB[k] = rgbA[k] * 0.5f + 0.25f * (s3[k] + s4[k]);
        }
        const float lB = luma(rgbB);
        // If the wider average leaves the local luma range, the inner average rgbA is used
        // instead.
        out[3] = (lB < lMin || lB > lMax) ? rgbA[3] : rgbB[3];
        // At strength 0 the result is o, which is the pixel's own texel, so the copy comes back
        // byte for byte.
        for (int k = 0; k < 4; ++k) out[k] = out[k] * strength + o[k] * (1.f - strength);
        return out;
    }
};

// Clamps, then rounds to nearest: 0.5 gives 127.5, which becomes 128.
uint8_t toByte(float f) { return static_cast<uint8_t>(std::lround(std::clamp(f, 0.f, 1.f) * 255.f)); }

// Deterministic test pictures.
Image diagonalEdge(int w, int h) {
    Image img = blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (2 * x > y + w / 2) {
                uint8_t* p = img.at(x, y);
                p[0] = 230, p[1] = 40, p[2] = 10, p[3] = 255;
            }
    return img;
}

Image speckled(int w, int h, uint32_t seed) {
    Image img = blank(w, h);
    uint32_t s = seed;
    // The state wraps in 32 bits and each call returns its top byte, so a seed always gives the
    // same picture.
    auto next = [&] { return s = s * 1664525u + 1013904223u, static_cast<uint8_t>(s >> 24); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = img.at(x, y);
            const uint8_t kind = next();
            p[0] = next(), p[1] = next(), p[2] = next();
            // A fourth byte is drawn only for partial alpha, so the sequence shifts from pixel to
            // pixel.
            p[3] = kind < 90 ? 0 : (kind < 200 ? 255 : next());
        }
    return img;
}

class GlSmoothing : public ::testing::Test {
protected:
    // Each test gets fresh started render data; smoothOnGpu reuses it across calls within a test.
    void SetUp() override { data_ = gltest::startedRenderData(); }
    void TearDown() override { gltest::destroy(data_); }
    std::unique_ptr<AESDK_OpenGL_EffectRenderData> data_;
};

}  // namespace

TEST_F(GlSmoothing, MatchesTheCpuModel) {
    struct Case {
        Image img;
        float strength;
    };
    // The 2x2 case makes the 21-tap box wrap many times through mirror().
    const Case cases[] = {
        {diagonalEdge(24, 16), 1.f},
        {diagonalEdge(13, 31), 0.5f},
        {speckled(17, 9, 7), 1.f},
        {speckled(40, 22, 99), 0.75f},
        {speckled(2, 2, 3), 1.f},
    };
    for (const Case& c : cases) {
        const Image gpu = smoothOnGpu(*data_, c.img, c.strength);
        const Model model{c.img};
        int compared = 0;
        for (int y = 0; y < c.img.h; ++y)
            for (int x = 0; x < c.img.w; ++x) {
                float blurredAlpha = 0;
                const Rgba expected = model.pixel(x, y, c.strength, &blurredAlpha);
                const uint8_t* got = gpu.at(x, y);
                // Colour is undefined where nothing around is opaque at all.
                const int firstChannel = blurredAlpha > 0.f ? 0 : 3;
                for (int k = firstChannel; k < 4; ++k) {
                    ASSERT_NEAR(got[k], toByte(expected[k]), 2)
                        << c.img.w << "x" << c.img.h << " pixel " << x << "," << y << " channel " << k;
                    ++compared;
                }
            }
        // Each pixel adds 4 with colour, or 1 without. Passing needs 4n + (N - n) > 3N, so more
        // than two-thirds of the pixels must have had their colour checked.
        EXPECT_GT(compared, c.img.w * c.img.h * 3);
    }
}

TEST_F(GlSmoothing, HardDiagonalEdgeGetsIntermediateAlpha) {
    const Image in = diagonalEdge(32, 24);
    const Image out = smoothOnGpu(*data_, in, 1.f);
    int softened = 0;
    // Alpha bytes sit at indices 3, 7, 11 and so on.
    for (size_t i = 3; i < out.px.size(); i += 4)
        if (out.px[i] > 0 && out.px[i] < 255) ++softened;
    EXPECT_GT(softened, 10);
    // Transparent pixels near the stroke take the stroke's colour.
    const uint8_t* near = out.at(0, 0);
    EXPECT_NEAR(near[0], 230, 2);
    EXPECT_NEAR(near[1], 40, 2);
    EXPECT_NEAR(near[2], 10, 2);
}

TEST_F(GlSmoothing, OpaquePixelsKeepTheirColour) {
    const Image in = speckled(30, 20, 5);
    // An opaque pixel's colour is its own colour whatever the blur, and strength 1 keeps it.
    const Image out = smoothOnGpu(*data_, in, 1.f);
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x)
            if (in.at(x, y)[3] == 255) {
                for (int k = 0; k < 3; ++k) ASSERT_NEAR(out.at(x, y)[k], in.at(x, y)[k], 1) << x << "," << y;
            }
}

TEST_F(GlSmoothing, StrengthZeroKeepsTheCopyAndOneTheFilter) {
    const Image in = diagonalEdge(24, 16);
    const Image kept = smoothOnGpu(*data_, in, 0.f);
    EXPECT_EQ(kept.px, in.px);
    const Image filtered = smoothOnGpu(*data_, in, 1.f);
    EXPECT_NE(filtered.px, in.px);
    // Halfway lies between the two.
    const Image half = smoothOnGpu(*data_, in, 0.5f);
    // Strength 0.5 blends linearly, so each byte lies between the copy and the filter, with one
    // step allowed for rounding.
    for (size_t i = 0; i < in.px.size(); ++i) {
        const int lo = std::min(in.px[i], filtered.px[i]), hi = std::max(in.px[i], filtered.px[i]);
        ASSERT_GE(half.px[i] + 1, lo) << i;
        ASSERT_LE(half.px[i], hi + 1) << i;
    }
}

TEST_F(GlSmoothing, RowsKeepTheirOrder) {
    // A single opaque row stays where it was after both passes (strength 0).
    Image in = blank(6, 5);
    for (int x = 0; x < 6; ++x) {
        uint8_t* p = in.at(x, 1);
        p[0] = p[1] = p[2] = p[3] = 255;
    }
    // Strength 0 passes the copy through, so row 1 read back at row 1 means neither pass flips the
    // image vertically.
    const Image out = smoothOnGpu(*data_, in, 0.f);
    for (int y = 0; y < 5; ++y) EXPECT_EQ(out.at(3, y)[3], y == 1 ? 255 : 0) << y;
}
