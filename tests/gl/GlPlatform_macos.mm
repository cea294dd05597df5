// The GL tests' platform layer in the macOS build: AppKit contexts and CGL, as the
// platform stand-in provides them. Its call hook counts the switches; its failing
// calls stand for a machine without a usable driver.
#include "GlPlatform.h"

#import <AppKit/NSOpenGL.h>
#include <OpenGL/OpenGL.h>

#include <atomic>
#include <string>

#include <glbinding/Binding.h>

#include "GlTestSupport.h"
#include "MacStandIn.h"
#include "macos/AutoreleasePool.h"

namespace {

std::atomic<int> g_switches{0};

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

const bool g_hooked = [] {
    mac_standin::setCallHook([](const std::string& entry) {
        if (startsWith(entry, "CGLSetCurrentContext ") || startsWith(entry, "NSOpenGLContext makeCurrentContext "))
            ++g_switches;
    });
    return true;
}();

}  // namespace

namespace gltest {

const int kRequestedVersion = 32;

ContextId currentContext() { return CGLGetCurrentContext(); }

ContextId contextOf(const AESDK_OpenGL::AESDK_OpenGL_EffectCommonData& holder) { return holder.cglContext; }

void releaseCurrent() {
    if (CGLGetCurrentContext() != nullptr) CGLSetCurrentContext(nullptr);
}

int contextSwitches() { return g_switches.load(); }
void resetContextSwitches() { g_switches = 0; }

void failContextCreation(bool fail) {
    mac_standin::setFailingCalls(fail ? std::set<std::string>{"initWithFormat:shareContext:"} : std::set<std::string>{});
}

int liveContexts() { return mac_standin::liveContexts(); }

struct HostContext::Platform {
    NSOpenGLContext* context = nil;
};

HostContext::HostContext() : platform_(std::make_unique<Platform>()) {
    (void)g_hooked;
    commonData();  // the binding exists before the host's context is used
    mactest::Pool pool;
    NSOpenGLPixelFormatAttribute attributes[] = {NSOpenGLPFAOpenGLProfile, NSOpenGLProfileVersion3_2Core, 0};
    NSOpenGLPixelFormat* format = [[NSOpenGLPixelFormat alloc] initWithAttributes:attributes];
    platform_->context = [[NSOpenGLContext alloc] initWithFormat:format shareContext:nil];
    [format release];
    makeCurrent();
}

HostContext::~HostContext() {
    mactest::Pool pool;
    if (CGLGetCurrentContext() == handle()) CGLSetCurrentContext(nullptr);
    [platform_->context release];
}

void HostContext::makeCurrent() {
    mactest::Pool pool;
    [platform_->context makeCurrentContext];
    glbinding::Binding::useCurrentContext();
}

ContextId HostContext::handle() const { return platform_->context ? platform_->context->_standInContext : nullptr; }

}  // namespace gltest
