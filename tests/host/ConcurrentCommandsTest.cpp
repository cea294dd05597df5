// Commands on several threads at once: renders while other commands write the host's
// output record. Run under TSan, a record shared without a guard shows as a race.
#include <atomic>
#include <string>
#include <thread>

#include "HostFixture.h"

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
    // Enough commands to overlap many renders; bounded, so a renderer that stalls ends the loop too.
    int commands = 0;
    for (; commands < 20000 && (commands < 200 || renders < 20); ++commands) {
        std::string text;
        EXPECT_EQ(host->about(&text), 0);
        EXPECT_EQ(text, aboutText);
        EXPECT_EQ(host->updateParamsUI(), 0);
    }
    stop = true;
    renderer.join();
    EXPECT_GE(renders.load(), 20) << "the renders did not overlap the commands";
    EXPECT_EQ(failures.load(), 0);
    EXPECT_STREQ(host->outData().return_msg, aboutText.c_str());
}
