// Small helpers shared by the host's tests.
#pragma once

#include <functional>
#include <string>

#include "Host.h"
#include "ToolRun.h"

// The message of the HostError that `f` throws, or "<no error>".
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const skeln::HostError& e) {
        return e.what();
    }
    return "<no error>";
}
