// Standard output to the debugger: one string per character, only std::cout, and
// std::cout's own buffer back after every redirect, also when they overlap.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DebuggerCapture.h"
#include "GL_base_win.h"

using namespace AESDK_OpenGL;

namespace {

// Makes the protected overflow public so the tests can call it directly.
struct exposedBuffer : debugStreambuf {
    using debugStreambuf::overflow;
};

}  // namespace

TEST(DebugStreambuf, EveryCharacterIsAStringOfItsOwn) {
    debuggerCapture capture;
    {
        debugOutputRedirect redirect;
        // The sixteen characters and the newline from endl arrive as 17 separate strings.
        std::cout << "Framebuffer bad." << std::endl;
    }
    const std::vector<std::string> got = capture.strings();
    ASSERT_EQ(got.size(), 17u);
    const std::string text = "Framebuffer bad.\n";
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], std::string(1, text[i])) << i;
}

TEST(DebugStreambuf, EndOfFileAndNul) {
    debuggerCapture capture;
    exposedBuffer buffer;
    // Writing eof sends nothing and returns eof.
    EXPECT_EQ(buffer.overflow(std::char_traits<char>::eof()), std::char_traits<char>::eof());
    EXPECT_TRUE(capture.strings().empty());
    // A NUL arrives as an empty string and returns 0.
    EXPECT_EQ(buffer.overflow(0), 0);
    ASSERT_EQ(capture.strings().size(), 1u);
    EXPECT_EQ(capture.strings()[0], "");
    // The unsigned char cast keeps the value 0xe9 rather than a negative char, so it is not
    // mistaken for eof, and it comes back unchanged.
    EXPECT_EQ(buffer.overflow(static_cast<unsigned char>('\xe9')), 0xe9);
    EXPECT_EQ(capture.strings().back(), "\xe9");
}

TEST(DebugOutputRedirect, StandardErrorKeepsItsBuffer) {
    debuggerCapture capture;
    std::ostringstream errors;
    // std::cerr goes to a string stream, so anything the redirect sends there can be seen. Its own
    // buffer is put back afterwards.
    std::streambuf* const ownErr = std::cerr.rdbuf(errors.rdbuf());
    {
        debugOutputRedirect redirect;
        EXPECT_EQ(std::cerr.rdbuf(), errors.rdbuf());
        std::cerr << "to stderr" << std::endl;
    }
    std::cerr.rdbuf(ownErr);
    EXPECT_TRUE(capture.strings().empty());
    EXPECT_EQ(errors.str(), "to stderr\n");
}

TEST(DebugOutputRedirect, OwnBufferBackAfterNestedAndCrossedEnds) {
    // Two redirects begin in order A, B; the table gives which one ends first.
    struct row {
        const char* what;
        bool firstEndsFirst;
    };
    std::streambuf* const own = std::cout.rdbuf();
    for (const row& r : {row{"A ends first", true}, row{"B ends first", false}}) {
        SCOPED_TRACE(r.what);
        debuggerCapture capture;
        // std::optional lets each redirect be ended at a chosen moment, in either order.
        std::optional<debugOutputRedirect> a, b;
        a.emplace();
        b.emplace();
        if (r.firstEndsFirst)
            a.reset();
        else
            b.reset();
        // Still redirected, and to a buffer that exists.
        EXPECT_NE(std::cout.rdbuf(), own);
        std::cout << "x";
        // The remaining redirect sends exactly one string.
        EXPECT_EQ(capture.strings(), std::vector<std::string>{"x"});
        a.reset();
        b.reset();
        EXPECT_EQ(std::cout.rdbuf(), own);
    }
}

TEST(DebugOutputRedirect, OwnBufferBackAfterAFailure) {
    std::streambuf* const own = std::cout.rdbuf();
    try {
        debugOutputRedirect redirect;
        // Unwinding runs the redirect's destructor, which has to restore std::cout.
        throw 516;
    } catch (int) {
    }
    EXPECT_EQ(std::cout.rdbuf(), own);
    EXPECT_TRUE(std::cout.good());
}

TEST(DebugOutputRedirect, ManyThreadsOverlapping) {
    debuggerCapture capture;
    std::streambuf* const own = std::cout.rdbuf();
    // 6 threads times 200 rounds gives 1200 redirects, each writing one 'y' that must arrive as
    // one string.
    constexpr int kThreads = 6, kRounds = 200;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                debugOutputRedirect redirect;
                std::cout << 'y';
            }
        });
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::cout.rdbuf(), own);
    EXPECT_EQ(capture.strings().size(), static_cast<size_t>(kThreads * kRounds));
}
