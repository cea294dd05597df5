// Standard output to the debugger while the smoothing pass runs (Windows build).
#if defined(_WIN32)

#include "GL_base_win.h"

#include <iostream>
#include <mutex>

namespace AESDK_OpenGL {

namespace {

std::mutex S_redirectMutex;
int S_redirectCount = 0;            // redirects alive now
std::streambuf* S_previous = nullptr;  // std::cout's buffer before the first of them

debugStreambuf& sharedDebugBuffer() {
    // Never destroyed: a stream still pointing at it at exit must not see it gone.
    static debugStreambuf* buffer = new debugStreambuf();
    return *buffer;
}

}  // namespace

debugStreambuf::int_type debugStreambuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return c;
    const char text[2] = {traits_type::to_char_type(c), '\0'};
    if (auto output = systemCalls().outputDebugString)
        output(text);
    else
        OutputDebugStringA(text);
    return c;
}

debugOutputRedirect::debugOutputRedirect() {
    std::lock_guard<std::mutex> lock(S_redirectMutex);
    if (S_redirectCount++ == 0) S_previous = std::cout.rdbuf(&sharedDebugBuffer());
}

debugOutputRedirect::~debugOutputRedirect() {
    std::lock_guard<std::mutex> lock(S_redirectMutex);
    if (--S_redirectCount == 0) {
        std::cout.rdbuf(S_previous);
        S_previous = nullptr;
    }
}

}  // namespace AESDK_OpenGL

#endif  // _WIN32
