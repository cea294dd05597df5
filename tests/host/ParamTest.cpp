// Parameters as the host keeps them: add_param's copies and groups, look-up by
// id and name, and the round trips through streams, hidden flags, definition
// updates, undo groups and the colour suite.
#include <cstring>
#include <fstream>
#include <functional>

#include "HostFixture.h"
#include "ParamValues.h"

namespace {

class ParamTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // Parameters declared the way a plug-in declares them, without the effect.
        add(PF_Param_GROUP_START, 2, "Width Controls");
        // With the host's input layer at index 0 and this group's start at 1, the popup lands at
        // index 2 and the slider at 3. The lambda captures by reference so it can build the names
        // in the fixture's items buffer.
        popup = add(PF_Param_POPUP, 3, "Mode", [&](PF_ParamDef& d) {
            std::strcpy(items, "Start & End|Vertex Feather");
            d.u.pd.namesptr = items;
            d.u.pd.num_choices = 2;
            d.u.pd.value = d.u.pd.dephault = 1;
        });
        slider = add(PF_Param_FLOAT_SLIDER, 4, "Width Start", [](PF_ParamDef& d) {
            d.u.fs_d.valid_max = 500;
            d.u.fs_d.slider_max = 50;
            d.u.fs_d.value = d.u.fs_d.dephault = 50;
        });
        add(PF_Param_GROUP_END, 7, "");
        add(PF_Param_GROUP_START, 11, "Color");
        // This second popup shares the name Mode with the first and lands at index 6, popup + 4,
        // so a bare "Mode" look-up is ambiguous. Its names point at a string literal, not at a
        // buffer that is later scribbled over.
        add(PF_Param_POPUP, 12, "Mode", [&](PF_ParamDef& d) {
            d.u.pd.namesptr = "Solid|Gradient 2|Gradient 3|Gradient 4";
            d.u.pd.num_choices = 4;
            d.u.pd.value = d.u.pd.dephault = 2;
        });
        // The colour lands at index 7 and the button at 8, so the final group end makes ten
        // entries in all.
        colour = add(PF_Param_COLOR, 13, "Color A", [](PF_ParamDef& d) {
            d.u.cd.value = d.u.cd.dephault = PF_Pixel{255, 255, 255, 255};
        });
        button = add(PF_Param_BUTTON, 17, "", [&](PF_ParamDef& d) {
            std::strcpy(label, "Swap Colors");
            d.u.button_d.namesptr = label;
            // This flag must survive the later UI update, which only adds START_COLLAPSED to it.
            d.flags = PF_ParamFlag_SUPERVISE;
        });
        add(PF_Param_GROUP_END, 19, "");
        std::memset(items, 'x', sizeof items);  // the host kept its own copies
        std::memset(label, 'x', sizeof label);
    }

    // Appends one definition through the plug-in callback, with -1 meaning "at the end". Its
    // position is then size minus one, because the host accepts appends only at the end. fill runs
    // before the call, so the host copies a complete definition. name must fit in d.name, since
    // strcpy is used.
    int add(PF_ParamType type, A_long id, const char* name, const std::function<void(PF_ParamDef&)>& fill = {}) {
        PF_ParamDef d{};
        d.param_type = type;
        d.id = id;
        std::strcpy(d.name, name);
        if (fill) fill(d);
        EXPECT_EQ(in().inter.add_param(ref(), -1, &d), 0) << name;
        return static_cast<int>(host->params().size()) - 1;
    }

    // One effect reference and the stream of a parameter, given back at the end.
    struct Stream {
        // Held by reference, so the suite handler must outlive the Stream.
        AEGP_SuiteHandler& s;
        AEGP_EffectRefH effect = nullptr;
        AEGP_StreamRefH stream = nullptr;
        // Gets the effect first and then the parameter's stream from it. Both handles start null,
        // and a failing call is reported through EXPECT rather than thrown.
        Stream(AEGP_SuiteHandler& suites, PF_ProgPtr ref, int index) : s(suites) {
            EXPECT_EQ(s.PFInterfaceSuite1()->AEGP_GetNewEffectForEffect(0, ref, &effect), 0);
            EXPECT_EQ(s.StreamSuite9()->AEGP_GetNewEffectStreamByIndex(0, effect, index, &stream), 0);
        }
        // Disposes in the reverse order of acquisition, the stream before the effect it came from.
        // Tests put a Stream inside braces so both are given back before the test inspects the
        // call log or ends.
        ~Stream() {
            EXPECT_EQ(s.StreamSuite9()->AEGP_DisposeStream(stream), 0);
            EXPECT_EQ(s.EffectSuite3()->AEGP_DisposeEffect(effect), 0);
        }
    };

    // Buffers the popup names and button label are built in. They are sized for "Start &
    // End|Vertex Feather" and "Swap Colors" with their terminators.
    char items[64] = {};
    char label[16] = {};
    // Indices into host->params(), set by SetUp from the values add returns.
    int popup = 0, slider = 0, colour = 0, button = 0;
};

}  // namespace

TEST_F(ParamTest, AddParamKeepsTheDefinitionWithHostOwnedTextsAndGroups) {
    auto& params = host->params();
    // One input layer plus the nine definitions added in SetUp.
    ASSERT_EQ(params.size(), 10u);
    EXPECT_EQ(params[0].def.param_type, PF_Param_LAYER);
    // These pass only because the host copied the texts, since SetUp overwrote items and label
    // with 'x' after adding.
    EXPECT_STREQ(params[popup].def.u.pd.namesptr, "Start & End|Vertex Feather");
    EXPECT_EQ(params[popup].def.u.pd.num_choices, 2);
    EXPECT_STREQ(params[button].def.u.button_d.namesptr, "Swap Colors");
    EXPECT_EQ(params[button].def.flags, PF_ParamFlag_SUPERVISE);
    EXPECT_DOUBLE_EQ(params[slider].def.u.fs_d.value, 50);
    EXPECT_EQ(params[popup].group, "Width Controls");
    EXPECT_EQ(params[colour].group, "Color");
    // Index 1 is the first group start, and it does not count as inside a group itself.
    EXPECT_EQ(params[1].group, "");

    // Look-up accepts the id as a decimal string, the declared name, or "Group/Name" to tell the
    // two Mode popups apart. An ambiguous or unknown key gives -1.
    EXPECT_EQ(host->findParam("4"), slider);
    EXPECT_EQ(host->findParam("Width Start"), slider);
    EXPECT_EQ(host->findParam("Width Controls/Mode"), popup);
    EXPECT_EQ(host->findParam("Color/Mode"), popup + 4);
    EXPECT_EQ(host->findParam("Mode"), -1) << "ambiguous";
    EXPECT_EQ(host->findParam("Nothing"), -1);
    EXPECT_EQ(host->findParam("999"), -1);
    // setParam throws instead of returning -1 for the same ambiguous and unknown keys.
    EXPECT_THROW(host->setParam("Mode", 2), skeln::HostError);
    EXPECT_THROW(host->setParam("Nothing", 2), skeln::HostError);
    // The qualified name reaches the second popup, index 6, and selects its fourth choice.
    host->setParam("Color/Mode", 4);
    EXPECT_EQ(params[popup + 4].def.u.pd.value, 4);

    // Appending anywhere but at the end, or closing a group that is not open, is refused.
    PF_ParamDef d{};
    d.param_type = PF_Param_CHECKBOX;
    // Index 3 names an existing slot rather than the end, so the insert is refused.
    EXPECT_EQ(in().inter.add_param(ref(), 3, &d), PF_Err_BAD_CALLBACK_PARAM);
    d.param_type = PF_Param_GROUP_END;
    // Both groups were closed in SetUp, so this end has no open group to close.
    EXPECT_EQ(in().inter.add_param(ref(), -1, &d), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(in().inter.add_param(ref(), -1, nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(ParamTest, HiddenFlagIsSetAndClearedOnTheParameter) {
    AEGP_SuiteHandler suites(in().pica_basicP);
    {
        Stream s(suites, ref(), slider);
        // The last two arguments appear in the call log as undoable=0 and set=1. Setting and then
        // clearing toggles the parameter's hidden field.
        ASSERT_EQ(suites.DynamicStreamSuite2()->AEGP_SetDynamicStreamFlag(s.stream, AEGP_DynStreamFlag_HIDDEN, 0, 1), 0);
        EXPECT_TRUE(host->params()[slider].hidden);
        A_long flags = 0;
        ASSERT_EQ(suites.DynamicStreamSuite2()->AEGP_GetDynamicStreamFlags(s.stream, &flags), 0);
        // The flags come back as a bitmask with one bit per flag, so only the hidden bit is set.
        EXPECT_EQ(flags, 1 << AEGP_DynStreamFlag_HIDDEN);
        ASSERT_EQ(suites.DynamicStreamSuite2()->AEGP_SetDynamicStreamFlag(s.stream, AEGP_DynStreamFlag_HIDDEN, 0, 0), 0);
        EXPECT_FALSE(host->params()[slider].hidden);
        // An unknown flag value is refused.
        EXPECT_EQ(suites.DynamicStreamSuite2()->AEGP_SetDynamicStreamFlag(s.stream, 5, 0, 1), PF_Err_BAD_CALLBACK_PARAM);
    }
    // All three set calls are logged, the refused one included, and the first shows the slider's
    // parameter index.
    const auto calls = entries("AEGP_SetDynamicStreamFlag");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args, "index=" + std::to_string(slider) + " flag=2 undoable=0 set=1");
}

TEST_F(ParamTest, StreamValueWrittenByThePluginLandsInTheParameter) {
    AEGP_SuiteHandler suites(in().pica_basicP);
    {
        Stream s(suites, ref(), colour);
        AEGP_StreamValue2 value{};
        // AEGP_ColorVal orders its members alpha, red, green, blue. So alpha is 0.25, red 1.0,
        // green 128/255 and blue 33/255. Scaled by 255 these give 255, 128 and 33, while alpha is
        // forced to 255.
        value.val.color = {0.25, 1.0, 0.5019607843137255, 33 * 0.00392156862745098};
        ASSERT_EQ(suites.StreamSuite9()->AEGP_SetStreamValue(0, s.stream, &value), 0);
        const PF_Pixel& c = host->params()[colour].def.u.cd.value;
        EXPECT_EQ(c.red, 255);
        EXPECT_EQ(c.green, 128);
        EXPECT_EQ(c.blue, 33);
        EXPECT_EQ(c.alpha, 255) << "colour parameters stay opaque";

        // Read back as the next command sees it.
        AEGP_StreamValue2 read{};
        // Time 0 at a scale of 24.
        const A_Time time{0, 24};
        ASSERT_EQ(suites.StreamSuite9()->AEGP_GetNewStreamValue(0, s.stream, 0, &time, 1, &read), 0);
        EXPECT_DOUBLE_EQ(read.val.color.green, 128 / 255.0);
        ASSERT_EQ(suites.StreamSuite9()->AEGP_DisposeStreamValue(&read), 0);

        // The colour suite gives channel / 255 with alpha 1.
        PF_PixelFloat fp{};
        // Converts the stored 8-bit channels back by dividing by 255, so green 128 gives 128/255.
        ASSERT_EQ(suites.ColorParamSuite1()->PF_GetFloatingPointColorFromColorDef(ref(), &host->params()[colour].def, &fp), 0);
        EXPECT_EQ(fp.alpha, 1.0f);
        EXPECT_EQ(fp.red, 1.0f);
        EXPECT_EQ(fp.green, 128 / 255.0f);
        EXPECT_EQ(fp.blue, 33 / 255.0f);
        // A definition that is not a colour is refused.
        EXPECT_EQ(suites.ColorParamSuite1()->PF_GetFloatingPointColorFromColorDef(ref(), &host->params()[slider].def, &fp),
                  PF_Err_BAD_CALLBACK_PARAM);
    }
    {
        Stream s(suites, ref(), popup);
        AEGP_StreamValue2 value{};
        value.val.one_d = 2;
        // The host refuses a stream write to the popup.
        EXPECT_EQ(suites.StreamSuite9()->AEGP_SetStreamValue(0, s.stream, &value), PF_Err_BAD_CALLBACK_PARAM);
    }
}

TEST_F(ParamTest, ParamUtilsUpdateTakesNameFlagsAndACopyOfTheLabel) {
    AEGP_SuiteHandler suites(in().pica_basicP);
    // Works on a copy, so only PF_UpdateParamUI changes the host's entry.
    PF_ParamDef copy = host->params()[button].def;
    copy.flags |= PF_ParamFlag_START_COLLAPSED;
    std::string shift = "Shift Colors";  // longer than the declared label
    copy.u.button_d.namesptr = shift.c_str();
    ASSERT_EQ(suites.ParamUtilsSuite3()->PF_UpdateParamUI(ref(), button, &copy), 0);
    // Overwriting the caller's string after the call shows that the host kept its own copy of the
    // new, longer label.
    shift.assign("xxxxxxxxxxxxx");
    EXPECT_EQ(host->params()[button].label, "Shift Colors");
    EXPECT_STREQ(host->params()[button].def.u.button_d.namesptr, "Shift Colors");
    // The flags are taken whole from the copy, so SUPERVISE stays and START_COLLAPSED is added.
    EXPECT_EQ(host->params()[button].def.flags, PF_ParamFlag_SUPERVISE | PF_ParamFlag_START_COLLAPSED);

    // The working copy may point at the host's own label text.
    copy = host->params()[button].def;
    // Here namesptr already points at the host's stored label, so the update copies the text onto
    // itself and must leave it intact.
    ASSERT_EQ(suites.ParamUtilsSuite3()->PF_UpdateParamUI(ref(), button, &copy), 0);
    EXPECT_EQ(host->params()[button].label, "Shift Colors");

    copy = host->params()[colour].def;
    std::strcpy(copy.name, "Color");
    ASSERT_EQ(suites.ParamUtilsSuite3()->PF_UpdateParamUI(ref(), colour, &copy), 0);
    EXPECT_STREQ(host->params()[colour].def.name, "Color");
    // A renamed parameter is still found by its declared name, and by its new name under its
    // group.
    EXPECT_EQ(host->findParam("Color A"), colour) << "still found by its declared name";
    EXPECT_EQ(host->findParam("Color/Color"), colour);

    copy.param_type = PF_Param_BUTTON;  // a different type is refused
    EXPECT_EQ(suites.ParamUtilsSuite3()->PF_UpdateParamUI(ref(), colour, &copy), PF_Err_BAD_CALLBACK_PARAM);
    copy = host->params()[colour].def;
    std::memset(copy.name, 'x', sizeof copy.name);  // unterminated
    EXPECT_EQ(suites.ParamUtilsSuite3()->PF_UpdateParamUI(ref(), colour, &copy), PF_Err_BAD_CALLBACK_PARAM);
    // Index 99 is past the ten parameters.
    EXPECT_EQ(suites.ParamUtilsSuite3()->PF_UpdateParamUI(ref(), 99, &copy), PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(ParamTest, UndoGroupsAreKeptAsANamedHistory) {
    AEGP_SuiteHandler suites(in().pica_basicP);
    const AEGP_UtilitySuite7* utility = suites.UtilitySuite7();
    ASSERT_EQ(utility->AEGP_StartUndoGroup("Swap Colors"), 0);
    ASSERT_EQ(utility->AEGP_EndUndoGroup(), 0);
    ASSERT_EQ(utility->AEGP_StartUndoGroup("Shift Colors"), 0);
    ASSERT_EQ(utility->AEGP_EndUndoGroup(), 0);
    // Both groups were already closed, so a third end has nothing to close.
    EXPECT_EQ(utility->AEGP_EndUndoGroup(), PF_Err_BAD_CALLBACK_PARAM) << "no group open";
    EXPECT_EQ(utility->AEGP_StartUndoGroup(nullptr), PF_Err_BAD_CALLBACK_PARAM);
    // Only the names of the started groups appear, in call order, and the refused calls add
    // nothing.
    EXPECT_EQ(host->undoHistory(), (std::vector<std::string>{"Swap Colors", "Shift Colors"}));
}

TEST_F(ParamTest, ChangedValuesAreWrittenBackToTheScene) {
    const std::string dir = ::testing::TempDir();
    // The slider is set through the host and the colour through a stream, so both routes must
    // reach the written file.
    host->setParam("Width Start", 12.5);
    AEGP_SuiteHandler suites(in().pica_basicP);
    {
        Stream s(suites, ref(), colour);
        AEGP_StreamValue2 value{};
        value.val.color = {1, 0, 0, 1};
        ASSERT_EQ(suites.StreamSuite9()->AEGP_SetStreamValue(0, s.stream, &value), 0);
    }
    const std::string path = dir + "/written_scene.json";
    host->writeSceneFile(path);
    std::ifstream file(path);
    const nlohmann::json scene = nlohmann::json::parse(file);
    // The written scene keys parameter values by their ids as strings: 13 for the colour and 4 for
    // the slider.
    EXPECT_EQ(scene["params"]["13"], skeln::paramValueToJson(host->params()[colour]));
    EXPECT_EQ(scene["params"]["4"], skeln::paramValueToJson(host->params()[slider]));
}

TEST_F(ParamTest, StreamOfAParameterThatNoLongerExistsIsRefused) {
    AEGP_SuiteHandler suites(in().pica_basicP);
    // Opened on the button, index 8, before the parameters are set up again.
    Stream s(suites, ref(), button);
    host->setLeakCheckAfterCommands(false);  // the test's own stream stays open across the command
    // A new parameter set-up that fails at its first add leaves only the input layer.
    skeln::FaultPlan plan;
    // Makes the first add_param call of the next set-up fail with out-of-memory.
    plan.callFaults.push_back({"add_param", 1, PF_Err_OUT_OF_MEMORY});
    host->setFaults(plan);
    EXPECT_EQ(host->paramsSetup(), PF_Err_OUT_OF_MEMORY);
    ASSERT_EQ(host->params().size(), 1u);
    // The stream still names index 8, which is past the single remaining entry, so both flag and
    // value writes are refused.
    EXPECT_EQ(suites.DynamicStreamSuite2()->AEGP_SetDynamicStreamFlag(s.stream, AEGP_DynStreamFlag_HIDDEN, 0, 1),
              PF_Err_BAD_CALLBACK_PARAM);
    AEGP_StreamValue2 value{};
    EXPECT_EQ(suites.StreamSuite9()->AEGP_SetStreamValue(0, s.stream, &value), PF_Err_BAD_CALLBACK_PARAM);
    host->setLeakCheckAfterCommands(false);  // the test's own stream is open across the command
}
