// Context handling of the Linux build: headless EGL contexts on Mesa's
// surfaceless platform, so no display server is needed.
#if defined(__linux__)

#include "GL_base.h"


#include <EGL/eglext.h>
#include <glbinding/Binding.h>

namespace AESDK_OpenGL {

namespace {

// The one surfaceless display of the process, initialised on first use and kept:
// terminating it would take every context of the plug-in with it.
EGLDisplay surfacelessDisplay() {
    EGLDisplay display = EGL_NO_DISPLAY;
    const auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay) display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) return EGL_NO_DISPLAY;
    return display;
}

}  // namespace

AESDK_OpenGL_EffectCommonData::AESDK_OpenGL_EffectCommonData()
    : initialized(false), eglDisplay(EGL_NO_DISPLAY), eglContext(EGL_NO_CONTEXT) {}

AESDK_OpenGL_EffectCommonData::~AESDK_OpenGL_EffectCommonData() {
    if (eglContext == EGL_NO_CONTEXT) return;
    // Release it first so that the context goes now rather than when the thread switches.
    if (eglGetCurrentContext() == eglContext) eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(eglDisplay, eglContext);
}

bool AESDK_OpenGL_EffectCommonData::hasOwnContext() const { return eglContext != EGL_NO_CONTEXT; }

void AESDK_OpenGL_EffectCommonData::SetPluginContext() {
    eglMakeCurrent(eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, eglContext);
    glbinding::Binding::useCurrentContext();
}

SaveRestoreOGLContext::SaveRestoreOGLContext()
    : savedDisplay(eglGetCurrentDisplay()),
      savedDrawSurface(eglGetCurrentSurface(EGL_DRAW)),
      savedReadSurface(eglGetCurrentSurface(EGL_READ)),
      savedContext(eglGetCurrentContext()) {}

SaveRestoreOGLContext::~SaveRestoreOGLContext() {
    const EGLContext current = eglGetCurrentContext();
    if (current == savedContext && eglGetCurrentDisplay() == savedDisplay &&
        eglGetCurrentSurface(EGL_DRAW) == savedDrawSurface && eglGetCurrentSurface(EGL_READ) == savedReadSurface)
        return;
    if (savedContext == EGL_NO_CONTEXT) {
        // The host had none: release ours on the display it belongs to.
        eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        return;
    }
    eglMakeCurrent(savedDisplay, savedDrawSurface, savedReadSurface, savedContext);
}

void AESDK_OpenGL_Startup(AESDK_OpenGL_EffectCommonData& data, const AESDK_OpenGL_EffectCommonData* shareSource) {
    const EGLContext shareContext = shareSource ? shareSource->eglContext : EGL_NO_CONTEXT;

    const EGLDisplay display = surfacelessDisplay();
    if (display == EGL_NO_DISPLAY) throw AESDK_OpenGL_Fault(AESDK_OpenGL_Err_SystemCall);
    if (!eglBindAPI(EGL_OPENGL_API)) throw AESDK_OpenGL_Fault(AESDK_OpenGL_Err_SystemCall);

    const EGLint attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION, 3,
        EGL_CONTEXT_MINOR_VERSION, 3,
        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
        EGL_NONE,
    };
    // Surfaceless contexts draw only into framebuffer objects, so no config is needed.
    const EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, shareContext, attributes);
    if (context == EGL_NO_CONTEXT) throw AESDK_OpenGL_Fault(AESDK_OpenGL_Err_SystemCall);
    if (data.eglContext != EGL_NO_CONTEXT) {
        // A holder started again gives up its earlier context.
        if (eglGetCurrentContext() == data.eglContext)
            eglMakeCurrent(data.eglDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(data.eglDisplay, data.eglContext);
    }
    data.eglDisplay = display;
    data.eglContext = context;

    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        throw AESDK_OpenGL_Fault(AESDK_OpenGL_Err_SystemCall);

    GlBindingLock binding;
    glbinding::Binding::initialize(false);
    // glbinding keys its bindings by the GLX current context, which is null for every
    // EGL context: later threads must attach to that binding explicitly.
    glbinding::Binding::useCurrentContext();

    printContextReport();
}

}  // namespace AESDK_OpenGL

#endif  // __linux__
