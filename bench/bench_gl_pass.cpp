// The smoothing pass's GL work on the software renderer, step by step, per region
// size: upload, copy draw, smoothing draw, read-back, and all of them with and without
// the function-table hold that the pass takes. Counters give megapixels so that times
// read per megapixel of region.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <glbinding/gl/gl.h>

#include "GL_base.h"
#include "GPU.h"

using namespace gl;
using namespace AESDK_OpenGL;

namespace {

// Constructed once, through the function-local static in context(). Both startup calls run with
// std::cout pointed at a discarded string stream, so their printing stays out of the benchmark
// report, and the old buffer is put back afterwards. `common` is started first because `data` is
// started with its address.
struct Context {
    AESDK_OpenGL_EffectCommonData common;
    AESDK_OpenGL_EffectRenderData data;
    Context() {
        std::ostringstream quiet;
        std::streambuf* previous = std::cout.rdbuf(quiet.rdbuf());
        AESDK_OpenGL_Startup(common, nullptr);
        AESDK_OpenGL_Startup(data, &common);
        data.initialized = true;
        data.SetPluginContext();
        std::cout.rdbuf(previous);
    }
};

// Makes the shared plugin context current again on every call, not only the first, so each
// benchmark run begins with `data`'s context current whatever ran before it.
Context& context() {
    static Context c;
    c.data.SetPluginContext();
    return c;
}

// A w×h RGBA8 image that is transparent except for an orange band along the diagonal from (0,0) to
// (w,h). A pixel is set when |x·h − y·w| < 12·w, that is, when it lies less than 12 rows from y =
// x·h/w. For example, at 512×256, pixel (100,50) gives |25600 − 25600| = 0 and is set, while
// (100,70) gives 10240, which is not below 6144, so it stays clear.
std::vector<uint8_t> strokeLikeImage(int w, int h) {
    // The size is computed in size_t, so the product does not overflow int.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (std::abs(x * h - y * w) < 12 * w) {
                uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
                p[0] = 230, p[1] = 90, p[2] = 30, p[3] = 255;
            }
    return px;
}

// Allocates RGBA32F storage and fills it from unsigned bytes, which GL converts to normalized
// floats. The caller owns the returned texture and must delete it. The texture is left unbound.
GLuint upload(const std::vector<uint8_t>& px, int w, int h) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, w);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // Resets the unpack row length to its default so that later uploads are not affected.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

// Draws `input` into fbo[0] with program[0] as a four-vertex fan from d.vao, after clearing. It
// leaves the vertex array, program, framebuffer and texture bound.
void drawCopy(AESDK_OpenGL_EffectRenderData& d, GLuint input, int w, int h) {
    glBindVertexArray(d.vao);
    glUseProgram(d.program[0]);
    glBindFramebuffer(GL_FRAMEBUFFER, d.fbo[0]);
    clearFramebuffer(w, h, 0.f);
    glBindTexture(GL_TEXTURE_2D, input);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

// Binds no vertex array of its own, so it relies on the one drawCopy bound earlier. The uniform
// locations are looked up on every call, so the look-ups are part of the measured time.
void drawSmoothing(AESDK_OpenGL_EffectRenderData& d, int w, int h) {
    glUseProgram(d.program[1]);
    glUniform1i(glGetUniformLocation(d.program[1], "resX"), w);
    glUniform1i(glGetUniformLocation(d.program[1], "resY"), h);
    glUniform1f(glGetUniformLocation(d.program[1], "adaptiveX"), 1.f);
    glUniform1f(glGetUniformLocation(d.program[1], "strength"), 0.5f);
    glBindFramebuffer(GL_FRAMEBUFFER, d.fbo[1]);
    clearFramebuffer(w, h, 0.f);
    glBindTexture(GL_TEXTURE_2D, d.tex[0]);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

// Passed as the third benchmark argument. kWhole and kWholeHeld run all four steps in order and
// differ only in whether GlCallsLock is held.
enum Step { kUpload, kCopyDraw, kSmoothingDraw, kReadback, kWhole, kWholeHeld };

// Before timing starts, the resources are sized to the region, the image is uploaded, and one copy
// draw is made and finished. This gives the smoothing and read-back steps content, and keeps this
// work out of the first iteration. The sizes are narrowed to uint16_t, so w and h must stay below
// 65536.
void BM_PassStep(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const Step step = static_cast<Step>(state.range(2));
    AESDK_OpenGL_EffectRenderData& d = context().data;
    {
        std::ostringstream quiet;
        std::streambuf* previous = std::cout.rdbuf(quiet.rdbuf());
        AESDK_OpenGL_InitResources(d, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        std::cout.rdbuf(previous);
    }
    const std::vector<uint8_t> image = strokeLikeImage(w, h);
    std::vector<uint8_t> back(image.size());
    GLuint input = upload(image, w, h);
    drawCopy(d, input, w, h);
    glFinish();
    for (auto _ : state) {
        switch (step) {
        case kUpload:
            // The previous texture is deleted first, so only one input texture exists at a time,
            // and the timed work includes generating and allocating it.
            glDeleteTextures(1, &input);
            input = upload(image, w, h);
            break;
        case kCopyDraw: drawCopy(d, input, w, h); break;
        case kSmoothingDraw: drawSmoothing(d, w, h); break;
        case kReadback:
            // When this step runs alone, the bound framebuffer is still fbo[0] from the setup
            // copy. In the whole pass it is fbo[1], from drawSmoothing.
            glReadBuffer(GL_COLOR_ATTACHMENT0);
            glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
            break;
        case kWhole:
        case kWholeHeld: {
            // The hold ends when `held` leaves this block, before the glFinish below, so the wait
            // for the renderer falls outside it.
            std::optional<GlCallsLock> held;
            if (step == kWholeHeld) held.emplace();
            glDeleteTextures(1, &input);
            input = upload(image, w, h);
            drawCopy(d, input, w, h);
            drawSmoothing(d, w, h);
            glReadBuffer(GL_COLOR_ATTACHMENT0);
            glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
            break;
        }
        }
        glFinish();  // the software renderer works behind the calls
    }
    glDeleteTextures(1, &input);
    // Mpx is the region's size; for example, 1440×900 gives 1.296. kIsRate divides by the elapsed
    // time and kInvert inverts the result, giving seconds per megapixel. For example, 1000
    // iterations at 512×256 (0.131072 Mpx) in 1 s give 131 Mpx/s, which reads as 0.0076 s/Mpx.
    state.counters["Mpx"] = benchmark::Counter(static_cast<double>(w) * h / 1e6);
    state.counters["s_per_Mpx"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * w * h / 1e6,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Two sizes times six steps give twelve argument sets of {w, h, step}.
void passSteps(benchmark::internal::Benchmark* b) {
    for (const auto& size : {std::pair{512, 256}, std::pair{1440, 900}})
        for (int step = kUpload; step <= kWholeHeld; ++step) b->Args({size.first, size.second, step});
}

// The hold alone, uncontended: what every pass pays for it.
void BM_GlCallsLock(benchmark::State& state) {
    // Each iteration constructs and destroys the hold. ClobberMemory stops the compiler from
    // dropping or moving the work around it.
    for (auto _ : state) {
        GlCallsLock held;
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_GlCallsLock);
// Real time is used so that the time spent waiting in glFinish is counted.
BENCHMARK(BM_PassStep)->Apply(passSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
