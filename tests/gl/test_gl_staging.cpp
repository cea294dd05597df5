// Pixel copies between host frames and packed RGBA staging, and the framebuffer clear.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "GPU.h"
#include "GlPlatform.h"
#include "GlTestSupport.h"

using namespace gl;

namespace {

// The expected staged values below match multiplying a host channel by this factor and truncating,
// and the way back matches dividing and truncating. For example, 32768 becomes exactly 65535,
// while 2 becomes 3.99994, which is staged as 3.
constexpr double kScale16 = 65535.0 / 32768.0;

// A host frame with padded rows, pixels of type P.
template <typename P>
struct TestFrame {
    // Every byte, pixels and padding alike, starts as 0xEE so that a test can tell which bytes a
    // copy wrote. Each row is w * sizeof(P) + padBytes bytes long.
    TestFrame(int w, int h, int padBytes) : storage(static_cast<size_t>((w * sizeof(P) + padBytes) * h), 0xEE) {
        def.width = w;
        def.height = h;
        def.rowbytes = static_cast<A_long>(w * sizeof(P) + padBytes);
        def.data = storage.data();
    }
    // Steps by rowbytes to reach the row and then by whole pixels within it, so the padding at the
    // end of a row is never addressed.
    P& at(int x, int y) { return reinterpret_cast<P*>(storage.data() + static_cast<size_t>(def.rowbytes) * y)[x]; }
    PF_LayerDef def{};
    std::vector<uint8_t> storage;
};

// Calls fn for every pixel as an iteration suite does, source and destination the same frame.
template <typename P, typename Fn>
void iterate(TestFrame<P>& frame, pixelCopyRefcon& refcon, Fn fn) {
    // Each call gets the same pixel as both its input and its output. ASSERT_EQ ends the loop at
    // the first call that returns something other than PF_Err_NONE.
    for (int y = 0; y < frame.def.height; ++y)
        for (int x = 0; x < frame.def.width; ++x) ASSERT_EQ(fn(&refcon, x, y, &frame.at(x, y), &frame.at(x, y)), PF_Err_NONE);
}

}  // namespace

// The PF_Pixel initialiser is alpha, red, green, blue, so the expected staging bytes {10, 20, 30,
// 255} put red first and alpha last.
TEST(GlStaging, EightBitPixelIsStagedRedFirstAndComesBack) {
    TestFrame<PF_Pixel> frame(1, 1, 0);
    frame.at(0, 0) = PF_Pixel{255, 10, 20, 30};
    uint8_t staging[4] = {};
    pixelCopyRefcon refcon{staging, &frame.def, 0.0};
    iterate(frame, refcon, CopyPixel8In);
    EXPECT_EQ(std::vector<uint8_t>(staging, staging + 4), (std::vector<uint8_t>{10, 20, 30, 255}));
    // Zeroing the pixel before the out copy makes the test show that every channel is restored
    // from staging.
    frame.at(0, 0) = PF_Pixel{};
    iterate(frame, refcon, CopyPixel8Out);
    EXPECT_EQ(frame.at(0, 0).alpha, 255);
    EXPECT_EQ(frame.at(0, 0).red, 10);
    EXPECT_EQ(frame.at(0, 0).green, 20);
    EXPECT_EQ(frame.at(0, 0).blue, 30);
}

// Element i must hold pixel (i % 3, i / 3), which is the index y * width + x. In memory, though,
// the rows are 24 bytes apart because of their padding.
TEST(GlStaging, ElementIndexFollowsTheWidthNotTheStride) {
    // 3 x 2 frame whose rows carry 12 bytes of padding.
    TestFrame<PF_Pixel> frame(3, 2, 12);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) frame.at(x, y) = PF_Pixel{255, static_cast<A_u_char>(x), static_cast<A_u_char>(y), 7};
    // Sized for six packed four-byte elements, with no room for row padding.
    std::vector<uint8_t> staging(3 * 2 * 4, 0);
    pixelCopyRefcon refcon{staging.data(), &frame.def, 0.0};
    iterate(frame, refcon, CopyPixel8In);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(staging[i * 4 + 0], i % 3) << "element " << i;
        EXPECT_EQ(staging[i * 4 + 1], i / 3) << "element " << i;
    }

    // Back out into a cleared frame: the padding stays untouched.
    TestFrame<PF_Pixel> out(3, 2, 12);
    iterate(out, refcon, CopyPixel8Out);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(std::memcmp(&out.at(x, y), &frame.at(x, y), sizeof(PF_Pixel)), 0);
        // Bytes 12 to 23 of each 24-byte row are padding and must still hold the 0xEE fill.
        for (int b = 12; b < 24; ++b) EXPECT_EQ(out.storage[static_cast<size_t>(out.def.rowbytes) * y + b], 0xEE);
    }
}

// world carries only a width, which is all the element index needs for pixel (0,0).
TEST(GlStaging, InCopiesLeaveTheDestinationAndOutCopiesIgnoreTheSource) {
    PF_LayerDef world{};
    world.width = 1;
    uint8_t staging8[4] = {1, 2, 3, 4};
    pixelCopyRefcon refcon8{staging8, &world, 0.0};
    PF_Pixel in{9, 9, 9, 9}, out{5, 6, 7, 8};
    CopyPixel8In(&refcon8, 0, 0, &in, &out);
    EXPECT_EQ(out.alpha, 5);
    EXPECT_EQ(out.blue, 8);
    EXPECT_EQ(CopyPixel8Out(&refcon8, 0, 0, nullptr, &out), PF_Err_NONE);
    EXPECT_EQ(out.alpha, 9);  // staged alpha came from `in` above

    uint16_t staging16[4] = {};
    pixelCopyRefcon refcon16{staging16, &world, kScale16};
    PF_Pixel16 in16{1, 1, 1, 1}, out16{5, 6, 7, 8};
    // A host value of 1 is staged as 1 (1.99997 truncated), and out16 keeps its alpha of 5 because
    // an in copy does not write its output.
    CopyPixel16In(&refcon16, 0, 0, &in16, &out16);
    EXPECT_EQ(out16.alpha, 5);
    EXPECT_EQ(CopyPixel16Out(&refcon16, 0, 0, nullptr, &out16), PF_Err_NONE);
}

TEST(GlStaging, SixteenBitScaleRoundTrip) {
    struct Case {
        A_u_short host;
        uint16_t staged;
        A_u_short back;
    };
    // For the last row: 65535 * kScale16 is 131068.00003, truncated to 131068, which leaves 65532
    // in 16 bits. Dividing back gives 32766.5, stored as 32766.
    const Case cases[] = {
        {0, 0, 0},
        {1, 1, 0},
        {2, 3, 1},
        {16384, 32767, 16383},
        {32767, 65533, 32766},
        {32768, 65535, 32768},
        {65535, 65532, 32766},  // outside the host's range: wraps, never clamps
    };
    for (const Case& c : cases) {
        // The pixel under test is (1,0), so its element sits at staging[4..7]. The 6 bytes of
        // padding do not shift that index.
        TestFrame<PF_Pixel16> frame(2, 1, 6);
        frame.at(1, 0) = PF_Pixel16{c.host, c.host, c.host, c.host};
        std::vector<uint16_t> staging(2 * 4, 0);
        pixelCopyRefcon refcon{staging.data(), &frame.def, kScale16};
        iterate(frame, refcon, CopyPixel16In);
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(staging[4 + ch], c.staged) << c.host;
        iterate(frame, refcon, CopyPixel16Out);
        const PF_Pixel16 p = frame.at(1, 0);
        EXPECT_EQ(p.alpha, c.back) << c.host;
        EXPECT_EQ(p.red, c.back) << c.host;
        EXPECT_EQ(p.green, c.back) << c.host;
        EXPECT_EQ(p.blue, c.back) << c.host;
    }
    // Every in-range value but the ends comes back one less.
    PF_LayerDef world{};
    world.width = 1;
    uint16_t element[4];
    pixelCopyRefcon refcon{element, &world, kScale16};
    // For example, 32767 is staged as 65533 (65533.00003 truncated) and comes back as 32766
    // (32766.99998 truncated). Only 0 and 32768 return unchanged.
    for (int v = 1; v < 32768; ++v) {
        PF_Pixel16 in{static_cast<A_u_short>(v), 0, 0, 0}, out{};
        CopyPixel16In(&refcon, 0, 0, &in, &out);
        CopyPixel16Out(&refcon, 0, 0, &out, &out);
        ASSERT_EQ(out.alpha, v - 1) << v;
    }
}

TEST(GlStaging, SixteenBitChannelOrder) {
    TestFrame<PF_Pixel16> frame(1, 1, 0);
    // This is alpha 4, red 1, green 2, blue 3. Scaled and truncated they become 7, 1, 3 and 5,
    // which staging must hold in red, green, blue, alpha order.
    frame.at(0, 0) = PF_Pixel16{4, 1, 2, 3};
    uint16_t staging[4] = {};
    pixelCopyRefcon refcon{staging, &frame.def, kScale16};
    iterate(frame, refcon, CopyPixel16In);
    EXPECT_EQ(std::vector<uint16_t>(staging, staging + 4), (std::vector<uint16_t>{1, 3, 5, 7}));
}

TEST(GlStaging, FloatOutCopiesChannelsUnchanged) {
    TestFrame<PF_PixelFloat> frame(2, 2, 4);
    std::vector<float> staging(2 * 2 * 4);
    // The values run from -1 to 2.75 in steps of 0.25, so negative channels and channels above one
    // must come through unclamped.
    for (size_t i = 0; i < staging.size(); ++i) staging[i] = 0.25f * static_cast<float>(i) - 1.0f;
    pixelCopyRefcon refcon{staging.data(), &frame.def, 0.0};
    iterate(frame, refcon, CopyPixelFloatOut);
    const PF_PixelFloat p = frame.at(0, 1);  // element 2
    EXPECT_EQ(p.red, staging[8]);
    EXPECT_EQ(p.green, staging[9]);
    EXPECT_EQ(p.blue, staging[10]);
    EXPECT_EQ(p.alpha, staging[11]);
}

class GlClear : public ::testing::Test {
protected:
    // Each test gets fresh render data from gltest, and TearDown destroys it again.
    void SetUp() override { data_ = gltest::startedRenderData(); }
    void TearDown() override { gltest::destroy(data_); }
    std::unique_ptr<AESDK_OpenGL::AESDK_OpenGL_EffectRenderData> data_;
};

TEST_F(GlClear, ClearsTheBoundFramebufferToOpaqueBlackAndSetsTheViewport) {
    GLuint fbo = 0, tex = 0;
    {
        // Keeps console output from framebuffer creation out of the capture that the test checks
        // later.
        gltest::CoutCapture quiet;
        AESDK_OpenGL::genFramebufferTexAttach(&fbo, &tex, 8, 6);
    }
    // A non-black clear colour and an offset viewport are set first, so the test can see
    // clearFramebuffer replace both.
    glClearColor(0.5f, 0.25f, 1.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(1, 1, 2, 2);
    {
        gltest::CoutCapture capture;
        clearFramebuffer(5, 3, 0.7f);
        // Empty output means clearFramebuffer reported no GL error.
        EXPECT_EQ(capture.text(), "");
    }
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 0, 5, 3}));
    std::vector<float> pixels(8 * 6 * 4, -1.f);
    glReadPixels(0, 0, 8, 6, GL_RGBA, GL_FLOAT, pixels.data());
    // All 8 x 6 texels are read, including those outside the 5 x 3 viewport, because glClear is
    // not limited by the viewport. Each must be opaque black, whatever clear colour was set
    // before.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ(pixels[i], 0.f);
        ASSERT_EQ(pixels[i + 1], 0.f);
        ASSERT_EQ(pixels[i + 2], 0.f);
        ASSERT_EQ(pixels[i + 3], 1.f);
    }
    // The objects are deleted so that the next test starts without them.
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}

TEST_F(GlClear, ReportsPendingErrorsWithTheHeadersPlace) {
    GLuint empty = 0;
    glGenFramebuffers(1, &empty);
    // A framebuffer with no attachment is incomplete, so glClear raises
    // GL_INVALID_FRAMEBUFFER_OPERATION.
    glBindFramebuffer(GL_FRAMEBUFFER, empty);  // incomplete: the clear fails
    gltest::CoutCapture capture;
    clearFramebuffer(4, 4, 0.f);
    const std::string text = capture.text();
    // rfind with position 0 returns 0 only when the text starts with the error name and its
    // separator.
    EXPECT_EQ(text.rfind("INVALID_FRAMEBUFFER_OPERATION | ", 0), 0u) << text;
    EXPECT_NE(text.find("GPU.h ("), std::string::npos) << text;
    // The default framebuffer is bound again before the empty one is deleted.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &empty);
}
