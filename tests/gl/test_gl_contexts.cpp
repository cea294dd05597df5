// Context holders: start-up and its report, switching to a holder's context and
// back to the host's, sharing between threads, destruction.
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "Effect.h"
#include "GlPlatform.h"
#include "GlTestSupport.h"
#include "Host.h"
#include "RenderContexts.h"

using namespace gl;
using namespace AESDK_OpenGL;
using nlohmann::json;

TEST(GlContexts, StartupMakesACurrentCoreContextAndPrintsTheReport) {
    gltest::commonData();
    // Releasing any current context first means the equality two lines below can only hold because
    // Startup made its own new context current.
    gltest::releaseCurrent();
    AESDK_OpenGL_EffectRenderData data;
    std::string text;
    {
        gltest::CoutCapture capture;
        AESDK_OpenGL_Startup(data, &gltest::commonData());
        text = capture.text();
    }
    // Startup leaves initialized false; other tests set it themselves after Startup returns.
    EXPECT_FALSE(data.initialized) << "the caller sets it";
    ASSERT_NE(gltest::contextOf(data), nullptr);
    EXPECT_EQ(gltest::currentContext(), gltest::contextOf(data));

    // Six lines are expected: an empty one, the four labelled values, and an empty one. The whole
    // text also ends in a newline.
    const auto out = gltest::lines(text);
    ASSERT_EQ(out.size(), 6u) << text;
    EXPECT_EQ(out[0], "");
    EXPECT_EQ(out[1].rfind("OpenGL Version:  ", 0), 0u);
    EXPECT_EQ(out[2].rfind("OpenGL Vendor:   ", 0), 0u);
    EXPECT_EQ(out[3].rfind("OpenGL Renderer: ", 0), 0u);
    EXPECT_EQ(out[4].rfind("OpenGL Revision: ", 0), 0u);
    EXPECT_EQ(out[5], "");
    EXPECT_EQ(text.back(), '\n');
    // Values line up in one column.
    for (int i = 1; i <= 4; ++i) EXPECT_NE(out[i][17], ' ') << out[i];
    // major*10+minor turns 3.3 into 33 and 4.6 into 46, so this asks for a context of at least
    // 3.3. sscanf must fill both numbers for the check to mean anything.
    int major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(out[1].c_str(), "OpenGL Version:  %d.%d", &major, &minor), 2) << out[1];
    EXPECT_GE(major * 10 + minor, 33);
    // Longer than its 17-character label, so the renderer line carries a value.
    EXPECT_GT(out[3].size(), 17u);
    EXPECT_NE(out[4].find(" (gl.xml)"), std::string::npos);
    // The profile mask is read from whatever context is current, which the check above showed to
    // be the new one.
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & static_cast<GLint>(GL_CONTEXT_CORE_PROFILE_BIT));
}

// When context creation is forced to fail, Startup throws a fault carrying the SystemCall code. It
// prints no report, and the render data is left with no context and not initialized.
TEST(GlContexts, ContextThatCannotBeMadeThrowsSystemCallFault) {
    AESDK_OpenGL_EffectRenderData data;
    gltest::failContextCreation(true);
    gltest::CoutCapture capture;
    try {
        AESDK_OpenGL_Startup(data, &gltest::commonData());
        // Reached only if Startup returns normally.
        ADD_FAILURE() << "no fault";
    } catch (const AESDK_OpenGL_Fault& fault) {
        EXPECT_EQ(fault.err, AESDK_OpenGL_Err_SystemCall);
    }
    // Creation is switched back on so later tests in the same process make contexts normally.
    gltest::failContextCreation(false);
    EXPECT_EQ(capture.text(), "");
    EXPECT_FALSE(data.hasOwnContext());
    EXPECT_FALSE(data.initialized);
}

// SaveRestoreOGLContext takes note of the current context when it is built and makes that context
// current again when its scope ends.
TEST(GlContexts, SaveRestoreGivesTheHostItsContextBack) {
    gltest::HostContext host;
    auto data = gltest::startedRenderData();
    host.makeCurrent();
    {
        SaveRestoreOGLContext saver;
        data->SetPluginContext();
        EXPECT_EQ(gltest::currentContext(), gltest::contextOf(*data));
    }
    EXPECT_EQ(gltest::currentContext(), host.handle());

    // Also when the scope is left by an exception.
    try {
        SaveRestoreOGLContext saver;
        data->SetPluginContext();
        // Any int serves here. The point is that the destructor runs during unwinding, so the
        // host's context is back before the catch.
        throw 516;
    } catch (int) {
    }
    EXPECT_EQ(gltest::currentContext(), host.handle());
    // The render data goes while the host context exists. The host's context is then made current
    // again for the rest of the test.
    data.reset();
    host.makeCurrent();
}

// When nothing was current at the save, the restore leaves nothing current rather than the
// plug-in's context.
TEST(GlContexts, HostWithoutAContextGetsNoneBack) {
    auto data = gltest::startedRenderData();
    gltest::releaseCurrent();
    {
        SaveRestoreOGLContext saver;
        data->SetPluginContext();
        EXPECT_EQ(gltest::currentContext(), gltest::contextOf(*data));
    }
    EXPECT_EQ(gltest::currentContext(), nullptr);
}

TEST(GlContexts, RestoreMakesNoCallWhenTheHostsContextIsStillCurrent) {
    gltest::HostContext host;
    {
        SaveRestoreOGLContext saver;
        // The count is reset after the saver is built, so only calls made by its restore are
        // counted. This holds both with the host context current and, below, with none current.
        gltest::resetContextSwitches();
    }
    EXPECT_EQ(gltest::contextSwitches(), 0);
    gltest::releaseCurrent();
    {
        SaveRestoreOGLContext saver;
        gltest::resetContextSwitches();
    }
    EXPECT_EQ(gltest::contextSwitches(), 0);
    // SetPluginContext always switches, even to the context already current.
    auto data = gltest::startedRenderData();
    gltest::resetContextSwitches();
    data->SetPluginContext();
    EXPECT_EQ(gltest::contextSwitches(), 1);
    gltest::destroy(data);
}

// A texture made under the common context must still be a texture after a render data with a
// different context has been started. That shows the two contexts share one object space.
TEST(GlContexts, RenderDataSharesObjectsWithTheCommonContext) {
    AESDK_OpenGL_EffectCommonData& common = gltest::commonData();
    common.SetPluginContext();
    GLuint shared = 0;
    glGenTextures(1, &shared);
    glBindTexture(GL_TEXTURE_2D, shared);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The flush makes the texture's creation reach the shared space before another context looks
    // at it.
    glFlush();
    auto data = gltest::startedRenderData();
    EXPECT_NE(gltest::contextOf(*data), gltest::contextOf(common));
    EXPECT_TRUE(glIsTexture(shared));
    glDeleteTextures(1, &shared);
    gltest::destroy(data);
}

// The render data is destroyed while the host's context is current, as on a set-down thread. Its
// textures and programs must still be deleted, and the host must get its context back.
TEST(GlContexts, DestructionDeletesTheObjectsWithItsOwnContext) {
    auto data = gltest::startedRenderData();
    {
        gltest::CoutCapture quiet;
        // InitResources makes the textures, framebuffers and programs for a 16 x 8 region. Its
        // output is kept off the test's output.
        AESDK_OpenGL_InitResources(*data, 16, 8);
    }
    const GLuint tex0 = data->tex[0], fbo1 = data->fbo[1], program1 = data->program[1];
    glFlush();
    gltest::HostContext host;  // current now, as on a set-down thread
    {
        SaveRestoreOGLContext saver;
        data.reset();
    }
    EXPECT_EQ(gltest::currentContext(), host.handle());
    // Textures and programs live in the shared space: they are gone from it.
    gltest::commonData().SetPluginContext();
    EXPECT_FALSE(glIsTexture(tex0));
    EXPECT_FALSE(glIsProgram(program1));
    (void)fbo1;  // framebuffers are per context; their deletion cannot be seen from here
}

// Render threads: each its own context, all sharing with the common one.
TEST(GlThreads, ConcurrentThreadsDrawInTheirOwnSharedContexts) {
    AESDK_OpenGL_EffectCommonData& common = gltest::commonData();
    gltest::releaseCurrent();
    constexpr int kThreads = 3;
    // The first arrival makes all three threads start their contexts at once. The second keeps
    // every render data alive until all have drawn, so the handles compared at the end belong to
    // three contexts that existed together.
    gltest::Rendezvous sync(kThreads);
    gltest::CoutCapture quiet;  // one capture for all threads: std::cout is process-wide
    std::atomic<int> failures{0};
    std::vector<gltest::ContextId> contexts(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                sync.arriveAndWait();
                SaveRestoreOGLContext saver;
                // Destroyed on its own thread before the host's context comes back, as
                // by a pass that held the last reference.
                AESDK_OpenGL_EffectRenderData data;
                AESDK_OpenGL_Startup(data, &common);
                data.initialized = true;
                data.SetPluginContext();
                contexts[t] = gltest::contextOf(data);
                // Each thread gets widths 10, 11 and 12, so each one's resources have a size of
                // their own.
                const uint16_t w = static_cast<uint16_t>(10 + t), h = 7;
                AESDK_OpenGL_InitResources(data, w, h);
                // Draw the copy program into fbo[1] from tex[0] cleared to a thread colour.
                glBindFramebuffer(GL_FRAMEBUFFER, data.fbo[0]);
                glViewport(0, 0, w, h);
                // Threads 0, 1 and 2 clear to red 0.1, 0.2 and 0.3, so a pixel copied from another
                // thread's texture would show.
                glClearColor(0.1f * static_cast<float>(t + 1), 0.f, 0.f, 1.f);
                glClear(GL_COLOR_BUFFER_BIT);
                glBindVertexArray(data.vao);
                glUseProgram(data.program[0]);
                glBindFramebuffer(GL_FRAMEBUFFER, data.fbo[1]);
                glBindTexture(GL_TEXTURE_2D, data.tex[0]);
                glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
                float px[4] = {};
                // The top-right pixel is read back as float. Thread 1 expects red 0.2 within 1e-6
                // and alpha 1. Any GL error counts as a failure too.
                glReadPixels(w - 1, h - 1, 1, 1, GL_RGBA, GL_FLOAT, px);
                if (std::abs(px[0] - 0.1f * static_cast<float>(t + 1)) > 1e-6f || px[3] != 1.f) ++failures;
                if (glGetError() != GL_NO_ERROR) ++failures;
                sync.arriveAndWait();
            }
            // Threads start with no current context, so once the saver's scope ends there must be
            // none.
            if (gltest::currentContext() != nullptr) ++failures;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Every context must exist, and every pair (t, u) with u > t must differ.
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_NE(contexts[t], nullptr);
        for (int u = t + 1; u < kThreads; ++u) EXPECT_NE(contexts[t], contexts[u]);
    }
}

// Startup and resources run on a worker thread. Destruction happens on this thread with nothing
// current: the saver restores nothing, and the texture is gone from the shared space.
TEST(GlThreads, RenderDataMadeOnOneThreadIsDestroyedOnAnother) {
    auto data = std::make_unique<AESDK_OpenGL_EffectRenderData>();
    GLuint tex0 = 0;
    gltest::CoutCapture quiet;
    std::thread render([&] {
        SaveRestoreOGLContext saver;
        AESDK_OpenGL_Startup(*data, &gltest::commonData());
        data->initialized = true;
        data->SetPluginContext();
        AESDK_OpenGL_InitResources(*data, 12, 12);
        tex0 = data->tex[0];
        // The flush makes the texture's creation visible to other contexts before the thread ends.
        glFlush();
    });
    render.join();
    gltest::releaseCurrent();
    {
        SaveRestoreOGLContext saver;
        data.reset();
    }
    EXPECT_EQ(gltest::currentContext(), nullptr);
    gltest::commonData().SetPluginContext();
    EXPECT_FALSE(glIsTexture(tex0));
    // Leaves no context current for the tests that follow.
    gltest::releaseCurrent();
}

// ---- a context that cannot be made, at global set-up and in a pass ---------------------

namespace {
// Every suite acquisition through this basic suite fails with a null suite and
// PF_Err_BAD_CALLBACK_PARAM. Releases do nothing.
A_Err acquireNothing(const char*, A_long, const void** suite) {
    *suite = nullptr;
    return PF_Err_BAD_CALLBACK_PARAM;
}
A_Err releaseNothing(const char*, A_long) { return PF_Err_NONE; }
const SPBasicSuite kBasic = {acquireNothing, releaseNothing};
}  // namespace

// With creation failing, GlobalSetup returns PF_Err_OUT_OF_MEMORY. It still keeps a common data
// with no context, and the host's context is current again. Set-down then removes the common data.
TEST(GlContexts, SetupWhoseContextCannotBeMadeGives4AndRestoresTheHostsContext) {
    gltest::HostContext host;
    PF_InData in{};
    PF_OutData out{};
    in.pica_basicP = &kBasic;
    gltest::failContextCreation(true);
    EXPECT_EQ(GlobalSetup(&in, &out), PF_Err_OUT_OF_MEMORY);
    gltest::failContextCreation(false);
    ASSERT_NE(getCommonData(), nullptr) << "kept as far as its start got";
    EXPECT_FALSE(getCommonData()->hasOwnContext());
    EXPECT_EQ(gltest::currentContext(), host.handle());
    EXPECT_EQ(GlobalSetdown(&in, &out), PF_Err_NONE);
    EXPECT_EQ(getCommonData(), nullptr);
}

namespace {
// A diagonal stroke of width 9 in a 64 x 48 frame.
json strokeScene(double fxaa) {
    json mask = {{"id", 1},
                 {"closed", false},
                 {"vertices", {{{"x", 8}, {"y", 40}, {"in", {0, 0}}, {"out", {0, 0}}},
                               {{"x", 56}, {"y", 6}, {"in", {0, 0}}, {"out", {0, 0}}}}}};
    return {{"width", 64}, {"height", 48}, {"masks", json::array({mask})},
            {"params", {{"Mask", 1}, {"Width Start", 9}, {"Width End", 9}, {"FXAA", fxaa}}}};
}
}  // namespace

// The first render, at FXAA 0, is the reference. On a new thread a render whose context cannot be
// made returns PF_Err_OUT_OF_MEMORY with the stroke unchanged. That thread's next render then
// starts a context and prints its report.
TEST(GlContexts, PassWhoseContextCannotBeMadeGives4AndTriesAgainNextTime) {
    const json scene = strokeScene(0);
    gltest::CoutCapture capture;
    auto host = std::make_unique<skeln::Host>(SKELN_PLUGIN_PATH);
    host->loadSceneJson(scene, "test");
    host->start();
    std::unique_ptr<skeln::Frame> plain, out;
    ASSERT_EQ(host->render(plain), PF_Err_NONE);
    host->setParam("FXAA", 50);

    // A fresh thread, so the pass has no context left from an earlier render on the same thread.
    std::thread([&] {
        gltest::failContextCreation(true);
        EXPECT_EQ(host->render(out), PF_Err_OUT_OF_MEMORY);
        gltest::failContextCreation(false);
        EXPECT_EQ(std::memcmp(out->def.data, plain->def.data, plain->storage.size()), 0) << "the stroke stays";
        EXPECT_EQ(gltest::currentContext(), nullptr);
        // Searching from before.size() counts only a report printed by the render that follows.
        const std::string before = capture.text();
        EXPECT_EQ(host->render(out), PF_Err_NONE);
        EXPECT_NE(capture.text().find("OpenGL Version:", before.size()), std::string::npos) << "started this time";
    }).join();
    EXPECT_TRUE(host->checkLeaks().empty()) << host->checkLeaks().describe();
    host.reset();
}

// One worker thread's pass fails to make its context. Its render data, without a context, is
// destroyed at set-down on this thread.
TEST(GlContexts, SetdownAfterAPassWhoseContextCouldNotBeMadeLeavesTheHostsContextAlone) {
    gltest::CoutCapture quiet;
    auto host = std::make_unique<skeln::Host>(SKELN_PLUGIN_PATH);
    host->loadSceneJson(strokeScene(50), "test");
    host->start();
    std::thread([&] {
        std::unique_ptr<skeln::Frame> out;
        gltest::failContextCreation(true);
        EXPECT_EQ(host->render(out), PF_Err_OUT_OF_MEMORY);
        gltest::failContextCreation(false);
    }).join();

    // That thread's render data, with no context of its own, goes at set-down on
    // the host's thread, while the host's context is current with its program in use.
    gltest::HostContext hostContext;
    GLuint hostProgram = 0;
    initShaders(&hostProgram, vert.c_str(), identity.c_str());
    glUseProgram(hostProgram);
    gltest::resetContextSwitches();
    EXPECT_EQ(host->globalSetdown(), PF_Err_NONE);
    // Zero switches: a render data with no context of its own is removed without touching the
    // current context.
    EXPECT_EQ(gltest::contextSwitches(), 0);
    EXPECT_EQ(gltest::currentContext(), hostContext.handle());
    EXPECT_EQ(static_cast<GLuint>(gltest::getInteger(GL_CURRENT_PROGRAM)), hostProgram);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
    glUseProgram(0);
    glDeleteProgram(hostProgram);
    EXPECT_TRUE(host->checkLeaks().empty()) << host->checkLeaks().describe();
    host.reset();
}
