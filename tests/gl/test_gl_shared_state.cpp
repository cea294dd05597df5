// The effect-wide GL state: the common data from global set-up to set-down and
// each render thread's render data under its index.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Effect.h"
#include "GlPlatform.h"
#include "GlTestSupport.h"
#include "InProcessPass.h"
#include "RenderContexts.h"

using namespace AESDK_OpenGL;

namespace {

A_Err acquireNothing(const char*, A_long, const void** suite) {
    *suite = nullptr;
    return PF_Err_BAD_CALLBACK_PARAM;
}
A_Err releaseNothing(const char*, A_long) { return PF_Err_NONE; }
const SPBasicSuite kBasic = {acquireNothing, releaseNothing};

struct Records {
    PF_InData in{};
    PF_OutData out{};
    Records() { in.pica_basicP = &kBasic; }
};

PF_Err setup(std::string* report = nullptr) {
    Records r;
    gltest::CoutCapture capture;
    const PF_Err err = GlobalSetup(&r.in, &r.out);
    if (report) *report = capture.text();
    return err;
}

PF_Err setdown() {
    Records r;
    return GlobalSetdown(&r.in, &r.out);
}

int32_t indexOnNewThread(std::shared_ptr<AESDK_OpenGL_EffectRenderData>* data = nullptr) {
    int32_t index = -2;
    std::thread([&] {
        auto d = getThreadRenderData();
        index = renderThreadIndex();
        if (data) *data = d;
    }).join();
    return index;
}

}  // namespace

TEST(GlSharedState, SetupStartsTheCommonContextAndSetdownReleasesIt) {
    gltest::HostContext host;
    std::string report;
    ASSERT_EQ(setup(&report), PF_Err_NONE);
    const AESDK_OpenGL_EffectCommonData* common = getCommonData().get();
    ASSERT_NE(common, nullptr);
    EXPECT_TRUE(common->hasOwnContext());
    EXPECT_FALSE(common->initialized);
    EXPECT_EQ(report.rfind("\nOpenGL Version:  ", 0), 0u) << report;
    EXPECT_EQ(gltest::currentContext(), host.handle());

    // A second set-up replaces the common data; the first goes with its context.
    const int live = gltest::liveContexts();
    ASSERT_EQ(setup(), PF_Err_NONE);
    EXPECT_NE(getCommonData(), nullptr);
    EXPECT_TRUE(getCommonData()->hasOwnContext());
    EXPECT_EQ(gltest::liveContexts(), live) << "one context made, one destroyed";
    EXPECT_EQ(gltest::currentContext(), host.handle());

    EXPECT_EQ(setdown(), PF_Err_NONE);
    EXPECT_EQ(getCommonData(), nullptr);
    EXPECT_EQ(gltest::liveContexts(), live - 1);
    EXPECT_EQ(gltest::currentContext(), host.handle());
    // Set-down without set-up has nothing to release.
    EXPECT_EQ(setdown(), PF_Err_NONE);
}

TEST(GlSharedState, SetupWithoutSuiteAccessMakesNoCommonData) {
    ASSERT_EQ(setdown(), PF_Err_NONE);
    gltest::HostContext host;
    Records r;
    r.in.pica_basicP = nullptr;
    EXPECT_EQ(GlobalSetup(&r.in, &r.out), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(r.out.my_version, 0x88001u);
    EXPECT_EQ(r.out.out_flags, 0x04000000);
    EXPECT_EQ(r.out.out_flags2, 8);
    EXPECT_EQ(getCommonData(), nullptr);
    EXPECT_EQ(gltest::currentContext(), host.handle());
}

TEST(GlThreads, ThreadsGetConsecutiveIndicesAndTheirOwnRenderData) {
    ASSERT_EQ(setup(), PF_Err_NONE);
    gltest::Rendezvous together(2);
    int32_t index[2] = {-2, -2};
    std::shared_ptr<AESDK_OpenGL_EffectRenderData> data[2], again[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t] = std::thread([&, t] {
            EXPECT_EQ(renderThreadIndex(), -1);
            together.arriveAndWait();
            data[t] = getThreadRenderData();
            index[t] = renderThreadIndex();
            again[t] = getThreadRenderData();  // a second pass on the thread
            EXPECT_EQ(renderThreadIndex(), index[t]);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(std::abs(index[0] - index[1]), 1);
    EXPECT_GE(std::min(index[0], index[1]), 0);
    ASSERT_NE(data[0], nullptr);
    ASSERT_NE(data[1], nullptr);
    EXPECT_NE(data[0], data[1]);
    EXPECT_EQ(again[0], data[0]);
    EXPECT_EQ(again[1], data[1]);
    EXPECT_FALSE(data[0]->initialized) << "the pass starts its context";
    // The next new thread gets the next index.
    EXPECT_EQ(indexOnNewThread(), std::max(index[0], index[1]) + 1);
    ASSERT_EQ(setdown(), PF_Err_NONE);
}

TEST(GlThreads, AfterSetdownAndSetupAThreadKeepsItsIndexWithNewRenderData) {
    ASSERT_EQ(setup(), PF_Err_NONE);
    std::weak_ptr<AESDK_OpenGL_EffectRenderData> before = getThreadRenderData();
    const int32_t mine = renderThreadIndex();
    ASSERT_GE(mine, 0);
    const int32_t other = indexOnNewThread();

    ASSERT_EQ(setdown(), PF_Err_NONE);
    EXPECT_TRUE(before.expired()) << "the map held the last reference";
    ASSERT_EQ(setup(), PF_Err_NONE);

    auto after = getThreadRenderData();
    EXPECT_EQ(renderThreadIndex(), mine);
    EXPECT_FALSE(after->initialized);
    EXPECT_EQ(indexOnNewThread(), other + 1);
    after.reset();
    ASSERT_EQ(setdown(), PF_Err_NONE);
}

TEST(GlThreads, SetdownDuringAPassLeavesTheRenderDataToThePass) {
    ASSERT_EQ(setup(), PF_Err_NONE);
    gltest::Rendezvous step(2);
    std::weak_ptr<AESDK_OpenGL_EffectRenderData> watched;
    gl::GLuint texture = 0;
    gltest::CoutCapture quiet;
    std::thread pass([&] {
        SaveRestoreOGLContext saver;
        auto data = getThreadRenderData();
        AESDK_OpenGL_Startup(*data, getCommonData().get());
        data->initialized = true;
        data->SetPluginContext();
        AESDK_OpenGL_InitResources(*data, 8, 8);
        texture = data->tex[0];
        watched = data;
        step.arriveAndWait();  // set-down runs now
        step.arriveAndWait();
        EXPECT_FALSE(watched.expired());
        EXPECT_TRUE(gl::glIsTexture(texture)) << "still usable by the pass";
        data.reset();  // the last reference: destroyed on this thread
        EXPECT_TRUE(watched.expired());
    });
    step.arriveAndWait();
    EXPECT_EQ(setdown(), PF_Err_NONE);
    EXPECT_EQ(getCommonData(), nullptr);
    step.arriveAndWait();
    pass.join();
}

namespace {

// Runs on the pass's thread when the pass lets go of its render data, the map's
// reference still there.
std::function<void(AESDK_OpenGL_EffectRenderData&)> g_whenThePassLetsGo;
std::weak_ptr<AESDK_OpenGL_EffectRenderData> g_letGo;

// The thread's render data, through a reference of the pass's own that is watched.
std::shared_ptr<AESDK_OpenGL_EffectRenderData> watchedRenderData() {
    std::shared_ptr<AESDK_OpenGL_EffectRenderData> held = getThreadRenderData();
    g_letGo = held;
    return {held.get(), [held](AESDK_OpenGL_EffectRenderData* data) mutable {
                if (g_whenThePassLetsGo) g_whenThePassLetsGo(*data);
                held.reset();
            }};
}

// One pass on a new thread that has a context of the host's own current, which the
// pass must leave current.
void passOnNewThread(skeln::Host& host, std::function<void(AESDK_OpenGL_EffectRenderData&)> whenLettingGo) {
    std::thread([&] {
        gltest::HostContext hostContext;
        std::unique_ptr<skeln::Frame> frame = skeln::Frame::make(64, 48, PF_PixelFormat_ARGB32);
        int lettingGo = 0;
        g_whenThePassLetsGo = [&](AESDK_OpenGL_EffectRenderData& data) {
            ++lettingGo;
            whenLettingGo(data);
        };
        EXPECT_EQ(gltest::smoothInProcess(host, *frame, {watchedRenderData, getCommonData}), PF_Err_NONE);
        g_whenThePassLetsGo = nullptr;
        EXPECT_EQ(lettingGo, 1);
        EXPECT_EQ(gltest::currentContext(), hostContext.handle());
    }).join();
}

}  // namespace

// A set-down that empties the map right after a pass let go of its render data destroys
// the data on its own thread, switching there to the data's context first: by then that
// context must be current nowhere, the host's context being back on the pass's thread.
TEST(GlThreads, APassGivesItsContextBackBeforeLettingGoOfItsRenderData) {
    skeln::Host host(SKELN_PLUGIN_PATH);
    host.loadSceneJson({{"width", 64}, {"height", 48}, {"params", {{"FXAA", 50}}}});
    gltest::CoutCapture quiet;
    Records r;
    ASSERT_EQ(GlobalSetup(&r.in, &r.out), PF_Err_NONE);
    passOnNewThread(host, [](AESDK_OpenGL_EffectRenderData& data) {
        EXPECT_NE(gltest::currentContext(), gltest::contextOf(data));
        gltest::ContextId switchedTo = nullptr;
        std::thread([&] {
            data.SetPluginContext();  // as the set-down's destruction of the data begins
            switchedTo = gltest::currentContext();
            gltest::releaseCurrent();
        }).join();
        EXPECT_EQ(switchedTo, gltest::contextOf(data)) << "the data's context is still current on the pass's thread";
    });
    EXPECT_FALSE(g_letGo.expired()) << "the map holds it";
    EXPECT_EQ(GlobalSetdown(&r.in, &r.out), PF_Err_NONE);
    EXPECT_TRUE(g_letGo.expired());
}

// A set-down during the pass leaves the last reference to the pass, whose thread then
// destroys the render data (making its context current there) and must give the host
// its context back after that too.
TEST(GlThreads, APassThatOutlivesASetdownDestroysItsRenderDataAndRestoresTheHostsContext) {
    skeln::Host host(SKELN_PLUGIN_PATH);
    host.loadSceneJson({{"width", 64}, {"height", 48}, {"params", {{"FXAA", 50}}}});
    gltest::CoutCapture quiet;
    Records r;
    ASSERT_EQ(GlobalSetup(&r.in, &r.out), PF_Err_NONE);
    passOnNewThread(host, [&](AESDK_OpenGL_EffectRenderData&) {
        std::thread([&] { EXPECT_EQ(GlobalSetdown(&r.in, &r.out), PF_Err_NONE); }).join();
    });
    EXPECT_TRUE(g_letGo.expired()) << "destroyed by the pass";
    EXPECT_EQ(getCommonData(), nullptr);
}

// Global set-down and set-up replace the common data while threads that render for the
// first time start their contexts sharing with it: each start holds the data it shares
// with, and the pointer is read and replaced atomically. A pass after a set-down starts
// a new context too, so the threads go on rendering while the cycles run.
TEST(GlThreads, SetdownAndSetupWhileNewThreadsMakeTheirFirstPass) {
    skeln::Host host(SKELN_PLUGIN_PATH);
    host.loadSceneJson({{"width", 64}, {"height", 48}, {"params", {{"FXAA", 50}}}});
    gltest::CoutCapture quiet;  // one capture for all: the threads write their reports at once
    Records r;
    ASSERT_EQ(GlobalSetup(&r.in, &r.out), PF_Err_NONE);
    constexpr int kRounds = 3, kThreads = 3, kCycles = 8;
    std::atomic<int> passes{0}, failed{0};
    for (int round = 0; round < kRounds; ++round) {
        gltest::Rendezvous start(kThreads + 1);
        std::atomic<bool> cycling{true};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                std::unique_ptr<skeln::Frame> output = skeln::Frame::make(64, 48, PF_PixelFormat_ARGB32);
                start.arriveAndWait();
                do {
                    ++(gltest::smoothInProcess(host, *output) == PF_Err_NONE ? passes : failed);
                } while (cycling);
            });
        start.arriveAndWait();
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            EXPECT_EQ(GlobalSetdown(&r.in, &r.out), PF_Err_NONE);
            EXPECT_EQ(GlobalSetup(&r.in, &r.out), PF_Err_NONE);
        }
        cycling = false;
        for (std::thread& t : threads) t.join();
    }
    RecordProperty("passes", passes);
    EXPECT_GE(passes, kRounds * kThreads);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(GlobalSetdown(&r.in, &r.out), PF_Err_NONE);
    EXPECT_EQ(getCommonData(), nullptr);
    EXPECT_TRUE(host.checkLeaks().empty()) << host.checkLeaks().describe();
}
