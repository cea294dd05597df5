// The Windows build's effect code run inside this program (its std::cout and its
// contexts are this process's), with the substitute host's suites: standard output
// after a smoothing pass that ends early, and a second global set-up.
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "AEGP_SuiteHandler.h"
#include "Effect.h"
#include "DebuggerCapture.h"
#include "GL_base_win.h"
#include "Host.h"
#include "RenderContexts.h"
#include "SmoothingPass.h"

using namespace AESDK_OpenGL;

namespace {

// std::cout sent to a string while it lives.
struct coutCapture {
    std::ostringstream text;
    std::streambuf* previous = std::cout.rdbuf(text.rdbuf());
    ~coutCapture() { std::cout.rdbuf(previous); }
};

nlohmann::json smallScene() {
    return {{"width", 64}, {"height", 48}, {"params", {{"FXAA", 50}}}};
}

}  // namespace

// However the pass ends, std::cout has its own buffer back afterwards and works.
TEST(SmoothingPassOutput, StandardOutputBackAfterAnEarlyEnd) {
    struct Case {
        const char* what;
        double minX, maxX;  // the stroke's box across; 10..40 down
        PF_Err before;      // the render's error so far
        bool missingIterate;
        PF_Err result;
        bool reachesDebugger;  // the thread's first context report
    };
    const Case cases[] = {
        {"a region one pixel wide: the size check", 10, 11, PF_Err_NONE, false, PF_Err_NONE, false},
        {"an earlier error", 10, 40, PF_Err_OUT_OF_MEMORY, false, PF_Err_OUT_OF_MEMORY, false},
        {"a suite missing inside the pass: the error path", 10, 40, PF_Err_NONE, true, PF_Err_BAD_CALLBACK_PARAM,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        skeln::Host host(SKELN_PLUGIN_PATH);
        host.loadSceneJson(smallScene());
        if (c.missingIterate) {
            skeln::FaultPlan plan;
            plan.missingSuites = {{"PF Iterate8 Suite", 1}};
            host.setFaults(plan);
        }
        std::unique_ptr<skeln::Frame> output = skeln::Frame::make(64, 48, PF_PixelFormat_ARGB32);
        myParams p;
        p.fxaa = 0.5;
        p.downsample = 1.0;
        p.minX = c.minX;
        p.maxX = c.maxX;
        p.minY = 10;
        p.maxY = 40;

        debuggerCapture debugger;
        coutCapture out;
        std::streambuf* const own = std::cout.rdbuf();
        PF_Err err = PF_Err_NONE;
        {
            AEGP_SuiteHandler suites(host.inData().pica_basicP);
            err = smoothingPass(&host.inData(), &host.outData(), suites, p, &output->def, c.before,
                                passContexts{getThreadRenderData, getCommonData});
        }
        EXPECT_EQ(err, c.result);
        EXPECT_EQ(std::cout.rdbuf(), own);
        EXPECT_TRUE(std::cout.good());
        std::cout << "after the pass" << std::flush;
        EXPECT_EQ(out.text.str(), "after the pass") << "nothing of the pass on standard output";
        EXPECT_EQ(debugger.count() > 0, c.reachesDebugger);
        const skeln::LeakReport leaks = host.checkLeaks();
        EXPECT_TRUE(leaks.empty()) << leaks.describe();
    }
}

namespace {

struct hostWindow {
    HWND window;
    HGLRC context;
    std::string className;
};

hostWindow commonHolder() {
    const std::shared_ptr<const AESDK_OpenGL_EffectCommonData> common = getCommonData();
    if (!common) return {nullptr, nullptr, ""};
    return {common->hiddenWindow, common->renderingContext, common->windowClassName};
}

bool classRegistered(const std::string& name) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    return GetClassInfoExA(GetModuleHandleA(nullptr), name.c_str(), &wc) != 0;
}

}  // namespace

// A second global set-up without a set-down replaces the common data: the first one's
// context, hidden window and window class go with it.
TEST(GlobalSetupTwice, FirstCommonDataIsDestroyed) {
    skeln::Host host(SKELN_PLUGIN_PATH);
    PF_InData& in = host.inData();
    PF_OutData& out = host.outData();
    coutCapture quiet;  // the context reports

    ASSERT_EQ(GlobalSetup(&in, &out), PF_Err_NONE);
    const hostWindow first = commonHolder();
    ASSERT_TRUE(first.window && first.context);
    ASSERT_TRUE(IsWindow(first.window));
    ASSERT_TRUE(classRegistered(first.className));

    ASSERT_EQ(GlobalSetup(&in, &out), PF_Err_NONE);
    const hostWindow second = commonHolder();
    ASSERT_TRUE(second.window && second.context);
    EXPECT_NE(second.className, first.className);
    EXPECT_FALSE(IsWindow(first.window));
    EXPECT_FALSE(classRegistered(first.className));
    EXPECT_FALSE(wglDeleteContext(first.context)) << "the first context was still there";
    EXPECT_TRUE(IsWindow(second.window));
    EXPECT_EQ(wglGetCurrentContext(), nullptr) << "the host's (no) context is current again";

    ASSERT_EQ(GlobalSetdown(&in, &out), PF_Err_NONE);
    EXPECT_EQ(getCommonData(), nullptr);
    EXPECT_FALSE(IsWindow(second.window));
    EXPECT_FALSE(classRegistered(second.className));
    EXPECT_FALSE(wglDeleteContext(second.context));
}
