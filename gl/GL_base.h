// OpenGL layer of the smoothing pass: the context holders and the switch to them
// and back, the per-thread resources and shaders, and the reporting of GL errors.
#pragma once

#include <cstdint>
#include <string>

#include <glbinding/gl/types.h>

// The macOS build is also compiled elsewhere, against a stand-in for AppKit and CGL.
#if defined(__APPLE__) && !defined(SKELN_BUILD_MACOS)
#define SKELN_BUILD_MACOS
#endif

#if defined(SKELN_BUILD_MACOS)
#include <OpenGL/OpenGL.h>
#ifdef __OBJC__
@class NSOpenGLContext;
#else
class NSOpenGLContext;  // only ever held by pointer outside Objective-C++
#endif
#elif defined(_WIN32)
// Handle types as <windows.h> declares them, without pulling it into every user.
struct HWND__;
struct HDC__;
struct HGLRC__;
#elif defined(__linux__)
#include <EGL/egl.h>
#else
// Other platforms have no context layer.
#error "no OpenGL context layer for this platform yet"
#endif

// Built-in shader sources: the shared vertex stage, the copy stage and the smoothing filter.
extern const std::string vert;
extern const std::string identity;
extern const std::string fxaa;

// Writes one line per pending GL error (oldest first) naming the error and the
// calling place; always returns 0. Needs a current context.
gl::GLenum glCheckError_(const char* file, int line);

namespace AESDK_OpenGL {

enum AESDK_OpenGL_Err : int32_t {
    AESDK_OpenGL_Err_None = 0,
    AESDK_OpenGL_Err_SystemCall = 1,
    AESDK_OpenGL_Err_SystemUnload = 2,
    AESDK_OpenGL_Err_ResourceLoad = 3,
    AESDK_OpenGL_Err_ResourceUnload = 4,
    AESDK_OpenGL_Err_Extensions = 5,
    AESDK_OpenGL_Err_Shader = 6,
    AESDK_OpenGL_Err_Unknown = 7,
};

// Thrown by value when context creation or a shader file build fails.
class AESDK_OpenGL_Fault {
public:
    explicit AESDK_OpenGL_Fault(AESDK_OpenGL_Err e) : err(e) {}
    AESDK_OpenGL_Err err;
};

// Holder of one OpenGL context. The effect's global one exists only to be shared.
struct AESDK_OpenGL_EffectCommonData {
    AESDK_OpenGL_EffectCommonData();
    virtual ~AESDK_OpenGL_EffectCommonData();
    AESDK_OpenGL_EffectCommonData(const AESDK_OpenGL_EffectCommonData&) = delete;
    AESDK_OpenGL_EffectCommonData& operator=(const AESDK_OpenGL_EffectCommonData&) = delete;

    // Makes this holder's context current on the calling thread and points the binding at it.
    void SetPluginContext();
    // False while Startup never made a context for this holder.
    bool hasOwnContext() const;

    bool initialized;
#if defined(SKELN_BUILD_MACOS)
    CGLContextObj cglContext;    // the CGL context of nsContext
    NSOpenGLContext* nsContext;  // owned; released with the holder
#elif defined(_WIN32)
    HWND__* hiddenWindow;        // carries the context; owned
    HDC__* deviceContext;        // of hiddenWindow
    HGLRC__* renderingContext;   // owned; deleted with the holder
    std::string windowClassName; // class registered for hiddenWindow
#else
    EGLDisplay eglDisplay;  // surfaceless display, shared by every holder
    EGLContext eglContext;  // owned; destroyed with the holder
#endif
};

// A render thread's context with its framebuffers, textures, programs and quad.
struct AESDK_OpenGL_EffectRenderData : public AESDK_OpenGL_EffectCommonData {
    AESDK_OpenGL_EffectRenderData();
    ~AESDK_OpenGL_EffectRenderData() override;

    uint16_t width;
    uint16_t height;
    gl::GLuint program[2];  // 0: copy, 1: smoothing
    gl::GLuint vao;
    gl::GLuint vbo;
    uint16_t numBuffers;
    gl::GLuint fbo[2];  // 0: copy target, 1: smoothing target
    gl::GLuint tex[2];  // colour texture of fbo[i]
};

// Remembers the calling thread's current context and makes it current again at
// the end of the scope; a thread that had none is left with none.
class SaveRestoreOGLContext {
public:
    SaveRestoreOGLContext();
    ~SaveRestoreOGLContext();
    SaveRestoreOGLContext(const SaveRestoreOGLContext&) = delete;
    SaveRestoreOGLContext& operator=(const SaveRestoreOGLContext&) = delete;

private:
#if defined(SKELN_BUILD_MACOS)
    CGLContextObj savedCglContext;
    NSOpenGLContext* savedNsContext;  // not retained
#elif defined(_WIN32)
    HDC__* savedDeviceContext;
    HGLRC__* savedRenderingContext;
#else
    EGLDisplay savedDisplay;
    EGLSurface savedDrawSurface;
    EGLSurface savedReadSurface;
    EGLContext savedContext;
#endif
};

// glbinding keeps its per-context function state in a table that a context's first
// binding may grow, while the GL calls of other threads read it without a lock. So a
// first binding holds the table alone, and every stretch of GL calls holds it shared.
// A thread's nested shared holds are free. Binding while holding it would deadlock:
// a context is started before, never inside, a thread's stretch of GL calls.
class GlCallsLock {
public:
    GlCallsLock();
    ~GlCallsLock();
    GlCallsLock(const GlCallsLock&) = delete;
    GlCallsLock& operator=(const GlCallsLock&) = delete;

private:
    bool nested;
};

class GlBindingLock {
public:
    GlBindingLock();
    ~GlBindingLock();
    GlBindingLock(const GlBindingLock&) = delete;
    GlBindingLock& operator=(const GlBindingLock&) = delete;
};

// The threads blocked on the function table right now: first bindings, and stretches
// of GL calls. Counted only while a thread really waits, so a test can see it wait.
struct GlTableWaiters {
    int bindings;
    int calls;
};
GlTableWaiters glTableWaiters();

// Gives the holder an OpenGL core context (3.3 on Linux, 3.2 on macOS) sharing
// objects with the share source's (when given), makes it current and prints its
// report, holding the function table alone (GlBindingLock) while it binds. Throws
// AESDK_OpenGL_Fault(AESDK_OpenGL_Err_SystemCall) when no context can be made.
void AESDK_OpenGL_Startup(AESDK_OpenGL_EffectCommonData& data, const AESDK_OpenGL_EffectCommonData* shareSource);
// The report of a new context on standard output, the same on every platform.
void printContextReport();

// Makes whatever of the quad, the two framebuffer/texture pairs and the two
// programs is missing; a new size re-makes the pairs and the quad.
void AESDK_OpenGL_InitResources(AESDK_OpenGL_EffectRenderData& data, uint16_t width, uint16_t height);
void genFramebufferTexAttach(gl::GLuint* fbo, gl::GLuint* tex, int width, int height);
void initShaders(gl::GLuint* program, const char* vertexSource, const char* fragmentSource);
void AESDK_OpenGL_Shutdown(AESDK_OpenGL_EffectCommonData& data);

// How many GL errors glCheckError_ has reported on the calling thread so far: a
// caller that must not go on after a failed GL step compares it before and after.
uint64_t reportedErrorCount();

std::string ReportError(AESDK_OpenGL_Err err);
std::string CheckFramebufferStatus();

// Programs from shader files on disk.
std::string LoadShader(const std::string& path);
char* ReadShaderFile(std::string path);  // new[]-allocated, NUL-terminated; null when unreadable
void initExternalShader(gl::GLuint* program, const std::string& vertexName, const std::string& fragmentName);
gl::GLuint AESDK_OpenGL_InitShader(std::string vertexPath, std::string fragmentPath);

}  // namespace AESDK_OpenGL
