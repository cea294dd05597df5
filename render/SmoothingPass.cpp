#include "SmoothingPass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>

#include <glbinding/gl/gl.h>

#include "GL_base.h"
#include "GPU.h"
#include "StagingFormats.h"
#if defined(SKELN_BUILD_WINDOWS)
#include "GL_base_win.h"
#endif

using namespace gl;
using namespace AESDK_OpenGL;

namespace {

// Byte count of w x h pixels; an overflow asks for a size no allocator gives.
size_t regionBytes(A_long w, A_long h, size_t bytesPerPixel) {
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (pixels != 0 && bytesPerPixel > std::numeric_limits<uint64_t>::max() / pixels)
        return std::numeric_limits<size_t>::max();
    const uint64_t bytes = pixels * bytesPerPixel;
    return bytes > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : static_cast<size_t>(bytes);
}

// A GL step of the pass failed: the pass stops before anything reaches the output,
// which keeps the unsmoothed stroke, and the render reports out of memory.
struct glStepFailure {};
[[noreturn]] void glStepFailed() { throw glStepFailure{}; }

// Whether this context can hold, draw and read back a w x h region: textures and the
// viewport both limit it, and the render data keeps its size in 16 bits. A larger
// region would be clipped or refused by the GL and read back as garbage.
bool regionFits(A_long w, A_long h) {
    GLint maxTexture = 0;
    GLint maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    const A_long maxW = std::min<A_long>({maxTexture, maxViewport[0], std::numeric_limits<uint16_t>::max()});
    const A_long maxH = std::min<A_long>({maxTexture, maxViewport[1], std::numeric_limits<uint16_t>::max()});
    if (w <= maxW && h <= maxH) return true;
    std::cout << "Smoothing region " << w << " x " << h << " is over this GL's limit of " << maxW << " x " << maxH
              << "." << std::endl;
    return false;
}

// Fails the pass unless the bound framebuffer can be drawn into and read from.
void requireCompleteFramebuffer() {
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) glStepFailed();
}

// The input texture of one pass, deleted if the upload does not complete.
struct textureGuard {
    GLuint name = 0;
    ~textureGuard() {
        if (name != 0) glDeleteTextures(1, &name);
    }
    GLuint release() {
        const GLuint n = name;
        name = 0;
        return n;
    }
};

// The read-back handle, unlocked and disposed of on every way out.
struct readbackHandle {
    const PF_HandleSuite2* suite;
    PF_Handle handle = nullptr;
    void* data = nullptr;
    ~readbackHandle() {
        if (!handle) return;
        if (data) suite->host_unlock_handle(handle);
        suite->host_dispose_handle(handle);
    }
};

// staged: null for a format the pass cannot upload (refused once the texture is made).
GLuint uploadWorldToTexture(const AEGP_SuiteHandler& suites, const StagingFormat* staged, PF_LayerDef& world,
                            PF_InData* in_data) {
    const A_long w = world.width, h = world.height;
    textureGuard texture;
    glGenTextures(1, &texture.name);
    glBindTexture(GL_TEXTURE_2D, texture.name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);

    if (!staged || !staged->copyIn) throw static_cast<PF_Err>(PF_Err_BAD_CALLBACK_PARAM);
    std::unique_ptr<uint8_t[]> staging(new uint8_t[regionBytes(w, h, staged->bytesPerPixel)]);
    pixelCopyRefcon refcon{staging.get(), &world, staged->scale};
    const PF_Err err = staged->copyIn(suites, in_data, world, refcon);
    if (err) throw err;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, w);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, staged->glType, staging.get());

    staging.reset();
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture.release();
}

// errorsBefore: the thread's GL error count when the pass began; any error since
// (resources, upload, draws or this read) means the data read is not the smoothed region.
void readbackToWorld(const AEGP_SuiteHandler& suites, PF_LayerDef& world, PF_InData* in_data,
                     const StagingFormat& staged, uint64_t errorsBefore) {
    const A_long w = world.width, h = world.height;
    readbackHandle readback{suites.HandleSuite2()};
    const size_t bytes = regionBytes(w, h, staged.bytesPerPixel);
    // The host's handles hold at most 32-bit sizes.
    if (bytes <= std::numeric_limits<A_u_long>::max())
        readback.handle = readback.suite->host_new_handle(static_cast<A_u_long>(bytes));
    if (!readback.handle) throw static_cast<PF_Err>(PF_Err_OUT_OF_MEMORY);
    readback.data = readback.suite->host_lock_handle(readback.handle);
    if (!readback.data) throw static_cast<PF_Err>(PF_Err_OUT_OF_MEMORY);

    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, w, h, GL_RGBA, staged.glType, readback.data);
    glCheckError_(__FILE__, __LINE__);
    if (reportedErrorCount() != errorsBefore) glStepFailed();

    pixelCopyRefcon refcon{readback.data, &world, staged.scale};
    const PF_Err err = staged.copyOut(suites, in_data, world, refcon);
    if (err) throw err;
}

// Ends the pass's hold on its context: the host's context first, then the render data.
// A global set-down may empty the map at any moment, and whoever drops the last
// reference destroys the render data on its own thread, switching to the data's
// context to delete its objects; that context must be current nowhere by then. When
// this thread drops the last reference, the destruction makes the context current
// here, so the host's context is given back once more.
void releasePassContext(std::optional<SaveRestoreOGLContext>& saver,
                        std::shared_ptr<AESDK_OpenGL_EffectRenderData>& renderData) {
    saver.reset();
    if (!renderData) return;
    SaveRestoreOGLContext hostContext;
    renderData.reset();
}

}  // namespace

PF_Err smoothingPass(PF_InData* in_data, PF_OutData* out_data, const AEGP_SuiteHandler& suites, myParams& p,
                     PF_LayerDef* output, PF_Err err, const passContexts& contexts) {
    if (p.fxaa == 0 || p.downsample != 1.0) return err;

    // Missing: flag and message on the output record, then 13 leaves the render.
    AEFX_SuiteScoper<PF_WorldSuite2> worldSuite(in_data, kPFWorldSuite, kPFWorldSuiteVersion2, out_data);

    // Left and right round outward, top and bottom inward.
    p.fxaaRect.left = static_cast<A_long>(p.minX);
    p.fxaaRect.top = static_cast<A_long>(std::ceil(p.minY));
    p.fxaaRect.right = static_cast<A_long>(std::ceil(p.maxX));
    p.fxaaRect.bottom = static_cast<A_long>(p.maxY);
    const A_long w = p.fxaaRect.right - p.fxaaRect.left;
    const A_long h = p.fxaaRect.bottom - p.fxaaRect.top;

    PF_PixelFormat format = PF_PixelFormat_ARGB32;
    if (!err) err = worldSuite->PF_GetPixelFormat(output, &format);

    PF_LayerDef temp{};
#if defined(SKELN_BUILD_WINDOWS)
    // The GL layer's reports go to the debugger until the pass ends, before the frame suite goes.
    debugOutputRedirect toDebugger;
#endif
    if (err || w < 2 || h < 2) return err;
    err = worldSuite->PF_NewWorld(in_data->effect_ref, w, h, 1, format, &temp);
    if (err) return err;

    bool frameDisposed = false;
    GLuint inputTexture = 0;
    std::shared_ptr<AESDK_OpenGL_EffectRenderData> renderData;
    std::optional<SaveRestoreOGLContext> saver;
    std::optional<GlCallsLock> glCalls;
    try {
        // Without the region the pass would smooth a blank frame over the stroke.
        const PF_Err copyErr = in_data->utils->copy(in_data->effect_ref, output, &temp, &p.fxaaRect, nullptr);
        if (copyErr) throw copyErr;

        saver.emplace();
        renderData = contexts.threadRenderData();

        if (!renderData->initialized) {
            // The common data is held until the new context shares with it: a global
            // set-down may drop it meanwhile.
            AESDK_OpenGL_Startup(*renderData, contexts.commonData().get());
            renderData->initialized = true;
        }
        // Held to the last GL call of the pass; taken only after the start, which binds alone.
        glCalls.emplace();
        renderData->SetPluginContext();
        // Errors left queued by an earlier pass that stopped early are reported here,
        // before this pass starts counting its own.
        glCheckError_(__FILE__, __LINE__);
        const uint64_t errorsBefore = reportedErrorCount();
        if (!regionFits(w, h)) glStepFailed();
        AESDK_OpenGL_InitResources(*renderData, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        if (reportedErrorCount() != errorsBefore) glStepFailed();

        const StagingFormat* staged = findStagingFormat(format);
        inputTexture = uploadWorldToTexture(suites, staged, temp, in_data);

        // Copy pass into fbo[0].
        glBindVertexArray(renderData->vao);
        glUseProgram(renderData->program[0]);
        glBindFramebuffer(GL_FRAMEBUFFER, renderData->fbo[0]);
        requireCompleteFramebuffer();
        clearFramebuffer(w, h, 0.f);
        glBindTexture(GL_TEXTURE_2D, inputTexture);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glCheckError_(__FILE__, __LINE__);

        // Smoothing pass from tex[0] into fbo[1].
        const GLuint smoothing = renderData->program[1];
        glUseProgram(smoothing);
        glUniform1i(glGetUniformLocation(smoothing, "resX"), w);
        glUniform1i(glGetUniformLocation(smoothing, "resY"), h);
        glUniform1f(glGetUniformLocation(smoothing, "adaptiveX"), static_cast<float>(p.downsample));
        glUniform1f(glGetUniformLocation(smoothing, "strength"), static_cast<float>(p.fxaa));
        glBindFramebuffer(GL_FRAMEBUFFER, renderData->fbo[1]);
        requireCompleteFramebuffer();
        clearFramebuffer(w, h, 0.f);
        glBindTexture(GL_TEXTURE_2D, renderData->tex[0]);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glCheckError_(__FILE__, __LINE__);
        glFlush();

        readbackToWorld(suites, temp, in_data, *staged, errorsBefore);

        glDeleteTextures(1, &inputTexture);
        inputTexture = 0;
        glCalls.reset();

        p.fxaaComposite.xfer = PF_Xfer_COPY;
        p.fxaaComposite.opacity = 255;
        p.fxaaComposite.rgb_only = 0;
        const PF_Rect whole{0, 0, w, h};
        const PF_Err transferErr = suites.WorldTransformSuite1()->transfer_rect(
            in_data->effect_ref, in_data->quality, 0, in_data->field, &whole, &temp, &p.fxaaComposite, nullptr,
            p.fxaaRect.left, p.fxaaRect.top, output);
        frameDisposed = true;
        const PF_Err disposeErr = worldSuite->PF_DisposeWorld(in_data->effect_ref, &temp);
        err = transferErr ? transferErr : disposeErr;

        releasePassContext(saver, renderData);
    } catch (const glStepFailure&) {
        err = PF_Err_OUT_OF_MEMORY;
        // Framebuffers made in a failed step may be unusable: the next pass makes them again.
        if (renderData) renderData->width = renderData->height = 0;
    } catch (PF_Err thrown) {
        err = thrown;
    } catch (...) {
        err = PF_Err_OUT_OF_MEMORY;
    }

    // After a failure: release in the order of the normal road; the caught code stays.
    if (inputTexture != 0) glDeleteTextures(1, &inputTexture);
    glCalls.reset();
    if (!frameDisposed) worldSuite->PF_DisposeWorld(in_data->effect_ref, &temp);
    releasePassContext(saver, renderData);
    return err;
}
