// Fault injection and the leak accounting themselves.
#include <cstring>

#include "HostFixture.h"

namespace {

// The mask runs from (0, 0) to (30, 40), so its one segment is sqrt(30² + 40²) = 50 long, the
// length checked later; the feather sits at the segment's midpoint.
const char* kScene = R"({"width": 64, "height": 48,
  "masks": [ {"id": 3, "closed": false,
              "vertices": [{"x": 0, "y": 0}, {"x": 30, "y": 40}],
              "feathers": [{"segment": 0, "t": 0.5, "radius": 4}]} ]})";

// True when any line of the report contains text as a substring.
bool mentions(const skeln::LeakReport& r, const std::string& text) {
    for (const auto& l : r.leaks)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

// A deliberately leaking sequence: every kind of host object taken and not given
// back is reported, and giving everything back clears the report.
TEST_F(HostTest, LeakReportListsEveryKindOfObjectNotGivenBack) {
    host->loadSceneJson(nlohmann::json::parse(kScene));
    ASSERT_EQ(host->paramsSetup(), 0);
    // Adds a colour parameter after paramsSetup through the interact callback; index -1 is passed
    // as the add_param index.
    PF_ParamDef colour{};
    colour.param_type = PF_Param_COLOR;
    colour.id = 13;
    std::strcpy(colour.name, "Color A");
    ASSERT_EQ(in().inter.add_param(ref(), -1, &colour), 0);

    // Every suite acquired here is counted by the host until it is released with the same name and
    // version, and every version used here appears again in the releases below.
    const SPBasicSuite* basic = in().pica_basicP;
    const void* p = nullptr;
    ASSERT_EQ(basic->AcquireSuite(kPFPathQuerySuite, 1, &p), 0);
    auto query = static_cast<const PF_PathQuerySuite1*>(p);
    ASSERT_EQ(basic->AcquireSuite(kPFPathDataSuite, 1, &p), 0);
    auto data = static_cast<const PF_PathDataSuite1*>(p);
    ASSERT_EQ(basic->AcquireSuite(kPFHandleSuite, 2, &p), 0);
    auto handles = static_cast<const PF_HandleSuite2*>(p);
    ASSERT_EQ(basic->AcquireSuite(kAEGPPFInterfaceSuite, 1, &p), 0);
    auto iface = static_cast<const AEGP_PFInterfaceSuite1*>(p);
    ASSERT_EQ(basic->AcquireSuite(kAEGPStreamSuite, 9, &p), 0);
    auto streams = static_cast<const AEGP_StreamSuite9*>(p);
    ASSERT_EQ(basic->AcquireSuite(kAEGPLayerMaskSuite, 7, &p), 0);
    auto masks = static_cast<const AEGP_MaskSuite7*>(p);
    ASSERT_EQ(basic->AcquireSuite(kPFWorldSuite, 2, &p), 0);
    auto worlds = static_cast<const PF_WorldSuite2*>(p);
    ASSERT_EQ(basic->AcquireSuite(kAEGPUtilitySuite, 7, &p), 0);
    auto utility = static_cast<const AEGP_UtilitySuite7*>(p);
    ASSERT_EQ(basic->AcquireSuite(kAEGPEffectSuite, 3, &p), 0);
    auto effects = static_cast<const AEGP_EffectSuite3*>(p);

    // Takes one object of each kind the host tracks, and gives none of them back before the report
    // below.
    PF_PathOutlinePtr path = nullptr;
    ASSERT_EQ(query->PF_CheckoutPath(ref(), 3, 0, 1, 24, &path), 0);
    PF_PathSegPrepPtr prep = nullptr;
    ASSERT_EQ(data->PF_PathPrepareSegLength(ref(), path, 0, 100, &prep), 0);
    PF_Handle handle = handles->host_new_handle(4);
    ASSERT_NE(handle, nullptr);
    AEGP_EffectRefH effect = nullptr;
    ASSERT_EQ(iface->AEGP_GetNewEffectForEffect(0, ref(), &effect), 0);
    AEGP_StreamRefH paramStream = nullptr;
    ASSERT_EQ(streams->AEGP_GetNewEffectStreamByIndex(0, effect, 1, &paramStream), 0);
    AEGP_LayerH layer = nullptr;
    ASSERT_EQ(iface->AEGP_GetEffectLayer(ref(), &layer), 0);
    AEGP_MaskRefH mask = nullptr;
    ASSERT_EQ(masks->AEGP_GetLayerMaskByIndex(layer, 0, &mask), 0);
    AEGP_StreamRefH outline = nullptr;
    ASSERT_EQ(streams->AEGP_GetNewMaskStream(0, mask, AEGP_MaskStream_OUTLINE, &outline), 0);
    AEGP_StreamValue2 value{};
    const A_Time time{0, 24};
    ASSERT_EQ(streams->AEGP_GetNewStreamValue(0, outline, AEGP_LTimeMode_LayerTime, &time, 1, &value), 0);
    PF_EffectWorld world{};
    ASSERT_EQ(worlds->PF_NewWorld(ref(), 8, 8, 1, PF_PixelFormat_ARGB32, &world), 0);
    ASSERT_EQ(utility->AEGP_StartUndoGroup("Swap Colors"), 0);

    // checkLeaks lists every object still held; each expected text must appear in some line, and
    // on failure the whole report is printed.
    const skeln::LeakReport report = host->checkLeaks();
    for (const char* expected : {"\"PF Path Query Suite\" v1", "\"AEGP Effect Suite\" v3", "path of mask 3",
                                 "segment preparation (mask 3, segment 0)", "handle of 4 bytes",
                                 "stream of parameter 1", "outline stream of mask 3", "stream value",
                                 "mask reference (index 0, id 3)", "effect reference", "frame 8x8",
                                 "undo group \"Swap Colors\""})
        EXPECT_TRUE(mentions(report, expected)) << expected << "\n" << report.describe();

    // Leaks left by the time a command ends are reported by the host itself.
    EXPECT_EQ(host->rawCommand(PF_Cmd_DO_DIALOG), 0);
    // The dialog command ended while the objects were still held, so the host's report after that
    // command already names the checked-out path.
    EXPECT_TRUE(mentions(host->commandLeaks(), "path of mask 3"));

    // Everything is given back. The segment preparation is cleaned up before its path is checked
    // in, and the cleanup must set prep back to null.
    ASSERT_EQ(utility->AEGP_EndUndoGroup(), 0);
    ASSERT_EQ(worlds->PF_DisposeWorld(ref(), &world), 0);
    ASSERT_EQ(streams->AEGP_DisposeStreamValue(&value), 0);
    ASSERT_EQ(streams->AEGP_DisposeStream(outline), 0);
    ASSERT_EQ(masks->AEGP_DisposeMask(mask), 0);
    ASSERT_EQ(streams->AEGP_DisposeStream(paramStream), 0);
    ASSERT_EQ(effects->AEGP_DisposeEffect(effect), 0);
    handles->host_dispose_handle(handle);
    ASSERT_EQ(data->PF_PathCleanupSegLength(ref(), path, 0, &prep), 0);
    EXPECT_EQ(prep, nullptr);
    ASSERT_EQ(query->PF_CheckinPath(ref(), 3, 0, path), 0);
    // The utility suite was taken as version 7 and the other three in this list as version 1; a
    // release has to name the same version as its acquire.
    for (const char* name : {kPFPathQuerySuite, kPFPathDataSuite, kAEGPPFInterfaceSuite, kAEGPUtilitySuite})
        ASSERT_EQ(basic->ReleaseSuite(name, std::strcmp(name, kAEGPUtilitySuite) == 0 ? 7 : 1), 0);
    ASSERT_EQ(basic->ReleaseSuite(kPFHandleSuite, 2), 0);
    ASSERT_EQ(basic->ReleaseSuite(kAEGPStreamSuite, 9), 0);
    ASSERT_EQ(basic->ReleaseSuite(kAEGPLayerMaskSuite, 7), 0);
    ASSERT_EQ(basic->ReleaseSuite(kPFWorldSuite, 2), 0);
    ASSERT_EQ(basic->ReleaseSuite(kAEGPEffectSuite, 3), 0);
    EXPECT_TRUE(host->checkLeaks().empty()) << host->checkLeaks().describe();

    // Double disposals are refused, not followed.
    EXPECT_EQ(masks->AEGP_DisposeMask(mask), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(worlds->PF_DisposeWorld(ref(), &world), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(streams->AEGP_DisposeStreamValue(&value), PF_Err_BAD_CALLBACK_PARAM);
    // The command's leak report was for this test to see.
    host->setLeakCheckAfterCommands(false);
    host.reset();
}

// The N-th call of an operation fails with the planned error; the others succeed,
// counted per operation from the moment the plan is set.
TEST_F(HostTest, NthCallOfAnOperationFails) {
    host->loadSceneJson(nlohmann::json::parse(kScene));
    skeln::FaultPlan plan;
    // The second call of PF_PathGetSegLength fails with 1234 and the third call of PF_CheckoutPath
    // fails with 77; every other call succeeds.
    plan.callFaults.push_back({"PF_PathGetSegLength", 2, 1234});
    plan.callFaults.push_back({"PF_CheckoutPath", 3, 77});
    host->setFaults(plan);
    AEGP_SuiteHandler suites(in().pica_basicP);
    PF_PathOutlinePtr path = nullptr;
    // Calls 1 and 2 succeed and are checked in straight away. Call 3 gets the planned error and
    // must leave path null.
    for (int i = 1; i <= 3; ++i) {
        const PF_Err err = suites.PathQuerySuite1()->PF_CheckoutPath(ref(), 3, 0, 1, 24, &path);
        if (i < 3) {
            ASSERT_EQ(err, 0);
            ASSERT_EQ(suites.PathQuerySuite1()->PF_CheckinPath(ref(), 3, 0, path), 0);
        } else {
            EXPECT_EQ(err, 77);
            EXPECT_EQ(path, nullptr);
        }
    }
    // Because setting the plan again restarts the counts, this checkout is call 1 again and
    // succeeds.
    host->setFaults(plan);  // counts start again
    ASSERT_EQ(suites.PathQuerySuite1()->PF_CheckoutPath(ref(), 3, 0, 1, 24, &path), 0);
    double lengths[3] = {};
    PF_Err errs[3] = {};
    // Of the three length queries only the second fails; the first and third still return the full
    // segment length of 50.
    for (int i = 0; i < 3; ++i) errs[i] = suites.PathDataSuite1()->PF_PathGetSegLength(ref(), path, 0, nullptr, &lengths[i]);
    EXPECT_EQ(errs[0], 0);
    EXPECT_EQ(errs[1], 1234);
    EXPECT_EQ(errs[2], 0);
    EXPECT_NEAR(lengths[0], 50.0, 1e-9);
    EXPECT_NEAR(lengths[2], 50.0, 1e-9);
    ASSERT_EQ(suites.PathQuerySuite1()->PF_CheckinPath(ref(), 3, 0, path), 0);

    // Failed calls are journaled too: all three calls appear in order, and the second carries the
    // planned result.
    const auto journal = entries("PF_PathGetSegLength");
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[1].result, 1234);
}

TEST_F(HostTest, HandleAndWorldAllocationFailures) {
    skeln::FaultPlan plan;
    // With these flags, the handle suite and the utils callback both return null, and a new world
    // fails with PF_Err_OUT_OF_MEMORY.
    plan.failHandleAlloc = true;
    plan.failWorldAlloc = true;
    host->setFaults(plan);
    AEGP_SuiteHandler suites(in().pica_basicP);
    EXPECT_EQ(suites.HandleSuite2()->host_new_handle(16), nullptr);
    EXPECT_EQ(in().utils->host_new_handle(16), nullptr);
    PF_EffectWorld world{};
    EXPECT_EQ(suites.WorldSuite2()->PF_NewWorld(ref(), 4, 4, 1, PF_PixelFormat_ARGB32, &world), PF_Err_OUT_OF_MEMORY);

    plan = {};
    // With the plan cleared, only the second handle allocation fails, so the first handle is real
    // and must be disposed of.
    plan.callFaults.push_back({"host_new_handle", 2, PF_Err_OUT_OF_MEMORY});
    host->setFaults(plan);
    PF_Handle first = suites.HandleSuite2()->host_new_handle(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(suites.HandleSuite2()->host_new_handle(16), nullptr);
    suites.HandleSuite2()->host_dispose_handle(first);
}

TEST_F(HostTest, MissingSuiteIsRefusedOnlyInThePlannedVersion) {
    skeln::FaultPlan plan;
    // Only version 7 of the stream suite is refused; version 9 is still handed out and has to be
    // released.
    plan.missingSuites.push_back({kAEGPStreamSuite, 7});
    host->setFaults(plan);
    const void* suite = nullptr;
    EXPECT_NE(in().pica_basicP->AcquireSuite(kAEGPStreamSuite, 7, &suite), 0);
    EXPECT_EQ(suite, nullptr);
    ASSERT_EQ(in().pica_basicP->AcquireSuite(kAEGPStreamSuite, 9, &suite), 0);
    EXPECT_NE(suite, nullptr);
    EXPECT_EQ(in().pica_basicP->ReleaseSuite(kAEGPStreamSuite, 9), 0);
}

TEST_F(HostTest, JournalKeepsCallOrderArgumentsAndResults) {
    host->loadSceneJson(nlohmann::json::parse(kScene));
    {
        // The handler acquires each suite at its first use and releases them in reverse order when
        // the block ends, as the expected lines show: data before query.
        AEGP_SuiteHandler suites(in().pica_basicP);
        PF_PathOutlinePtr path = nullptr;
        ASSERT_EQ(suites.PathQuerySuite1()->PF_CheckoutPath(ref(), 3, 12, 1, 24, &path), 0);
        PF_PathSegPrepPtr prep = nullptr;
        ASSERT_EQ(suites.PathDataSuite1()->PF_PathPrepareSegLength(ref(), path, 0, 100, &prep), 0);
        ASSERT_EQ(suites.PathDataSuite1()->PF_PathCleanupSegLength(ref(), path, 0, &prep), 0);
        // A check-in under the wrong mask id is refused with 516 and keeps the path checked out,
        // so the check-in under id 3 still succeeds.
        EXPECT_EQ(suites.PathQuerySuite1()->PF_CheckinPath(ref(), 9, 1, path), PF_Err_BAD_CALLBACK_PARAM);
        ASSERT_EQ(suites.PathQuerySuite1()->PF_CheckinPath(ref(), 3, 1, path), 0);
    }
    std::vector<std::string> lines;
    for (const auto& e : host->journal()) lines.push_back(e.op + " " + e.args + " -> " + std::to_string(e.result));
    const std::vector<std::string> expected = {
        "AcquireSuite PF Path Query Suite v1 -> 0",
        "PF_CheckoutPath id=3 time=12 step=1 scale=24 -> 0",
        "AcquireSuite PF Path Data Suite v1 -> 0",
        "PF_PathPrepareSegLength seg=0 freq=100 -> 0",
        "PF_PathCleanupSegLength seg=0 prep=released -> 0",
        "PF_CheckinPath id=9 changed=1 path=set -> 516",
        "PF_CheckinPath id=3 changed=1 path=set -> 0",
        "ReleaseSuite PF Path Data Suite v1 -> 0",
        "ReleaseSuite PF Path Query Suite v1 -> 0",
    };
    EXPECT_EQ(lines, expected);

    // The journal is cleared after it is switched off, so an empty journal shows that acquiring
    // and releasing a suite while it is off records nothing.
    host->setJournalEnabled(false);
    host->clearJournal();
    { AEGP_SuiteHandler suites(in().pica_basicP); suites.HandleSuite2(); }
    EXPECT_TRUE(host->journal().empty());
}
