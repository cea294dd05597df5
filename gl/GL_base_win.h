// Windows-only parts of the GL layer that the tests reach: the replaceable system
// calls of the context code and of the debugger output.
#pragma once

#if defined(_WIN32)

#include <windows.h>

#include <atomic>
#include <streambuf>

namespace AESDK_OpenGL {

// Replaceable calls (null: the system's own). Set them only while no holder is
// being started and no pass is running.
struct winSystemCalls {
    // Stands in for the driver's wglGetExtensionsStringARB.
    const char*(WINAPI* getExtensionsString)(HDC) = nullptr;
    // Receives what would go to OutputDebugStringA.
    void(WINAPI* outputDebugString)(LPCSTR) = nullptr;
};
winSystemCalls& systemCalls();

// Forgets the stored wglCreateContextAttribsARB, as in a process that never started a context.
void forgetCreateContextAttribs();

// The number the next hidden window class gets.
int32_t nextHiddenWindowNumber();

// Hands every character written through it to the debugger output, one string each.
class debugStreambuf : public std::streambuf {
protected:
    int_type overflow(int_type c) override;
};

// Sends std::cout to the debugger while any redirect lives. Redirects may overlap on
// several threads: the first one installs the process-wide debug buffer, the last one
// to end puts back the buffer std::cout had before, so std::cout never points at a
// buffer that is gone, whatever order the passes end in.
class debugOutputRedirect {
public:
    debugOutputRedirect();
    ~debugOutputRedirect();
    debugOutputRedirect(const debugOutputRedirect&) = delete;
    debugOutputRedirect& operator=(const debugOutputRedirect&) = delete;
};

}  // namespace AESDK_OpenGL

#endif  // _WIN32
