// Test interface of the macOS platform stand-in: a journal of the platform calls
// made, calls made to fail, and a look into the contexts it made.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <OpenGL/OpenGL.h>

namespace mac_standin {

// Entries such as "CGLSetCurrentContext cgl#2" or "NSOpenGLContext makeCurrentContext cgl#2";
// "autorelease pool drained" is written when a pool that one of the stand-in's calls
// autoreleased into is drained. Recording is off until started; starting clears the journal.
void startRecording();
std::vector<std::string> stopRecording();
// Adds a line of the caller's own (e.g. a GL call seen by a binding callback).
void record(const std::string& entry);

// Called after each recorded platform call with its entry; may throw to let an
// exception pass through the caller.
void setCallHook(std::function<void(const std::string& entry)> hook);

// Calls that fail until cleared: "initWithAttributes:" and "initWithFormat:shareContext:"
// answer nil, "makeCurrentContext" and "CGLSetCurrentContext" switch nothing.
void setFailingCalls(std::set<std::string> calls);

// "cgl#N" in the order the contexts were made, or "null".
std::string name(CGLContextObj ctx);

struct ContextDescription {
    bool core;        // core profile asked for
    int major, minor; // version asked for (0.0 for legacy)
    int colourBits, alphaBits, depthBits, stencilBits;  // of the configuration chosen
    CGLContextObj shared;  // share context given at creation, or null
};
ContextDescription describe(CGLContextObj ctx);

// Contexts alive: made and not yet released by their NSOpenGLContext and every thread.
int liveContexts();

}  // namespace mac_standin
