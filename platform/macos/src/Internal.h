// What the stand-in's CGL half and AppKit half share.
#pragma once

#include <string>

#include <EGL/egl.h>

#include "MacStandIn.h"

namespace mac_standin {
namespace detail {

// Writes the entry when recording, then runs the test hook (which may throw).
void recordCall(const std::string& entry);
bool recording();
bool failing(const char* call);

// Surfaceless EGL display of the process, or EGL_NO_DISPLAY when there is no driver.
EGLDisplay display();

struct Request {
    bool core;
    int major, minor;
};

// A context with one reference (the caller's), or null.
CGLContextObj createContext(EGLConfig config, const Request& request, CGLContextObj share);
void release(CGLContextObj ctx);
void setOwner(CGLContextObj ctx, void* owner);
void* owner(CGLContextObj ctx);

// The calling thread's current context and the switch to another (null: none);
// being current holds a reference. False when EGL refused the switch.
CGLContextObj current();
bool makeCurrent(CGLContextObj ctx);
// Whether the current context was made current through AppKit.
bool currentViaAppKit();
void setCurrentViaAppKit(bool viaAppKit);

}  // namespace detail
}  // namespace mac_standin
