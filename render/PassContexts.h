// What the smoothing pass needs of the effect-wide GL state. The effect owns that
// state and hands the renderer these look-ups with every frame.
#pragma once

#include <memory>

#include "GL_base.h"

struct passContexts {
    // The calling thread's render data. The returned reference keeps it alive to
    // the end of the pass, also through a global set-down.
    std::shared_ptr<AESDK_OpenGL::AESDK_OpenGL_EffectRenderData> (*threadRenderData)();
    // The GL data that a new render data's context shares with; null between
    // set-down and set-up. The returned reference keeps it alive while it is shared.
    std::shared_ptr<const AESDK_OpenGL::AESDK_OpenGL_EffectCommonData> (*commonData)();
};
