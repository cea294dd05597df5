// The suite handler and the suite scoper driven against the host's basic suite:
// exact names and versions, the 516 paths, and release on every path.
#include <cstring>
#include <functional>

#include "HostFixture.h"

namespace {

using Accessor = std::function<const void*(const AEGP_SuiteHandler&)>;

// Pairs the exact suite name and version the host journal should record with a lambda that
// requests that suite from the handler; returning const void* lets one table hold every suite
// type.
struct SuiteCase {
    const char* name;
    A_long version;
    Accessor get;
};

// Row order matters: the first test compares journal entries index by index with this table, and
// the missing-suite test relies on suite i being request i+1. Names repeat with different versions
// (Stream 7 and 9, Effect 2 and 3, Layer Mask 6 and 7), so each version is a separate acquisition.
const SuiteCase kSuites[] = {
    {"PF ANSI Suite", 1, [](const AEGP_SuiteHandler& s) -> const void* { return s.ANSICallbacksSuite1(); }},
    {"PF Param Utils Suite", 3, [](const AEGP_SuiteHandler& s) -> const void* { return s.ParamUtilsSuite3(); }},
    {"AEGP PF Interface Suite", 1, [](const AEGP_SuiteHandler& s) -> const void* { return s.PFInterfaceSuite1(); }},
    {"AEGP Stream Suite", 7, [](const AEGP_SuiteHandler& s) -> const void* { return s.StreamSuite7(); }},
    {"AEGP Stream Suite", 9, [](const AEGP_SuiteHandler& s) -> const void* { return s.StreamSuite9(); }},
    {"AEGP Dynamic Stream Suite", 2, [](const AEGP_SuiteHandler& s) -> const void* { return s.DynamicStreamSuite2(); }},
    {"AEGP Effect Suite", 2, [](const AEGP_SuiteHandler& s) -> const void* { return s.EffectSuite2(); }},
    {"AEGP Effect Suite", 3, [](const AEGP_SuiteHandler& s) -> const void* { return s.EffectSuite3(); }},
    {"AEGP Utility Suite", 7, [](const AEGP_SuiteHandler& s) -> const void* { return s.UtilitySuite7(); }},
    {"PF ColorParamSuite", 1, [](const AEGP_SuiteHandler& s) -> const void* { return s.ColorParamSuite1(); }},
    {"PF Path Query Suite", 1, [](const AEGP_SuiteHandler& s) -> const void* { return s.PathQuerySuite1(); }},
    {"PF Path Data Suite", 1, [](const AEGP_SuiteHandler& s) -> const void* { return s.PathDataSuite1(); }},
    {"AEGP Layer Mask Suite", 6, [](const AEGP_SuiteHandler& s) -> const void* { return s.MaskSuite6(); }},
    {"AEGP Layer Mask Suite", 7, [](const AEGP_SuiteHandler& s) -> const void* { return s.MaskSuite7(); }},
    {"AEGP Mask Outline Suite", 5, [](const AEGP_SuiteHandler& s) -> const void* { return s.MaskOutlineSuite5(); }},
    {"PF Handle Suite", 2, [](const AEGP_SuiteHandler& s) -> const void* { return s.HandleSuite2(); }},
    {"AEGP Iterate Suite", 1, [](const AEGP_SuiteHandler& s) -> const void* { return s.IterateSuite1(); }},
    {"PF World Suite", 2, [](const AEGP_SuiteHandler& s) -> const void* { return s.WorldSuite2(); }},
    {"PF Iterate8 Suite", 1, [](const AEGP_SuiteHandler& s) -> const void* { return s.Iterate8Suite1(); }},
    {"PF iterate16 Suite", 1, [](const AEGP_SuiteHandler& s) -> const void* { return s.Iterate16Suite1(); }},
    {"PF iterateFloat Suite", 1, [](const AEGP_SuiteHandler& s) -> const void* { return s.IterateFloatSuite1(); }},
    {"PF World Transform Suite", 1, [](const AEGP_SuiteHandler& s) -> const void* { return s.WorldTransformSuite1(); }},
};

// Builds the args text the journal records, e.g. "AEGP Stream Suite v9"; it serves for comparison
// and as the assertion message.
std::string suiteArgs(const SuiteCase& c) { return std::string(c.name) + " v" + std::to_string(c.version); }

}  // namespace

TEST_F(HostTest, SuiteHandlerAcquiresEverySuiteByExactNameOnceAndReleasesAll) {
    {
        // The handler lives in an inner scope so its destructor has released everything before the
        // journal and tally are read below.
        AEGP_SuiteHandler suites(in().pica_basicP);
        for (const SuiteCase& c : kSuites) {
            const void* first = c.get(suites);
            ASSERT_NE(first, nullptr) << suiteArgs(c);
            // A repeated request must return the same pointer without another AcquireSuite; the
            // size check on the journal confirms exactly one acquisition per row.
            EXPECT_EQ(c.get(suites), first) << "a second request is served from the cache";
        }
        // 22 is the row count of kSuites; adding or removing a row means updating this and the
        // released count.
        EXPECT_EQ(host->suiteTally().acquired, 22);
        // The suites are still held while the handler is alive, so the leak check must report them
        // here.
        EXPECT_FALSE(host->checkLeaks().empty());
    }
    const auto acquired = entries("AcquireSuite");
    ASSERT_EQ(acquired.size(), std::size(kSuites));
    for (size_t i = 0; i < acquired.size(); ++i) {
        EXPECT_EQ(acquired[i].args, suiteArgs(kSuites[i]));
        // A zero result means the host's acquisition succeeded.
        EXPECT_EQ(acquired[i].result, 0);
    }
    EXPECT_EQ(entries("ReleaseSuite").size(), std::size(kSuites));
    EXPECT_EQ(host->suiteTally().released, 22);
}

TEST_F(HostTest, SuiteHandlerRaises516WithoutBasicSuite) {
    skeln::FaultPlan plan;
    plan.noBasicSuite = true;
    host->setFaults(plan);
    // The noBasicSuite fault leaves the input's basic suite pointer null, so the handler's
    // constructor has nothing to acquire through and must throw.
    EXPECT_EQ(in().pica_basicP, nullptr);
    try {
        AEGP_SuiteHandler suites(in().pica_basicP);
        FAIL() << "no exception";
    } catch (PF_Err err) {
        EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    }
}

// Every suite, made missing in turn, raises 516 on its request, while the suites
// acquired before it are released when the handler ends by the exception.
TEST_F(HostTest, SuiteHandlerRaises516ForEachMissingSuiteAndReleasesTheOthers) {
    // Suites are requested in table order, so for index m there are m successful acquisitions
    // before the failing one. That gives m+1 AcquireSuite entries with a nonzero last result, and
    // m releases. For example, missing = 3 (Stream Suite v7) gives four acquisitions, the last
    // failing, and three releases.
    for (size_t missing = 0; missing < std::size(kSuites); ++missing) {
        SCOPED_TRACE(suiteArgs(kSuites[missing]));
        skeln::FaultPlan plan;
        plan.missingSuites.push_back({kSuites[missing].name, kSuites[missing].version});
        host->setFaults(plan);
        // The journal is cleared each pass so the counts cover only this pass; setFaults with a
        // fresh plan drops the previous missing suite.
        host->clearJournal();
        PF_Err thrown = 0;
        try {
            AEGP_SuiteHandler suites(in().pica_basicP);
            for (const SuiteCase& c : kSuites) c.get(suites);
        } catch (PF_Err err) {
            thrown = err;
        }
        EXPECT_EQ(thrown, PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(entries("AcquireSuite").size(), missing + 1);
        EXPECT_NE(entries("AcquireSuite").back().result, 0);
        EXPECT_EQ(entries("ReleaseSuite").size(), missing);
        EXPECT_TRUE(host->checkLeaks().empty()) << host->checkLeaks().describe();
    }
}

TEST_F(HostTest, SuiteHandlerTreatsAFailedAcquisitionLikeAMissingSuite) {
    skeln::FaultPlan plan;
    // The second AcquireSuite call fails with out-of-memory. The handler must still throw
    // BAD_CALLBACK_PARAM rather than the host's code. The first request (Handle Suite) succeeded,
    // so it alone is released.
    plan.callFaults.push_back({"AcquireSuite", 2, PF_Err_OUT_OF_MEMORY});
    host->setFaults(plan);
    PF_Err thrown = 0;
    try {
        AEGP_SuiteHandler suites(in().pica_basicP);
        suites.HandleSuite2();
        suites.PathDataSuite1();
    } catch (PF_Err err) {
        thrown = err;
    }
    EXPECT_EQ(thrown, PF_Err_BAD_CALLBACK_PARAM);
    const auto released = entries("ReleaseSuite");
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].args, "PF Handle Suite v2");
}

TEST_F(HostTest, SuiteHandlerReleasesOnAnyException) {
    try {
        AEGP_SuiteHandler suites(in().pica_basicP);
        suites.IterateSuite1();
        suites.PathQuerySuite1();
        // A non-PF_Err exception still unwinds through the handler's destructor, so both suites
        // are released.
        throw std::runtime_error("drawing failed");
    } catch (const std::runtime_error&) {
    }
    const auto released = entries("ReleaseSuite");
    ASSERT_EQ(released.size(), 2u);
    // Released in the reverse order of acquisition.
    EXPECT_EQ(released[0].args, "PF Path Query Suite v1");
    EXPECT_EQ(released[1].args, "AEGP Iterate Suite v1");
}

TEST_F(HostTest, SuiteScoperSetsTheMessageAndThrows13WhenTheSuiteIsMissing) {
    skeln::FaultPlan plan;
    plan.missingSuites.push_back({"PF World Suite", 2});
    host->setFaults(plan);
    PF_OutData out{};
    try {
        // The scoper takes the in-data, suite name, version and out-data. On a missing suite it
        // writes the message and display flag into out before throwing MISSING_SUITE.
        AEFX_SuiteScoper<PF_WorldSuite2> world(&in(), kPFWorldSuite, kPFWorldSuiteVersion2, &out);
        FAIL() << "no exception";
    } catch (PF_Err err) {
        EXPECT_EQ(err, PF_Err_MISSING_SUITE);
    }
    EXPECT_EQ(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_STREQ(out.return_msg, "Not able to acquire AEFX Suite.");

    // With faults cleared the same construction succeeds. The single release expected afterwards
    // shows the failed attempt released nothing.
    host->setFaults({});
    {
        AEFX_SuiteScoper<PF_WorldSuite2> world(&in(), kPFWorldSuite, kPFWorldSuiteVersion2, &out);
        EXPECT_NE(world.get(), nullptr);
    }
    EXPECT_EQ(entries("ReleaseSuite").size(), 1u);
}

TEST_F(HostTest, BasicSuiteRefusesUnknownVersionsAndUnbalancedReleases) {
    const SPBasicSuite* basic = in().pica_basicP;
    // The pointer starts at a non-null value so the check below proves a refused acquisition
    // writes nullptr back.
    const void* suite = reinterpret_cast<const void*>(1);
    EXPECT_NE(basic->AcquireSuite("PF World Suite", 1, &suite), 0);
    EXPECT_EQ(suite, nullptr);
    // Name matching is exact, so a trailing space is refused even with a valid version.
    EXPECT_NE(basic->AcquireSuite("PF World Suite ", 2, &suite), 0);
    // Releasing a suite that was never acquired must fail rather than unbalance the tally.
    EXPECT_NE(basic->ReleaseSuite("PF World Suite", 2), 0);
    // Refused calls must not count as acquisitions.
    EXPECT_EQ(host->suiteTally().acquired, 0);
}
