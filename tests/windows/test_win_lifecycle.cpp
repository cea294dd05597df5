// The host's life cycle of the Windows plug-in, several times in one process: load,
// global set-up, renders with the smoothing pass on several threads at once, global
// set-down, FreeLibrary; once with the render threads still alive when the library goes.
// The process then ends normally, so that what the library leaves behind meets the
// exit-time teardown of the C and C++ runtimes.
#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Host.h"

namespace {

const std::string kPlugin = SKELN_PLUGIN_PATH;
const std::string kScene = std::string(SKELN_SOURCE_DIR) + "/examples/basic.json";
constexpr int kThreads = 3;

bool pluginLoaded() { return GetModuleHandleA(kPlugin.c_str()) != nullptr; }

int opaquePixels(skeln::Frame& frame) {
    int count = 0;
    for (int y = 0; y < frame.def.height; ++y)
        for (int x = 0; x < frame.def.width; ++x)
            count += frame.pixel8(x, y).alpha == 255;
    return count;
}

// Where the render threads say they have rendered, and wait until the library is gone.
struct rendezvous {
    std::mutex m;
    std::condition_variable cv;
    int rendered = 0;
    bool unloaded = false;
    void renderedOne() {
        std::unique_lock<std::mutex> lock(m);
        ++rendered;
        cv.notify_all();
    }
    void waitForAll(int count) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return rendered == count; });
    }
    void waitForUnload() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return unloaded; });
    }
    void unload() {
        std::lock_guard<std::mutex> lock(m);
        unloaded = true;
        cv.notify_all();
    }
};

// One life of the plug-in. With `threadsOutliveLibrary`, the render threads are still
// alive, each holding its own GL context and hidden window, when set-down and
// FreeLibrary come; they end only afterwards.
void oneLife(bool threadsOutliveLibrary) {
    rendezvous meet;
    std::vector<std::thread> threads;
    std::vector<PF_Err> results(kThreads, -1);
    std::vector<int> opaque(kThreads, 0);
    {
        skeln::Host host(kPlugin);
        ASSERT_TRUE(pluginLoaded());
        host.loadSceneFile(kScene);
        host.start();
        host.setParam("FXAA", 60);
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                std::unique_ptr<skeln::Frame> out;
                results[i] = host.render(out);
                if (out) opaque[i] = opaquePixels(*out);
                if (!threadsOutliveLibrary) return;
                meet.renderedOne();
                meet.waitForUnload();
            });
        if (threadsOutliveLibrary)
            meet.waitForAll(kThreads);
        else
            for (std::thread& t : threads) t.join();
        const skeln::LeakReport leaks = host.checkLeaks();
        EXPECT_TRUE(leaks.empty()) << leaks.describe();
    }  // global set-down, then FreeLibrary
    EXPECT_FALSE(pluginLoaded());
    meet.unload();
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], 0) << "thread " << i;
        // The stroke is there: the pass did not leave the frame empty.
        EXPECT_GT(opaque[i], 1000) << "thread " << i;
    }
}

}  // namespace

TEST(WindowsLifeCycle, LoadRenderOnThreadsSetDownUnloadFiveTimes) {
    for (int life = 0; life < 5; ++life) {
        SCOPED_TRACE(life);
        oneLife(false);
    }
}

TEST(WindowsLifeCycle, RenderThreadsStillAliveWhenTheLibraryGoes) {
    {
        SCOPED_TRACE("threads alive at unload");
        oneLife(true);
    }
    // The library loads and renders again after such an end.
    oneLife(false);
}
