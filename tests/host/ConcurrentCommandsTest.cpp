// Commands on several threads at once: renders while other commands write the host's
// output record. Run under TSan, a record shared without a guard shows as a race.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <dlfcn.h>

#include "HostFixture.h"
#include "Scene.h"

namespace {

// Runs `during` inside each panel update of the failing test plug-in, once the real
// effect has done its part: the update's command is then in progress.
class PanelHook {
public:
    explicit PanelHook(std::function<void()> during) : during_(std::move(during)) {
        library_ = ::dlopen(SKELN_FAILING_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
        if (library_) set_ = reinterpret_cast<Set>(::dlsym(library_, "SkelnFailingSetPanelHook"));
        if (set_) set_(&PanelHook::run, this);
    }
    ~PanelHook() {
        if (set_) set_(nullptr, nullptr);
        if (library_) ::dlclose(library_);
    }
    PanelHook(const PanelHook&) = delete;
    PanelHook& operator=(const PanelHook&) = delete;
    bool set() const { return set_ != nullptr; }
    int runs() const { return runs_; }

private:
    using Set = void (*)(void (*)(void*), void*);
    static void run(void* self) {
        auto* hook = static_cast<PanelHook*>(self);
        ++hook->runs_;
        hook->during_();
    }
    std::function<void()> during_;
    void* library_ = nullptr;
    Set set_ = nullptr;
    int runs_ = 0;
};

}  // namespace

TEST_F(HostTest, ConcurrentRendersAndCommandsThatWriteTheOutputRecord) {
    host->loadSceneJson(nlohmann::json::parse(R"({"width": 48, "height": 32,
        "masks": [{"id": 1, "closed": false, "vertices": [{"x": 4, "y": 16}, {"x": 44, "y": 16}]}],
        "params": {"Width Start": 6, "FXAA": 0}})"));
    host->start();
    host->setJournalEnabled(false);
    std::string aboutText;
    ASSERT_EQ(host->about(&aboutText), 0);
    ASSERT_FALSE(aboutText.empty());

    std::atomic<bool> stop{false};
    std::atomic<int> renders{0}, failures{0};
    std::thread renderer([&] {
        std::unique_ptr<skeln::Frame> out;
        skeln::RenderOptions options;
        options.iterationThreads = 1;
        while (!stop) {
            if (host->render(out, options) != 0) ++failures;
            ++renders;
        }
    });
    // The commands go on until renders have begun and ended while they ran (the first
    // render to end may have begun before them, the second began after it ended). A
    // renderer that makes no progress ends the loop too, after a bound far past any
    // machine's time for a few renders of this size.
    const int rendersBefore = renders;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int commands = 0;
    for (; commands < 200 || (renders - rendersBefore < 20 && std::chrono::steady_clock::now() < giveUp);
         ++commands) {
        std::string text;
        EXPECT_EQ(host->about(&text), 0);
        EXPECT_EQ(text, aboutText);
        EXPECT_EQ(host->updateParamsUI(), 0);
    }
    const int rendersDuring = renders - rendersBefore;
    stop = true;
    renderer.join();
    EXPECT_GE(rendersDuring, 2) << "no render ran from start to end while the " << commands << " commands ran";
    EXPECT_EQ(failures.load(), 0);
    EXPECT_STREQ(host->outData().return_msg, aboutText.c_str());
}

// A command other than a render works on a copy of the host's output record: what it
// left as it was must not undo what a command that ended meanwhile wrote there, be it
// a render's error and message or another command's text.
TEST_F(HostTest, ConcurrentCommandsKeepWhatEachWroteToTheOutputRecord) {
    host.reset();  // one host at a time
    host = std::make_unique<skeln::Host>(SKELN_FAILING_PLUGIN);
    host->setLeakCheckAfterCommands(true);
    host->loadSceneJson(nlohmann::json::parse(R"({"width": 48, "height": 32,
        "masks": [{"id": 1, "closed": false, "vertices": [{"x": 4, "y": 16}, {"x": 44, "y": 16}]}],
        "params": {"FXAA": 0}})"));
    host->start();
    std::string aboutText;
    ASSERT_EQ(host->about(&aboutText), 0);

    const struct {
        const char* what;
        std::function<void()> during;  // run on a thread of its own inside the panel update
        bool errorShown;
        std::string message;
    } cases[] = {
        {"a render that fails with a message",
         [&] {
             std::unique_ptr<skeln::Frame> out;
             skeln::RenderOptions options;
             options.timeValue = 9 * host->scene().timeStep;  // the plug-in's frame that fails so
             options.iterationThreads = 1;
             EXPECT_EQ(host->render(out, options), PF_Err_INTERNAL_STRUCT_DAMAGED);
         },
         true, "Frame 9 cannot be rendered."},
        {"an about", [&] {
             std::string text;
             EXPECT_EQ(host->about(&text), 0);
         },
         false, aboutText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PF_OutData& record = host->outData();
        record.out_flags &= ~PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        record.return_msg[0] = '\0';
        PanelHook hook([&] { std::thread(c.during).join(); });
        ASSERT_TRUE(hook.set()) << "the test plug-in has no panel hook";
        EXPECT_EQ(host->updateParamsUI(), 0);
        EXPECT_EQ(hook.runs(), 1);
        EXPECT_EQ((record.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0, c.errorShown);
        EXPECT_EQ(std::string(record.return_msg), c.message);
    }
}
