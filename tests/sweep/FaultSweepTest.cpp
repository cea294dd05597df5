// Fault sweep: one clean run of a command records every host operation it makes;
// then the command runs again once for each of those calls with that one call
// failing, and once for each suite it uses with that suite missing. Every run
// must end without a crash or an exception at the host, give back everything it
// took, return what the failure rules say and leave the output (frame or panel)
// in the state those rules give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Host.h"
#include "ParamIndex.h"

namespace {

// Distinctive, so that a passed-on code cannot be confused with one the effect makes.
constexpr PF_Err kInjected = 7777;
constexpr PF_Err kMissingSuite = 516;       // the suite handler's code
constexpr PF_Err kNoFrameSuite = 13;        // the GPU pass's frame suite scoper
constexpr PF_Err kOutOfMemory = 4;

// ---- the commands ----------------------------------------------------------------

enum class Kind { Render, Panel, Press };

struct Command {
    std::string name;
    Kind kind;
    nlohmann::json scene;
    bool passThrough = false;  // render: no mask chosen, the input layer is copied through
};

nlohmann::json vertex(double x, double y, double inX, double inY, double outX, double outY) {
    return {{"x", x}, {"y", y}, {"in", {inX, inY}}, {"out", {outX, outY}}};
}

// Two masks, the chosen one second, so that the feather step visits (and gives
// back) a mask it does not read.
nlohmann::json demandingScene(double fxaa) {
    nlohmann::json other = {{"id", 1}, {"closed", false},
                            {"vertices", {vertex(5, 5, 0, 0, 0, 0), vertex(40, 10, 0, 0, 0, 0)}},
                            {"feathers", {{{"segment", 0}, {"t", 0.5}, {"radius", 2}}}}};
    nlohmann::json chosen = {
        {"id", 2},
        {"closed", true},
        {"vertices",
         {vertex(20, 16, -8, 10, 20, -8), vertex(76, 14, -16, -6, 8, 12), vertex(72, 56, 10, -8, -20, 8),
          vertex(22, 58, 16, 6, -8, -10)}},
        {"feathers",
         {{{"segment", 0}, {"t", 0.5}, {"radius", 2}},
          {{"segment", 1}, {"t", 0.4}, {"radius", 5}},
          {{"segment", 2}, {"t", 0.3}, {"radius", 3}},
          {{"segment", 3}, {"t", 0.7}, {"radius", 6}}}}};
    return {{"width", 96},
            {"height", 72},
            {"masks", {other, chosen}},
            {"params",
             {{"Mask", 2},
              {"Width Controls/Mode", "Vertex Feather"},
              {"Width Multiplier", 1.5},
              {"Cap", "Butt"},
              {"Color/Mode", "Gradient 4"},
              {"Color A", "#E63946"},
              {"Color B", "#F1FAEE"},
              {"Color C", "#A8DADC"},
              {"Color D", "#1D3557"},
              {"Trim Paths/Start", 15},
              {"Trim Paths/End", 85},
              {"Trim Paths/Offset", 120},  // moves the window across the path's end: it wraps
              {"Influences", "Width & Color"},
              {"FXAA", fxaa}}}};
}

nlohmann::json panelScene(int colorMode, int widthMode) {
    nlohmann::json s = demandingScene(0);
    s["params"]["Color/Mode"] = colorMode;
    s["params"]["Width Controls/Mode"] = widthMode;
    return s;
}

// The smoothing strength of the demanding render.
constexpr double kFxaa = 60;

// No mask chosen: the input layer passes through.
nlohmann::json passThroughScene() {
    nlohmann::json s = demandingScene(kFxaa);
    s["layer"] = {{"color", "#3A86FFC0"}};
    s["params"]["Mask"] = 0;
    return s;
}

std::vector<Command> commands() {
    std::vector<Command> list;
    list.push_back({"render", Kind::Render, demandingScene(kFxaa)});
    list.push_back({"render, no mask chosen", Kind::Render, passThroughScene(), true});
    for (int colour = 1; colour <= 4; ++colour)
        for (int width = 1; width <= 2; ++width)
            list.push_back({"panel update, colour mode " + std::to_string(colour) + ", width mode " +
                                std::to_string(width),
                            Kind::Panel, panelScene(colour, width)});
    for (int colour = 2; colour <= 4; ++colour)
        list.push_back({"button press, colour mode " + std::to_string(colour), Kind::Press, panelScene(colour, 2)});
    return list;
}

// ---- one run ------------------------------------------------------------------------

struct Outcome {
    PF_Err result = 0;
    std::string escaped;                 // the HostError text when an exception reached the host
    std::vector<skeln::JournalEntry> journal;
    std::vector<uint8_t> frame;          // render: the output's pixel bytes
    std::string panel;                   // panel and button: what the user sees afterwards
    std::vector<std::string> leaks;
    bool displayError = false;
    std::string message;
};

// What the panel and the button leave in the host: visibility, names, labels,
// the colours and the undo history.
std::string panelState(skeln::Host& host) {
    std::string s;
    const std::vector<skeln::ParamState>& params = host.params();
    for (size_t i = 1; i < params.size(); ++i) {
        const skeln::ParamState& p = params[i];
        s += std::to_string(i) + (p.hidden ? " hidden " : " shown ") + p.def.name;
        if (p.def.param_type == PF_Param_BUTTON) s += " [" + p.label + "]";
        if (p.def.param_type == PF_Param_COLOR) {
            const PF_Pixel& c = p.def.u.cd.value;
            s += " " + std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
        }
        s += "\n";
    }
    for (const std::string& g : host.undoHistory()) s += "undo " + g + "\n";
    return s;
}

// One host serves the runs of a command as long as they leave nothing behind: a
// failed disposal leaves its object with the host for good, and a button press
// changes the colours, so those runs get a new host. Starting the plug-in (and
// its GL context) for every run would make the sweep too slow for the sanitizers.
struct SharedHost {
    std::unique_ptr<skeln::Host> host;
    std::string key;
    bool clean = false;
};
SharedHost g_shared;

skeln::Host& hostFor(const Command& command) {
    std::unique_ptr<skeln::Host>& host = g_shared.host;
    const std::string wanted = command.name + command.scene.dump();
    if (!host || g_shared.key != wanted || !g_shared.clean || command.kind == Kind::Press) {
        host.reset();
        host = std::make_unique<skeln::Host>(SKELN_PLUGIN_PATH);
        host->loadSceneJson(command.scene, command.name);
        host->start();
        g_shared.key = wanted;
    }
    g_shared.clean = false;
    return *host;
}

Outcome runOnce(const Command& command, const skeln::FaultPlan& plan) {
    Outcome o;
    skeln::Host* host = &hostFor(command);
    host->outData().out_flags &= ~PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    host->outData().return_msg[0] = 0;
    host->clearJournal();
    host->setFaults(plan);
    std::unique_ptr<skeln::Frame> out;
    try {
        switch (command.kind) {
            case Kind::Render: {
                skeln::RenderOptions options;
                options.iterationThreads = 2;
                o.result = host->render(out, options);
                break;
            }
            case Kind::Panel:
                o.result = host->updateParamsUI();
                break;
            case Kind::Press:
                o.result = host->userChangedParam(PARAM_SWAP_COLORS);
                break;
        }
    } catch (const skeln::HostError& e) {
        o.escaped = e.what();
    }
    host->setFaults({});
    o.journal = host->journal();
    o.leaks = host->checkLeaks().leaks;
    o.displayError = (host->outData().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0;
    o.message = host->outData().return_msg;
    if (out)
        for (int y = 0; y < out->def.height; ++y) o.frame.insert(o.frame.end(), out->row(y), out->row(y) + out->def.width * 4);
    else
        o.panel = panelState(*host);
    g_shared.clean = o.leaks.empty() && o.escaped.empty();
    return o;
}

// ---- what the rules expect --------------------------------------------------------------

enum class Output { Transparent, Unsmoothed, Full, Any };

struct Expectation {
    PF_Err result = 0;
    Output output = Output::Full;
    std::string leak;            // what a failed disposal may leave behind ("" = nothing)
    bool frameSuiteMessage = false;
    bool stopsWork = false;      // after the failure only clean-up calls are made
};

Expectation expect(PF_Err result, Output output, std::string leak = "", bool frameSuiteMessage = false,
                   bool stopsWork = false) {
    return {result, output, std::move(leak), frameSuiteMessage, stopsWork};
}

std::string suiteOf(const skeln::JournalEntry& e) { return e.args; }  // "Name vN"

bool isWorldSuite(const std::string& suite) { return suite == "PF World Suite v2"; }

// Positions in a render's clean journal that decide what a failure means.
struct RenderMap {
    int copyOut = -1;                 // the copy of cairo's image into the output
    int passBegin = -1, passEnd = -1; // the GPU pass: its frame suite from acquisition to release
    bool inPass(int k) const { return passBegin >= 0 && k >= passBegin && k <= passEnd; }
};

RenderMap mapRender(const std::vector<skeln::JournalEntry>& j) {
    RenderMap m;
    for (int k = 0; k < static_cast<int>(j.size()); ++k) {
        if (j[k].op == "AEGP_IterateGeneric" && m.copyOut < 0) m.copyOut = k;
        if (j[k].op == "AcquireSuite" && isWorldSuite(suiteOf(j[k])) && m.passBegin < 0) m.passBegin = k;
        if (j[k].op == "ReleaseSuite" && isWorldSuite(suiteOf(j[k]))) m.passEnd = k;
    }
    return m;
}

// What a failed disposal leaves with the host, as the leak report names it.
const std::map<std::string, std::string> kDisposals = {
    {"PF_CheckinPath", "path of mask"},
    {"PF_PathCleanupSegLength", "segment preparation"},
    {"AEGP_DisposeStreamValue", "stream value"},
    {"AEGP_DisposeStream", "stream"},
    {"AEGP_DisposeMask", "mask reference"},
    {"AEGP_DisposeEffect", "effect reference"},
    {"AEGP_EndUndoGroup", "undo group"},
    {"host_dispose_handle", "handle of"},
    {"PF_DisposeWorld", "frame "},
};

std::string releaseLeak(const skeln::JournalEntry& e) {
    const std::string suite = suiteOf(e);
    const size_t v = suite.rfind(" v");
    return "suite \"" + suite.substr(0, v) + "\"" + suite.substr(v);
}

std::string disposalLeak(const std::string& op) {
    const auto it = kDisposals.find(op);
    return it == kDisposals.end() ? "" : it->second;
}

Expectation expectRenderCallFault(const std::vector<skeln::JournalEntry>& j, const RenderMap& m, int k) {
    const std::string& op = j[k].op;
    const bool pass = m.inPass(k);
    const bool afterCopy = k > m.copyOut;
    Expectation e;
    if (op == "ReleaseSuite") {
        e.leak = releaseLeak(j[k]);  // nobody looks at a release's result
        return e;
    }
    if (op == "AcquireSuite") {
        if (isWorldSuite(suiteOf(j[k]))) return expect(kNoFrameSuite, Output::Unsmoothed, "", true, true);
        if (pass) return expect(kMissingSuite, Output::Unsmoothed, "", false, true);
        // The cairo context's own handler at its release: the handle stays with the host.
        if (afterCopy) return expect(0, Output::Full, "handle of");
        return expect(kMissingSuite, Output::Transparent, "", false, true);
    }
    // Without the clear, transparent pixels would keep the frame's old colours.
    if (op == "fill") return expect(kInjected, Output::Transparent, "", false, true);
    // Without the region the pass has nothing to smooth: it stops, the stroke stays.
    if (op == "copy") return expect(kInjected, Output::Unsmoothed, "", false, true);
    if (pass) {
        // No read-back handle, or one that cannot be locked: no memory for the pixels.
        if (op == "host_new_handle" || op == "host_lock_handle")
            return expect(kOutOfMemory, Output::Unsmoothed, "", false, true);
        if (op == "host_unlock_handle") return e;
        if (op == "host_dispose_handle") return expect(0, Output::Full, "handle of");
        if (op == "PF_DisposeWorld") return expect(kInjected, Output::Full, "frame ");
        return expect(kInjected, Output::Unsmoothed, "", false, true);
    }
    if (op == "host_new_handle" || op == "host_lock_handle" || op == "host_unlock_handle") return e;
    if (op == "host_dispose_handle") return expect(0, Output::Full, "handle of");
    return {kInjected, afterCopy ? Output::Unsmoothed : Output::Transparent, disposalLeak(op), false, true};
}

// No mask chosen: the fill, the copy of the input and the colours are all there is.
Expectation expectPassThroughCallFault(const skeln::JournalEntry& call) {
    const std::string& op = call.op;
    if (op == "ReleaseSuite") return expect(0, Output::Full, releaseLeak(call));
    if (op == "AcquireSuite") return expect(kMissingSuite, Output::Transparent, "", false, true);
    if (op == "fill") return expect(0, Output::Full);  // the copy writes every pixel
    if (op == "copy") return expect(kInjected, Output::Transparent);
    return expect(kInjected, Output::Full);  // a colour: the input still passes through
}

Expectation expectRenderMissingSuite(const std::vector<skeln::JournalEntry>& j, const RenderMap& m,
                                     const std::string& suite) {
    if (isWorldSuite(suite)) return expect(kNoFrameSuite, Output::Unsmoothed, "", true, true);
    for (int k = 0; k < static_cast<int>(j.size()); ++k)
        if (j[k].op == "AcquireSuite" && suiteOf(j[k]) == suite)
            return {kMissingSuite, m.inPass(k) ? Output::Unsmoothed : Output::Transparent, "", false, true};
    ADD_FAILURE() << suite << " is not in the journal";
    return {};
}

// The effect reference cannot be given back without the suite that disposes of it.
bool disposesOfEffect(const std::string& suite) { return suite.rfind("AEGP Effect Suite", 0) == 0; }

Expectation expectPanelCallFault(const std::vector<skeln::JournalEntry>& j, int k) {
    const std::string& op = j[k].op;
    if (op == "ReleaseSuite") return expect(0, Output::Full, releaseLeak(j[k]));
    if (op == "AcquireSuite")
        return expect(kMissingSuite, Output::Any, disposesOfEffect(suiteOf(j[k])) ? "effect reference" : "", false, true);
    return expect(kInjected, Output::Any, disposalLeak(op), false, true);
}

// Calls that may follow a failure: giving back what was taken, and the steps that
// the rules run whatever the error (clearing the output, the cairo context, the
// check-in, the frame suite of the GPU pass).
const std::set<std::string> kRenderCleanup = {
    "AcquireSuite",       "ReleaseSuite",       "fill",
    "PF_CheckinPath",     "PF_PathCleanupSegLength", "AEGP_DisposeStreamValue",
    "AEGP_DisposeStream", "AEGP_DisposeMask",   "host_new_handle",
    "host_lock_handle",   "host_unlock_handle", "host_dispose_handle",
    "PF_DisposeWorld",    "sprintf"};
const std::set<std::string> kPanelCleanup = {"AcquireSuite", "ReleaseSuite", "AEGP_DisposeStream",
                                             "AEGP_DisposeEffect", "AEGP_EndUndoGroup"};

// ---- checking one run ----------------------------------------------------------------------

struct Reference {
    Outcome clean;
    std::vector<uint8_t> unsmoothed;  // render: the frame as the copy-out leaves it
};

bool transparentBlack(const std::vector<uint8_t>& frame) {
    for (uint8_t b : frame)
        if (b) return false;
    return true;
}

void check(const Command& command, const Reference& ref, const Outcome& o, const Expectation& e, int from) {
    ASSERT_EQ(o.escaped, "") << "an exception reached the host";
    EXPECT_EQ(o.result, e.result);
    // A failed disposal may leave its one object with the host (a later release
    // of the same preparation can still give it back); nothing else may stay.
    if (e.leak.empty() || o.leaks.empty()) {
        EXPECT_TRUE(o.leaks.empty()) << ::testing::PrintToString(o.leaks);
    } else {
        ASSERT_EQ(o.leaks.size(), 1u) << ::testing::PrintToString(o.leaks);
        EXPECT_NE(o.leaks[0].find(e.leak), std::string::npos) << o.leaks[0] << " is not " << e.leak;
    }
    EXPECT_EQ(o.displayError, e.frameSuiteMessage);
    if (e.frameSuiteMessage) {
        EXPECT_STREQ(o.message.c_str(), "Not able to acquire AEFX Suite.");
    }

    if (command.kind == Kind::Render) {
        switch (e.output) {
            case Output::Transparent: EXPECT_TRUE(transparentBlack(o.frame)) << "output not transparent black"; break;
            case Output::Unsmoothed: EXPECT_TRUE(o.frame == ref.unsmoothed) << "output is not the unsmoothed stroke"; break;
            case Output::Full: EXPECT_TRUE(o.frame == ref.clean.frame) << "output differs from the clean run"; break;
            case Output::Any: break;
        }
    } else if (e.output == Output::Full) {
        EXPECT_EQ(o.panel, ref.clean.panel);
    }

    if (e.stopsWork && from >= 0) {
        const std::set<std::string>& allowed = command.kind == Kind::Render ? kRenderCleanup : kPanelCleanup;
        for (size_t i = static_cast<size_t>(from) + 1; i < o.journal.size(); ++i)
            if (!allowed.count(o.journal[i].op)) {
                ADD_FAILURE() << "call " << i << " " << o.journal[i].op << " " << o.journal[i].args
                              << " after the failure at call " << from;
                break;
            }
    }
}

// The position of the first failed call in a run's journal, -1 when none failed.
int firstFailure(const Outcome& o) {
    for (size_t i = 0; i < o.journal.size(); ++i)
        if (o.journal[i].result != 0) return static_cast<int>(i);
    return -1;
}

// Stops a sweep that fails everywhere after a readable number of reports.
bool tooManyFailures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > 40;
}

}  // namespace

// Sweeps the commands of one kind and prints what it covered.
static void sweep(Kind kind, const char* what) {
    struct Release {
        ~Release() { g_shared.host.reset(); }
    } release;
    int runs = 0;
    std::set<std::string> operations;
    std::set<std::string> suites;
    for (const Command& command : commands()) {
        if (command.kind != kind) continue;
        SCOPED_TRACE(command.name);
        Reference ref;
        ref.clean = runOnce(command, {});
        ASSERT_EQ(ref.clean.escaped, "");
        ASSERT_EQ(ref.clean.result, 0);
        ASSERT_TRUE(ref.clean.leaks.empty()) << ::testing::PrintToString(ref.clean.leaks);
        const std::vector<skeln::JournalEntry>& j = ref.clean.journal;
        ASSERT_FALSE(j.empty());
        RenderMap map;
        if (command.kind == Kind::Render && command.passThrough) {
            ASSERT_FALSE(transparentBlack(ref.clean.frame)) << "the input layer does not show";
            ref.unsmoothed = ref.clean.frame;
        } else if (command.kind == Kind::Render) {
            map = mapRender(j);
            ASSERT_GE(map.copyOut, 0) << "the clean render copies nothing out";
            ASSERT_FALSE(transparentBlack(ref.clean.frame)) << "the clean render draws nothing";
            Command plain = command;
            plain.scene["params"]["FXAA"] = 0;
            ref.unsmoothed = runOnce(plain, {}).frame;
            if (kFxaa > 0) {
                ASSERT_GE(map.passBegin, 0) << "the clean render ran no GPU pass";
                ASSERT_NE(ref.unsmoothed, ref.clean.frame) << "the pass changed nothing: its failures would not show";
            }
        }

        std::map<std::string, int> seen;
        for (int k = 0; k < static_cast<int>(j.size()); ++k) {
            const std::string& op = j[k].op;
            const int nth = ++seen[op];
            SCOPED_TRACE("call " + std::to_string(k) + ": " + op + " #" + std::to_string(nth) + " " + j[k].args);
            skeln::FaultPlan plan;
            plan.callFaults = {{op, nth, kInjected}};
            const Outcome o = runOnce(command, plan);
            const Expectation e = command.kind != Kind::Render ? expectPanelCallFault(j, k)
                                  : command.passThrough     ? expectPassThroughCallFault(j[k])
                                                            : expectRenderCallFault(j, map, k);
            check(command, ref, o, e, firstFailure(o));
            ++runs;
            operations.insert(op);
            if (tooManyFailures()) return;
        }

        std::set<std::string> used;
        for (const skeln::JournalEntry& e : j)
            if (e.op == "AcquireSuite") used.insert(suiteOf(e));
        for (const std::string& suite : used) {
            SCOPED_TRACE("missing " + suite);
            const size_t v = suite.rfind(" v");
            skeln::FaultPlan plan;
            plan.missingSuites = {{suite.substr(0, v), std::stoi(suite.substr(v + 2))}};
            const Outcome o = runOnce(command, plan);
            const Expectation e =
                command.kind == Kind::Render
                    ? expectRenderMissingSuite(j, map, suite)
                    : expect(kMissingSuite, Output::Any, disposesOfEffect(suite) ? "effect reference" : "", false, true);
            check(command, ref, o, e, firstFailure(o));
            ++runs;
            suites.insert(suite);
            if (tooManyFailures()) return;
        }
    }
    std::printf("fault sweep, %s: %d runs, %zu distinct operations failed, %zu suites missing\n", what, runs,
                operations.size(), suites.size());
    testing::Test::RecordProperty("runs", runs);
    testing::Test::RecordProperty("operations", static_cast<int>(operations.size()));
}

TEST(FaultSweep, DemandingRenderWithEveryHostCallFailingAndEverySuiteMissing) { sweep(Kind::Render, "render"); }
TEST(FaultSweep, PanelUpdatesInEveryModeWithEveryHostCallFailingAndEverySuiteMissing) {
    sweep(Kind::Panel, "panel updates");
}
TEST(FaultSweep, ButtonPressesWithEveryHostCallFailingAndEverySuiteMissing) { sweep(Kind::Press, "button presses"); }
