// The GPU smoothing pass inside a render, through the substitute host with a real
// GL context on the software renderer.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "GlPlatform.h"
#include "GlTestSupport.h"
#include "Host.h"

using namespace AESDK_OpenGL;
using nlohmann::json;

namespace {

// Zero in and out tangents make straight segments between vertices.
json vertex(double x, double y) { return {{"x", x}, {"y", y}, {"in", {0, 0}}, {"out", {0, 0}}}; }

// An open straight stroke from a to b, of one width, in a w x h frame.
json lineScene(int w, int h, std::pair<double, double> a, std::pair<double, double> b, double width, double fxaa) {
    json mask = {{"id", 1}, {"closed", false}, {"vertices", {vertex(a.first, a.second), vertex(b.first, b.second)}}};
    return {{"width", w},
            {"height", h},
            {"masks", json::array({mask})},
            {"params", {{"Mask", 1}, {"Width Start", width}, {"Width End", width}, {"FXAA", fxaa},
                        {"Color/Mode", "Solid"}, {"Color A", "#E0281A"}}}};
}

// A diagonal stroke with visible edges to smooth.
json diagonalScene(double fxaa) { return lineScene(64, 48, {8, 40}, {56, 6}, 9, fxaa); }

// Each test loads a scene into a new Host. render clears the journal first, so calls() sees only
// the entries of the latest render.
class GlPass : public ::testing::Test {
protected:
    void load(const json& scene) {
        host = std::make_unique<skeln::Host>(SKELN_PLUGIN_PATH);
        host->loadSceneJson(scene, "test");
        // Starting prints the global context's report, which is kept off the test's output.
        gltest::CoutCapture quiet;  // the global context's report
        host->start();
    }
    PF_Err render(std::unique_ptr<skeln::Frame>& out, const skeln::RenderOptions& options = {}) {
        host->clearJournal();
        return host->render(out, options);
    }
    // The same, with the GL report of a thread's first pass kept off the test's output.
    PF_Err renderQuietly(std::unique_ptr<skeln::Frame>& out, const skeln::RenderOptions& options = {}) {
        gltest::CoutCapture quiet;
        return render(out, options);
    }
    // The loop test calls this itself between cases. The reset leaves host null, so the call gtest
    // makes at the end returns at once.
    void TearDown() override {
        if (!host) return;
        EXPECT_TRUE(host->checkLeaks().empty()) << host->checkLeaks().describe();
        gltest::CoutCapture quiet;
        host.reset();
    }
    std::vector<skeln::JournalEntry> calls(const std::string& op) const {
        std::vector<skeln::JournalEntry> out;
        for (const skeln::JournalEntry& e : host->journal())
            if (e.op == op) out.push_back(e);
        return out;
    }
    // Counts acquisitions naming "PF World Suite v2". A test with no pass expects zero; a pass,
    // even one that stops early, expects one.
    int worldSuiteAcquisitions() const {
        int n = 0;
        for (const auto& e : calls("AcquireSuite")) n += e.args.find("PF World Suite v2") != std::string::npos;
        return n;
    }
    // The same scene rendered without the pass.
    std::unique_ptr<skeln::Frame> unsmoothed(const skeln::RenderOptions& options = {}) {
        host->setParam("FXAA", 0);
        std::unique_ptr<skeln::Frame> out;
        EXPECT_EQ(host->render(out, options), PF_Err_NONE);
        return out;
    }
    // Copies width * pixelSize bytes of each row and leaves out any padding, so frames compare by
    // their pixels alone.
    static std::vector<uint8_t> bytes(skeln::Frame& f) {
        std::vector<uint8_t> b;
        const int rowBytes = f.def.width * f.pixelSize();
        for (int y = 0; y < f.def.height; ++y) b.insert(b.end(), f.row(y), f.row(y) + rowBytes);
        return b;
    }
    std::unique_ptr<skeln::Host> host;
};

}  // namespace

TEST_F(GlPass, NoPassWithoutFxaaOrBelowFullResolutionOrWithoutAMask) {
    struct Case {
        const char* what;
        double fxaa;
        int dsNum, dsDen;
        bool mask;
    };
    const Case cases[] = {
        {"FXAA 0", 0, 1, 1, true},
        {"half resolution", 50, 1, 2, true},
        {"no mask", 50, 1, 1, false},
    };
    for (const Case& c : cases) {
        json scene = diagonalScene(c.fxaa);
        if (!c.mask) {
            // With mask 0 and a layer colour, the output must be that layer unchanged: #336699C0
            // reads as red 0x33, green 0x66, blue 0x99, alpha 0xC0.
            scene["params"]["Mask"] = 0;
            scene["layer"] = {{"color", "#336699C0"}};
        }
        load(scene);
        std::unique_ptr<skeln::Frame> out;
        skeln::RenderOptions options;
        options.downsampleNum = c.dsNum;
        options.downsampleDen = c.dsDen;
        gltest::CoutCapture capture;
        EXPECT_EQ(render(out, options), PF_Err_NONE) << c.what;
        // The skip is decided before any suite is asked for, and nothing is printed because no
        // context is made.
        EXPECT_EQ(worldSuiteAcquisitions(), 0) << c.what;
        EXPECT_TRUE(calls("PF_NewWorld").empty()) << c.what;
        EXPECT_TRUE(calls("transfer_rect").empty()) << c.what;
        EXPECT_EQ(capture.text(), "") << c.what;
        if (!c.mask) {
            // The input layer, as it came.
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x) {
                    const PF_Pixel p = out->pixel8(x, y);
                    ASSERT_EQ(p.alpha, 0xC0) << x << "," << y;
                    ASSERT_EQ(p.red, 0x33) << x << "," << y;
                    ASSERT_EQ(p.green, 0x66) << x << "," << y;
                    ASSERT_EQ(p.blue, 0x99) << x << "," << y;
                }
        }
        // Checks leaks and drops the host before the next case loads its own.
        TearDown();
    }
}

TEST_F(GlPass, SmoothsTheRegionAndLeavesTheRestAlone) {
    load(diagonalScene(100));
    std::unique_ptr<skeln::Frame> out;
    ASSERT_EQ(renderQuietly(out), PF_Err_NONE);
    // One pass means one world-suite acquire and release, one transfer at mode 0 and opacity 255,
    // and two 8-bit iterations: upload and read-back. It also means one temporary frame, made and
    // disposed.
    ASSERT_EQ(worldSuiteAcquisitions(), 1);
    int releases = 0;
    for (const auto& e : calls("ReleaseSuite")) releases += e.args.find("PF World Suite v2") != std::string::npos;
    EXPECT_EQ(releases, 1);
    const auto transfers = calls("transfer_rect");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_NE(transfers[0].args.find("mode=0 opacity=255"), std::string::npos) << transfers[0].args;
    EXPECT_EQ(calls("iterate8").size(), 2u);
    EXPECT_EQ(calls("PF_DisposeWorld").size(), 1u);

    auto plain = unsmoothed();
    // Region: box 8-9..56+9 by 6-9..40+9, clamped: left 0, top 0, right 64, bottom 48: the whole frame here,
    // so compare the stroke's alpha: edges soften, the stroke's colour stays.
    int changedAlpha = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const PF_Pixel a = out->pixel8(x, y), b = plain->pixel8(x, y);
            changedAlpha += a.alpha != b.alpha;
            // Colour is compared only where the plain stroke is fully opaque, within 1 a channel.
            // The edges show the smoothing as more than 20 changed alphas.
            if (b.alpha == 255) {
                EXPECT_NEAR(a.red, b.red, 1);
                EXPECT_NEAR(a.green, b.green, 1);
                EXPECT_NEAR(a.blue, b.blue, 1);
            }
        }
    EXPECT_GT(changedAlpha, 20);
}

TEST_F(GlPass, RegionRoundsLeftAndRightOutwardTopAndBottomInward) {
    // Box 10.5..20.5 each way: a stroke from (12.5, 12.5) to (18.5, 18.5) widened by its width 2.
    load(lineScene(40, 40, {12.5, 12.5}, {18.5, 18.5}, 2, 50));
    std::unique_ptr<skeln::Frame> out;
    ASSERT_EQ(renderQuietly(out), PF_Err_NONE);
    const auto worlds = calls("PF_NewWorld");
    ASSERT_EQ(worlds.size(), 1u);
    // Left 10.5 rounds out to 10 and right 20.5 to 21, giving width 11. Top 10.5 rounds in to 11
    // and bottom 20.5 to 20, giving height 9. So the world is 11 x 9, placed at 10,11.
    EXPECT_NE(worlds[0].args.find("width=11 height=9 clear=1 format=0x62677261"), std::string::npos) << worlds[0].args;
    const auto transfers = calls("transfer_rect");
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_NE(transfers[0].args.find("src=0,0,11,9"), std::string::npos) << transfers[0].args;
    EXPECT_NE(transfers[0].args.find("dest=10,11"), std::string::npos) << transfers[0].args;
    EXPECT_EQ(calls("copy").size(), 1u);
    // The region of the input is copied into the whole of the temporary frame.
    EXPECT_NE(calls("copy")[0].args.find("src=rect dst=all"), std::string::npos);

    // Outside the region nothing changes.
    auto plain = unsmoothed();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (x < 10 || x >= 21 || y < 11 || y >= 20) {
                ASSERT_EQ(std::memcmp(&out->pixel8(x, y), &plain->pixel8(x, y), 4), 0) << x << "," << y;
            }
}

// Fresh threads render once each at widths 4 and 12, giving reference pixels and regions. One
// thread then alternates 4, 12, 4, 12, and every pass must match its fresh counterpart.
TEST_F(GlPass, RegionOfANewSizeIsSmoothedAsOnAFreshThread) {
    // As with an animated mask, one thread's passes meet regions of different sizes:
    // its framebuffers and textures must follow, or the pixels come out wrong.
    load(lineScene(64, 48, {14, 30}, {40, 16}, 4, 50));
    auto setWidth = [&](double width) {
        host->setParam("Width Start", width);
        host->setParam("Width End", width);
    };
    const double widths[] = {4, 12};
    std::unique_ptr<skeln::Frame> fresh[2];
    std::string regions[2];
    for (int i = 0; i < 2; ++i) {
        setWidth(widths[i]);
        // A new thread per reference, so each comes from a thread's first pass with a context made
        // for that region.
        std::thread([&] { ASSERT_EQ(renderQuietly(fresh[i]), PF_Err_NONE); }).join();
        ASSERT_NE(fresh[i], nullptr);
        // PF_NewWorld's arguments carry the region's size, so different text means different
        // regions.
        regions[i] = calls("PF_NewWorld").at(0).args;
    }
    ASSERT_NE(regions[0], regions[1]);

    std::thread([&] {
        int n = 0;
        for (int i : {0, 1, 0, 1}) {
            setWidth(widths[i]);
            std::unique_ptr<skeln::Frame> out;
            std::string text;
            {
                gltest::CoutCapture capture;
                ASSERT_EQ(render(out), PF_Err_NONE) << "pass " << n;
                text = capture.text();
            }
            EXPECT_EQ(calls("PF_NewWorld").at(0).args, regions[i]) << "pass " << n;
            EXPECT_EQ(bytes(*out), bytes(*fresh[i])) << "pass " << n << ", region " << regions[i];
            // The first pass reports its new context; no pass reports a GL error.
            if (n == 0) {
                // " (gl.xml)\n\n" is 11 characters long, so erasing through it drops the report
                // and keeps whatever the pass printed afterwards.
                const size_t reportEnd = text.find(" (gl.xml)\n\n");
                ASSERT_NE(reportEnd, std::string::npos) << text;
                text.erase(0, reportEnd + 11);
            }
            EXPECT_EQ(text, "") << "pass " << n;
            ++n;
        }
    }).join();
}

// Left 10.5 rounds to 10 and right 11.0 stays 11, a width of one pixel. The pass stops after
// acquiring the world suite: no world, copy, transfer or context.
TEST_F(GlPass, RegionBelowTwoPixelsDoesNothingMore) {
    // Box 10.5..11.0 wide: one pixel.
    load(lineScene(40, 40, {10.75, 5}, {10.75, 30}, 0.25, 50));
    std::unique_ptr<skeln::Frame> out;
    gltest::CoutCapture capture;
    ASSERT_EQ(render(out), PF_Err_NONE);
    EXPECT_EQ(worldSuiteAcquisitions(), 1);
    EXPECT_TRUE(calls("PF_NewWorld").empty());
    EXPECT_TRUE(calls("copy").empty());
    EXPECT_TRUE(calls("transfer_rect").empty());
    EXPECT_EQ(capture.text(), "") << "no context is made";
}

TEST_F(GlPass, EarlierErrorStandsAndMissingWorldSuiteGives13) {
    load(diagonalScene(50));
    skeln::FaultPlan plan;
    // The first AEGP_IterateGeneric call fails with 7. The pass still acquires the world suite but
    // then does nothing, and 7 stays the result.
    plan.callFaults.push_back({"AEGP_IterateGeneric", 1, 7});
    host->setFaults(plan);
    std::unique_ptr<skeln::Frame> out;
    EXPECT_EQ(renderQuietly(out), 7);
    EXPECT_EQ(worldSuiteAcquisitions(), 1);
    EXPECT_TRUE(calls("PF_GetPixelFormat").empty());
    EXPECT_TRUE(calls("PF_NewWorld").empty());

    plan.missingSuites.push_back({"PF World Suite", 2});
    host->setFaults(plan);
    // Flags are cleared so the second render's flags come from that render alone.
    host->outData().out_flags = 0;
    EXPECT_EQ(renderQuietly(out), PF_Err_MISSING_SUITE);
    EXPECT_TRUE(calls("PF_NewWorld").empty());
}

// Without the world suite, the render gives PF_Err_MISSING_SUITE. It asks the host to show the
// message, and the frame stays as the unsmoothed one.
TEST_F(GlPass, MissingWorldSuiteSetsTheMessageAndKeepsTheStroke) {
    load(diagonalScene(50));
    auto plain = unsmoothed();
    host->setParam("FXAA", 50);
    skeln::FaultPlan plan;
    plan.missingSuites.push_back({"PF World Suite", 2});
    host->setFaults(plan);
    std::unique_ptr<skeln::Frame> out;
    EXPECT_EQ(renderQuietly(out), PF_Err_MISSING_SUITE);
    EXPECT_TRUE(host->outData().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_STREQ(host->outData().return_msg, "Not able to acquire AEFX Suite.");
    EXPECT_EQ(bytes(*out), bytes(*plain));
}

// Each fault has its expected result. After each, the host's context is current and no leak
// remains. Output equals the plain frame, except after a failed transfer, which is not compared.
TEST_F(GlPass, FailuresInsideThePassKeepTheStrokeAndReleaseEverything) {
    struct Case {
        const char* what;
        skeln::FaultPlan plan;
        PF_Err expected;
    };
    std::vector<Case> cases;
    {
        Case c{"missing pixel iteration", {}, PF_Err_BAD_CALLBACK_PARAM};
        c.plan.missingSuites.push_back({"PF Iterate8 Suite", 1});
        cases.push_back(c);
    }
    {
        Case c{"missing transfer suite", {}, PF_Err_BAD_CALLBACK_PARAM};
        c.plan.missingSuites.push_back({"PF World Transform Suite", 1});
        cases.push_back(c);
    }
    {
        Case c{"upload iteration fails", {}, 21};
        c.plan.callFaults.push_back({"iterate8", 1, 21});
        cases.push_back(c);
    }
    {
        Case c{"read-back iteration fails", {}, 22};
        c.plan.callFaults.push_back({"iterate8", 2, 22});
        cases.push_back(c);
    }
    {
        Case c{"no read-back handle", {}, PF_Err_OUT_OF_MEMORY};
        c.plan.failHandleAlloc = true;
        cases.push_back(c);
    }
    {
        Case c{"temporary frame not made", {}, PF_Err_OUT_OF_MEMORY};
        c.plan.failWorldAlloc = true;
        cases.push_back(c);
    }
    {
        Case c{"transfer fails, disposal still runs", {}, 23};
        c.plan.callFaults.push_back({"transfer_rect", 1, 23});
        cases.push_back(c);
    }
    load(diagonalScene(50));
    auto plain = unsmoothed();
    host->setParam("FXAA", 50);
    // Made current before the loop, so each case shows the pass giving this context back.
    gltest::HostContext hostContext;
    for (const Case& c : cases) {
        host->setFaults(c.plan);
        std::unique_ptr<skeln::Frame> out;
        {
            gltest::CoutCapture quiet;
            EXPECT_EQ(render(out), c.expected) << c.what;
        }
        EXPECT_EQ(gltest::currentContext(), hostContext.handle()) << c.what;
        if (c.expected != 23) {
            EXPECT_EQ(bytes(*out), bytes(*plain)) << c.what;
        }
        EXPECT_TRUE(host->checkLeaks().empty()) << c.what << ": " << host->checkLeaks().describe();
        // A failed PF_NewWorld is still journaled but leaves nothing to dispose; hence one
        // disposal fewer in that case.
        EXPECT_EQ(calls("PF_DisposeWorld").size(), calls("PF_NewWorld").size() - (c.plan.failWorldAlloc ? 1 : 0))
            << c.what;
    }
    // Faults are cleared so TearDown's leak check and destruction run without them.
    host->setFaults({});
}

// The transfer succeeds and the disposal then fails with 24. That code becomes the render's
// result.
TEST_F(GlPass, FailedDisposalAfterAGoodTransferIsTheResult) {
    load(diagonalScene(50));
    skeln::FaultPlan plan;
    plan.callFaults.push_back({"PF_DisposeWorld", 1, 24});
    host->setFaults(plan);
    std::unique_ptr<skeln::Frame> out;
    {
        gltest::CoutCapture quiet;
        EXPECT_EQ(render(out), 24);
    }
    EXPECT_EQ(calls("transfer_rect").size(), 1u);
    EXPECT_EQ(calls("PF_DisposeWorld").size(), 1u);
    // The host keeps the frame whose disposal it refused: nothing to check for leaks.
    gltest::CoutCapture quiet;
    // The host is reset here, so TearDown finds it null and skips its leak check.
    host.reset();
}

TEST_F(GlPass, SixteenBitFramesRoundTripAndFloatFramesGive516) {
    // The renderer writes 8-bit pixels; with this colour every 16-bit reading of them
    // stays within the host's range (opaque reads as alpha 32767). Only the first half
    // of each 16-bit row holds them: the stroke lies there. At 1 % the filter barely
    // touches the colour, so the round trip shows.
    json scene = lineScene(64, 48, {6, 24}, {26, 20}, 12, 1);
    scene["params"]["Color A"] = "#7F1020";
    load(scene);
    skeln::RenderOptions deep;
    deep.format = PF_PixelFormat_ARGB64;
    auto plain = unsmoothed(deep);
    host->setParam("FXAA", 1);
    std::unique_ptr<skeln::Frame> out;
    ASSERT_EQ(renderQuietly(out, deep), PF_Err_NONE);
    EXPECT_EQ(calls("iterate16").size(), 2u);
    EXPECT_NE(calls("PF_NewWorld").at(0).args.find("format=0x36316561"), std::string::npos);
    // Host values v go up as 2v - 1 and come back as v - 1. Beside the edges, where
    // the 8-bit bytes read as colour without alpha, the 1 % of blurred fill may add a
    // little more: most, not all, near-opaque pixels come back exactly.
    int opaque = 0, exact = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const auto* a = reinterpret_cast<const PF_Pixel16*>(out->row(y)) + x;
            const auto* b = reinterpret_cast<const PF_Pixel16*>(plain->row(y)) + x;
            // Only pixels whose plain alpha is PF_MAX_CHAN16 - 1, with all channels within range,
            // are counted as opaque.
            if (b->alpha != PF_MAX_CHAN16 - 1 || b->red > PF_MAX_CHAN16 || b->green > PF_MAX_CHAN16 ||
                b->blue > PF_MAX_CHAN16)
                continue;
            ++opaque;
            bool same = true;
            for (auto [got, was] : {std::pair{a->red, b->red}, {a->green, b->green}, {a->blue, b->blue}}) {
                // 0 and PF_MAX_CHAN16 come back unchanged. Any other v is expected as v - 1,
                // within 1: 100 may come back as 98, 99 or 100.
                const int expected = was == 0 || was == PF_MAX_CHAN16 ? was : was - 1;
                same = same && std::abs(got - expected) <= 1;
            }
            exact += same;
        }
    EXPECT_GT(opaque, 30);
    // Integer arithmetic: with 40 opaque pixels, at least 40 * 8 / 10 = 32 must come back exactly.
    EXPECT_GE(exact, opaque * 8 / 10) << exact << " of " << opaque;

    skeln::RenderOptions floating;
    floating.format = PF_PixelFormat_ARGB128;
    auto plainFloat = unsmoothed(floating);
    host->setParam("FXAA", 50);
    // A float frame gives PF_Err_BAD_CALLBACK_PARAM, leaves the frame as rendered without the
    // pass, and makes no transfer.
    EXPECT_EQ(renderQuietly(out, floating), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(bytes(*out), bytes(*plainFloat));
    EXPECT_TRUE(calls("transfer_rect").empty());
}

TEST_F(GlPass, ReportOnAThreadsFirstPassOnlyAndAgainAfterANewSetup) {
    load(diagonalScene(50));
    std::unique_ptr<skeln::Frame> out;
    auto renderCapturing = [&] {
        gltest::CoutCapture capture;
        EXPECT_EQ(render(out), PF_Err_NONE);
        return capture.text();
    };
    // A thread's first pass prints a report that opens with an empty line, and its second prints
    // nothing. After set-down and set-up, the same thread's next pass reports again.
    EXPECT_EQ(renderCapturing().rfind("\nOpenGL Version:  ", 0), 0u);
    EXPECT_EQ(renderCapturing(), "");
    {
        gltest::CoutCapture quiet;
        ASSERT_EQ(host->globalSetdown(), PF_Err_NONE);
        ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    }
    EXPECT_EQ(renderCapturing().rfind("\nOpenGL Version:  ", 0), 0u) << "a new render data under the old index";
    EXPECT_EQ(renderCapturing(), "");
}

// The host's context is current after each pass and after set-down. With nothing current, a new
// set-up and pass leave nothing current.
TEST_F(GlPass, HostContextIsCurrentAgainAfterPassesAndSetups) {
    gltest::HostContext hostContext;
    load(diagonalScene(50));
    EXPECT_EQ(gltest::currentContext(), hostContext.handle());
    std::unique_ptr<skeln::Frame> out;
    for (int i = 0; i < 2; ++i) {
        gltest::CoutCapture quiet;
        ASSERT_EQ(render(out), PF_Err_NONE);
        EXPECT_EQ(gltest::currentContext(), hostContext.handle());
    }
    {
        gltest::CoutCapture quiet;
        EXPECT_EQ(host->globalSetdown(), PF_Err_NONE);
    }
    EXPECT_EQ(gltest::currentContext(), hostContext.handle());
    // And a host with no context of its own gets none.
    gltest::releaseCurrent();
    {
        gltest::CoutCapture quiet;
        EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
        EXPECT_EQ(render(out), PF_Err_NONE);
    }
    EXPECT_EQ(gltest::currentContext(), nullptr);
}

// The reference render on this thread prints its own report before the capture below begins. Each
// of the two new threads then reports once, however many times it renders.
TEST_F(GlPass, ThreadsRenderingAtOnceEachStartTheirOwnContext) {
    load(diagonalScene(50));
    std::unique_ptr<skeln::Frame> reference;
    std::string firstReport;
    {
        gltest::CoutCapture capture;
        ASSERT_EQ(render(reference), PF_Err_NONE);
        firstReport = capture.text();
    }
    constexpr int kThreads = 2;
    gltest::Rendezvous together(kThreads);
    std::unique_ptr<skeln::Frame> outs[kThreads];
    PF_Err results[kThreads] = {-1, -1};
    std::string text;
    {
        gltest::CoutCapture capture;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                together.arriveAndWait();
                for (int i = 0; i < 3; ++i) {
                    // Stops at the first failure, so results[t] keeps the failing code.
                    results[t] = host->render(outs[t]);
                    if (results[t] != PF_Err_NONE) break;
                }
            });
        for (auto& th : threads) th.join();
        text = capture.text();
    }
    size_t reports = 0;
    for (size_t at = text.find("OpenGL Version:"); at != std::string::npos; at = text.find("OpenGL Version:", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << "one report for each new thread";
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], PF_Err_NONE);
        ASSERT_NE(outs[t], nullptr);
        EXPECT_EQ(bytes(*outs[t]), bytes(*reference)) << t;
    }
}
