// The macOS context code against the platform stand-in: start-up with its pixel
// format and report, the switch to a holder's context, the host's context given
// back, and the holders' release.
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include <glbinding/Meta.h>
#include <glbinding/gl/gl.h>

#include "MacTestSupport.h"

using namespace gl;
using namespace AESDK_OpenGL;
using mactest::name;

namespace {

const std::string kDrained = "autorelease pool drained";

class MacContexts : public ::testing::Test {
protected:
    void SetUp() override { gltest::commonData(); }
    void TearDown() override {
        mac_standin::setCallHook(nullptr);
        mac_standin::setFailingCalls({});
        CGLSetCurrentContext(nullptr);
    }
};

std::unique_ptr<AESDK_OpenGL_EffectRenderData> startedRenderData() {
    mactest::Pool pool;
    return gltest::startedRenderData();
}

}  // namespace

TEST_F(MacContexts, StartupAsksForA32CoreFormatAndMakesTheContextCurrentOutsideItsPool) {
    CGLSetCurrentContext(nullptr);
    AESDK_OpenGL_EffectCommonData data;
    std::vector<std::string> journal;
    {
        mactest::Journal recording;
        {
            mactest::Pool outer;  // the host's pool
            gltest::CoutCapture quiet;
            AESDK_OpenGL_Startup(data, nullptr);
        }
        journal = recording.stop();
    }
    ASSERT_NE(data.nsContext, nil);
    const std::vector<std::string> making = {
        "NSOpenGLPixelFormat initWithAttributes: 74 72 11 0 8 24 13 0 12 0 99 12800 0",
        "NSOpenGLContext initWithFormat:shareContext: nil",
        "NSOpenGLContext CGLContextObj " + name(data.cglContext),
        "NSOpenGLPixelFormat release",
        kDrained,
        kDrained,
        "NSOpenGLContext makeCurrentContext " + name(data.cglContext),
    };
    ASSERT_GT(journal.size(), making.size()) << mactest::join(journal);
    EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + making.size()), making)
        << mactest::join(journal);
    // The switch, the binding and the report run outside Startup's pool: only the
    // host's pool takes what the switch autoreleased.
    const std::vector<std::string> rest(journal.begin() + making.size(), journal.end());
    EXPECT_EQ(rest.back(), kDrained);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), kDrained), 1) << mactest::join(journal);
    EXPECT_FALSE(mactest::contains(rest, "glFlush"));
    EXPECT_FALSE(mactest::contains(rest, "CGLSetCurrentContext " + name(data.cglContext)));

    EXPECT_FALSE(data.initialized) << "the caller sets it";
    EXPECT_EQ(CGLGetCurrentContext(), data.cglContext);
    EXPECT_EQ([NSOpenGLContext currentContext], data.nsContext);

    const mac_standin::ContextDescription made = mac_standin::describe(data.cglContext);
    EXPECT_TRUE(made.core);
    EXPECT_EQ(made.major * 10 + made.minor, 32);
    EXPECT_EQ(made.colourBits, 24);
    EXPECT_EQ(made.alphaBits, 0);
    EXPECT_EQ(made.depthBits, 0);
    EXPECT_EQ(made.stencilBits, 0);
    EXPECT_EQ(made.shared, nullptr);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & static_cast<GLint>(GL_CONTEXT_CORE_PROFILE_BIT));
    EXPECT_GE(gltest::getInteger(GL_MAJOR_VERSION) * 10 + gltest::getInteger(GL_MINOR_VERSION), 32);
}

TEST_F(MacContexts, ReportNamesVersionVendorRendererAndRevisionInOneColumn) {
    AESDK_OpenGL_EffectCommonData data;
    std::string text;
    {
        mactest::Pool outer;
        gltest::CoutCapture capture;
        AESDK_OpenGL_Startup(data, nullptr);
        text = capture.text();
    }
    const std::string version =
        std::to_string(gltest::getInteger(GL_MAJOR_VERSION)) + "." + std::to_string(gltest::getInteger(GL_MINOR_VERSION));
    const std::string vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    EXPECT_EQ(text, "\n"
                    "OpenGL Version:  " + version + "\n"
                    "OpenGL Vendor:   " + vendor + "\n"
                    "OpenGL Renderer: " + renderer + "\n"
                    "OpenGL Revision: " + std::to_string(glbinding::Meta::glRevision()) + " (gl.xml)\n"
                    "\n");
}

// A render data shares with the common data's context; a share source without a
// context gives an unshared one. The host's context is left without a flush.
TEST_F(MacContexts, StartupWithAndWithoutAShareSource) {
    AESDK_OpenGL_EffectCommonData& common = gltest::commonData();
    AESDK_OpenGL_EffectCommonData empty;
    struct Case {
        const char* label;
        const AESDK_OpenGL_EffectCommonData* share;
        bool sees;
    };
    const Case cases[] = {
        {"common data", &common, true},
        {"share source without a context", &empty, false},
        {"no share source", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        common.SetPluginContext();
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glBindTexture(GL_TEXTURE_2D, 0);
        glFlush();

        mactest::HostContext host;
        [host.ns makeCurrentContext];
        AESDK_OpenGL_EffectRenderData data;
        std::vector<std::string> journal;
        {
            mactest::Journal recording;
            mactest::Pool outer;
            gltest::CoutCapture quiet;
            AESDK_OpenGL_Startup(data, c.share);
            journal = recording.stop();
        }
        const bool shared = c.share && c.share->nsContext;
        ASSERT_GE(journal.size(), 2u);
        EXPECT_EQ(journal[1], "NSOpenGLContext initWithFormat:shareContext: " +
                                  (shared ? name(c.share->cglContext) : std::string("nil")));
        EXPECT_EQ(mac_standin::describe(data.cglContext).shared, shared ? c.share->cglContext : nullptr);
        EXPECT_FALSE(mactest::contains(journal, "glFlush")) << mactest::join(journal);
        EXPECT_EQ(CGLGetCurrentContext(), data.cglContext);
        EXPECT_EQ(glIsTexture(texture) == GL_TRUE, c.sees);

        common.SetPluginContext();
        glDeleteTextures(1, &texture);
    }
}

// Whatever goes wrong while the context is made, Startup's pool is drained and
// nothing is kept; a context that cannot be made is a system-call fault.
TEST_F(MacContexts, StartupThatCannotMakeItsContext) {
    struct Case {
        const char* label;
        std::set<std::string> failing;
        const char* throwAt;  // a call from which an exception passes
        bool formatMade;
    };
    const Case cases[] = {
        {"no pixel format matches", {"initWithAttributes:"}, nullptr, false},
        {"the context cannot be made", {"initWithFormat:shareContext:"}, nullptr, true},
        {"an exception while the context is made", {}, "NSOpenGLContext CGLContextObj", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        mactest::HostContext host;
        [host.ns makeCurrentContext];
        const int live = mac_standin::liveContexts();
        mac_standin::setFailingCalls(c.failing);
        if (c.throwAt) {
            const std::string at = c.throwAt;
            mac_standin::setCallHook([at](const std::string& entry) {
                if (entry.rfind(at, 0) == 0) throw std::runtime_error("platform");
            });
        }
        AESDK_OpenGL_EffectRenderData data;
        std::vector<std::string> journal;
        std::string text;
        {
            mactest::Journal recording;
            gltest::CoutCapture capture;
            try {
                AESDK_OpenGL_Startup(data, &gltest::commonData());
                ADD_FAILURE() << "Startup returned";
            } catch (const AESDK_OpenGL_Fault& fault) {
                EXPECT_FALSE(c.throwAt);
                EXPECT_EQ(fault.err, AESDK_OpenGL_Err_SystemCall);
            } catch (const std::runtime_error&) {
                EXPECT_TRUE(c.throwAt);
            }
            text = capture.text();
            journal = recording.stop();
        }
        mac_standin::setCallHook(nullptr);
        mac_standin::setFailingCalls({});
        EXPECT_EQ(text, "");
        EXPECT_EQ(data.nsContext, nil);
        EXPECT_EQ(data.cglContext, nullptr);
        EXPECT_EQ(CGLGetCurrentContext(), host.cgl);
        EXPECT_EQ(mac_standin::liveContexts(), live) << "nothing made is kept";
        EXPECT_EQ(mactest::contains(journal, "NSOpenGLPixelFormat release"), c.formatMade) << mactest::join(journal);
        EXPECT_EQ(journal.back(), kDrained) << mactest::join(journal);
        for (const auto& entry : journal) EXPECT_EQ(entry.find("makeCurrentContext"), std::string::npos) << entry;
    }
}

// The AppKit switch first, then the CGL check (switching and flushing only where
// the AppKit switch did not take), then the binding; the pool is drained on every path.
TEST_F(MacContexts, SetPluginContextOrder) {
    auto data = startedRenderData();
    const std::string self = name(data->cglContext);
    AESDK_OpenGL_EffectRenderData never;
    struct Case {
        const char* label;
        AESDK_OpenGL_EffectCommonData* holder;
        std::set<std::string> failing;
        bool throwing;
        std::vector<std::string> expected;
        CGLContextObj currentAfter;
    };
    const Case cases[] = {
        {"AppKit switch takes", data.get(), {}, false,
         {"NSOpenGLContext makeCurrentContext " + self, "CGLGetCurrentContext", "binding switch", kDrained},
         data->cglContext},
        {"AppKit switch does not take", data.get(), {"makeCurrentContext"}, false,
         {"NSOpenGLContext makeCurrentContext " + self, "CGLGetCurrentContext", "glGetIntegerv", "glFlush",
          "CGLSetCurrentContext " + self, "binding switch", kDrained},
         data->cglContext},
        {"an exception passes", data.get(), {"makeCurrentContext"}, true,
         {"NSOpenGLContext makeCurrentContext " + self, "CGLGetCurrentContext", kDrained}, nullptr},
        {"holder without a context", &never, {}, false,
         {"CGLGetCurrentContext", "glGetIntegerv", "glFlush", "CGLSetCurrentContext null", "binding switch"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        mactest::HostContext host;
        CGLSetCurrentContext(host.cgl);
        const CGLContextObj expectedAfter = c.throwing ? host.cgl : c.currentAfter;
        mac_standin::setFailingCalls(c.failing);
        if (c.throwing)
            mac_standin::setCallHook([](const std::string& entry) {
                if (entry == "CGLGetCurrentContext") throw std::runtime_error("platform");
            });
        std::vector<std::string> journal;
        {
            mactest::Journal recording;
            if (c.throwing)
                EXPECT_THROW(c.holder->SetPluginContext(), std::runtime_error);
            else
                c.holder->SetPluginContext();
            journal = recording.stop();
        }
        mac_standin::setCallHook(nullptr);
        mac_standin::setFailingCalls({});
        EXPECT_EQ(journal, c.expected) << mactest::join(journal);
        EXPECT_EQ(CGLGetCurrentContext(), expectedAfter);
    }
}

// Restoring a host context that only CGL made current goes through the CGL check:
// the context left is flushed unless an incomplete framebuffer is bound in it.
TEST_F(MacContexts, RestoreFlushesTheContextLeftUnlessItsFramebufferIsIncomplete) {
    auto data = startedRenderData();
    GLuint complete = 0, completeTexture = 0, incomplete = 0;
    genFramebufferTexAttach(&complete, &completeTexture, 4, 4);
    glGenFramebuffers(1, &incomplete);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    mactest::HostContext host;
    const std::string hostName = name(host.cgl);
    struct Case {
        const char* label;
        bool switchToPlugin;
        GLuint framebuffer;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"host context still current", false, 0, {"NSOpenGLContext currentContext", "CGLGetCurrentContext", kDrained}},
        {"framebuffer 0", true, 0,
         {"NSOpenGLContext currentContext", "CGLGetCurrentContext", "glGetIntegerv", "glFlush",
          "CGLSetCurrentContext " + hostName, kDrained}},
        {"complete framebuffer", true, complete,
         {"NSOpenGLContext currentContext", "CGLGetCurrentContext", "glGetIntegerv", "glCheckFramebufferStatus",
          "glFlush", "CGLSetCurrentContext " + hostName, kDrained}},
        {"incomplete framebuffer", true, incomplete,
         {"NSOpenGLContext currentContext", "CGLGetCurrentContext", "glGetIntegerv", "glCheckFramebufferStatus",
          "CGLSetCurrentContext " + hostName, kDrained}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CGLSetCurrentContext(host.cgl);
        std::optional<SaveRestoreOGLContext> saver;
        {
            mactest::Pool pool;
            saver.emplace();
        }
        if (c.switchToPlugin) {
            data->SetPluginContext();
            glBindFramebuffer(GL_FRAMEBUFFER, c.framebuffer);
        }
        std::vector<std::string> journal;
        {
            mactest::Journal recording;
            saver.reset();
            journal = recording.stop();
        }
        EXPECT_EQ(journal, c.expected) << mactest::join(journal);
        EXPECT_EQ(CGLGetCurrentContext(), host.cgl);
        EXPECT_EQ([NSOpenGLContext currentContext], nil);
        data->SetPluginContext();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    glDeleteFramebuffers(1, &complete);
    glDeleteFramebuffers(1, &incomplete);
    glDeleteTextures(1, &completeTexture);
}

TEST_F(MacContexts, RestoreGivesBackTheHostsAppKitContextOrNone) {
    auto data = startedRenderData();
    mactest::HostContext host;
    struct Case {
        const char* label;
        bool hostCurrent;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"AppKit context", true,
         {"NSOpenGLContext currentContext", "NSOpenGLContext makeCurrentContext " + name(host.cgl),
          "CGLGetCurrentContext", kDrained, kDrained}},
        {"no context", false,
         {"NSOpenGLContext currentContext", "CGLGetCurrentContext", "glGetIntegerv", "glFlush",
          "CGLSetCurrentContext null", kDrained}},
    };
    for (const Case& c : cases) {
        for (const bool byException : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (byException ? ", left by an exception" : ""));
            CGLSetCurrentContext(nullptr);
            if (c.hostCurrent) [host.ns makeCurrentContext];
            std::optional<mactest::Journal> recording;
            try {
                std::optional<SaveRestoreOGLContext> saver;
                {
                    mactest::Pool pool;
                    saver.emplace();
                }
                data->SetPluginContext();
                recording.emplace();
                if (byException) throw 516;
            } catch (int) {
            }
            const std::vector<std::string> journal = recording->stop();
            EXPECT_EQ(journal, c.expected) << mactest::join(journal);
            EXPECT_EQ(CGLGetCurrentContext(), c.hostCurrent ? host.cgl : nullptr);
            EXPECT_EQ([NSOpenGLContext currentContext], c.hostCurrent ? host.ns : nil);
        }
    }
}

// The common data releases its AppKit context and switches nothing; a context still
// current lives on until the thread leaves it. A render data without resources only
// switches, unbinds its program and releases.
TEST_F(MacContexts, HoldersReleaseTheirContexts) {
    mactest::HostContext host;
    for (const bool currentAtRelease : {false, true}) {
        SCOPED_TRACE(currentAtRelease ? "its context current" : "the host's context current");
        auto data = std::make_unique<AESDK_OpenGL_EffectCommonData>();
        {
            mactest::Pool pool;
            gltest::CoutCapture quiet;
            AESDK_OpenGL_Startup(*data, nullptr);
        }
        if (!currentAtRelease) CGLSetCurrentContext(host.cgl);
        const CGLContextObj current = CGLGetCurrentContext();
        const std::string released = "NSOpenGLContext release " + name(data->cglContext);
        const int live = mac_standin::liveContexts();
        std::vector<std::string> journal;
        {
            mactest::Journal recording;
            data.reset();
            journal = recording.stop();
        }
        EXPECT_EQ(journal, std::vector<std::string>{released});
        EXPECT_EQ(CGLGetCurrentContext(), current);
        EXPECT_EQ(mac_standin::liveContexts(), currentAtRelease ? live : live - 1);
        CGLSetCurrentContext(host.cgl);
        EXPECT_EQ(mac_standin::liveContexts(), live - 1);
    }

    auto render = startedRenderData();
    const std::string self = name(render->cglContext);
    CGLSetCurrentContext(host.cgl);
    std::vector<std::string> journal;
    {
        mactest::Journal recording;
        render.reset();
        journal = recording.stop();
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"NSOpenGLContext makeCurrentContext " + self, "CGLGetCurrentContext",
                                                 "binding switch", kDrained, "glUseProgram",
                                                 "NSOpenGLContext release " + self}))
        << mactest::join(journal);
}
