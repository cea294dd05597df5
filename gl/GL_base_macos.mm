// Context handling of the macOS build: AppKit OpenGL contexts on a 3.2 core pixel
// format, switched through CGL.
#import <AppKit/NSOpenGL.h>
#import <Foundation/NSAutoreleasePool.h>
#include <OpenGL/OpenGL.h>


#include <glbinding/Binding.h>
#include <glbinding/gl/gl.h>

#include "GL_base.h"

namespace AESDK_OpenGL {

namespace {

// An autorelease pool for one scope, drained also when an exception passes.
class AutoreleasePool {
public:
    AutoreleasePool() : pool_([[NSAutoreleasePool alloc] init]) {}
    ~AutoreleasePool() { [pool_ drain]; }
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    NSAutoreleasePool* pool_;
};

// Switches CGL to the target, flushing the context left unless an incomplete
// framebuffer is bound in it.
void makeCurrentFlush(CGLContextObj target) {
    const CGLContextObj current = CGLGetCurrentContext();
    if (current == target) return;
    // With no context current there is nothing to query or flush.
    if (current) {
        GlCallsLock glCalls;
        gl::GLint binding = 0;
        gl::glGetIntegerv(gl::GL_DRAW_FRAMEBUFFER_BINDING, &binding);
        if (binding == 0 || gl::glCheckFramebufferStatus(gl::GL_FRAMEBUFFER) == gl::GL_FRAMEBUFFER_COMPLETE)
            gl::glFlush();
    }
    CGLSetCurrentContext(target);
}

}  // namespace

AESDK_OpenGL_EffectCommonData::AESDK_OpenGL_EffectCommonData()
    : initialized(false), cglContext(nullptr), nsContext(nil) {}

// The CGL context goes with its AppKit context; whatever is current stays current.
AESDK_OpenGL_EffectCommonData::~AESDK_OpenGL_EffectCommonData() { [nsContext release]; }

bool AESDK_OpenGL_EffectCommonData::hasOwnContext() const { return nsContext != nil; }

void AESDK_OpenGL_EffectCommonData::SetPluginContext() {
    AutoreleasePool pool;
    if (nsContext != nil) [nsContext makeCurrentContext];
    // Normally a no-op: only where the AppKit switch did not take does CGL switch.
    makeCurrentFlush(cglContext);
    glbinding::Binding::useCurrentContext();
}

SaveRestoreOGLContext::SaveRestoreOGLContext() : savedCglContext(nullptr), savedNsContext(nil) {
    AutoreleasePool pool;
    savedNsContext = [NSOpenGLContext currentContext];
    savedCglContext = CGLGetCurrentContext();
}

SaveRestoreOGLContext::~SaveRestoreOGLContext() {
    AutoreleasePool pool;
    NSOpenGLContext* current = [NSOpenGLContext currentContext];
    if (savedNsContext != current && savedNsContext != nil) [savedNsContext makeCurrentContext];
    // Also when the host had none: then none is left current.
    makeCurrentFlush(savedCglContext);
}

void AESDK_OpenGL_Startup(AESDK_OpenGL_EffectCommonData& data, const AESDK_OpenGL_EffectCommonData* shareSource) {
    NSOpenGLContext* shareContext = shareSource ? shareSource->nsContext : nil;

    NSOpenGLContext* context = nil;
    CGLContextObj cglContext = nullptr;
    {
        AutoreleasePool pool;
        NSOpenGLPixelFormatAttribute attributes[] = {
            NSOpenGLPFAClosestPolicy,
            NSOpenGLPFANoRecovery,
            NSOpenGLPFAAlphaSize, 0,
            NSOpenGLPFAColorSize, 24,
            NSOpenGLPFAStencilSize, 0,
            NSOpenGLPFADepthSize, 0,
            NSOpenGLPFAOpenGLProfile, NSOpenGLProfileVersion3_2Core,
            0,
        };
        NSOpenGLPixelFormat* format = [[NSOpenGLPixelFormat alloc] initWithAttributes:attributes];
        try {
            context = [[NSOpenGLContext alloc] initWithFormat:format shareContext:shareContext];
            cglContext = [context CGLContextObj];
        } catch (...) {
            [context release];
            [format release];
            throw;
        }
        [format release];
    }
    // Without a context the GL work that follows would run in whatever is current.
    if (context == nil || cglContext == nullptr) {
        [context release];
        throw AESDK_OpenGL_Fault(AESDK_OpenGL_Err_SystemCall);
    }
    // A holder started again gives up its earlier context.
    [data.nsContext release];
    data.cglContext = cglContext;
    data.nsContext = context;

    // A direct switch: the context left is not flushed.
    [context makeCurrentContext];

    GlBindingLock binding;
    glbinding::Binding::initialize(false);
    // initialize() attaches this thread only to a context the binding has not seen;
    // where the binding cannot tell contexts apart, this thread must attach itself.
    glbinding::Binding::useCurrentContext();

    printContextReport();
}

}  // namespace AESDK_OpenGL
