// Stand-in for AppKit's OpenGL classes, over EGL on Mesa: the pixel format and the
// context with the messages the plug-in sends them. Contexts have no view: they
// draw into framebuffer objects only.
#pragma once

#import <Foundation/NSObject.h>

#include <stdint.h>

#include <OpenGL/OpenGL.h>

typedef uint32_t NSOpenGLPixelFormatAttribute;

enum {
    NSOpenGLPFAColorSize = 8,       // followed by the colour bits, alpha not counted
    NSOpenGLPFAAlphaSize = 11,      // followed by the alpha bits
    NSOpenGLPFADepthSize = 12,      // followed by the depth bits
    NSOpenGLPFAStencilSize = 13,    // followed by the stencil bits
    NSOpenGLPFANoRecovery = 72,     // no software fall-back
    NSOpenGLPFAClosestPolicy = 74,  // colour size closest to the one asked for
    NSOpenGLPFAOpenGLProfile = 99,  // followed by a profile below
};

enum {
    NSOpenGLProfileVersionLegacy = 0x1000,
    NSOpenGLProfileVersion3_2Core = 0x3200,
};

@interface NSOpenGLPixelFormat : NSObject
{
@public
    void* _standInFormat;
}
// The list ends with 0. Answers nil (and releases the receiver) when an attribute
// is unknown or nothing matches.
- (id)initWithAttributes:(const NSOpenGLPixelFormatAttribute*)attribs;
@end

@interface NSOpenGLContext : NSObject
{
@public
    CGLContextObj _standInContext;
}
// Shares objects with share's context when share is not nil. Answers nil (and
// releases the receiver) when format is nil or no context can be made.
- (id)initWithFormat:(NSOpenGLPixelFormat*)format shareContext:(NSOpenGLContext*)share;
- (CGLContextObj)CGLContextObj;
- (void)makeCurrentContext;
// The context that makeCurrentContext made current on this thread, while its CGL
// context is still the current one; nil otherwise.
+ (NSOpenGLContext*)currentContext;
@end
