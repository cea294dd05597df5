// The swap/shift button: rotation of the colours in use, the undo group, the
// exact colour values written, every stream given back, and failures.
#include <cstdlib>
#include <string>
#include <vector>

#include "AE_Effect.h"
#include "EffectTestSupport.h"

namespace {

// Expected channel values are the byte multiplied by this constant, not divided by 255; the last
// test below shows the two results differ for some bytes, so the exact-equality checks only hold
// for multiplication.
constexpr double kByteToUnit = 0.00392156862745098;  // the double nearest 1/255

// PF_Pixel is filled as alpha, red, green, blue, so each colour here has alpha 255.
PF_Pixel opaque(A_u_char r, A_u_char g, A_u_char b) { return PF_Pixel{255, r, g, b}; }

// Four distinct colours, so the position each one lands in after a rotation can be told apart.
const PF_Pixel kRed = opaque(255, 0, 0);
const PF_Pixel kBlue = opaque(0, 0, 255);
const PF_Pixel kOdd = opaque(33, 37, 128);
const PF_Pixel kDark = opaque(1, 2, 3);

// One AEGP_SetStreamValue call as parsed from the journal: the parameter index and the four
// channels in 0..1 units.
struct Written {
    int index;
    double alpha, red, green, blue;
};

class ButtonTest : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        host->start();
    }

    // Writes the mode and all four colour values straight into the parameter definitions; B, C and
    // D default so cases that only care about A pass one colour.
    void setColours(int mode, PF_Pixel a, PF_Pixel b = kBlue, PF_Pixel c = kOdd, PF_Pixel d = kDark) {
        param(PARAM_COLOR_MODE).def.u.pd.value = mode;
        param(PARAM_COLOR_A).def.u.cd.value = a;
        param(PARAM_COLOR_B).def.u.cd.value = b;
        param(PARAM_COLOR_C).def.u.cd.value = c;
        param(PARAM_COLOR_D).def.u.cd.value = d;
    }

    // The colours written, exactly as the host received them.
    std::vector<Written> writes() const {
        // Each journal "value" argument is parsed as four comma-separated doubles, for example
        // "1,0.5,0,0" gives alpha 1 and red 0.5; the index comes from the separate "index"
        // argument.
        std::vector<Written> out;
        for (const skeln::JournalEntry& e : callsOf({"AEGP_SetStreamValue"})) {
            const std::string value = journalArg(e, "value");  // alpha,red,green,blue
            const char* p = value.c_str();
            char* end = nullptr;
            double channels[4] = {};
            // If a separator is not a comma, p stays where parsing stopped, so later channels read
            // no digits and strtod leaves them 0.
            for (double& ch : channels) {
                ch = std::strtod(p, &end);
                p = *end == ',' ? end + 1 : end;
            }
            out.push_back(
                {std::atoi(journalArg(e, "index").c_str()), channels[0], channels[1], channels[2], channels[3]});
        }
        return out;
    }

    // Alpha is ignored; only the three colour channels are compared.
    static bool sameColour(const PF_Pixel& a, const PF_Pixel& b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    }
};

}  // namespace

// Each colour in use moves to the next slot and the last wraps to A. All streams are obtained
// first, in order 15 upwards. The sets then start at 16 and end at 15, and each stream is released
// right after its set. The write lists pair 15 with colour A and 16 with colour B. Two colours
// give the undo name "Swap Colors"; three or four give "Shift Colors".
TEST_F(ButtonTest, RotatesTheColoursInUse) {
    struct Case {
        int mode;
        const char* undoName;
        std::vector<std::string> calls;
        std::vector<std::pair<int, PF_Pixel>> writes;  // target and the colour it gets, in order
    };
    const Case cases[] = {
        {2,
         "Swap Colors",
         {"effect", "undo Swap Colors", "stream 15", "stream 16", "set 16", "release 16", "set 15", "release 15",
          "end undo", "effect disposed"},
         {{PARAM_COLOR_B, kRed}, {PARAM_COLOR_A, kBlue}}},
        {3,
         "Shift Colors",
         {"effect", "undo Shift Colors", "stream 15", "stream 16", "stream 17", "set 16", "release 16", "set 17",
          "release 17", "set 15", "release 15", "end undo", "effect disposed"},
         {{PARAM_COLOR_B, kRed}, {PARAM_COLOR_C, kBlue}, {PARAM_COLOR_A, kOdd}}},
        {4,
         "Shift Colors",
         {"effect", "undo Shift Colors", "stream 15", "stream 16", "stream 17", "stream 18", "set 16", "release 16",
          "set 17", "release 17", "set 18", "release 18", "set 15", "release 15", "end undo", "effect disposed"},
         {{PARAM_COLOR_B, kRed}, {PARAM_COLOR_C, kBlue}, {PARAM_COLOR_D, kOdd}, {PARAM_COLOR_A, kDark}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A fresh host per case, so the journal, undo history and parameters of one mode do not
        // carry into the next.
        restart();
        setColours(c.mode, kRed, kBlue, kOdd, kDark);
        // Cleared after set-up, so effectCalls and writes see only the button press.
        host->clearJournal();

        ASSERT_EQ(host->userChangedParam(PARAM_SWAP_COLORS), PF_Err_NONE);
        EXPECT_EQ(effectCalls(), c.calls);
        const std::vector<Written> written = writes();
        ASSERT_EQ(written.size(), c.writes.size());
        for (size_t i = 0; i < c.writes.size(); ++i) {
            SCOPED_TRACE(i);
            const PF_Pixel& p = c.writes[i].second;
            EXPECT_EQ(written[i].index, c.writes[i].first);
            EXPECT_EQ(written[i].alpha, 1.0) << "the colour parameters are opaque";
            // Exact equality: the written value must be the byte times kByteToUnit, bit for bit.
            EXPECT_EQ(written[i].red, p.red * kByteToUnit);
            EXPECT_EQ(written[i].green, p.green * kByteToUnit);
            EXPECT_EQ(written[i].blue, p.blue * kByteToUnit);
            // The parameter definition is updated as well as the stream, to the same colour.
            EXPECT_TRUE(sameColour(param(static_cast<ParamIndex>(c.writes[i].first)).def.u.cd.value, p));
        }
        // Colours out of use keep their values.
        if (c.mode < 4) {
            // Only in mode 4 is colour D part of the rotation.
            EXPECT_TRUE(sameColour(param(PARAM_COLOR_D).def.u.cd.value, kDark));
        }
        if (c.mode < 3) {
            EXPECT_TRUE(sameColour(param(PARAM_COLOR_C).def.u.cd.value, kOdd));
        }
        // One press leaves exactly one undo entry.
        EXPECT_EQ(host->undoHistory(), std::vector<std::string>{c.undoName});
    }
}

// 0 and 255 must map exactly to 0.0 and 1.0, and 128 to 128 * kByteToUnit. In two-colour mode the
// first write is colour B receiving A's grey, so only that write is checked.
TEST_F(ButtonTest, ColourBytesConvertByMultiplication) {
    struct Case {
        A_u_char byte;
        double expected;
    };
    const Case cases[] = {{0, 0.0}, {255, 1.0}, {128, 0.5019607843137255}, {33, 33 * kByteToUnit},
                          {37, 37 * kByteToUnit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        setColours(COLOR_MODE_GRADIENT_2, opaque(c.byte, c.byte, c.byte));
        host->clearJournal();
        ASSERT_EQ(host->userChangedParam(PARAM_SWAP_COLORS), PF_Err_NONE);
        const std::vector<Written> written = writes();
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written[0].index, PARAM_COLOR_B);
        EXPECT_EQ(written[0].red, c.expected);
        EXPECT_EQ(written[0].green, c.expected);
        EXPECT_EQ(written[0].blue, c.expected);
    }
    // Multiplying and dividing differ in the last bit for these bytes.
    EXPECT_NE(33 * kByteToUnit, 33 / 255.0);
    EXPECT_NE(37 * kByteToUnit, 37 / 255.0);
}

// Solid mode, the out-of-range modes 0 and 5, and presses of parameters other than the button. In
// each case the effect reference is still obtained and disposed of, but no undo group is started
// and no colour changes.
TEST_F(ButtonTest, NothingHappensOutsideTheGradientModesOrForOtherParameters) {
    struct Case {
        const char* what;
        int mode;
        PF_ParamIndex index;
    };
    const Case cases[] = {{"solid", COLOR_MODE_SOLID, PARAM_SWAP_COLORS},
                          {"mode 0", 0, PARAM_SWAP_COLORS},
                          {"mode 5", 5, PARAM_SWAP_COLORS},
                          {"colour A", COLOR_MODE_GRADIENT_4, PARAM_COLOR_A},
                          {"loop colours", COLOR_MODE_GRADIENT_2, PARAM_LOOP_COLORS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setColours(c.mode, kRed);
        host->clearJournal();
        EXPECT_EQ(host->userChangedParam(c.index), PF_Err_NONE);
        EXPECT_EQ(effectCalls(), (std::vector<std::string>{"effect", "effect disposed"}));
        EXPECT_TRUE(host->undoHistory().empty());
        EXPECT_TRUE(sameColour(param(PARAM_COLOR_A).def.u.cd.value, kRed));
    }
}

// A failing host call ends the writing; every stream obtained is still given
// back, a started undo group ended, and the first error returned.
TEST_F(ButtonTest, FailuresReturnTheFirstError) {
    // nth is which call of op, counting from 1, is made to fail; leaks is what checkLeaks must
    // report afterwards.
    struct Case {
        const char* op;
        int nth;
        std::vector<std::string> calls;
        std::vector<std::string> leaks;  // what a disposal made to fail leaves behind
    };
    // Traces in three-colour mode. If the first stream fetch fails, it is journalled but never
    // released, and the undo group is still ended. If the third fetch fails, streams 15 and 16 are
    // released in the order they were obtained. If the first set fails, writing stops and all
    // three streams are released. If the first release fails, stream 16 is leaked, writing stops,
    // and 15 and 17 are still released. A failing end-undo or effect disposal only leaks the group
    // or the reference.
    const Case cases[] = {
        {"AEGP_GetNewEffectForEffect", 1, {"effect"}, {}},
        {"AEGP_StartUndoGroup", 1, {"effect", "undo Shift Colors", "effect disposed"}, {}},
        {"AEGP_GetNewEffectStreamByIndex",
         1,
         {"effect", "undo Shift Colors", "stream 15", "end undo", "effect disposed"},
         {}},
        {"AEGP_GetNewEffectStreamByIndex",
         3,
         {"effect", "undo Shift Colors", "stream 15", "stream 16", "stream 17", "release 15", "release 16",
          "end undo", "effect disposed"},
         {}},
        {"AEGP_SetStreamValue",
         1,
         {"effect", "undo Shift Colors", "stream 15", "stream 16", "stream 17", "set 16", "release 16",
          "release 15", "release 17", "end undo", "effect disposed"},
         {}},
        {"AEGP_SetStreamValue",
         3,
         {"effect", "undo Shift Colors", "stream 15", "stream 16", "stream 17", "set 16", "release 16", "set 17",
          "release 17", "set 15", "release 15", "end undo", "effect disposed"},
         {}},
        {"AEGP_DisposeStream",
         1,
         {"effect", "undo Shift Colors", "stream 15", "stream 16", "stream 17", "set 16", "release 16",
          "release 15", "release 17", "end undo", "effect disposed"},
         {"stream of parameter 16 not disposed of"}},
        {"AEGP_EndUndoGroup",
         1,
         {"effect", "undo Shift Colors", "stream 15", "stream 16", "stream 17", "set 16", "release 16", "set 17",
          "release 17", "set 15", "release 15", "end undo", "effect disposed"},
         {"undo group \"Shift Colors\" not ended"}},
        {"AEGP_DisposeEffect",
         1,
         {"effect", "undo Shift Colors", "stream 15", "stream 16", "stream 17", "set 16", "release 16", "set 17",
          "release 17", "set 15", "release 15", "end undo", "effect disposed"},
         {"effect reference not disposed of"}},
    };
    // The code each injected fault returns; every case expects userChangedParam to give back this
    // same value.
    const PF_Err kErr = 55;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " #" + std::to_string(c.nth));
        restart();
        // Three colours, so streams 15 to 17 are involved.
        setColours(COLOR_MODE_GRADIENT_3, kRed);
        skeln::FaultPlan plan;
        plan.callFaults = {{c.op, c.nth, kErr}};
        host->setFaults(plan);
        host->clearJournal();
        EXPECT_EQ(host->userChangedParam(PARAM_SWAP_COLORS), kErr);
        EXPECT_EQ(effectCalls(), c.calls);
        EXPECT_EQ(host->checkLeaks().leaks, c.leaks);
        // Stored on the fixture as the leaks this case is known to leave.
        expectedLeaks = c.leaks;
    }
}

// Each missing suite makes the press return PF_Err_BAD_CALLBACK_PARAM. Without the PF Interface
// suite nothing is called at all. Without the Utility suite the effect is obtained and disposed
// of, but no undo group starts. Without the Stream suite the undo group is started and ended with
// no streams. Without the Effect suite the whole four-colour rotation still runs, but the
// reference is never disposed of.
TEST_F(ButtonTest, MissingSuitesEndTheCommandWith516) {
    struct Case {
        const char* suite;
        int version;
        std::vector<std::string> calls;
        std::vector<std::string> leaks;
    };
    const Case cases[] = {
        {"AEGP PF Interface Suite", 1, {}, {}},
        {"AEGP Utility Suite", 7, {"effect", "effect disposed"}, {}},
        {"AEGP Stream Suite", 9, {"effect", "undo Shift Colors", "end undo", "effect disposed"}, {}},
        // Without its suite the effect reference cannot be given back.
        {"AEGP Effect Suite",
         3,
         {"effect", "undo Shift Colors", "stream 15", "stream 16", "stream 17", "stream 18", "set 16", "release 16",
          "set 17", "release 17", "set 18", "release 18", "set 15", "release 15", "end undo"},
         {"effect reference not disposed of"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suite);
        restart();
        setColours(COLOR_MODE_GRADIENT_4, kRed);
        skeln::FaultPlan plan;
        plan.missingSuites = {{c.suite, c.version}};
        host->setFaults(plan);
        host->clearJournal();
        EXPECT_EQ(host->userChangedParam(PARAM_SWAP_COLORS), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(effectCalls(), c.calls);
        EXPECT_EQ(host->checkLeaks().leaks, c.leaks);
        expectedLeaks = c.leaks;
    }
}

// A press followed by the panel update the host sends afterwards: the panel
// still matches the mode and the colours have moved on.
TEST_F(ButtonTest, PressThenPanelUpdate) {
    // In three-colour mode A takes C's old colour, B takes A's and C takes B's; D is not in use
    // and must be hidden after the panel update.
    setColours(COLOR_MODE_GRADIENT_3, kRed, kBlue, kOdd, kDark);
    ASSERT_EQ(host->userChangedParam(PARAM_SWAP_COLORS), PF_Err_NONE);
    ASSERT_EQ(host->updateParamsUI(), PF_Err_NONE);
    EXPECT_TRUE(sameColour(param(PARAM_COLOR_A).def.u.cd.value, kOdd));
    EXPECT_TRUE(sameColour(param(PARAM_COLOR_B).def.u.cd.value, kRed));
    EXPECT_TRUE(sameColour(param(PARAM_COLOR_C).def.u.cd.value, kBlue));
    EXPECT_EQ(param(PARAM_SWAP_COLORS).label, "Shift Colors");
    EXPECT_TRUE(param(PARAM_COLOR_D).hidden);
}
