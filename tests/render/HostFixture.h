// Scenes for the renderer's tests through the substitute host, and helpers to
// read its journal and frames.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Host.h"

namespace rendertest {

// In and out tangents default to zero, so a vertex made with only x and y is a sharp corner.
inline nlohmann::json vertex(double x, double y, double inX = 0, double inY = 0, double outX = 0, double outY = 0) {
    return {{"x", x}, {"y", y}, {"in", {inX, inY}}, {"out", {outX, outY}}};
}

// A straight-sided polygon mask.
inline nlohmann::json polygon(const std::vector<std::pair<double, double>>& points, bool closed) {
    // Every point becomes a zero-tangent vertex, so all sides are straight; the mask always has id
    // 1.
    nlohmann::json vs = nlohmann::json::array();
    for (const auto& p : points) vs.push_back(vertex(p.first, p.second));
    return {{"id", 1}, {"closed", closed}, {"vertices", vs}};
}

// A scene carries exactly one mask; tests needing more replace s["masks"] afterwards.
inline nlohmann::json scene(int width, int height, nlohmann::json mask, nlohmann::json params) {
    nlohmann::json s = {{"width", width}, {"height", height}, {"params", params}};
    s["masks"] = nlohmann::json::array({mask});
    // FXAA defaults to 0 and Mask to 1 so a test that omits them gets the mask with id 1 and no
    // FXAA pass.
    if (!s["params"].contains("FXAA")) s["params"]["FXAA"] = 0;
    if (!s["params"].contains("Mask")) s["params"]["Mask"] = 1;
    return s;
}

// Holds one substitute host and the frame of its last render; helpers that read pixels need out to
// have been filled by render.
struct HostTest : testing::Test {
    std::unique_ptr<skeln::Host> host;
    std::unique_ptr<skeln::Frame> out;

    void load(const nlohmann::json& s) {
        if (host) {
            // The outgoing host's leaks are checked before it is destroyed, so each scene's leaks
            // are reported in the test that loaded it.
            const skeln::LeakReport leaks = host->checkLeaks();
            EXPECT_TRUE(leaks.empty()) << leaks.describe();
            // The frame is released before the host that rendered it.
            out.reset();
            host.reset();  // one host at a time
        }
        host = std::make_unique<skeln::Host>(SKELN_PLUGIN_PATH);
        host->loadSceneJson(s, "test");
        host->start();
        // Cleared after start so journal queries see nothing from loading and starting.
        host->clearJournal();
    }
    PF_Err render(const skeln::RenderOptions& options = {}) {
        // Clearing first leaves only this render's calls in the journal.
        host->clearJournal();
        return host->render(out, options);
    }
    void TearDown() override {
        if (host) {
            // Covers the last host a test loaded; earlier ones were checked by load.
            const skeln::LeakReport leaks = host->checkLeaks();
            EXPECT_TRUE(leaks.empty()) << leaks.describe();
        }
    }

    // Matching entries in journal order, with their arguments, for tests that inspect more than
    // the count.
    std::vector<skeln::JournalEntry> calls(const std::string& op) const {
        std::vector<skeln::JournalEntry> found;
        for (const skeln::JournalEntry& e : host->journal())
            if (e.op == op) found.push_back(e);
        return found;
    }
    // The journal as operation names, with the suite for acquisitions and
    // releases and the arguments of the check-in.
    std::vector<std::string> trace() const {
        std::vector<std::string> t;
        for (const skeln::JournalEntry& e : host->journal()) {
            // Only these three operations carry arguments in the trace, so sequence comparisons
            // stay readable.
            const bool withArgs = e.op == "AcquireSuite" || e.op == "ReleaseSuite" || e.op == "PF_CheckinPath";
            t.push_back(withArgs ? e.op + " " + e.args : e.op);
        }
        return t;
    }
    int count(const std::string& op) const { return static_cast<int>(calls(op).size()); }
    // Position of the first call of `op` in the journal, -1 when absent.
    int firstIndex(const std::string& op) const {
        // The journal is copied once here; the index is into that copy, in call order.
        const std::vector<skeln::JournalEntry> j = host->journal();
        for (size_t i = 0; i < j.size(); ++i)
            if (j[i].op == op) return static_cast<int>(i);
        return -1;
    }
    // Counts a pixel as covered by a non-zero alpha alone; colour channels are not looked at.
    bool allTransparent() {
        for (int y = 0; y < out->def.height; ++y)
            for (int x = 0; x < out->def.width; ++x)
                if (out->pixel8(x, y).alpha != 0) return false;
        return true;
    }
    int coveredPixels() {
        int n = 0;
        for (int y = 0; y < out->def.height; ++y)
            for (int x = 0; x < out->def.width; ++x) n += out->pixel8(x, y).alpha != 0;
        return n;
    }
    std::vector<uint8_t> bytes() {
        std::vector<uint8_t> b;
        // Each row contributes width × 4 bytes read from its own row pointer, so any padding
        // between rows is left out.
        for (int y = 0; y < out->def.height; ++y) b.insert(b.end(), out->row(y), out->row(y) + out->def.width * 4);
        return b;
    }
};

}  // namespace rendertest
