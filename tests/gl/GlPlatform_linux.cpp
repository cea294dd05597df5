// The GL tests' platform layer on Linux: EGL contexts on Mesa's surfaceless
// platform. Three EGL calls are wrapped here, for the whole process (the plug-in
// loaded by the host included): switches are counted, contexts are counted, and
// context creation can be made to fail.
#include "GlPlatform.h"

#include <dlfcn.h>

#include <atomic>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glbinding/Binding.h>

#include "GlTestSupport.h"

namespace {

// Counters shared by every thread that calls EGL, render threads included, hence atomics.
std::atomic<int> g_switches{0};
std::atomic<int> g_live{0};
std::atomic<bool> g_failCreate{false};

// RTLD_NEXT finds the next definition after this object, which is the EGL library's own, because
// the functions below shadow it for the whole process.
template <typename Fn>
Fn realEgl(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Mesa's surfaceless platform needs no window or surface; each call looks up the extension entry
// point and initializes the display again, and the eglInitialize result is not checked.
EGLDisplay display() {
    const auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    const EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    eglInitialize(d, nullptr, nullptr);
    return d;
}

}  // namespace

// Every call is counted, including releases to EGL_NO_CONTEXT and calls that fail; the real
// function is looked up once, on first use.
extern "C" EGLBoolean eglMakeCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
    using Fn = EGLBoolean (*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext);
    static const Fn real = realEgl<Fn>("eglMakeCurrent");
    ++g_switches;
    return real(display, draw, read, context);
}

extern "C" EGLContext eglCreateContext(EGLDisplay display, EGLConfig config, EGLContext share, const EGLint* attributes) {
    using Fn = EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*);
    static const Fn real = realEgl<Fn>("eglCreateContext");
    // While failure is set, the real call is skipped, so no context exists and the live count is
    // unchanged.
    if (g_failCreate) return EGL_NO_CONTEXT;
    const EGLContext context = real(display, config, share, attributes);
    // Only contexts actually made are counted.
    if (context != EGL_NO_CONTEXT) ++g_live;
    return context;
}

extern "C" EGLBoolean eglDestroyContext(EGLDisplay display, EGLContext context) {
    using Fn = EGLBoolean (*)(EGLDisplay, EGLContext);
    static const Fn real = realEgl<Fn>("eglDestroyContext");
    const EGLBoolean done = real(display, context);
    // The live count drops only when the real destroy succeeds.
    if (done) --g_live;
    return done;
}

namespace gltest {

// 3.3 in major * 10 + minor form, matching the attributes HostContext asks for.
const int kRequestedVersion = 33;

ContextId currentContext() { return eglGetCurrentContext(); }

ContextId contextOf(const AESDK_OpenGL::AESDK_OpenGL_EffectCommonData& holder) { return holder.eglContext; }

// Checking first means releasing with nothing current adds no switch to the count.
void releaseCurrent() {
    if (eglGetCurrentContext() != EGL_NO_CONTEXT)
        eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

int contextSwitches() { return g_switches.load(); }
void resetContextSwitches() { g_switches = 0; }
void failContextCreation(bool fail) { g_failCreate = fail; }
int liveContexts() { return g_live.load(); }

struct HostContext::Platform {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

// Desktop OpenGL 3.3 core profile with no config and no share context. Creation and the first
// make-current go through the wrappers above, so they are counted and creation can be made to
// fail.
HostContext::HostContext() : platform_(std::make_unique<Platform>()) {
    commonData();  // the binding exists before the host's context is used
    platform_->display = display();
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION, 3,
        EGL_CONTEXT_MINOR_VERSION, 3,
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
        EGL_NONE,
    };
    platform_->context = eglCreateContext(platform_->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    makeCurrent();
}

HostContext::~HostContext() {
    // Released first, since a context still current on this thread is not destroyed; destruction
    // goes through the counting wrapper.
    if (eglGetCurrentContext() == platform_->context) releaseCurrent();
    eglDestroyContext(platform_->display, platform_->context);
}

void HostContext::makeCurrent() {
    eglMakeCurrent(platform_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, platform_->context);
    // Makes glbinding dispatch through this context's functions on the calling thread.
    glbinding::Binding::useCurrentContext();
}

ContextId HostContext::handle() const { return platform_->context; }

}  // namespace gltest
