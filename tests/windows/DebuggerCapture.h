// Collects what the plug-in's code sends to the debugger output, through the seam in
// front of OutputDebugStringA, while it lives.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "GL_base_win.h"

class debuggerCapture {
public:
    debuggerCapture() {
        std::lock_guard<std::mutex> lock(mutex());
        captured().clear();
        AESDK_OpenGL::systemCalls().outputDebugString = capture;
    }
    ~debuggerCapture() { AESDK_OpenGL::systemCalls().outputDebugString = nullptr; }

    std::vector<std::string> strings() const {
        std::lock_guard<std::mutex> lock(mutex());
        return captured();
    }
    size_t count() const { return strings().size(); }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& captured() {
        static std::vector<std::string> strings;
        return strings;
    }
    static void WINAPI capture(LPCSTR text) {
        std::lock_guard<std::mutex> lock(mutex());
        captured().emplace_back(text);
    }
};
