// A context's first binding against the GL calls of other threads: glbinding may grow
// its function table while it binds, and GL calls read that table without a lock, so
// the two never run at once.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <glbinding/Binding.h>
#include <gtest/gtest.h>

#include "GlPlatform.h"
#include "GlTestSupport.h"
#include "Host.h"

using namespace AESDK_OpenGL;
using nlohmann::json;

namespace {

// Many times what making and binding a context takes on the software renderer.
constexpr std::chrono::milliseconds kWait{300};

size_t contextReports(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("OpenGL Version:"); at != std::string::npos; at = text.find("OpenGL Version:", at + 1))
        ++n;
    return n;
}

std::vector<uint8_t> bytes(skeln::Frame& f) {
    std::vector<uint8_t> b;
    const int rowBytes = f.def.width * f.pixelSize();
    for (int y = 0; y < f.def.height; ++y) b.insert(b.end(), f.row(y), f.row(y) + rowBytes);
    return b;
}

}  // namespace

TEST(GlThreads, FirstBindingWaitsUntilNoThreadIsInItsGlCalls) {
    gltest::CoutCapture quiet;
    gltest::commonData();
    auto earlier = gltest::startedRenderData();
    std::atomic<bool> bound{false};
    std::thread binder;
    {
        GlCallsLock glCalls;
        binder = std::thread([&] {
            auto data = std::make_unique<AESDK_OpenGL_EffectRenderData>();
            AESDK_OpenGL_Startup(*data, &gltest::commonData());
            bound = true;
            gltest::destroy(data);
        });
        std::this_thread::sleep_for(kWait);
        EXPECT_FALSE(bound) << "bound while another thread was in its GL calls";
        // GL calls nested in a stretch, here a destruction's, go on while a binding waits.
        gltest::destroy(earlier);
        EXPECT_FALSE(bound);
    }
    binder.join();
    EXPECT_TRUE(bound);
}

TEST(GlThreads, ThreadsFirstPassBindsOnlyAfterAnotherPassLeftItsGlCalls) {
    const json mask = {{"id", 1},
                       {"closed", false},
                       {"vertices",
                        {{{"x", 8}, {"y", 40}, {"in", {0, 0}}, {"out", {0, 0}}},
                         {{"x", 56}, {"y", 6}, {"in", {0, 0}}, {"out", {0, 0}}}}}};
    const json scene = {{"width", 64},
                        {"height", 48},
                        {"masks", json::array({mask})},
                        {"params", {{"Mask", 1}, {"Width Start", 9}, {"Width End", 9}, {"FXAA", 50}}}};
    gltest::CoutCapture capture;
    skeln::Host host(SKELN_PLUGIN_PATH);
    host.loadSceneJson(scene, "test");
    host.start();
    std::unique_ptr<skeln::Frame> reference;
    // This thread's first pass; glbinding dispatches through it from now on.
    ASSERT_EQ(host.render(reference), PF_Err_NONE);
    const size_t reportsBefore = contextReports(capture.text());

    std::atomic<bool> secondStarted{false};
    std::thread second;
    std::unique_ptr<skeln::Frame> secondOut;
    PF_Err secondResult = -1;
    size_t reportsWhileInGlCalls = 0;
    {
        // Inside this thread's next pass, another thread's first pass begins.
        gltest::GlCallHook<decltype(glbinding::Binding::DrawArrays)> hook(
            glbinding::Binding::DrawArrays, glbinding::CallbackMask::After, [&] {
                if (secondStarted.exchange(true)) return;
                second = std::thread([&] { secondResult = host.render(secondOut); });
                std::this_thread::sleep_for(kWait);
                reportsWhileInGlCalls = contextReports(capture.text());
            });
        std::unique_ptr<skeln::Frame> out;
        EXPECT_EQ(host.render(out), PF_Err_NONE);
        ASSERT_TRUE(second.joinable());
        second.join();
    }
    EXPECT_EQ(reportsWhileInGlCalls, reportsBefore) << "a context was bound during another thread's GL calls";
    EXPECT_EQ(contextReports(capture.text()), reportsBefore + 1);
    EXPECT_EQ(secondResult, PF_Err_NONE);
    ASSERT_NE(secondOut, nullptr);
    EXPECT_TRUE(bytes(*secondOut) == bytes(*reference));
    EXPECT_TRUE(host.checkLeaks().empty()) << host.checkLeaks().describe();
}
