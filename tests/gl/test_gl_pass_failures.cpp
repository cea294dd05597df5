// A smoothing pass whose GL work fails: the output keeps the unsmoothed stroke, the
// render reports out of memory, and the next pass on the thread works again. The GL
// faults are real GL errors and states, provoked inside the pass through glbinding's
// call-backs on the functions the pass calls.
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include <glbinding/Binding.h>
#include <glbinding/CallbackMask.h>
#include <gtest/gtest.h>

#include "GlTestSupport.h"
#include "Host.h"
#include "Limits.h"

using namespace gl;
using nlohmann::json;

namespace {

json vertex(double x, double y) { return {{"x", x}, {"y", y}, {"in", {0, 0}}, {"out", {0, 0}}}; }

json lineScene(int w, int h, std::pair<double, double> a, std::pair<double, double> b, double fxaa) {
    json mask = {{"id", 1}, {"closed", false}, {"vertices", {vertex(a.first, a.second), vertex(b.first, b.second)}}};
    return {{"width", w},
            {"height", h},
            {"masks", json::array({mask})},
            {"params", {{"Mask", 1}, {"Width Start", 9}, {"Width End", 9}, {"FXAA", fxaa}, {"Color/Mode", "Solid"},
                        {"Color A", "#E0281A"}}}};
}

// An allocation no GL can make: the GL raises GL_OUT_OF_MEMORY, as it does for a
// region too large for its memory.
void provokeOutOfMemory() {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
    glBufferData(GL_COPY_WRITE_BUFFER, std::numeric_limits<GLsizeiptr>::max(), nullptr, GL_STATIC_DRAW);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
}

class GlPassFailure : public ::testing::Test {
protected:
    void load(const json& scene) {
        if (host) {
            gltest::CoutCapture quiet;
            host.reset();  // one host at a time
        }
        host = std::make_unique<skeln::Host>(SKELN_PLUGIN_PATH);
        host->loadSceneJson(scene, "test");
        gltest::CoutCapture quiet;
        host->start();
    }
    PF_Err render(std::unique_ptr<skeln::Frame>& out, std::string* diagnostics = nullptr) {
        host->clearJournal();
        gltest::CoutCapture capture;
        const PF_Err err = host->render(out);
        if (diagnostics) *diagnostics = capture.text();
        return err;
    }
    std::vector<uint8_t> renderBytes(double fxaa) {
        host->setParam("FXAA", fxaa);
        std::unique_ptr<skeln::Frame> out;
        EXPECT_EQ(render(out), PF_Err_NONE);
        return bytes(*out);
    }
    size_t calls(const std::string& op) const {
        size_t n = 0;
        for (const skeln::JournalEntry& e : host->journal()) n += e.op == op;
        return n;
    }
    static std::vector<uint8_t> bytes(skeln::Frame& f) {
        std::vector<uint8_t> b;
        const int rowBytes = f.def.width * f.pixelSize();
        for (int y = 0; y < f.def.height; ++y) b.insert(b.end(), f.row(y), f.row(y) + rowBytes);
        return b;
    }
    void TearDown() override {
        if (!host) return;
        EXPECT_TRUE(host->checkLeaks().empty()) << host->checkLeaks().describe();
        gltest::CoutCapture quiet;
        host.reset();
    }
    std::unique_ptr<skeln::Host> host;
};

}  // namespace

TEST_F(GlPassFailure, FailedGlStepKeepsTheUnsmoothedStrokeAndTheNextPassWorks) {
    using glbinding::Binding;
    using glbinding::CallbackMask;
    using gltest::GlCallHook;
    struct Case {
        const char* what;
        bool freshContext;  // the pass makes its framebuffers, as a thread's first pass does
        std::function<std::shared_ptr<void>()> install;
        const char* diagnostic;  // what the GL layer writes about it
        size_t copyIns;          // pixel iterations that stage the region for the upload
    };
    const Case cases[] = {
        {"out of memory while the framebuffers are made", true,
         [] {
             return std::make_shared<GlCallHook<decltype(Binding::TexImage2D)>>(Binding::TexImage2D,
                                                                                CallbackMask::After, provokeOutOfMemory);
         },
         "OUT_OF_MEMORY | ", 0},
        {"out of memory while the region is uploaded", false,
         [] {
             return std::make_shared<GlCallHook<decltype(Binding::TexImage2D)>>(Binding::TexImage2D,
                                                                                CallbackMask::After, provokeOutOfMemory);
         },
         "OUT_OF_MEMORY | ", 1},
        {"framebuffer incomplete", true,
         [] {
             return std::make_shared<GlCallHook<decltype(Binding::FramebufferTexture2D)>>(
                 Binding::FramebufferTexture2D, CallbackMask::After, [] {
                     Binding::FramebufferTexture2D.directCall(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
                 });
         },
         "Framebuffer bad.\n", 1},
        {"read-back fails", false,
         [] {
             return std::make_shared<GlCallHook<decltype(Binding::ReadPixels)>>(
                 Binding::ReadPixels, CallbackMask::Before, [] { glReadBuffer(GL_NONE); });
         },
         "INVALID_OPERATION | ", 1},
    };
    load(lineScene(64, 48, {8, 40}, {56, 6}, 50));
    const std::vector<uint8_t> plain = renderBytes(0);
    const std::vector<uint8_t> smoothed = renderBytes(50);  // also points glbinding at the pass's context
    ASSERT_NE(plain, smoothed);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.freshContext) {
            gltest::CoutCapture quiet;
            ASSERT_EQ(host->globalSetdown(), PF_Err_NONE);
            ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
        }
        std::unique_ptr<skeln::Frame> out;
        std::string diagnostics;
        {
            const std::shared_ptr<void> fault = c.install();
            EXPECT_EQ(render(out, &diagnostics), PF_Err_OUT_OF_MEMORY);
        }
        EXPECT_NE(diagnostics.find(c.diagnostic), std::string::npos) << diagnostics;
        EXPECT_TRUE(bytes(*out) == plain) << "the unsmoothed stroke stays";
        EXPECT_EQ(calls("iterate8"), c.copyIns) << "a failed step stops the pass before the upload";
        EXPECT_EQ(calls("transfer_rect"), 0u);
        EXPECT_EQ(calls("PF_DisposeWorld"), calls("PF_NewWorld"));
        EXPECT_TRUE(host->checkLeaks().empty()) << host->checkLeaks().describe();

        // Nothing of the failure stays behind: the same pass smooths again.
        std::string after;
        ASSERT_EQ(render(out, &after), PF_Err_NONE);
        EXPECT_TRUE(bytes(*out) == smoothed) << "smoothed as before the failure";
        EXPECT_EQ(after.find(" | "), std::string::npos) << after;
    }
}

// An error raised after the pass's last check stays queued in the thread's context.
// The next pass reports it but must not take it for a failure of its own.
TEST_F(GlPassFailure, GlErrorLeftQueuedByAPassDoesNotFailTheThreadsNextPass) {
    using glbinding::Binding;
    load(lineScene(64, 48, {8, 40}, {56, 6}, 50));
    const std::vector<uint8_t> smoothed = renderBytes(50);  // also points glbinding at the pass's context
    std::unique_ptr<skeln::Frame> out;
    {
        // The input texture is deleted after the read-back has been checked.
        bool raised = false;
        gltest::GlCallHook<decltype(Binding::DeleteTextures)> hook(Binding::DeleteTextures,
                                                                   glbinding::CallbackMask::After, [&] {
                                                                       if (raised) return;
                                                                       raised = true;
                                                                       glEnable(GLenum(0));
                                                                   });
        ASSERT_EQ(render(out), PF_Err_NONE);
        ASSERT_TRUE(raised);
    }
    std::string diagnostics;
    EXPECT_EQ(render(out, &diagnostics), PF_Err_NONE);
    EXPECT_TRUE(bytes(*out) == smoothed);
    EXPECT_NE(diagnostics.find("INVALID_ENUM | "), std::string::npos) << "reported all the same: " << diagnostics;
}

// The region may be as large as the GL's textures and viewport allow, in either
// direction; one pixel more is refused before any GL work. A frame is no larger than
// the host's largest: where the GL allows more, the largest frame is smoothed, and no
// frame can reach past the GL's limit.
TEST_F(GlPassFailure, RegionUpToTheTextureLimitIsSmoothedAndOnePixelMoreIsRefused) {
    GLint limit[2] = {0, 0};
    {
        // The pass's contexts are made like the global one, on the same GL; it lives
        // to the end of the process, so nothing is left current that goes away.
        AESDK_OpenGL::SaveRestoreOGLContext keep;
        gltest::commonData().SetPluginContext();
        GLint viewport[2] = {0, 0};
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
        const GLint texture = gltest::getInteger(GL_MAX_TEXTURE_SIZE);
        limit[0] = std::min(texture, viewport[0]);
        limit[1] = std::min(texture, viewport[1]);
    }
    ASSERT_GT(limit[0], 0);
    ASSERT_GT(limit[1], 0);
    const struct {
        const char* what;
        bool wide;  // the limit is reached in width, else in height
        int over;   // pixels over the limit
    } cases[] = {
        {"as wide as the limit", true, 0},
        {"one pixel wider", true, 1},
        {"as high as the limit", false, 0},
        {"one pixel higher", false, 1},
    };
    constexpr int kLargestFrame = skeln::limits::kMaxImageSize;
    std::string unreached;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int glLimit = limit[c.wide ? 0 : 1];
        if (c.over > 0 && glLimit + c.over > kLargestFrame) {
            unreached += std::string(unreached.empty() ? "" : "; ") + c.what;
            continue;
        }
        const int size = std::min(glLimit, kLargestFrame) + c.over;
        // The stroke runs across the whole frame, so the region is the frame's size that way.
        load(c.wide ? lineScene(size, 64, {0, 32}, {size, 32}, 50) : lineScene(64, size, {32, 0}, {32, size}, 50));
        const std::vector<uint8_t> plain = renderBytes(0);
        host->setParam("FXAA", 50);
        std::unique_ptr<skeln::Frame> out;
        std::string diagnostics;
        const PF_Err err = render(out, &diagnostics);
        EXPECT_EQ(diagnostics.find(" | "), std::string::npos) << "no GL call failed: " << diagnostics;
        EXPECT_EQ(calls("PF_DisposeWorld"), calls("PF_NewWorld"));
        EXPECT_TRUE(host->checkLeaks().empty()) << host->checkLeaks().describe();
        if (c.over == 0) {
            EXPECT_EQ(err, PF_Err_NONE);
            EXPECT_EQ(calls("transfer_rect"), 1u);
            EXPECT_FALSE(bytes(*out) == plain) << "smoothed";
        } else {
            EXPECT_EQ(err, PF_Err_OUT_OF_MEMORY);
            const std::string region = c.wide ? "Smoothing region " + std::to_string(size) + " x "
                                              : " x " + std::to_string(size) + " is over this GL's limit";
            EXPECT_NE(diagnostics.find(region), std::string::npos) << diagnostics;
            EXPECT_TRUE(bytes(*out) == plain) << "the unsmoothed stroke stays";
            EXPECT_EQ(calls("transfer_rect"), 0u);
        }
    }
    if (!unreached.empty())
        GTEST_SKIP() << "not tested (no frame is larger than " << kLargestFrame << " x " << kLargestFrame
                     << ", and this GL takes " << limit[0] << " x " << limit[1] << "): " << unreached;
}
