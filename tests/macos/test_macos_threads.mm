// Render threads of the macOS build: each its own context, all sharing the common one.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <glbinding/gl/gl.h>

#include "MacTestSupport.h"

using namespace gl;
using namespace AESDK_OpenGL;

TEST(MacThreads, EachThreadDrawsInItsOwnContextSharingTheCommonOne) {
    AESDK_OpenGL_EffectCommonData& common = gltest::commonData();
    common.SetPluginContext();
    GLuint shared = 0;
    glGenTextures(1, &shared);
    glBindTexture(GL_TEXTURE_2D, shared);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFlush();
    CGLSetCurrentContext(nullptr);

    constexpr int kThreads = 3;
    gltest::Rendezvous meet(kThreads);
    std::atomic<int> seesShared{0}, drewOwnColour{0}, leftNone{0};
    CGLContextObj contexts[kThreads] = {};
    CGLContextObj sharedWith[kThreads] = {};
    {
        gltest::CoutCapture quiet;
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                mactest::Pool pool;
                {
                    SaveRestoreOGLContext saver;
                    auto data = std::make_unique<AESDK_OpenGL_EffectRenderData>();
                    AESDK_OpenGL_Startup(*data, &common);
                    data->initialized = true;
                    data->SetPluginContext();
                    contexts[i] = data->cglContext;
                    sharedWith[i] = mac_standin::describe(data->cglContext).shared;
                    AESDK_OpenGL_InitResources(*data, 4, 4);
                    meet.arriveAndWait();
                    if (glIsTexture(shared)) ++seesShared;
                    const float level = 0.25f * static_cast<float>(i + 1);
                    glBindFramebuffer(GL_FRAMEBUFFER, data->fbo[0]);
                    glClearColor(level, 0.f, 0.f, 1.f);
                    glClear(GL_COLOR_BUFFER_BIT);
                    meet.arriveAndWait();  // every thread has drawn before any reads
                    float pixel[4] = {};
                    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, pixel);
                    if (pixel[0] == level) ++drewOwnColour;
                    glBindFramebuffer(GL_FRAMEBUFFER, 0);
                    data.reset();
                }
                if (CGLGetCurrentContext() == nullptr) ++leftNone;
            });
        }
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(seesShared.load(), kThreads);
    EXPECT_EQ(drewOwnColour.load(), kThreads);
    EXPECT_EQ(leftNone.load(), kThreads);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(sharedWith[i], common.cglContext);
        for (int j = 0; j < i; ++j) EXPECT_NE(contexts[i], contexts[j]);
    }
    common.SetPluginContext();
    glDeleteTextures(1, &shared);
    CGLSetCurrentContext(nullptr);
}
