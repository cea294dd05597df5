// Owners of host objects obtained during one command. The explicit release
// returns the host's result; the destructor releases whatever is still held when
// a thrown error ends the command, so nothing obtained is left behind.
#pragma once

#include "AEGP_SuiteHandler.h"

class EffectRefOwner {
public:
    using SuiteGetter = const AEGP_EffectSuite* (AEGP_SuiteHandler::*)() const;

    EffectRefOwner(AEGP_SuiteHandler& suites, SuiteGetter disposal_suite)
        : suites_(suites), disposal_suite_(disposal_suite) {}
    ~EffectRefOwner() {
        try {
            dispose();
        } catch (...) {
            // The disposal suite itself is missing: nothing more can be done.
        }
    }
    EffectRefOwner(const EffectRefOwner&) = delete;
    EffectRefOwner& operator=(const EffectRefOwner&) = delete;

    AEGP_EffectRefH* address() { return &ref_; }
    AEGP_EffectRefH get() const { return ref_; }
    bool held() const { return ref_ != nullptr; }
    // Marks the reference as not obtained (the host reported an error).
    void forget() { ref_ = nullptr; }

    PF_Err dispose() {
        if (!ref_) return PF_Err_NONE;
        const AEGP_EffectSuite* suite = (suites_.*disposal_suite_)();
        const PF_Err err = suite->AEGP_DisposeEffect(ref_);
        ref_ = nullptr;
        return err;
    }

private:
    AEGP_SuiteHandler& suites_;
    SuiteGetter disposal_suite_;
    AEGP_EffectRefH ref_ = nullptr;
};

class StreamOwner {
public:
    StreamOwner() = default;
    ~StreamOwner() { dispose(); }
    StreamOwner(const StreamOwner&) = delete;
    StreamOwner& operator=(const StreamOwner&) = delete;

    // Takes a stream obtained from `suite`, which stays acquired for the command.
    void reset(const AEGP_StreamSuite* suite, AEGP_StreamRefH stream) {
        suite_ = suite;
        stream_ = stream;
    }
    AEGP_StreamRefH get() const { return stream_; }
    bool held() const { return stream_ != nullptr; }

    PF_Err dispose() {
        if (!stream_) return PF_Err_NONE;
        const PF_Err err = suite_->AEGP_DisposeStream(stream_);
        stream_ = nullptr;
        return err;
    }

private:
    const AEGP_StreamSuite* suite_ = nullptr;
    AEGP_StreamRefH stream_ = nullptr;
};
