// A substitute host around the built plug-in for each test, with the leak check
// after every command switched on: a test fails when a command leaves anything
// behind, and again when the test itself does.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AEGP_SuiteHandler.h"
#include "Host.h"

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<skeln::Host>(SKELN_PLUGIN_PATH);
        host->setLeakCheckAfterCommands(true);
    }
    void TearDown() override {
        if (!host) return;
        EXPECT_TRUE(host->commandLeaks().empty()) << host->commandLeaks().describe();
        EXPECT_TRUE(host->checkLeaks().empty()) << host->checkLeaks().describe();
        host.reset();
    }

    PF_InData& in() { return host->inData(); }
    PF_ProgPtr ref() { return host->inData().effect_ref; }

    // Journal entries of one operation, in call order.
    std::vector<skeln::JournalEntry> entries(const std::string& op) const {
        std::vector<skeln::JournalEntry> out;
        for (const auto& e : host->journal())
            if (e.op == op) out.push_back(e);
        return out;
    }

    std::unique_ptr<skeln::Host> host;
};
