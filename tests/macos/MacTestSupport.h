// Helpers of the macOS context tests: a journal of platform calls, GL calls and
// binding switches in one order; autorelease pools; contexts playing the host's.
#pragma once

#import <AppKit/NSOpenGL.h>

#include <string>
#include <vector>

#include <glbinding/Binding.h>
#include <glbinding/FunctionCall.h>
#include <glbinding/AbstractFunction.h>
#include <glbinding/callbacks.h>

#include "AutoreleasePool.h"
#include "MacStandIn.h"
#include "gl/GlTestSupport.h"

namespace mactest {

// Records while it lives; GL calls appear by name, binding switches as "binding switch".
class Journal {
public:
    Journal() {
        gltest::commonData();  // the binding must exist before its callbacks are set
        static const bool hooked = [] {
            glbinding::setAfterCallback([](const glbinding::FunctionCall& call) {
                mac_standin::record(call.function->name());
            });
            glbinding::Binding::addContextSwitchCallback(
                [](glbinding::ContextHandle) { mac_standin::record("binding switch"); });
            return true;
        }();
        (void)hooked;
        glbinding::setCallbackMask(glbinding::CallbackMask::After);
        mac_standin::startRecording();
    }
    ~Journal() {
        glbinding::setCallbackMask(glbinding::CallbackMask::None);
        mac_standin::stopRecording();
    }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    std::vector<std::string> stop() {
        glbinding::setCallbackMask(glbinding::CallbackMask::None);
        return mac_standin::stopRecording();
    }
};

// A context of the host's own, on a pixel format of its choice.
class HostContext {
public:
    HostContext() {
        NSOpenGLPixelFormatAttribute attributes[] = {NSOpenGLPFAOpenGLProfile, NSOpenGLProfileVersion3_2Core, 0};
        NSOpenGLPixelFormat* format = [[NSOpenGLPixelFormat alloc] initWithAttributes:attributes];
        ns = [[NSOpenGLContext alloc] initWithFormat:format shareContext:nil];
        [format release];
        cgl = ns->_standInContext;
    }
    ~HostContext() {
        if (CGLGetCurrentContext() == cgl) CGLSetCurrentContext(nullptr);
        [ns release];
    }
    HostContext(const HostContext&) = delete;
    HostContext& operator=(const HostContext&) = delete;

    NSOpenGLContext* ns;
    CGLContextObj cgl;
};

inline std::string name(CGLContextObj ctx) { return mac_standin::name(ctx); }

inline bool contains(const std::vector<std::string>& journal, const std::string& entry) {
    for (const auto& e : journal)
        if (e == entry) return true;
    return false;
}

inline std::string join(const std::vector<std::string>& journal) {
    std::string text;
    for (const auto& e : journal) text += "  " + e + "\n";
    return text;
}

}  // namespace mactest
