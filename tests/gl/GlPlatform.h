// What the GL tests need from the platform's context layer, so that one set of
// tests runs against every build: each platform's test program links its own
// implementation (EGL on Linux, CGL and AppKit in the macOS build).
#pragma once

#include <memory>

#include "GL_base.h"

namespace gltest {

// A context, whatever the platform's handle type; null for none.
using ContextId = const void*;

// The calling thread's current context.
ContextId currentContext();
// The context a holder made for itself, null before its start-up.
ContextId contextOf(const AESDK_OpenGL::AESDK_OpenGL_EffectCommonData& holder);
// Leaves the calling thread with no context current.
void releaseCurrent();

// Switches of the current context made through the platform's calls, on any thread.
int contextSwitches();
void resetContextSwitches();

// While set, no new context can be made, as on a machine without a usable driver.
void failContextCreation(bool fail);

// Contexts made and not yet destroyed, the plug-in's and the tests' alike.
int liveContexts();

// The lowest OpenGL version (major * 10 + minor) the build asks its contexts for.
extern const int kRequestedVersion;

// A context of the host's own, made with the platform's calls and current on the
// calling thread once made. It is no longer current when it goes: a host does not
// destroy a context it still has current.
class HostContext {
public:
    HostContext();
    ~HostContext();
    HostContext(const HostContext&) = delete;
    HostContext& operator=(const HostContext&) = delete;

    void makeCurrent();
    ContextId handle() const;

private:
    struct Platform;
    std::unique_ptr<Platform> platform_;
};

}  // namespace gltest

namespace gltest {

// Destroys a render data and leaves the thread with no context current. Its
// destructor makes its own context current, and the macOS build releases a context
// without switching away from it; a test must not leave a context current that no
// holder owns, or the next scope that saves the current context saves that one.
inline void destroy(std::unique_ptr<AESDK_OpenGL::AESDK_OpenGL_EffectRenderData>& data) {
    if (!data) return;
    const ContextId own = contextOf(*data);
    data.reset();
    if (own && currentContext() == own) releaseCurrent();
}

}  // namespace gltest
