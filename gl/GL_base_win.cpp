// Context handling of the Windows build: every holder has its own hidden window with
// a class of its own, that window's device context and one WGL context.
#if defined(_WIN32)

#include "GL_base.h"
#include "GL_base_win.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include <glbinding/Binding.h>

namespace AESDK_OpenGL {

namespace {

using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);
using GetExtensionsStringFn = const char*(WINAPI*)(HDC);

std::atomic<int32_t> hiddenWindowCounter{0};
// Loaded with the common data's legacy context; every render context is made through it.
std::atomic<CreateContextAttribsFn> createContextAttribs{nullptr};

const int kRenderContextAttributes[] = {0x2091, 3, 0x2092, 3, 0, 0};  // version 3.3

void fail() { throw AESDK_OpenGL_Fault(AESDK_OpenGL_Err_SystemCall); }

template <typename Fn>
Fn procAddress(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(wglGetProcAddress(name)));
}

PIXELFORMATDESCRIPTOR pixelFormat() {
    PIXELFORMATDESCRIPTOR pfd;
    std::memset(&pfd, 0, sizeof(pfd));
    pfd.nSize = sizeof(pfd);
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cDepthBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    return pfd;
}

// Deletes a context made by a creation that then failed; it may already be current.
struct contextGuard {
    HGLRC context = nullptr;
    ~contextGuard() {
        if (!context) return;
        if (wglGetCurrentContext() == context) wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context);
    }
    HGLRC release() {
        const HGLRC c = context;
        context = nullptr;
        return c;
    }
};

// A class of this name that an earlier load of the plug-in in this process left behind: the
// class of a hidden window whose render thread outlived a global set-down cannot be
// unregistered then, and the numbering starts again at 0 when the library is loaded anew.
// Such a class has no code of ours in it and serves as well as a new one.
bool leftOverClass(const std::string& name, HINSTANCE instance) {
    if (GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    WNDCLASSEXA existing;
    std::memset(&existing, 0, sizeof(existing));
    existing.cbSize = sizeof(existing);
    return GetClassInfoExA(instance, name.c_str(), &existing) != 0 && existing.lpfnWndProc == DefWindowProcA;
}

HWND createHiddenWindow(std::string& windowClassName) {
    const int32_t number = hiddenWindowCounter.fetch_add(1);
    windowClassName = "Tandrel" + std::to_string(number);

    WNDCLASSEXA wc;
    std::memset(&wc, 0, sizeof(wc));
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = windowClassName.c_str();
    if (RegisterClassExA(&wc) == 0 && !leftOverClass(windowClassName, wc.hInstance)) fail();

    const HWND window = CreateWindowExA(WS_EX_APPWINDOW | WS_EX_WINDOWEDGE, windowClassName.c_str(),
                                        "OpenGL-using FBOs in AE", 0, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    if (!window) fail();
    return window;
}

HGLRC createPlatformContext(HDC dc, HGLRC shareContext) {
    const PIXELFORMATDESCRIPTOR pfd = pixelFormat();
    const int format = ChoosePixelFormat(dc, &pfd);
    if (format == 0) fail();
    if (!SetPixelFormat(dc, format, &pfd)) fail();

    contextGuard made;
    if (!shareContext) {
        made.context = wglCreateContext(dc);
        if (!wglMakeCurrent(dc, made.context)) fail();
        GetExtensionsStringFn getExtensions = systemCalls().getExtensionsString;
        if (!getExtensions) getExtensions = procAddress<GetExtensionsStringFn>("wglGetExtensionsStringARB");
        if (!getExtensions) fail();
        const char* extensions = getExtensions(dc);
        if (extensions && std::strstr(extensions, "WGL_ARB_create_context"))
            createContextAttribs = procAddress<CreateContextAttribsFn>("wglCreateContextAttribsARB");
        if (!createContextAttribs.load()) fail();
        return made.release();
    }

    const CreateContextAttribsFn create = createContextAttribs.load();
    if (!create) fail();
    made.context = create(dc, nullptr, kRenderContextAttributes);
    if (!made.context) fail();
    // Shared before it is first made current: some drivers refuse to share a context
    // that has ever been current.
    if (!wglShareLists(shareContext, made.context)) fail();
    if (!wglMakeCurrent(dc, made.context)) fail();
    return made.release();
}

// Gives back the platform objects; the holder is left with none.
void releasePlatformObjects(AESDK_OpenGL_EffectCommonData& data) {
    if (data.renderingContext) {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(data.renderingContext);
        data.renderingContext = nullptr;
    }
    if (data.deviceContext) {
        ReleaseDC(data.hiddenWindow, data.deviceContext);
        data.deviceContext = nullptr;
    }
    // The window goes before its class can.
    if (data.hiddenWindow) {
        DestroyWindow(data.hiddenWindow);
        data.hiddenWindow = nullptr;
    }
    UnregisterClassA(data.windowClassName.c_str(), GetModuleHandleA(nullptr));
}

}  // namespace

winSystemCalls& systemCalls() {
    static winSystemCalls calls;
    return calls;
}

void forgetCreateContextAttribs() { createContextAttribs = nullptr; }

int32_t nextHiddenWindowNumber() { return hiddenWindowCounter.load(); }

AESDK_OpenGL_EffectCommonData::AESDK_OpenGL_EffectCommonData()
    : initialized(false), hiddenWindow(nullptr), deviceContext(nullptr), renderingContext(nullptr) {}

AESDK_OpenGL_EffectCommonData::~AESDK_OpenGL_EffectCommonData() { releasePlatformObjects(*this); }

bool AESDK_OpenGL_EffectCommonData::hasOwnContext() const { return renderingContext != nullptr; }

void AESDK_OpenGL_EffectCommonData::SetPluginContext() {
    wglMakeCurrent(deviceContext, renderingContext);
    glbinding::Binding::useCurrentContext();
}

SaveRestoreOGLContext::SaveRestoreOGLContext()
    : savedDeviceContext(nullptr), savedRenderingContext(wglGetCurrentContext()) {
    savedDeviceContext = wglGetCurrentDC();
}

SaveRestoreOGLContext::~SaveRestoreOGLContext() {
    if (wglGetCurrentContext() != savedRenderingContext || wglGetCurrentDC() != savedDeviceContext)
        wglMakeCurrent(savedDeviceContext, savedRenderingContext);
}

void AESDK_OpenGL_Startup(AESDK_OpenGL_EffectCommonData& data, const AESDK_OpenGL_EffectCommonData* shareSource) {
    // What an earlier failed attempt left behind goes before this one begins.
    releasePlatformObjects(data);
    try {
        data.hiddenWindow = createHiddenWindow(data.windowClassName);
        data.deviceContext = GetDC(data.hiddenWindow);
        data.renderingContext =
            createPlatformContext(data.deviceContext, shareSource ? shareSource->renderingContext : nullptr);
    } catch (...) {
        // A failed attempt keeps nothing: no window, no class, no context current.
        releasePlatformObjects(data);
        throw;
    }
    wglMakeCurrent(data.deviceContext, data.renderingContext);

    // Every WGL context gets a binding of its own, which grows the function table.
    GlBindingLock binding;
    glbinding::Binding::initialize(false);
    printContextReport();
}

}  // namespace AESDK_OpenGL

#endif  // _WIN32
