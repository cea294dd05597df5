// Error lines of glCheckError_, the texts of ReportError and CheckFramebufferStatus.
#include <dlfcn.h>

#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "GlPlatform.h"
#include "GlTestSupport.h"

using namespace gl;
using namespace AESDK_OpenGL;

// glbinding resolves entry points through glXGetProcAddress; this one hands out a
// glGetError that first returns the codes a test queued, so that codes the driver
// never raises can be checked too.
namespace {
using ProcAddress = void (*)();
// Guards the queue, since glGetError can be reached from any thread.
std::mutex g_fakeMutex;
std::deque<unsigned int> g_fakeErrors;
// Filled in when glbinding resolves glGetError. Until then fakeGetError falls back to returning 0.
unsigned int (*g_realGetError)() = nullptr;

// Returns the oldest queued code first. With the queue {0x0500, 0x0502}, calls give 0x0500, then
// 0x0502, then whatever the driver says. The lock is dropped before the driver is asked.
unsigned int fakeGetError() {
    {
        std::lock_guard<std::mutex> lock(g_fakeMutex);
        if (!g_fakeErrors.empty()) {
            const unsigned int code = g_fakeErrors.front();
            g_fakeErrors.pop_front();
            return code;
        }
    }
    return g_realGetError ? g_realGetError() : 0;
}

void queueFakeErrors(std::initializer_list<unsigned int> codes) {
    std::lock_guard<std::mutex> lock(g_fakeMutex);
    g_fakeErrors.insert(g_fakeErrors.end(), codes);
}
}  // namespace

// Defined in the test program, this lookup is found ahead of the library's. RTLD_NEXT finds that
// next definition once, and every name except glGetError passes through to it.
extern "C" ProcAddress glXGetProcAddress(const unsigned char* name) {
    using Lookup = ProcAddress (*)(const unsigned char*);
    static const Lookup real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "glXGetProcAddress"));
    if (!real) return nullptr;
    if (std::string(reinterpret_cast<const char*>(name)) == "glGetError") {
        g_realGetError = reinterpret_cast<unsigned int (*)()>(real(name));
        return reinterpret_cast<ProcAddress>(&fakeGetError);
    }
    return real(name);
}

class GlErrors : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = gltest::startedRenderData();
        // Drains any error left pending, so each test starts with none.
        glCheckError_("drain", 0);  // nothing left from earlier tests
    }
    void TearDown() override { gltest::destroy(data_); }
    std::unique_ptr<AESDK_OpenGL_EffectRenderData> data_;
};

TEST_F(GlErrors, NoPendingErrorWritesNothingAndGivesZero) {
    gltest::CoutCapture capture;
    EXPECT_EQ(glCheckError_("a", 12), GL_NO_ERROR);
    EXPECT_EQ(capture.text(), "");
}

TEST_F(GlErrors, DriverErrorIsWrittenAndDrained) {
    // glEnable with an enum value the driver rejects raises the INVALID_ENUM that the line below
    // expects.
    glEnable(static_cast<GLenum>(0xFFFF));
    gltest::CoutCapture capture;
    // The result is GL_NO_ERROR even though a line was written, because draining stops only once
    // glGetError gives zero. The check after it confirms nothing is left pending.
    EXPECT_EQ(glCheckError_("a", 12), GL_NO_ERROR);
    EXPECT_EQ(capture.text(), "INVALID_ENUM | a (12)\n");
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

// Mesa keeps one error flag at a time; a driver with several queued ones is modelled.
TEST_F(GlErrors, SeveralQueuedErrorsOldestFirst) {
    queueFakeErrors({0x0500, 0x0502});
    gltest::CoutCapture capture;
    EXPECT_EQ(glCheckError_("a", 12), GL_NO_ERROR);
    EXPECT_EQ(capture.text(), "INVALID_ENUM | a (12)\nINVALID_OPERATION | a (12)\n");
}

TEST_F(GlErrors, EveryCodeHasItsNameAndOtherCodesNone) {
    struct Case {
        unsigned int code;
        const char* line;
    };
    // 0x0507 and 0x04FF fall just outside the named codes, so their lines carry an empty name
    // before " | ".
    const Case cases[] = {
        {0x0500, "INVALID_ENUM | f.cpp (7)"},
        {0x0501, "INVALID_VALUE | f.cpp (7)"},
        {0x0502, "INVALID_OPERATION | f.cpp (7)"},
        {0x0503, "STACK_OVERFLOW | f.cpp (7)"},
        {0x0504, "STACK_UNDERFLOW | f.cpp (7)"},
        {0x0505, "OUT_OF_MEMORY | f.cpp (7)"},
        {0x0506, "INVALID_FRAMEBUFFER_OPERATION | f.cpp (7)"},
        {0x0507, " | f.cpp (7)"},
        {0x04FF, " | f.cpp (7)"},
    };
    // Each case queues one code and captures only its own line.
    for (const Case& c : cases) {
        queueFakeErrors({c.code});
        gltest::CoutCapture capture;
        glCheckError_("f.cpp", 7);
        EXPECT_EQ(capture.text(), std::string(c.line) + "\n") << std::hex << c.code;
    }
}

// Codes 0 to 7 each have a text. The values 8 and -1, outside that range, both give "Unknown Error
// Code!".
TEST(GlReportError, TextOfEveryCode) {
    const std::pair<int, const char*> cases[] = {
        {0, "OK"},
        {1, "OS specific calls failed!"},
        {2, "OS specific unloading error!"},
        {3, "OpenGL resources failed to load!"},
        {4, "OpenGL resources failed to un-load!"},
        {5, "Appropriate OpenGL extensions not found!"},
        {6, "Shader Error!"},
        {7, "Unknown AESDK_OpenGL error!"},
        {8, "Unknown Error Code!"},
        {-1, "Unknown Error Code!"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReportError(static_cast<AESDK_OpenGL_Err>(c.first)), c.second) << c.first;
}

TEST(GlFault, CarriesItsCode) {
    try {
        throw AESDK_OpenGL_Fault(AESDK_OpenGL_Err_SystemCall);
    } catch (const AESDK_OpenGL_Fault& fault) {
        EXPECT_EQ(fault.err, AESDK_OpenGL_Err_SystemCall);
        EXPECT_EQ(static_cast<int>(fault.err), 1);
    }
}

TEST_F(GlErrors, FramebufferStatusTexts) {
    // Complete: a framebuffer of the pass's own kind.
    GLuint fbo = 0, tex = 0;
    {
        gltest::CoutCapture quiet;
        // CheckFramebufferStatus takes no framebuffer and reads the one bound, so this expects
        // genFramebufferTexAttach to leave its complete 4 x 4 framebuffer bound.
        genFramebufferTexAttach(&fbo, &tex, 4, 4);
    }
    EXPECT_EQ(CheckFramebufferStatus(), "OK");

    // Missing attachment: a framebuffer with nothing attached.
    GLuint empty = 0;
    glGenFramebuffers(1, &empty);
    glBindFramebuffer(GL_FRAMEBUFFER, empty);
    EXPECT_EQ(CheckFramebufferStatus(), "Framebuffer incomplete, missing attachment!");

    // A surfaceless context has no default framebuffer: a status outside the table.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The raw status is checked first, so "Unknown error!" is known to come from a status that has
    // no text of its own.
    EXPECT_EQ(static_cast<unsigned int>(glCheckFramebufferStatus(GL_FRAMEBUFFER)), 0x8219u);
    EXPECT_EQ(CheckFramebufferStatus(), "Unknown error!");

    glDeleteFramebuffers(1, &empty);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}
