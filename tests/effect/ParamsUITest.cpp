// The parameter panel update: the exact order of host calls for every colour and
// width mode, what is hidden and shown, names and labels, and failures.
#include <set>
#include <string>
#include <vector>

#include "AE_Effect.h"
#include "Effect.h"
#include "EffectTestSupport.h"

namespace {

// The calls that one panel update makes, in order, for the two popup values.
std::vector<std::string> expectedPanelCalls(int widthMode, int colorMode) {
    // The update always opens with obtaining the effect. Each flag change is then a triple:
    // obtaining the stream, hiding or showing it, and releasing it.
    std::vector<std::string> calls = {"effect"};
    auto flag = [&](std::initializer_list<ParamIndex> indices, bool hide) {
        for (ParamIndex i : indices) {
            const std::string n = std::to_string(i);
            calls.push_back("stream " + n);
            calls.push_back((hide ? "hide " : "show ") + n);
            calls.push_back("release " + n);
        }
    };
    auto hide = [&](std::initializer_list<ParamIndex> indices) { flag(indices, true); };
    auto show = [&](std::initializer_list<ParamIndex> indices) { flag(indices, false); };

    // These five are hidden on every update, whatever the modes.
    hide({PARAM_LEFT, PARAM_TOP, PARAM_RIGHT, PARAM_BOTTOM, PARAM_OPACITY});
    if (widthMode == WIDTH_MODE_START_END)
        show({PARAM_WIDTH_START, PARAM_WIDTH_END});
    else
        hide({PARAM_WIDTH_START, PARAM_WIDTH_END});
    hide({PARAM_CYCLE_REMOVED_SEGMENT});
    // A colour mode outside 1 to 4 adds no flag calls here, but the update steps below still run.
    switch (colorMode) {
        case 1:
            hide({PARAM_COLOR_B, PARAM_COLOR_C, PARAM_COLOR_D, PARAM_CYCLE, PARAM_LOOP_COLORS, PARAM_SWAP_COLORS});
            break;
        case 2:
            show({PARAM_COLOR_A, PARAM_COLOR_B});
            hide({PARAM_COLOR_C, PARAM_COLOR_D});
            show({PARAM_CYCLE, PARAM_SWAP_COLORS});
            break;
        case 3:
            show({PARAM_COLOR_A, PARAM_COLOR_B, PARAM_COLOR_C});
            hide({PARAM_COLOR_D});
            show({PARAM_CYCLE, PARAM_SWAP_COLORS});
            break;
        case 4:
            show({PARAM_COLOR_A, PARAM_COLOR_B, PARAM_COLOR_C, PARAM_COLOR_D, PARAM_CYCLE, PARAM_SWAP_COLORS});
            break;
        default:
            break;
    }
    // The first definition update (renaming Color A) comes after all the flag calls of the colour
    // table.
    calls.push_back("update " + std::to_string(PARAM_COLOR_A));
    // Cycle and Loop Colors are flagged a second time here, so in mode 2, for example, Cycle is
    // shown twice.
    if (colorMode >= 2)
        show({PARAM_CYCLE, PARAM_LOOP_COLORS});
    else
        hide({PARAM_CYCLE, PARAM_LOOP_COLORS});
    // The button's definition update, then the disposal of the effect, always end the update.
    calls.push_back("update " + std::to_string(PARAM_SWAP_COLORS));
    calls.push_back("effect disposed");
    return calls;
}

// What the panel shows after an update from a panel with nothing hidden.
std::set<int> expectedHidden(int widthMode, int colorMode) {
    // Assumes a panel that starts with nothing hidden. For example, mode 0 adds only Cycle and
    // Loop Colors (from the name step), while mode 5 adds nothing.
    std::set<int> hidden = {PARAM_LEFT, PARAM_TOP, PARAM_RIGHT, PARAM_BOTTOM, PARAM_OPACITY,
                            PARAM_CYCLE_REMOVED_SEGMENT};
    if (widthMode != WIDTH_MODE_START_END) hidden.insert({PARAM_WIDTH_START, PARAM_WIDTH_END});
    switch (colorMode) {
        case 2: hidden.insert({PARAM_COLOR_C, PARAM_COLOR_D}); break;
        case 3: hidden.insert(PARAM_COLOR_D); break;
        case 4: break;
        case 1:
            hidden.insert({PARAM_COLOR_B, PARAM_COLOR_C, PARAM_COLOR_D, PARAM_CYCLE, PARAM_LOOP_COLORS,
                           PARAM_SWAP_COLORS});
            break;
        default:  // nothing in the colour table, but the name step still runs
            if (colorMode < 2) hidden.insert({PARAM_CYCLE, PARAM_LOOP_COLORS});
            break;
    }
    return hidden;
}

// Every panel test starts from a host that has done global and parameter set-up.
class PanelTest : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        host->start();
    }

    // Writes the popup values straight into the host's definitions, which the next update reads.
    void setModes(int widthMode, int colorMode) {
        param(PARAM_WIDTH_MODE).def.u.pd.value = widthMode;
        param(PARAM_COLOR_MODE).def.u.pd.value = colorMode;
    }

    // Scans the host's state of every parameter index, the input layer included.
    std::set<int> hiddenNow() {
        std::set<int> hidden;
        for (int i = 0; i < PARAM_NUM_PARAMS; ++i)
            if (host->params().at(i).hidden) hidden.insert(i);
        return hidden;
    }
};

}  // namespace

TEST_F(PanelTest, EveryColourAndWidthMode) {
    // 0, 5 and -3 lie outside the popup's choices; they check that the update still finishes and
    // what it hides then.
    const int colorModes[] = {1, 2, 3, 4, 0, 5, -3};
    for (int widthMode : {1, 2}) {
        for (int colorMode : colorModes) {
            SCOPED_TRACE("width mode " + std::to_string(widthMode) + ", colour mode " + std::to_string(colorMode));
            // A fresh host for each case, so the panel starts with nothing hidden, as
            // expectedHidden assumes.
            restart();
            setModes(widthMode, colorMode);
            host->clearJournal();
            ASSERT_EQ(host->updateParamsUI(), PF_Err_NONE);

            EXPECT_EQ(effectCalls(), expectedPanelCalls(widthMode, colorMode));
            EXPECT_EQ(hiddenNow(), expectedHidden(widthMode, colorMode));
            EXPECT_STREQ(param(PARAM_COLOR_A).def.name, colorMode >= 2 ? "Color A" : "Color");
            EXPECT_EQ(param(PARAM_SWAP_COLORS).label, colorMode >= 3 ? "Shift Colors" : "Swap Colors");
            // Type and flags of the updated definitions stay as declared.
            EXPECT_EQ(param(PARAM_COLOR_A).def.param_type, PF_Param_COLOR);
            EXPECT_EQ(param(PARAM_SWAP_COLORS).def.param_type, PF_Param_BUTTON);
            EXPECT_EQ(param(PARAM_SWAP_COLORS).def.flags & PF_ParamFlag_SUPERVISE, PF_ParamFlag_SUPERVISE);
            // Color A is declared without flags; its update asks for it to start collapsed.
            EXPECT_EQ(param(PARAM_COLOR_A).def.flags & PF_ParamFlag_START_COLLAPSED, PF_ParamFlag_START_COLLAPSED);
            // Width Multiplier is never touched.
            EXPECT_FALSE(param(PARAM_WIDTH_MULTIPLIER).hidden);
            // Checked here because restart() discards this host before TearDown can check it.
            const skeln::LeakReport leaks = host->checkLeaks();
            EXPECT_TRUE(leaks.empty()) << leaks.describe();
        }
    }
}

// There is no restart between steps, so each update starts from the panel the previous one left;
// the checks prove that hiding is undone.
TEST_F(PanelTest, SwitchingToSolidAndBackRestoresThePanel) {
    struct Step {
        int colorMode;
        bool bcdHidden;
        const char* nameA;
        const char* label;
    };
    const Step steps[] = {{4, false, "Color A", "Shift Colors"},
                          {1, true, "Color", "Swap Colors"},
                          {4, false, "Color A", "Shift Colors"},
                          {2, false, "Color A", "Swap Colors"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.colorMode);
        setModes(WIDTH_MODE_START_END, step.colorMode);
        ASSERT_EQ(host->updateParamsUI(), PF_Err_NONE);
        EXPECT_EQ(param(PARAM_COLOR_B).hidden, step.bcdHidden);
        // Color C is hidden when B, C and D are all hidden, or when the mode has fewer than three
        // colours.
        EXPECT_EQ(param(PARAM_COLOR_C).hidden, step.bcdHidden || step.colorMode < 3);
        EXPECT_EQ(param(PARAM_COLOR_D).hidden, step.bcdHidden || step.colorMode < 4);
        EXPECT_EQ(param(PARAM_CYCLE).hidden, step.bcdHidden);
        EXPECT_EQ(param(PARAM_LOOP_COLORS).hidden, step.bcdHidden);
        EXPECT_EQ(param(PARAM_SWAP_COLORS).hidden, step.bcdHidden);
        EXPECT_FALSE(param(PARAM_COLOR_A).hidden);
        EXPECT_STREQ(param(PARAM_COLOR_A).def.name, step.nameA);
        EXPECT_EQ(param(PARAM_SWAP_COLORS).label, step.label);
    }
}

// Host calls that fail: the first error ends the update, every later call but
// the disposal of the effect reference is skipped.
TEST_F(PanelTest, FirstErrorSkipsTheRestButDisposesOfTheEffect) {
    // nth counts calls of op across one update. forms are the short-form prefixes that find that
    // call in the expected list.
    struct Case {
        const char* op;
        int nth;
        std::vector<std::string> forms;  // the failing call's short forms (prefixes)
    };
    const Case cases[] = {
        {"AEGP_GetNewEffectForEffect", 1, {"effect"}},
        {"AEGP_GetNewEffectStreamByIndex", 1, {"stream "}},
        {"AEGP_GetNewEffectStreamByIndex", 9, {"stream "}},
        {"AEGP_SetDynamicStreamFlag", 1, {"hide ", "show "}},
        {"AEGP_SetDynamicStreamFlag", 12, {"hide ", "show "}},
        {"AEGP_DisposeStream", 3, {"release "}},
        {"PF_UpdateParamUI", 1, {"update "}},
        {"PF_UpdateParamUI", 2, {"update "}},
        {"AEGP_DisposeEffect", 1, {"effect disposed"}},
    };
    // An arbitrary code; the update must return it unchanged.
    const PF_Err kErr = 77;
    // Mode 1 hides more of the colour table and mode 3 shows more of it, so the nth call falls on
    // different parameters in the two modes.
    for (int colorMode : {1, 3}) {
        const std::vector<std::string> all = expectedPanelCalls(WIDTH_MODE_START_END, colorMode);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.op) + " #" + std::to_string(c.nth) + ", colour mode " +
                         std::to_string(colorMode));
            restart();
            setModes(WIDTH_MODE_START_END, colorMode);
            const std::string labelBefore = param(PARAM_SWAP_COLORS).label;
            skeln::FaultPlan plan;
            plan.callFaults = {{c.op, c.nth, kErr}};
            host->setFaults(plan);
            host->clearJournal();
            EXPECT_EQ(host->updateParamsUI(), kErr);

            // The calls up to the failing one; after a failed flag call the stream's
            // own disposal; then the effect's disposal when there is an effect.
            std::vector<std::string> expected;
            int seen = 0;
            size_t i = 0;
            // Copies the full call list up to and including the nth entry that matches the failing
            // op.
            for (; i < all.size(); ++i) {
                expected.push_back(all[i]);
                bool matches = false;
                for (const std::string& form : c.forms) matches = matches || all[i].rfind(form, 0) == 0;
                // "effect disposed" also starts with "effect", so it is excluded when the failing
                // op obtains the effect.
                if (all[i] == "effect disposed" && c.forms[0] == "effect") matches = false;
                if (matches && ++seen == c.nth) break;
            }
            // The failing call must exist in this mode's list; otherwise i would run past the end
            // below.
            ASSERT_LT(i, all.size());
            const std::string failed = all[i];
            // A failed hide or show is still followed by the release of its stream.
            if (c.forms[0] == "hide ") expected.push_back(all[i + 1]);
            // Disposal follows unless obtaining the effect failed (there is nothing to dispose of)
            // or the disposal itself is the failing call.
            if (failed != "effect" && failed != "effect disposed") expected.push_back("effect disposed");
            EXPECT_EQ(effectCalls(), expected);
            // A failure at Color A's update stops the update before the button is relabelled.
            if (failed == "update " + std::to_string(PARAM_COLOR_A)) {
                EXPECT_EQ(param(PARAM_SWAP_COLORS).label, labelBefore);  // not relabelled
            }

            // A disposal made to fail leaves its object with the host.
            std::vector<std::string> leaks;
            // substr(8) strips "release " and leaves the parameter index.
            if (failed.rfind("release ", 0) == 0)
                leaks.push_back("stream of parameter " + failed.substr(8) + " not disposed of");
            if (failed == "effect disposed") leaks.push_back("effect reference not disposed of");
            EXPECT_EQ(host->checkLeaks().leaks, leaks);
            // Handed to TearDown as well, so its leak check of the last host expects these same
            // leaks.
            expectedLeaks = leaks;
        }
    }
}

TEST_F(PanelTest, MissingSuitesEndTheUpdateWith516) {
    struct Case {
        const char* suite;
        int version;
        bool effectLeaks;  // the effect reference cannot be given back without its suite
    };
    // The last case has true because, without the Effect Suite, the effect reference that was
    // obtained cannot be disposed of.
    const Case cases[] = {
        {"AEGP PF Interface Suite", 1, false}, {"AEGP Stream Suite", 7, false},
        {"AEGP Dynamic Stream Suite", 2, false}, {"PF Param Utils Suite", 3, false},
        {"AEGP Effect Suite", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suite);
        restart();
        skeln::FaultPlan plan;
        plan.missingSuites = {{c.suite, c.version}};
        host->setFaults(plan);
        host->clearJournal();
        EXPECT_EQ(host->updateParamsUI(), PF_Err_BAD_CALLBACK_PARAM);
        // Every stream obtained is given back, and the effect reference too when it can be.
        EXPECT_EQ(countOf("AEGP_GetNewEffectStreamByIndex"), countOf("AEGP_DisposeStream"));
        // Cleared because an earlier case in the loop may have added a leak.
        expectedLeaks.clear();
        if (c.effectLeaks) expectedLeaks.push_back("effect reference not disposed of");
        EXPECT_EQ(host->checkLeaks().leaks, expectedLeaks);
    }
}

// Without the basic suite, the update fails before making any panel call.
TEST_F(PanelTest, NoSuiteAccess) {
    skeln::FaultPlan plan;
    plan.noBasicSuite = true;
    host->setFaults(plan);
    host->clearJournal();
    EXPECT_EQ(host->updateParamsUI(), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(effectCalls().empty());
}

// The button's definition may point at storage with room for "Swap Colors" only:
// the longer label must never be written into it. Here the storage is read-only,
// so a write would fault.
TEST_F(PanelTest, ButtonLabelNeverWrittenIntoHostStorage) {
    // A static const array, so the plug-in sees the declared text in read-only storage of exactly
    // its size.
    static const char kDeclared[] = "Swap Colors";
    // Copies of the host's definitions, so that only this test's button points at the read-only
    // text.
    std::vector<PF_ParamDef> defs;
    for (const skeln::ParamState& p : host->params()) defs.push_back(p.def);
    defs[PARAM_SWAP_COLORS].u.button_d.namesptr = kDeclared;
    std::vector<PF_ParamDef*> ptrs;
    for (PF_ParamDef& d : defs) ptrs.push_back(&d);

    // The order 3, 2, 4 moves the label from Shift to Swap and back to Shift, so both changes are
    // tried.
    for (int colorMode : {3, 2, 4}) {
        SCOPED_TRACE(colorMode);
        defs[PARAM_COLOR_MODE].u.pd.value = colorMode;
        // Called directly with the copied definitions; the new label reaches the host through the
        // update call, which is why the host's record is checked.
        ASSERT_EQ(UpdateParamsUI(&host->inData(), ptrs.data()), PF_Err_NONE);
        EXPECT_EQ(param(PARAM_SWAP_COLORS).label, colorMode >= 3 ? "Shift Colors" : "Swap Colors");
        // The read-only text is unchanged after every mode.
        EXPECT_STREQ(defs[PARAM_SWAP_COLORS].u.button_d.namesptr, "Swap Colors");
    }
}

TEST_F(PanelTest, DisableParamBothForms) {
    std::vector<PF_ParamDef*> defs;
    for (skeln::ParamState& p : host->params()) defs.push_back(&p.def);
    // A suite handler on the host's basic suite, as disableParam takes one.
    AEGP_SuiteHandler suites(host->inData().pica_basicP);

    struct Case {
        bool named;
        A_u_char disable;
        const char* expectedName;
        bool greyed;
    };
    // The cases run in order on the same parameter, so in the unnamed cases "Width On" is the name
    // left by the second case.
    const Case cases[] = {
        {true, 1, "Width Off", true},
        {true, 0, "Width On", false},
        {false, 1, "Width On", true},  // the name is left as it is
        {false, 0, "Width On", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.named ? "named" : "unnamed") + (c.disable ? " disable" : " enable"));
        host->clearJournal();
        const PF_Err err =
            c.named ? disableParam(&host->inData(), suites, defs.data(), PF_Param_FLOAT_SLIDER, PARAM_WIDTH_START,
                                   c.disable, "Width Off", "Width On")
                    : disableParam(&host->inData(), suites, defs.data(), PF_Param_FLOAT_SLIDER, PARAM_WIDTH_START,
                                   c.disable);
        EXPECT_EQ(err, PF_Err_NONE);
        ASSERT_EQ(callsOf({"PF_UpdateParamUI"}).size(), 1u);
        const PF_ParamDef& def = param(PARAM_WIDTH_START).def;
        EXPECT_STREQ(def.name, c.expectedName);
        // Bit 0x20 of ui_flags is the one compared; it must follow the disable argument in both
        // forms.
        EXPECT_EQ((def.ui_flags & 0x20) != 0, c.greyed);
        // Every call, enabling or disabling, also sets start-collapsed on the definition.
        EXPECT_EQ(def.flags & PF_ParamFlag_START_COLLAPSED, PF_ParamFlag_START_COLLAPSED);
        EXPECT_EQ(def.param_type, PF_Param_FLOAT_SLIDER);
    }

    skeln::FaultPlan plan;
    // The first PF_UpdateParamUI call is made to fail, and disableParam must return its code of
    // 99.
    plan.callFaults = {{"PF_UpdateParamUI", 1, 99}};
    host->setFaults(plan);
    EXPECT_EQ(disableParam(&host->inData(), suites, defs.data(), PF_Param_FLOAT_SLIDER, PARAM_WIDTH_START, 1), 99);
}
