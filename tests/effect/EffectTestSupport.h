// Shared set-up of the effect's tests: one substitute host per test with the
// built plug-in, a leak check after every test, and a short form of the
// journal's entries for comparing call sequences.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Host.h"
#include "ParamIndex.h"

// The value of "key=value" in a journal entry's arguments ("" when absent).
inline std::string journalArg(const skeln::JournalEntry& e, const std::string& key) {
    const std::string args = " " + e.args;
    const size_t at = args.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const size_t begin = at + key.size() + 2;
    if (args[begin] == '"') return args.substr(begin + 1, args.find('"', begin + 1) - begin - 1);
    const size_t end = args.find(' ', begin);
    return args.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// A panel or button call in a short form:
//   "effect" / "effect disposed"        obtaining and disposing of the effect reference
//   "stream N" / "release N"            obtaining and disposing of parameter N's stream
//   "hide N" / "show N"                 the hidden flag on parameter N's stream (not undoable)
//   "update N"                          a definition update of parameter N
//   "set N"                             a value written into parameter N's stream
//   "undo NAME" / "end undo"            the undo group
// Anything else is "?op args", so that an unexpected call shows up in a comparison.
inline std::string describe(const skeln::JournalEntry& e) {
    const std::string& op = e.op;
    if (op == "AEGP_GetNewEffectForEffect") return "effect";
    if (op == "AEGP_DisposeEffect") return "effect disposed";
    if (op == "AEGP_GetNewEffectStreamByIndex") return "stream " + journalArg(e, "index");
    if (op == "AEGP_DisposeStream") return "release " + journalArg(e, "index");
    if (op == "AEGP_SetDynamicStreamFlag" && journalArg(e, "flag") == "2" && journalArg(e, "undoable") == "0")
        return (journalArg(e, "set") == "0" ? "show " : "hide ") + journalArg(e, "index");
    if (op == "PF_UpdateParamUI") return "update " + journalArg(e, "index");
    if (op == "AEGP_SetStreamValue") return "set " + journalArg(e, "index");
    if (op == "AEGP_StartUndoGroup") return "undo " + journalArg(e, "name");
    if (op == "AEGP_EndUndoGroup") return "end undo";
    return "?" + op + " " + e.args;
}

class EffectTest : public ::testing::Test {
protected:
    void SetUp() override { host = std::make_unique<skeln::Host>(SKELN_PLUGIN_PATH); }
    void TearDown() override {
        if (host) {
            const skeln::LeakReport leaks = host->checkLeaks();
            EXPECT_EQ(leaks.leaks, expectedLeaks) << leaks.describe();
        }
        host.reset();
    }

    // A fresh host with global and parameter set-up done (one host at a time).
    void restart() {
        host.reset();
        host = std::make_unique<skeln::Host>(SKELN_PLUGIN_PATH);
        host->start();
    }

    // The journal's entries for the given operations, in call order.
    std::vector<skeln::JournalEntry> callsOf(const std::vector<std::string>& ops) const {
        std::vector<skeln::JournalEntry> out;
        for (const skeln::JournalEntry& e : host->journal())
            for (const std::string& op : ops)
                if (e.op == op) out.push_back(e);
        return out;
    }
    int countOf(const std::string& op) const { return static_cast<int>(callsOf({op}).size()); }

    // Every call of the panel and the button, in the short form of describe().
    std::vector<std::string> effectCalls() const {
        static const std::vector<std::string> ops = {
            "AEGP_GetNewEffectForEffect", "AEGP_DisposeEffect", "AEGP_GetNewEffectStreamByIndex",
            "AEGP_DisposeStream", "AEGP_SetDynamicStreamFlag", "PF_UpdateParamUI", "AEGP_SetStreamValue",
            "AEGP_StartUndoGroup", "AEGP_EndUndoGroup", "AEGP_GetNewStreamValue"};
        std::vector<std::string> calls;
        for (const skeln::JournalEntry& e : callsOf(ops)) calls.push_back(describe(e));
        return calls;
    }

    skeln::ParamState& param(ParamIndex index) { return host->params().at(index); }

    std::unique_ptr<skeln::Host> host;
    // Leaks that the test causes on purpose (a disposal made to fail, say).
    std::vector<std::string> expectedLeaks;
};
