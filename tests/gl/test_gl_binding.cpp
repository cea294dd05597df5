// A context's first binding against the GL calls of other threads: glbinding may grow
// its function table while it binds, and GL calls read that table without a lock, so
// the two never run at once.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <glbinding/Binding.h>
#include <gtest/gtest.h>

#include "Effect.h"
#include "GlPlatform.h"
#include "GlTestSupport.h"
#include "Host.h"
#include "InProcessPass.h"

using namespace AESDK_OpenGL;

namespace {

// Waits until `sign` holds; false when it has not after a very long time.
template <typename Sign>
bool waitFor(Sign sign) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!sign()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int waitingBindings() { return glTableWaiters().bindings; }

// A band across the frame, as a stroke leaves it.
std::unique_ptr<skeln::Frame> bandFrame() {
    std::unique_ptr<skeln::Frame> f = skeln::Frame::make(64, 48, PF_PixelFormat_ARGB32);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            if (std::abs(x - 8 - y) < 5) f->pixel8(x, y) = PF_Pixel{255, 224, 40, 26};
    return f;
}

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
        // The binder blocks on the table, or a broken lock lets it bind.
        EXPECT_TRUE(waitFor([&] { return waitingBindings() == 1 || bound; }));
        EXPECT_FALSE(bound) << "bound while another thread was in its GL calls";
        // GL calls nested in a stretch, here a destruction's, go on while a binding waits.
        gltest::destroy(earlier);
        EXPECT_FALSE(bound);
    }
    binder.join();
    EXPECT_TRUE(bound);
}

TEST(GlThreads, ThreadsFirstPassBindsOnlyAfterAnotherPassLeftItsGlCalls) {
    // The passes run this program's own effect code, whose lock the test can watch.
    skeln::Host host(SKELN_PLUGIN_PATH);
    host.loadSceneJson({{"width", 64}, {"height", 48}});
    gltest::CoutCapture capture;
    PF_OutData outData{};
    ASSERT_EQ(GlobalSetup(&host.inData(), &outData), PF_Err_NONE);
    std::unique_ptr<skeln::Frame> reference = bandFrame();
    // This thread's first pass; glbinding dispatches through it from now on.
    ASSERT_EQ(gltest::smoothInProcess(host, *reference), PF_Err_NONE);
    ASSERT_FALSE(bytes(*reference) == bytes(*bandFrame())) << "the pass changed nothing";
    const size_t reportsBefore = contextReports(capture.text());

    std::atomic<bool> secondStarted{false};
    std::thread second;
    std::unique_ptr<skeln::Frame> secondOut = bandFrame();
    PF_Err secondResult = -1;
    size_t reportsWhileInGlCalls = 0;
    {
        // Inside this thread's next pass, another thread's first pass begins.
        gltest::GlCallHook<decltype(glbinding::Binding::DrawArrays)> hook(
            glbinding::Binding::DrawArrays, glbinding::CallbackMask::After, [&] {
                if (secondStarted.exchange(true)) return;
                second = std::thread([&] { secondResult = gltest::smoothInProcess(host, *secondOut); });
                // Its start blocks on the table, or a broken lock lets it bind and report.
                EXPECT_TRUE(waitFor(
                    [&] { return waitingBindings() == 1 || contextReports(capture.text()) != reportsBefore; }));
                reportsWhileInGlCalls = contextReports(capture.text());
            });
        std::unique_ptr<skeln::Frame> out = bandFrame();
        EXPECT_EQ(gltest::smoothInProcess(host, *out), PF_Err_NONE);
        ASSERT_TRUE(second.joinable());
        second.join();
    }
    EXPECT_EQ(reportsWhileInGlCalls, reportsBefore) << "a context was bound during another thread's GL calls";
    EXPECT_EQ(contextReports(capture.text()), reportsBefore + 1);
    EXPECT_EQ(secondResult, PF_Err_NONE);
    EXPECT_TRUE(bytes(*secondOut) == bytes(*reference));
    EXPECT_EQ(GlobalSetdown(&host.inData(), &outData), PF_Err_NONE);
    EXPECT_TRUE(host.checkLeaks().empty()) << host.checkLeaks().describe();
}

// A binding that waits keeps new stretches of GL calls out: passes run back to back,
// and GL calls that slipped in ahead of it could keep it waiting for ever.
TEST(GlThreads, GlCallsThatBeginWhileABindingWaitsWaitUntilItIsDone) {
    std::atomic<bool> bindingDone{false};
    std::atomic<bool> callsBegan{false};
    bool doneWhenCallsBegan = false;
    std::thread binder, third;
    {
        GlCallsLock glCalls;
        binder = std::thread([&] {
            GlBindingLock binding;
            bindingDone = true;
        });
        EXPECT_TRUE(waitFor([&] { return waitingBindings() == 1 || bindingDone; }));
        third = std::thread([&] {
            GlCallsLock calls;
            callsBegan = true;
            doneWhenCallsBegan = bindingDone;
        });
        EXPECT_TRUE(waitFor([&] { return glTableWaiters().calls == 1 || callsBegan; }));
        EXPECT_FALSE(callsBegan) << "GL calls began while a binding waited";
        EXPECT_FALSE(bindingDone) << "bound while another thread was in its GL calls";
    }
    binder.join();
    third.join();
    EXPECT_TRUE(callsBegan);
    EXPECT_TRUE(doneWhenCallsBegan) << "GL calls began before the waiting binding was done";
}
