// Context holders: start-up and its report, switching to a holder's context and
// back to the host's, sharing between threads, destruction.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "Effect.h"
#include "GlTestSupport.h"
#include "Host.h"
#include "RenderContexts.h"

using namespace gl;
using namespace AESDK_OpenGL;
using nlohmann::json;

// Hooks on two EGL calls: context switches are counted and context creation can be
// made to fail, as on a machine without a usable driver.
namespace {
std::atomic<int> g_makeCurrentCalls{0};
std::atomic<bool> g_failCreateContext{false};

template <typename Fn>
Fn realEgl(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" EGLBoolean eglMakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
    using Fn = EGLBoolean (*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext);
    static const Fn real = realEgl<Fn>("eglMakeCurrent");
    ++g_makeCurrentCalls;
    return real(display, draw, read, context);
}

extern "C" EGLContext eglCreateContext(EGLDisplay display, EGLConfig config, EGLContext share, const EGLint* attributes) {
    using Fn = EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*);
    static const Fn real = realEgl<Fn>("eglCreateContext");
    if (g_failCreateContext) return EGL_NO_CONTEXT;
    return real(display, config, share, attributes);
}

namespace {

void releaseCurrent() {
    if (eglGetCurrentContext() != EGL_NO_CONTEXT)
        eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// A context that plays the host's own, current on the calling thread.
std::unique_ptr<AESDK_OpenGL_EffectCommonData> makeHostContext() {
    auto host = std::make_unique<AESDK_OpenGL_EffectCommonData>();
    gltest::CoutCapture quiet;
    AESDK_OpenGL_Startup(*host, nullptr);
    return host;
}

}  // namespace

TEST(GlContexts, StartupMakesACurrentCoreContextAndPrintsTheReport) {
    gltest::commonData();
    releaseCurrent();
    AESDK_OpenGL_EffectRenderData data;
    std::string text;
    {
        gltest::CoutCapture capture;
        AESDK_OpenGL_Startup(data, &gltest::commonData());
        text = capture.text();
    }
    EXPECT_FALSE(data.initialized) << "the caller sets it";
    ASSERT_NE(data.eglContext, EGL_NO_CONTEXT);
    EXPECT_EQ(eglGetCurrentContext(), data.eglContext);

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
    int major = 0, minor = 0;
    ASSERT_EQ(std::sscanf(out[1].c_str(), "OpenGL Version:  %d.%d", &major, &minor), 2) << out[1];
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_GT(out[3].size(), 17u);
    EXPECT_NE(out[4].find(" (gl.xml)"), std::string::npos);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & static_cast<GLint>(GL_CONTEXT_CORE_PROFILE_BIT));
}

TEST(GlContexts, ContextThatCannotBeMadeThrowsSystemCallFault) {
    AESDK_OpenGL_EffectRenderData data;
    g_failCreateContext = true;
    gltest::CoutCapture capture;
    try {
        AESDK_OpenGL_Startup(data, &gltest::commonData());
        ADD_FAILURE() << "no fault";
    } catch (const AESDK_OpenGL_Fault& fault) {
        EXPECT_EQ(fault.err, AESDK_OpenGL_Err_SystemCall);
    }
    g_failCreateContext = false;
    EXPECT_EQ(capture.text(), "");
    EXPECT_FALSE(data.hasOwnContext());
    EXPECT_FALSE(data.initialized);
}

TEST(GlContexts, SaveRestoreGivesTheHostItsContextBack) {
    auto host = makeHostContext();
    auto data = gltest::startedRenderData();
    host->SetPluginContext();
    {
        SaveRestoreOGLContext saver;
        data->SetPluginContext();
        EXPECT_EQ(eglGetCurrentContext(), data->eglContext);
    }
    EXPECT_EQ(eglGetCurrentContext(), host->eglContext);

    // Also when the scope is left by an exception.
    try {
        SaveRestoreOGLContext saver;
        data->SetPluginContext();
        throw 516;
    } catch (int) {
    }
    EXPECT_EQ(eglGetCurrentContext(), host->eglContext);
    data.reset();
    host->SetPluginContext();
}

TEST(GlContexts, HostWithoutAContextGetsNoneBack) {
    auto data = gltest::startedRenderData();
    releaseCurrent();
    {
        SaveRestoreOGLContext saver;
        data->SetPluginContext();
        EXPECT_EQ(eglGetCurrentContext(), data->eglContext);
    }
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

TEST(GlContexts, RestoreMakesNoCallWhenTheHostsContextIsStillCurrent) {
    auto host = makeHostContext();
    {
        SaveRestoreOGLContext saver;
        g_makeCurrentCalls = 0;
    }
    EXPECT_EQ(g_makeCurrentCalls.load(), 0);
    releaseCurrent();
    {
        SaveRestoreOGLContext saver;
        g_makeCurrentCalls = 0;
    }
    EXPECT_EQ(g_makeCurrentCalls.load(), 0);
    // SetPluginContext always switches, even to the context already current.
    host->SetPluginContext();
    g_makeCurrentCalls = 0;
    host->SetPluginContext();
    EXPECT_EQ(g_makeCurrentCalls.load(), 1);
}

TEST(GlContexts, RenderDataSharesObjectsWithTheCommonContext) {
    AESDK_OpenGL_EffectCommonData& common = gltest::commonData();
    common.SetPluginContext();
    GLuint shared = 0;
    glGenTextures(1, &shared);
    glBindTexture(GL_TEXTURE_2D, shared);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFlush();
    auto data = gltest::startedRenderData();
    EXPECT_NE(data->eglContext, common.eglContext);
    EXPECT_TRUE(glIsTexture(shared));
    glDeleteTextures(1, &shared);
}

TEST(GlContexts, DestructionDeletesTheObjectsWithItsOwnContext) {
    auto data = gltest::startedRenderData();
    {
        gltest::CoutCapture quiet;
        AESDK_OpenGL_InitResources(*data, 16, 8);
    }
    const GLuint tex0 = data->tex[0], fbo1 = data->fbo[1], program1 = data->program[1];
    glFlush();
    auto host = makeHostContext();  // current now, as on a set-down thread
    {
        SaveRestoreOGLContext saver;
        data.reset();
    }
    EXPECT_EQ(eglGetCurrentContext(), host->eglContext);
    // Textures and programs live in the shared space: they are gone from it.
    gltest::commonData().SetPluginContext();
    EXPECT_FALSE(glIsTexture(tex0));
    EXPECT_FALSE(glIsProgram(program1));
    (void)fbo1;  // framebuffers are per context; their deletion cannot be seen from here
}

// Render threads: each its own context, all sharing with the common one.
TEST(GlThreads, ConcurrentThreadsDrawInTheirOwnSharedContexts) {
    AESDK_OpenGL_EffectCommonData& common = gltest::commonData();
    releaseCurrent();
    constexpr int kThreads = 3;
    gltest::Rendezvous sync(kThreads);
    gltest::CoutCapture quiet;  // one capture for all threads: std::cout is process-wide
    std::atomic<int> failures{0};
    std::vector<EGLContext> contexts(kThreads, EGL_NO_CONTEXT);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            AESDK_OpenGL_EffectRenderData data;
            {
                sync.arriveAndWait();
                SaveRestoreOGLContext saver;
                AESDK_OpenGL_Startup(data, &common);
                data.initialized = true;
                data.SetPluginContext();
                contexts[t] = data.eglContext;
                const uint16_t w = static_cast<uint16_t>(10 + t), h = 7;
                AESDK_OpenGL_InitResources(data, w, h);
                // Draw the copy program into fbo[1] from tex[0] cleared to a thread colour.
                glBindFramebuffer(GL_FRAMEBUFFER, data.fbo[0]);
                glViewport(0, 0, w, h);
                glClearColor(0.1f * static_cast<float>(t + 1), 0.f, 0.f, 1.f);
                glClear(GL_COLOR_BUFFER_BIT);
                glBindVertexArray(data.vao);
                glUseProgram(data.program[0]);
                glBindFramebuffer(GL_FRAMEBUFFER, data.fbo[1]);
                glBindTexture(GL_TEXTURE_2D, data.tex[0]);
                glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
                float px[4] = {};
                glReadPixels(w - 1, h - 1, 1, 1, GL_RGBA, GL_FLOAT, px);
                if (std::abs(px[0] - 0.1f * static_cast<float>(t + 1)) > 1e-6f || px[3] != 1.f) ++failures;
                if (glGetError() != GL_NO_ERROR) ++failures;
                sync.arriveAndWait();
            }
            if (eglGetCurrentContext() != EGL_NO_CONTEXT) ++failures;
            // Destroyed on its own thread, as a pass that held the last reference does.
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_NE(contexts[t], EGL_NO_CONTEXT);
        for (int u = t + 1; u < kThreads; ++u) EXPECT_NE(contexts[t], contexts[u]);
    }
}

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
        glFlush();
    });
    render.join();
    releaseCurrent();
    {
        SaveRestoreOGLContext saver;
        data.reset();
    }
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    gltest::commonData().SetPluginContext();
    EXPECT_FALSE(glIsTexture(tex0));
    releaseCurrent();
}

// ---- a context that cannot be made, at global set-up and in a pass ---------------------

namespace {
A_Err acquireNothing(const char*, A_long, const void** suite) {
    *suite = nullptr;
    return PF_Err_BAD_CALLBACK_PARAM;
}
A_Err releaseNothing(const char*, A_long) { return PF_Err_NONE; }
const SPBasicSuite kBasic = {acquireNothing, releaseNothing};
}  // namespace

TEST(GlContexts, SetupWhoseContextCannotBeMadeGives4AndRestoresTheHostsContext) {
    auto host = makeHostContext();
    PF_InData in{};
    PF_OutData out{};
    in.pica_basicP = &kBasic;
    g_failCreateContext = true;
    EXPECT_EQ(GlobalSetup(&in, &out), PF_Err_OUT_OF_MEMORY);
    g_failCreateContext = false;
    ASSERT_NE(getCommonData(), nullptr) << "kept as far as its start got";
    EXPECT_FALSE(getCommonData()->hasOwnContext());
    EXPECT_EQ(eglGetCurrentContext(), host->eglContext);
    EXPECT_EQ(GlobalSetdown(&in, &out), PF_Err_NONE);
    EXPECT_EQ(getCommonData(), nullptr);
}

TEST(GlContexts, PassWhoseContextCannotBeMadeGives4AndTriesAgainNextTime) {
    json mask = {{"id", 1},
                 {"closed", false},
                 {"vertices", {{{"x", 8}, {"y", 40}, {"in", {0, 0}}, {"out", {0, 0}}},
                               {{"x", 56}, {"y", 6}, {"in", {0, 0}}, {"out", {0, 0}}}}}};
    json scene = {{"width", 64}, {"height", 48}, {"masks", json::array({mask})},
                  {"params", {{"Mask", 1}, {"Width Start", 9}, {"Width End", 9}, {"FXAA", 0}}}};
    gltest::CoutCapture capture;
    auto host = std::make_unique<skeln::Host>(SKELN_PLUGIN_PATH);
    host->loadSceneJson(scene, "test");
    host->start();
    std::unique_ptr<skeln::Frame> plain, out;
    ASSERT_EQ(host->render(plain), PF_Err_NONE);
    host->setParam("FXAA", 50);

    std::thread([&] {
        g_failCreateContext = true;
        EXPECT_EQ(host->render(out), PF_Err_OUT_OF_MEMORY);
        g_failCreateContext = false;
        EXPECT_EQ(std::memcmp(out->def.data, plain->def.data, plain->storage.size()), 0) << "the stroke stays";
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
        const std::string before = capture.text();
        EXPECT_EQ(host->render(out), PF_Err_NONE);
        EXPECT_NE(capture.text().find("OpenGL Version:", before.size()), std::string::npos) << "started this time";
    }).join();
    EXPECT_TRUE(host->checkLeaks().empty()) << host->checkLeaks().describe();
    host.reset();
}
