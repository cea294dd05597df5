// What the plug-in writes through the host (stream values, hidden flags, panel
// updates, undo groups) is what the host hands to the next command.
#include <atomic>
#include <chrono>
#include <thread>

#include "HostFixture.h"
#include "ParamIndex.h"

namespace {

PF_Pixel rgb(A_u_char r, A_u_char g, A_u_char b) { return PF_Pixel{255, r, g, b}; }

bool same(const PF_Pixel& a, const PF_Pixel& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

}  // namespace

TEST_F(HostTest, ColoursWrittenByOnePressAreReadByTheNext) {
    host->loadSceneJson(nlohmann::json::parse(R"({"width": 32, "height": 32,
        "params": {"Color/Mode": "Gradient 3", "Color A": "#FF0000", "Color B": "#00FF00", "Color C": "#0000FF"}})"));
    host->start();
    auto colour = [&](int index) { return host->params()[index].def.u.cd.value; };

    ASSERT_EQ(host->userChangedParam(PARAM_SWAP_COLORS), 0);
    EXPECT_TRUE(same(colour(PARAM_COLOR_A), rgb(0, 0, 255)));
    EXPECT_TRUE(same(colour(PARAM_COLOR_B), rgb(255, 0, 0)));
    EXPECT_TRUE(same(colour(PARAM_COLOR_C), rgb(0, 255, 0)));

    // The second press starts from the colours the first one wrote.
    ASSERT_EQ(host->userChangedParam(PARAM_SWAP_COLORS), 0);
    EXPECT_TRUE(same(colour(PARAM_COLOR_A), rgb(0, 255, 0)));
    EXPECT_TRUE(same(colour(PARAM_COLOR_B), rgb(0, 0, 255)));
    EXPECT_TRUE(same(colour(PARAM_COLOR_C), rgb(255, 0, 0)));
    EXPECT_EQ(host->undoHistory(), (std::vector<std::string>{"Shift Colors", "Shift Colors"}));
    EXPECT_EQ(entries("AEGP_SetStreamValue").size(), 6u);
}

TEST_F(HostTest, PanelUpdateLeavesHiddenFlagsNamesAndLabelsInTheHost) {
    host->loadSceneJson(nlohmann::json::parse(R"({"width": 32, "height": 32, "params": {"Color/Mode": "Solid"}})"));
    host->start();
    ASSERT_EQ(host->updateParamsUI(), 0);
    const auto& p = host->params();
    for (int hidden : {PARAM_COLOR_B, PARAM_COLOR_C, PARAM_COLOR_D, PARAM_CYCLE, PARAM_LOOP_COLORS,
                       PARAM_SWAP_COLORS, PARAM_OPACITY, PARAM_LEFT, PARAM_BOTTOM, PARAM_CYCLE_REMOVED_SEGMENT})
        EXPECT_TRUE(p[hidden].hidden) << hidden;
    EXPECT_FALSE(p[PARAM_COLOR_A].hidden);
    EXPECT_STREQ(p[PARAM_COLOR_A].def.name, "Color");
    EXPECT_EQ(host->findParam("Color A"), PARAM_COLOR_A);

    host->setParam("Color/Mode", 4);
    ASSERT_EQ(host->updateParamsUI(), 0);
    for (int shown : {PARAM_COLOR_B, PARAM_COLOR_C, PARAM_COLOR_D, PARAM_CYCLE, PARAM_LOOP_COLORS, PARAM_SWAP_COLORS})
        EXPECT_FALSE(p[shown].hidden) << shown;
    EXPECT_STREQ(p[PARAM_COLOR_A].def.name, "Color A");
    EXPECT_STREQ(p[PARAM_SWAP_COLORS].def.u.button_d.namesptr, "Shift Colors");
    EXPECT_EQ(p[PARAM_SWAP_COLORS].label, "Shift Colors");
}

TEST_F(HostTest, MaskParameterStartsOnTheMaskItsDefaultNames) {
    host->start();
    EXPECT_EQ(host->params()[PARAM_MASK].def.u.path_d.path_id, 0u) << "a layer without masks";

    // Loading a scene picks the first of its masks, by id; a value from the scene wins.
    host->loadSceneJson(nlohmann::json::parse(R"({"width": 32, "height": 32,
        "masks": [{"id": 7, "vertices": [{"x": 1, "y": 1}]}, {"id": 3, "vertices": [{"x": 2, "y": 2}]}]})"));
    EXPECT_EQ(host->params()[PARAM_MASK].def.u.path_d.path_id, 7u);
    host->setParam("Mask", 3);
    EXPECT_EQ(host->params()[PARAM_MASK].def.u.path_d.path_id, 3u);
    EXPECT_EQ(host->paramsSetup(), 0);
    EXPECT_EQ(host->params()[PARAM_MASK].def.u.path_d.path_id, 7u);

    host->loadSceneJson(nlohmann::json::parse(R"({"width": 32, "height": 32, "params": {"Mask": 0},
        "masks": [{"id": 7, "vertices": [{"x": 1, "y": 1}]}]})"));
    EXPECT_EQ(host->params()[PARAM_MASK].def.u.path_d.path_id, 0u);
}

namespace {

std::vector<uint8_t> pixels(const skeln::Frame& f) {
    std::vector<uint8_t> out;
    for (int y = 0; y < f.def.height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(f.def.data) + ptrdiff_t(f.def.rowbytes) * y;
        out.insert(out.end(), row, row + f.def.width * 4);
    }
    return out;
}

// Frames 0, 6, 12, ... of the loaded scene, rendered one after another on one thread.
void renderInTurn(skeln::Host& host, std::vector<std::vector<uint8_t>>& frames) {
    for (size_t f = 0; f < frames.size(); ++f) {
        skeln::RenderOptions options;
        options.timeValue = static_cast<long long>(f) * 6;
        options.iterationThreads = 1;
        std::unique_ptr<skeln::Frame> out;
        ASSERT_EQ(host.render(out, options), 0) << "frame " << f;
        frames[f] = pixels(*out);
    }
}

}  // namespace

// Frames of an animated scene rendered on several threads at once, each its own
// command at its own time, equal the same frames rendered one after another, and
// every render gives back all it took.
TEST_F(HostTest, ConcurrentRendersOfAnAnimatedSceneMatchSequentialOnes) {
    host->loadSceneFile(std::string(SKELN_SOURCE_DIR) + "/examples/travel.json");
    host->start();
    host->setJournalEnabled(false);
    constexpr int kFrames = 8;
    std::vector<std::vector<uint8_t>> sequential(kFrames), parallel(kFrames);
    ASSERT_NO_FATAL_FAILURE(renderInTurn(*host, sequential));
    EXPECT_NE(sequential[0], sequential[kFrames - 1]) << "the stroke travels";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int f = t; f < kFrames; f += 4) {
                skeln::RenderOptions options;
                options.timeValue = f * 6;
                options.iterationThreads = 3;
                options.extraRowBytes = 12 * t;
                std::unique_ptr<skeln::Frame> out;
                if (host->render(out, options) != 0) ++failures;
                else parallel[f] = pixels(*out);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int f = 0; f < kFrames; ++f) EXPECT_EQ(parallel[f], sequential[f]) << "frame " << f;
}

// The fault plan and the journal change while renders run on several threads: the
// renders see either state, never a torn one; a plan set meanwhile takes effect, and
// the frames that succeed are the frames of a quiet host.
TEST_F(HostTest, FaultPlanAndJournalChangeDuringConcurrentRenders) {
    host->loadSceneFile(std::string(SKELN_SOURCE_DIR) + "/examples/travel.json");
    host->start();
    host->setJournalEnabled(false);
    constexpr int kFrames = 4;
    constexpr PF_Err kPlanned = 4321;
    std::vector<std::vector<uint8_t>> expected(kFrames);
    ASSERT_NO_FATAL_FAILURE(renderInTurn(*host, expected));

    std::atomic<bool> stop{false};
    std::atomic<int> planned{0}, wrong{0}, other{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                const int f = (t + i) % kFrames;
                skeln::RenderOptions options;
                options.timeValue = f * 6;
                options.iterationThreads = 1;
                std::unique_ptr<skeln::Frame> out;
                const PF_Err err = host->render(out, options);
                if (err == kPlanned) ++planned;
                else if (err != 0) ++other;
                else if (pixels(*out) != expected[f]) ++wrong;
                ++done;
            }
        });
    auto waitFor = [](const std::atomic<int>& n, int atLeast) {
        for (int i = 0; i < 30000 && n < atLeast; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return n >= atLeast;
    };
    EXPECT_TRUE(waitFor(done, 3));
    // Plans that never fire and the journal switched on and off, as fast as they come.
    const skeln::FaultPlan never = {{}, {{"PF_PathEvalSegLengthDeriv1", 1 << 30, kPlanned}}};
    for (const int until = done + 24; done < until;) {
        host->setFaults(never);
        host->setJournalEnabled(true);
        host->clearJournal();
        host->setJournalEnabled(false);
        host->setFaults({});
    }
    for (int round = 0; round < 3; ++round) {
        // A point evaluation planned to fail: some render meets it.
        const int before = planned;
        host->setFaults({{}, {{"PF_PathEvalSegLengthDeriv1", 1, kPlanned}}});
        EXPECT_TRUE(waitFor(planned, before + 1)) << "round " << round;
        host->setFaults({});
        host->setJournalEnabled(true);
        const int now = done;
        EXPECT_TRUE(waitFor(done, now + 2));
        host->clearJournal();
        host->setJournalEnabled(false);
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(HostTest, RenderChecksOutTheChosenMaskAtTheRenderTime) {
    host->loadSceneFile(std::string(SKELN_SOURCE_DIR) + "/examples/travel.json");
    host->start();
    host->clearJournal();
    skeln::RenderOptions options;
    options.timeValue = 30;
    std::unique_ptr<skeln::Frame> out;
    ASSERT_EQ(host->render(out, options), 0);
    const auto checkouts = entries("PF_CheckoutPath");
    ASSERT_EQ(checkouts.size(), 1u);
    EXPECT_EQ(checkouts[0].args, "id=1 time=30 step=1 scale=24");
    ASSERT_EQ(entries("PF_CheckinPath").size(), 1u);
    EXPECT_EQ(host->suiteTally().acquired, host->suiteTally().released);
}
