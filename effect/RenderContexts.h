// The effect-wide GL state that Tandrel.cpp owns; the renderer reaches the first
// two through the passContexts that the entry point hands it.
#pragma once

#include <cstdint>
#include <memory>

#include "GL_base.h"

// The calling thread's render data: on the thread's first call it gets the next
// render-thread index; a missing or emptied entry gets a new render data under
// that index. The caller's reference keeps it alive through a global set-down.
std::shared_ptr<AESDK_OpenGL::AESDK_OpenGL_EffectRenderData> getThreadRenderData();

// The effect's common GL data (null between set-down and set-up). Read and replaced
// atomically, so a set-down or set-up during a thread's first pass is safe: the
// caller's reference keeps the data alive.
std::shared_ptr<const AESDK_OpenGL::AESDK_OpenGL_EffectCommonData> getCommonData();

// The calling thread's render-thread index; -1 before its first pass.
int32_t renderThreadIndex();
