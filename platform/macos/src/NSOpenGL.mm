// AppKit half of the stand-in: the pixel format chooses an EGL configuration and
// profile from its attribute list; the context wraps one CGL context.
#import <AppKit/NSOpenGL.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "Internal.h"

using namespace mac_standin;

namespace {

struct PixelFormat {
    EGLConfig config;
    detail::Request request;
};

bool hasValue(NSOpenGLPixelFormatAttribute attribute) {
    switch (attribute) {
    case NSOpenGLPFAColorSize:
    case NSOpenGLPFAAlphaSize:
    case NSOpenGLPFADepthSize:
    case NSOpenGLPFAStencilSize:
    case NSOpenGLPFAOpenGLProfile:
        return true;
    default:
        return false;
    }
}

// The configuration with at least the sizes asked for and the fewest extra bits;
// with the closest policy the colour size may also be smaller than asked for.
EGLConfig chooseConfig(int colour, int alpha, int depth, int stencil, bool closest) {
    const EGLDisplay d = detail::display();
    if (d == EGL_NO_DISPLAY) return nullptr;
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig configs[256];
    EGLint count = 0;
    if (!eglChooseConfig(d, wanted, configs, 256, &count)) return nullptr;
    EGLConfig best = nullptr;
    long bestScore = LONG_MAX;
    for (EGLint i = 0; i < count; ++i) {
        EGLint r = 0, g = 0, b = 0, a = 0, z = 0, s = 0;
        eglGetConfigAttrib(d, configs[i], EGL_RED_SIZE, &r);
        eglGetConfigAttrib(d, configs[i], EGL_GREEN_SIZE, &g);
        eglGetConfigAttrib(d, configs[i], EGL_BLUE_SIZE, &b);
        eglGetConfigAttrib(d, configs[i], EGL_ALPHA_SIZE, &a);
        eglGetConfigAttrib(d, configs[i], EGL_DEPTH_SIZE, &z);
        eglGetConfigAttrib(d, configs[i], EGL_STENCIL_SIZE, &s);
        const int rgb = r + g + b;
        if (a < alpha || z < depth || s < stencil || (!closest && rgb < colour)) continue;
        const long score = std::labs(rgb - colour) * 1000000L + (z - depth) * 10000L + (s - stencil) * 100L + (a - alpha);
        if (score < bestScore) {
            bestScore = score;
            best = configs[i];
        }
    }
    return best;
}

}  // namespace

// Autoreleased by the stand-in's calls while recording: its end shows that the
// caller's pool was drained.
@interface MacStandInPoolProbe : NSObject
@end

@implementation MacStandInPoolProbe
- (void)dealloc {
    record("autorelease pool drained");
    [super dealloc];
}
@end

static void autoreleaseProbe() {
    if (detail::recording()) [[[MacStandInPoolProbe alloc] init] autorelease];
}

@implementation NSOpenGLPixelFormat

- (id)initWithAttributes:(const NSOpenGLPixelFormatAttribute*)attribs {
    self = [super init];
    if (!self) return nil;
    _standInFormat = nullptr;

    std::string entry = "NSOpenGLPixelFormat initWithAttributes:";
    int colour = 0, alpha = 0, depth = 0, stencil = 0, profile = NSOpenGLProfileVersionLegacy;
    bool closest = false, known = attribs != nullptr;
    for (const NSOpenGLPixelFormatAttribute* a = attribs; a && known; ++a) {
        entry += " " + std::to_string(*a);
        if (*a == 0) break;
        if (*a == NSOpenGLPFAClosestPolicy) {
            closest = true;
        } else if (*a == NSOpenGLPFANoRecovery) {
            // Mesa's renderer is the only one here: there is nothing to fall back to.
        } else if (hasValue(*a)) {
            const NSOpenGLPixelFormatAttribute attribute = *a++;
            entry += " " + std::to_string(*a);
            const int value = static_cast<int>(*a);
            if (attribute == NSOpenGLPFAColorSize) colour = value;
            if (attribute == NSOpenGLPFAAlphaSize) alpha = value;
            if (attribute == NSOpenGLPFADepthSize) depth = value;
            if (attribute == NSOpenGLPFAStencilSize) stencil = value;
            if (attribute == NSOpenGLPFAOpenGLProfile) profile = value;
        } else {
            known = false;
        }
    }
    try {
        detail::recordCall(entry);
    } catch (...) {
        [super release];
        throw;
    }
    autoreleaseProbe();

    detail::Request request{false, 0, 0};
    if (profile == NSOpenGLProfileVersion3_2Core) request = {true, 3, 2};
    else if (profile != NSOpenGLProfileVersionLegacy) known = false;

    const EGLConfig config = known ? chooseConfig(colour, alpha, depth, stencil, closest) : nullptr;
    if (!config || detail::failing("initWithAttributes:")) {
        [super release];
        return nil;
    }
    _standInFormat = new PixelFormat{config, request};
    return self;
}

- (oneway void)release {
    detail::recordCall("NSOpenGLPixelFormat release");
    [super release];
}

- (void)dealloc {
    delete static_cast<PixelFormat*>(_standInFormat);
    [super dealloc];
}

@end

@implementation NSOpenGLContext

- (id)initWithFormat:(NSOpenGLPixelFormat*)format shareContext:(NSOpenGLContext*)share {
    self = [super init];
    if (!self) return nil;
    _standInContext = nullptr;
    const CGLContextObj shareContext = share ? share->_standInContext : nullptr;
    try {
        detail::recordCall("NSOpenGLContext initWithFormat:shareContext: " +
                           (share ? name(shareContext) : std::string("nil")));
    } catch (...) {
        [super release];
        throw;
    }
    autoreleaseProbe();

    const auto* pixelFormat = format ? static_cast<const PixelFormat*>(format->_standInFormat) : nullptr;
    if (pixelFormat && !detail::failing("initWithFormat:shareContext:"))
        _standInContext = detail::createContext(pixelFormat->config, pixelFormat->request, shareContext);
    if (!_standInContext) {
        [super release];
        return nil;
    }
    detail::setOwner(_standInContext, self);
    return self;
}

- (CGLContextObj)CGLContextObj {
    detail::recordCall("NSOpenGLContext CGLContextObj " + name(_standInContext));
    return _standInContext;
}

- (void)makeCurrentContext {
    detail::recordCall("NSOpenGLContext makeCurrentContext " + name(_standInContext));
    autoreleaseProbe();
    if (detail::failing("makeCurrentContext")) return;
    if (detail::makeCurrent(_standInContext)) detail::setCurrentViaAppKit(true);
}

+ (NSOpenGLContext*)currentContext {
    detail::recordCall("NSOpenGLContext currentContext");
    autoreleaseProbe();
    const CGLContextObj current = detail::current();
    if (!current || !detail::currentViaAppKit()) return nil;
    return static_cast<NSOpenGLContext*>(detail::owner(current));
}

- (oneway void)release {
    detail::recordCall("NSOpenGLContext release " + name(_standInContext));
    [super release];
}

- (void)dealloc {
    if (_standInContext) {
        // A context still current on some thread lives on until that thread leaves it.
        detail::setOwner(_standInContext, nullptr);
        detail::release(_standInContext);
    }
    [super dealloc];
}

@end
