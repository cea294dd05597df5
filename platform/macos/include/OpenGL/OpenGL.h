// Stand-in for the macOS CGL interface, over EGL on Mesa: only the current-context
// calls that the plug-in makes. Contexts themselves are made through NSOpenGLContext.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _CGLContextObject* CGLContextObj;

typedef enum _CGLError {
    kCGLNoError = 0,
    kCGLBadContext = 10004,
} CGLError;

// The calling thread's current context, or null.
__attribute__((visibility("default"))) CGLContextObj CGLGetCurrentContext(void);
// Makes ctx current on the calling thread; null leaves none current. On failure the
// context that was current stays current.
__attribute__((visibility("default"))) CGLError CGLSetCurrentContext(CGLContextObj ctx);

#ifdef __cplusplus
}
#endif
