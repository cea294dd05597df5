// What the plug-in writes through the host (stream values, hidden flags, panel
// updates, undo groups) is what the host hands to the next command.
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
