// The entry point: dispatch, about text, global set-up and set-down, and what
// may cross the C boundary.
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include "AE_Effect.h"
#include "EffectTestSupport.h"

// Declared here so that the tests can call the plug-in directly with records they build
// themselves, without going through the substitute host.
extern "C" PF_Err EntryPointFunc(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

namespace {

// Compared whole, with its mixed carriage returns and line feeds, both against the text the host
// captured and against out_data's return_msg.
const char kAboutText[] =
    "Skeln Stroke v1.1\r"
    "\nDraws a skeln a$$ variable-width stroke on paths and shapes.\n\n\nskelnstroke.example\n";

// A byte-wise comparison, so any write to any field shows, even a write that stores the same value
// type in a different field.
bool sameOutData(const PF_OutData& a, const PF_OutData& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST_F(EffectTest, CommandsWithoutHandlerAnswerZeroAndLeaveTheOutputRecordAlone) {
    host->start();
    // Command values the entry point must ignore. The list includes negative values and both int
    // extremes, so dispatch must not fail on out-of-range numbers.
    const PF_Cmd unhandled[] = {2, 5, 6, 7, 8, 9, 10, 12, 15, 16, 100, -1, -14, INT_MIN, INT_MAX};
    for (PF_Cmd cmd : unhandled) {
        SCOPED_TRACE(cmd);
        // The 0x5A fill gives every field a known pattern, so that a write of zero or of anything
        // else shows up.
        std::memset(&host->outData(), 0x5A, sizeof(PF_OutData));
        const PF_OutData before = host->outData();
        // Cleared on each pass, so the AcquireSuite count belongs to this command alone.
        host->clearJournal();
        EXPECT_EQ(host->rawCommand(cmd), PF_Err_NONE);
        EXPECT_TRUE(sameOutData(before, host->outData()));
        EXPECT_EQ(countOf("AcquireSuite"), 0);
    }
}

TEST_F(EffectTest, HandledCommandsReachTheirHandlers) {
    host->start();
    EXPECT_EQ(host->outData().num_params, PARAM_NUM_PARAMS);

    // Without suite access, the commands that need suites fail with 516, while
    // parameter set-up and global set-down use only the input record's callbacks.
    skeln::FaultPlan plan;
    // The faults are set after start(), so global and parameter set-up have already succeeded with
    // suites; only the commands below run without suite access.
    plan.noBasicSuite = true;
    host->setFaults(plan);
    struct Case {
        PF_Cmd cmd;
        PF_Err expected;
    };
    // The same extra record goes to every case. Its changed parameter is the swap button; the
    // const_cast is there because rawCommand takes a non-const pointer.
    const PF_UserChangedParamExtra extra{PARAM_SWAP_COLORS};
    const Case cases[] = {
        {PF_Cmd_ABOUT, PF_Err_BAD_CALLBACK_PARAM},
        {PF_Cmd_GLOBAL_SETUP, PF_Err_BAD_CALLBACK_PARAM},
        {PF_Cmd_USER_CHANGED_PARAM, PF_Err_BAD_CALLBACK_PARAM},
        {PF_Cmd_UPDATE_PARAMS_UI, PF_Err_BAD_CALLBACK_PARAM},
        {PF_Cmd_GLOBAL_SETDOWN, PF_Err_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(host->rawCommand(c.cmd, const_cast<PF_UserChangedParamExtra*>(&extra)), c.expected);
    }
}

// Global set-up runs while suites are still available; only parameter set-up runs after suite
// access is removed.
TEST_F(EffectTest, ParamsSetupNeedsNoSuiteAccess) {
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    skeln::FaultPlan plan;
    plan.noBasicSuite = true;
    host->setFaults(plan);
    EXPECT_EQ(host->paramsSetup(), PF_Err_NONE);
    EXPECT_EQ(host->outData().num_params, PARAM_NUM_PARAMS);
}

TEST_F(EffectTest, RenderCommandReturnsTheRenderersResult) {
    host->start();
    std::unique_ptr<skeln::Frame> out;
    EXPECT_EQ(host->render(out), PF_Err_NONE);
}

TEST_F(EffectTest, AboutTextByteForByte) {
    std::string text;
    ASSERT_EQ(host->about(&text), PF_Err_NONE);
    EXPECT_EQ(text, kAboutText);
    EXPECT_LE(text.size(), 255u);
    EXPECT_EQ(std::string(host->outData().return_msg), kAboutText);
}

// Both a missing suite access and a missing ANSI suite must fail the about command before
// return_msg is written.
TEST_F(EffectTest, AboutWithoutSuitesFailsAndLeavesTheMessageAlone) {
    struct Case {
        const char* what;
        skeln::FaultPlan plan;
    };
    skeln::FaultPlan noBasic;
    noBasic.noBasicSuite = true;
    skeln::FaultPlan noAnsi;
    noAnsi.missingSuites = {{"PF ANSI Suite", 1}};
    const Case cases[] = {{"no suite access", noBasic}, {"no ANSI suite", noAnsi}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host->setFaults(c.plan);
        // A sentinel message that a write by the about handler would overwrite.
        std::strcpy(host->outData().return_msg, "untouched");
        EXPECT_EQ(host->rawCommand(PF_Cmd_ABOUT), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_STREQ(host->outData().return_msg, "untouched");
    }
}

TEST_F(EffectTest, GlobalSetupWritesVersionAndFlagsEvenWhenItFails) {
    for (bool suiteAccess : {true, false}) {
        SCOPED_TRACE(suiteAccess);
        skeln::FaultPlan plan;
        plan.noBasicSuite = !suiteAccess;
        host->setFaults(plan);
        PF_OutData& out = host->outData();
        // Sentinel values that the plug-in must overwrite whether or not set-up succeeds, so the
        // checks below prove that the writes happen before any failure.
        out.my_version = 0;
        out.out_flags = 0x7;
        out.out_flags2 = 0x7;
        EXPECT_EQ(host->globalSetup(), suiteAccess ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(out.my_version, 0x88001u);  // 1.1.0, development stage, build 1
        EXPECT_EQ(out.out_flags, 0x04000000);
        EXPECT_EQ(out.out_flags2, 8);
    }
}

// The host hands commands no sequence data of its own, so the handle is given
// to the entry point directly, with the host's callbacks.
TEST_F(EffectTest, GlobalSetdownDisposesOfSequenceData) {
    // A copy of the host's input record, so the host's utility callbacks (and so its journal) see
    // both the handle's creation and its disposal.
    PF_InData in = host->inData();
    in.sequence_data = in.utils->host_new_handle(16);
    ASSERT_NE(in.sequence_data, nullptr);
    PF_OutData out{};
    out.sequence_data = in.sequence_data;
    host->clearJournal();
    EXPECT_EQ(EntryPointFunc(PF_Cmd_GLOBAL_SETDOWN, &in, &out, nullptr, nullptr, nullptr), PF_Err_NONE);
    // After disposing of the handle, the entry point clears out_data's pointer to it.
    EXPECT_EQ(out.sequence_data, nullptr);
    EXPECT_EQ(countOf("host_dispose_handle"), 1);
}

// No start() here: set-down runs on a host that never had set-up, so no handle exists and none may
// be disposed of.
TEST_F(EffectTest, GlobalSetdownWithoutSetupOrSequenceData) {
    EXPECT_EQ(host->globalSetdown(), PF_Err_NONE);
    EXPECT_EQ(countOf("host_dispose_handle"), 0);
    // Set-up again after set-down works as the first time.
    EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
    EXPECT_EQ(host->globalSetdown(), PF_Err_NONE);
}

// No exception may cross the entry point: thrown error codes come back as the
// result, anything else as out of memory.
TEST(EntryPointBoundary, ExceptionsBecomeErrorCodes) {
    // There is no host here: the input record holds only the two callbacks below, and every other
    // callback is null.
    struct Case {
        const char* what;
        PF_Err (*add)(PF_ProgPtr, PF_ParamIndex, PF_ParamDef*);
        PF_Err expected;
    };
    const Case cases[] = {
        {"error code", [](PF_ProgPtr, PF_ParamIndex, PF_ParamDef*) -> PF_Err { throw PF_Err{1234}; }, 1234},
        {"bad_alloc", [](PF_ProgPtr, PF_ParamIndex, PF_ParamDef*) -> PF_Err { throw std::bad_alloc(); },
         PF_Err_OUT_OF_MEMORY},
        {"runtime_error",
         [](PF_ProgPtr, PF_ParamIndex, PF_ParamDef*) -> PF_Err { throw std::runtime_error("drawing failed"); },
         PF_Err_OUT_OF_MEMORY},
        {"other type", [](PF_ProgPtr, PF_ParamIndex, PF_ParamDef*) -> PF_Err { throw 2.5; }, PF_Err_OUT_OF_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PF_UtilCallbacks utils{};
        // The only utility callback filled in, apart from the throwing add_param.
        utils.ansi.strcpy = [](A_char* dst, const A_char* src) { return std::strcpy(dst, src); };
        PF_InData in{};
        in.utils = &utils;
        in.inter.add_param = c.add;
        PF_OutData out{};
        // Parameter set-up is the command that calls add_param, so the throw happens inside the
        // entry point, and the entry point must turn it into the expected code.
        EXPECT_EQ(EntryPointFunc(PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, nullptr, nullptr), c.expected);
    }
}
