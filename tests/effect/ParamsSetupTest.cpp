// Parameter set-up: all 39 declared parameters checked row by row, and a
// failing add.
#include <cstring>
#include <string>

#include "AE_Effect.h"
#include "EffectTestSupport.h"

namespace {

// Fields in the order of the brace-initialised constants below. Values are compared exactly
// against the definition, so the floats must match bit for bit.
struct Slider {
    float validMin, validMax, sliderMin, sliderMax, dflt;
    short precision;
    short display;
};
// items is the count of '|'-separated names in text. For example, "Width|Color|Width &
// Color|(-|None" holds 5 names, matching its items value of 5.
struct Popup {
    short items, dflt;
    const char* text;
};

// One row of the parameter table as the user and stored projects know it.
struct Row {
    int index;
    int id;
    int type;
    const char* name;
    int flags;
    Slider slider;
    Popup popup;
    int checkbox;      // value and default
    PF_Pixel colour;   // value and default
    const char* label; // button
    int pathDefault;
};

// Starts from a value-initialised Row, so every field a helper does not set (slider, popup,
// colour, label) is zero or null. Flags default to none.
Row base(int index, int id, int type, const char* name, int flags = 0) {
    Row r{};
    r.index = index;
    r.id = id;
    r.type = type;
    r.name = name;
    r.flags = flags;
    return r;
}
Row slider(int index, int id, const char* name, Slider s) {
    Row r = base(index, id, PF_Param_FLOAT_SLIDER, name);
    r.slider = s;
    return r;
}
Row popup(int index, int id, const char* name, Popup p) {
    Row r = base(index, id, PF_Param_POPUP, name);
    r.popup = p;
    return r;
}
Row checkbox(int index, int id, const char* name, int on) {
    Row r = base(index, id, PF_Param_CHECKBOX, name);
    r.checkbox = on;
    return r;
}
Row colour(int index, int id, const char* name, PF_Pixel p) {
    Row r = base(index, id, PF_Param_COLOR, name);
    r.colour = p;
    return r;
}

// PF_Pixel is ordered alpha, red, green, blue, so kBlack is opaque black and kWhite is opaque
// white.
const PF_Pixel kWhite{255, 255, 255, 255};
const PF_Pixel kBlack{255, 0, 0, 0};
const Slider kPercent0{0, 100, 0, 100, 0, 1, 1};
const Slider kPercent50{0, 100, 0, 100, 50, 1, 1};
const Slider kPercent100{0, 100, 0, 100, 100, 1, 1};
// The valid range is -1000 to 1000, but the slider shows only 0 to 5, with precision 2.
const Slider kOffset{-1000, 1000, 0, 5, 0, 2, 0};

// The rows are in index order from 1 to 39; the input layer at index 0 has no row. The button has
// an empty name and carries its text in label, with flags compared raw.
std::vector<Row> table() {
    Row mask = base(1, 1, PF_Param_PATH, "Mask");
    mask.pathDefault = 1;
    Row button = base(21, 17, PF_Param_BUTTON, "", 0x40);
    button.label = "Swap Colors";
    return {
        mask,
        checkbox(2, 6, "Force Path Open", 0),
        base(3, 38, PF_Param_ANGLE, "Cycle Removed Segment", 0x20),
        base(4, 2, PF_Param_GROUP_START, "Width Controls"),
        popup(5, 3, "Mode", {2, 1, "Start & End|Vertex Feather"}),
        slider(6, 4, "Width Start", {0, 500, 0, 50, 50, 1, 0}),
        slider(7, 5, "Width End", {0, 500, 0, 50, 0, 1, 0}),
        slider(8, 36, "Width Multiplier", {0, 10, 0, 5, 1, 1, 0}),
        base(9, 7, PF_Param_GROUP_END, ""),
        base(10, 8, PF_Param_GROUP_START, "Style"),
        popup(11, 9, "Cap", {2, 1, "Round|Butt"}),
        popup(12, 10, "Width Interpolation", {2, 1, "Linear|Smooth"}),
        base(13, 11, PF_Param_GROUP_START, "Color"),
        popup(14, 12, "Mode", {4, 2, "Solid|Gradient 2|Gradient 3|Gradient 4"}),
        colour(15, 13, "Color A", kWhite),
        colour(16, 14, "Color B", kBlack),
        colour(17, 15, "Color C", kWhite),
        colour(18, 16, "Color D", kBlack),
        base(19, 18, PF_Param_ANGLE, "Cycle", 0x20),
        checkbox(20, 37, "Loop Colors", 1),
        button,
        base(22, 19, PF_Param_GROUP_END, ""),
        slider(23, 20, "Opacity", kPercent100),
        checkbox(24, 39, "Reverse Draw Order", 0),
        base(25, 21, PF_Param_GROUP_END, ""),
        base(26, 22, PF_Param_GROUP_START, "Trim Paths", 0x20),
        slider(27, 23, "Start", kPercent0),
        slider(28, 24, "End", kPercent100),
        base(29, 25, PF_Param_ANGLE, "Offset", 0x20),
        popup(30, 26, "Influences", {5, 5, "Width|Color|Width & Color|(-|None"}),
        base(31, 27, PF_Param_GROUP_END, ""),
        base(32, 28, PF_Param_GROUP_START, "Quality", 0x20),
        slider(33, 29, "Subdivisions Multiplier", {0, 5, 1, 2, 1, 1, 0}),
        slider(34, 30, "FXAA", kPercent50),
        base(35, 31, PF_Param_GROUP_END, ""),
        slider(36, 32, "Left", kOffset),
        slider(37, 33, "Top", kOffset),
        slider(38, 34, "Right", kOffset),
        slider(39, 35, "Bottom", kOffset),
    };
}

// PF_Pixel has no equality operator, so the channels are compared one by one.
bool samePixel(const PF_Pixel& a, const PF_Pixel& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

}  // namespace

TEST_F(EffectTest, ParamsSetupDeclaresEveryRowOfTheTable) {
    host->start();
    // 40 means the 39 rows of the table plus the input layer.
    EXPECT_EQ(host->outData().num_params, 40);
    ASSERT_EQ(host->params().size(), 40u);

    // Each row looks up its own index, so the check does not depend on the order of the table.
    for (const Row& row : table()) {
        SCOPED_TRACE(row.index);
        const PF_ParamDef& def = host->params().at(row.index).def;
        EXPECT_EQ(def.id, row.id);
        EXPECT_EQ(def.param_type, row.type);
        EXPECT_STREQ(def.name, row.name);
        EXPECT_EQ(def.flags, row.flags);
        // Every declared parameter has zero UI flags and no custom UI size.
        EXPECT_EQ(def.ui_flags, 0);
        EXPECT_EQ(def.ui_width, 0);
        EXPECT_EQ(def.ui_height, 0);
        switch (row.type) {
            case PF_Param_FLOAT_SLIDER:
                // value is a double while dephault is a float, so the row's float default is
                // widened before the compare.
                EXPECT_EQ(def.u.fs_d.value, static_cast<double>(row.slider.dflt));
                EXPECT_EQ(def.u.fs_d.dephault, row.slider.dflt);
                EXPECT_EQ(def.u.fs_d.valid_min, row.slider.validMin);
                EXPECT_EQ(def.u.fs_d.valid_max, row.slider.validMax);
                EXPECT_EQ(def.u.fs_d.slider_min, row.slider.sliderMin);
                EXPECT_EQ(def.u.fs_d.slider_max, row.slider.sliderMax);
                EXPECT_EQ(def.u.fs_d.precision, row.slider.precision);
                EXPECT_EQ(def.u.fs_d.display_flags, row.slider.display);
                // The same curve tolerance is expected for every slider.
                EXPECT_EQ(def.u.fs_d.curve_tolerance, 0.05f);
                break;
            case PF_Param_POPUP:
                EXPECT_EQ(def.u.pd.value, row.popup.dflt);
                EXPECT_EQ(def.u.pd.dephault, row.popup.dflt);
                EXPECT_EQ(def.u.pd.num_choices, row.popup.items);
                // An ASSERT inside the test body ends the whole test, not just this row, because
                // the string compare would otherwise read through a null pointer.
                ASSERT_NE(def.u.pd.namesptr, nullptr);
                EXPECT_STREQ(def.u.pd.namesptr, row.popup.text);
                break;
            case PF_Param_CHECKBOX:
                EXPECT_EQ(def.u.bd.value, row.checkbox);
                EXPECT_EQ(def.u.bd.dephault, row.checkbox);
                ASSERT_NE(def.u.bd.nameptr, nullptr);
                // Checkboxes carry no text next to the box, only an empty string.
                EXPECT_STREQ(def.u.bd.nameptr, "");
                break;
            case PF_Param_COLOR:
                EXPECT_TRUE(samePixel(def.u.cd.value, row.colour));
                EXPECT_TRUE(samePixel(def.u.cd.dephault, row.colour));
                break;
            case PF_Param_ANGLE:
                EXPECT_EQ(def.u.ad.value, 0);
                EXPECT_EQ(def.u.ad.dephault, 0);
                break;
            case PF_Param_PATH:
                EXPECT_EQ(def.u.path_d.dephault, row.pathDefault);
                break;
            case PF_Param_BUTTON:
                ASSERT_NE(def.u.button_d.namesptr, nullptr);
                EXPECT_STREQ(def.u.button_d.namesptr, row.label);
                // The host also records the button's label separately from the definition's
                // pointer; both must match.
                EXPECT_EQ(host->params().at(row.index).label, row.label);
                break;
            default:
                break;
        }
    }
}

TEST_F(EffectTest, ParamsSetupAddsInIndexOrderWithoutSuites) {
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    // Cleared after global set-up, so only parameter set-up's calls are counted.
    host->clearJournal();
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    const auto adds = callsOf({"add_param"});
    ASSERT_EQ(adds.size(), 39u);
    for (size_t i = 0; i < adds.size(); ++i) {
        // The add indices must run 1, 2, …, 39, in call order.
        EXPECT_EQ(journalArg(adds[i], "index"), std::to_string(i + 1));
        EXPECT_EQ(adds[i].result, PF_Err_NONE);
    }
    EXPECT_EQ(countOf("AcquireSuite"), 0);
}

TEST_F(EffectTest, FailingAddEndsParamsSetupWithoutCount) {
    // Each value is the add_param call, counted from 1, that is made to fail.
    const int failingAdds[] = {1, 2, 21, 39};  // the path, the next one, the button, the last one
    for (int nth : failingAdds) {
        SCOPED_TRACE(nth);
        // A fresh host for each case, so the add count and the parameter list start from nothing.
        host.reset();  // one host at a time
        host = std::make_unique<skeln::Host>(SKELN_PLUGIN_PATH);
        ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
        skeln::FaultPlan plan;
        plan.callFaults = {{"add_param", nth, PF_Err_OUT_OF_MEMORY}};
        host->setFaults(plan);
        // A sentinel that a failing set-up must leave alone, since it must not report a parameter
        // count.
        host->outData().num_params = -7;
        host->clearJournal();
        EXPECT_EQ(host->paramsSetup(), PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(host->outData().num_params, -7);
        EXPECT_EQ(countOf("add_param"), nth);  // nothing is added after the failure
        // The input layer plus the nth − 1 successful adds. For example, a failure at 21 leaves 1
        // + 20 = 21 parameters.
        EXPECT_EQ(host->params().size(), static_cast<size_t>(nth));  // the input and the adds before
    }
}
