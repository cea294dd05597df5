// CGL half of the stand-in: contexts are EGL contexts on Mesa's surfaceless
// platform, reference-counted so that a context stays alive while it is current.
#include <OpenGL/OpenGL.h>

#include <atomic>
#include <mutex>
#include <utility>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "Internal.h"

struct _CGLContextObject {
    EGLContext context;
    std::atomic<int> references;
    int serial;
    void* owner;  // the NSOpenGLContext, cleared when it goes
    mac_standin::ContextDescription description;
};

namespace mac_standin {

namespace {

std::mutex g_mutex;  // guards everything below
bool g_recording = false;
std::vector<std::string> g_journal;
std::function<void(const std::string&)> g_hook;
std::set<std::string> g_failing;
int g_serial = 0;
int g_live = 0;

thread_local CGLContextObj t_current = nullptr;
thread_local bool t_viaAppKit = false;

}  // namespace

void startRecording() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_journal.clear();
    g_recording = true;
}

std::vector<std::string> stopRecording() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_recording = false;
    return std::exchange(g_journal, {});
}

void record(const std::string& entry) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_recording) g_journal.push_back(entry);
}

void setCallHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hook = std::move(hook);
}

void setFailingCalls(std::set<std::string> calls) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failing = std::move(calls);
}

std::string name(CGLContextObj ctx) { return ctx ? "cgl#" + std::to_string(ctx->serial) : "null"; }

ContextDescription describe(CGLContextObj ctx) { return ctx ? ctx->description : ContextDescription{}; }

int liveContexts() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_live;
}

namespace detail {

void recordCall(const std::string& entry) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_recording) g_journal.push_back(entry);
        hook = g_hook;
    }
    if (hook) hook(entry);
}

bool recording() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_recording;
}

bool failing(const char* call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_failing.count(call) != 0;
}

EGLDisplay display() {
    // Initialised once and never terminated: that would take every context with it.
    static const EGLDisplay s_display = [] {
        const auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) return EGL_NO_DISPLAY;
        EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, nullptr, nullptr)) return EGL_NO_DISPLAY;
        return d;
    }();
    return s_display;
}

CGLContextObj createContext(EGLConfig config, const Request& request, CGLContextObj share) {
    const EGLDisplay d = display();
    if (d == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) return nullptr;
    EGLint attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION, request.major,
        EGL_CONTEXT_MINOR_VERSION, request.minor,
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
        EGL_NONE,
    };
    if (!request.core) {
        attributes[0] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
        attributes[1] = EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT;
        attributes[2] = EGL_NONE;
    }
    const EGLContext context = eglCreateContext(d, config, share ? share->context : EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) return nullptr;

    auto* ctx = new _CGLContextObject;
    ctx->context = context;
    ctx->references = 1;
    ctx->owner = nullptr;
    EGLint red = 0, green = 0, blue = 0, alpha = 0, depth = 0, stencil = 0;
    eglGetConfigAttrib(d, config, EGL_RED_SIZE, &red);
    eglGetConfigAttrib(d, config, EGL_GREEN_SIZE, &green);
    eglGetConfigAttrib(d, config, EGL_BLUE_SIZE, &blue);
    eglGetConfigAttrib(d, config, EGL_ALPHA_SIZE, &alpha);
    eglGetConfigAttrib(d, config, EGL_DEPTH_SIZE, &depth);
    eglGetConfigAttrib(d, config, EGL_STENCIL_SIZE, &stencil);
    ctx->description = {request.core, request.major, request.minor, red + green + blue, alpha, depth, stencil, share};
    std::lock_guard<std::mutex> lock(g_mutex);
    ctx->serial = ++g_serial;
    ++g_live;
    return ctx;
}

void release(CGLContextObj ctx) {
    if (!ctx || --ctx->references > 0) return;
    eglDestroyContext(display(), ctx->context);
    delete ctx;
    std::lock_guard<std::mutex> lock(g_mutex);
    --g_live;
}

void setOwner(CGLContextObj ctx, void* owner) { ctx->owner = owner; }
void* owner(CGLContextObj ctx) { return ctx->owner; }

CGLContextObj current() { return t_current; }

bool makeCurrent(CGLContextObj ctx) {
    if (ctx == t_current) return true;
    const EGLDisplay d = display();
    if (d == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) return false;
    if (!eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx ? ctx->context : EGL_NO_CONTEXT)) return false;
    if (ctx) ++ctx->references;
    release(std::exchange(t_current, ctx));
    return true;
}

bool currentViaAppKit() { return t_viaAppKit; }
void setCurrentViaAppKit(bool viaAppKit) { t_viaAppKit = viaAppKit; }

}  // namespace detail
}  // namespace mac_standin

using namespace mac_standin;

extern "C" CGLContextObj CGLGetCurrentContext(void) {
    detail::recordCall("CGLGetCurrentContext");
    return detail::current();
}

extern "C" CGLError CGLSetCurrentContext(CGLContextObj ctx) {
    detail::recordCall("CGLSetCurrentContext " + name(ctx));
    if (detail::failing("CGLSetCurrentContext") || !detail::makeCurrent(ctx)) return kCGLBadContext;
    detail::setCurrentViaAppKit(false);
    return kCGLNoError;
}
