// Small helpers shared by the host's tests.
#pragma once

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "Host.h"

// What a run of one of the tools gave.
struct Result {
    int exit = -1;
    std::string out, err;
};

// The whole content of a file ("" if it cannot be read).
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The message of the HostError that `f` throws, or "<no error>".
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const skeln::HostError& e) {
        return e.what();
    }
    return "<no error>";
}
