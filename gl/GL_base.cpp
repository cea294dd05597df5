/*
 * Holds the OpenGL side of the smoothing pass: two embedded shader programs (a plain copy and the
 * fill-and-smooth pass), GL error reporting, a lock around glbinding's function table, and the
 * per-effect quad, framebuffers, textures and programs. GL calls take the table shared through
 * GlCallsLock, and binding a context takes it alone through GlBindingLock. A thread must not ask
 * for the binding lock while it holds the calls lock. AESDK_OpenGL_InitResources needs a current
 * context, builds whatever is missing and rebuilds the size-dependent parts when the size changes.
 * The render data's destructor deletes them again under the calls lock, in the effect's own
 * context.
 */
#include "GL_base.h"

#include <cassert>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>

#include <glbinding/ContextInfo.h>
#include <glbinding/Meta.h>
#include <glbinding/Version.h>
#include <glbinding/gl/gl.h>

using namespace gl;

// ---- shader sources ------------------------------------------------------------

const std::string vert =
    "#version 330\n"
    "layout (location = 0) in vec3 geoPos;\n"
    "layout (location = 1) in vec2 geoUVs;\n"
    "out vec2 out_uvs;\n"
    "void main( void )\n"
    "{\n"
    "gl_Position = vec4(geoPos.x, geoPos.y, geoPos.z, 1.0);\n"
    "out_uvs = geoUVs;\n"
    "}\n";

// Copies the texture sample at the interpolated uv unchanged. InitResources links it into
// program[0], beside the smoothing pass in program[1].
const std::string identity =
    "#version 330\n"
    "uniform sampler2D videoTexture;\n"
    "out vec4 FragColour;\n"
    "in vec2 out_uvs;\n"
    "void main(void)\n"
    "{\n"
    "FragColour = texture(videoTexture, out_uvs);\n"
    "}\n";

// Fills the colour of (partly) transparent pixels from a wide box blur, smooths
// alpha along edges FXAA-style, then blends with the original by `strength`.
const std::string fxaa =
    "#version 330 core\n"
    "in vec2 out_uvs;\n"
    "out vec4 colourOut;\n"
    "uniform sampler2D videoTexture;\n"
    "uniform int resX;\n"
    "uniform int resY;\n"
    "uniform float adaptiveX;\n"
    "uniform float strength;\n"
    "void main()\n"
    "{\n"
    "    vec2 uv = out_uvs;\n"
    "    float incrementX = 1.0 / float(resX);\n"
    "    float incrementY = 1.0 / float(resY);\n"
    "    vec4 originalPixel = texture(videoTexture, uv);\n"
    "\n"
    "    // 21 x 21 box blur, top row first\n"
    "    vec4 sum = vec4(0.0);\n"
    "    float weight = 0.0;\n"
    "    vec2 tap = vec2(uv.x - 10.0 * incrementX, uv.y + 10.0 * incrementY);\n"
    "    for (int row = 0; row < 21; ++row) {\n"
    "        for (int col = 0; col < 21; ++col) {\n"
    "            sum += texture(videoTexture, tap);\n"
    "            tap.x += incrementX;\n"
    "            weight += 1.0;\n"
    "        }\n"
    "        tap.y -= incrementY;\n"
    "        tap.x = uv.x - incrementX * 10.0;\n"
    "    }\n"
    "    sum = sum / weight;\n"
    "\n"
    "    // colour fill: opaque pixels keep their own colour\n"
    "    colourOut.rgb = (sum.rgb / sum.a) * (1.0 - originalPixel.a) + originalPixel.rgb * originalPixel.a;\n"
    "    colourOut.a = 1.0;\n"
    "\n"
    "    vec2 add = vec2(1.0 / float(resX), 1.0 / float(resY));\n"
    "    float FXAA_SPAN_MAX = 8.0 * adaptiveX;\n"
    "    float FXAA_REDUCE_MUL = 1.0 / FXAA_SPAN_MAX;\n"
    "    float FXAA_REDUCE_MIN = 1.0 / (FXAA_SPAN_MAX * 16.0);\n"
    "\n"
    "    vec4 rgbNW = texture(videoTexture, uv + vec2(-add.x, -add.y));\n"
    "    vec4 rgbNE = texture(videoTexture, uv + vec2(add.x, -add.y));\n"
    "    vec4 rgbSW = texture(videoTexture, uv + vec2(-add.x, add.y));\n"
    "    vec4 rgbSE = texture(videoTexture, uv + vec2(add.x, add.y));\n"
    "    vec4 rgbM = texture(videoTexture, uv);\n"
    "\n"
    "    // alpha counts fully beside the colour weights\n"
    "    vec4 luma = vec4(0.299, 0.587, 0.114, 1.0);\n"
    "    float lumaNW = dot(rgbNW, luma);\n"
    "    float lumaNE = dot(rgbNE, luma);\n"
    "    float lumaSW = dot(rgbSW, luma);\n"
    "    float lumaSE = dot(rgbSE, luma);\n"
    "    float lumaM = dot(rgbM, luma);\n"
    "    float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));\n"
    "    float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));\n"
    "\n"
    "    vec2 dir;\n"
    "    dir.x = -((lumaNW + lumaNE) - (lumaSW + lumaSE));\n"
    "    dir.y = ((lumaNW + lumaSW) - (lumaNE + lumaSE));\n"
    "    float dirReduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * (0.25 * FXAA_REDUCE_MUL), FXAA_REDUCE_MIN);\n"
    "    float rcpDirMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + dirReduce);\n"
    "    dir = min(vec2(FXAA_SPAN_MAX, FXAA_SPAN_MAX),\n"
    "              max(vec2(-FXAA_SPAN_MAX, -FXAA_SPAN_MAX), dir * rcpDirMin)) * add;\n"
    "\n"
    "    vec4 rgbA = 0.5 * (texture(videoTexture, uv + dir * (1.0 / 3.0 - 0.5)) +\n"
    "                       texture(videoTexture, uv + dir * (2.0 / 3.0 - 0.5)));\n"
    "    vec4 rgbB = rgbA * 0.5 + 0.25 * (texture(videoTexture, uv + dir * -0.5) +\n"
    "                                     texture(videoTexture, uv + dir * 0.5));\n"
    "    float lumaB = dot(rgbB, luma);\n"
    "    if ((lumaB < lumaMin) || (lumaB > lumaMax))\n"
    "        colourOut.a = rgbA.a;\n"
    "    else\n"
    "        colourOut.a = rgbB.a;\n"
    "\n"
    "    colourOut = mix(colourOut, originalPixel, 1.0 - strength);\n"
    "}\n";

// ---- error reporting -------------------------------------------------------------

namespace {

// Every context is used by one thread at a time, so its errors are counted per thread.
thread_local uint64_t t_reportedErrors = 0;

}  // namespace

// Drains GL's error queue rather than reading one error, since GL may hold several flags. Each one
// adds to this thread's count and prints with the caller's file and line. A code outside the
// switch prints with an empty name. The return value is GL_NO_ERROR whatever was found, so callers
// learn of errors through reportedErrorCount.
GLenum glCheckError_(const char* file, int line) {
    GLenum errorCode;
    while ((errorCode = glGetError()) != GL_NO_ERROR) {
        ++t_reportedErrors;
        const char* name = "";
        switch (static_cast<unsigned int>(errorCode)) {
        case 0x0500: name = "INVALID_ENUM"; break;
        case 0x0501: name = "INVALID_VALUE"; break;
        case 0x0502: name = "INVALID_OPERATION"; break;
        case 0x0503: name = "STACK_OVERFLOW"; break;
        case 0x0504: name = "STACK_UNDERFLOW"; break;
        case 0x0505: name = "OUT_OF_MEMORY"; break;
        case 0x0506: name = "INVALID_FRAMEBUFFER_OPERATION"; break;
        default: break;
        }
        std::cout << name << " | " << file << " (" << line << ")" << std::endl;
    }
    return GL_NO_ERROR;
}

namespace AESDK_OpenGL {

// The count only grows and belongs to the calling thread. A caller compares it before and after a
// pass to see whether that pass raised GL errors on its own context.
uint64_t reportedErrorCount() { return t_reportedErrors; }

// The error's value indexes the table directly: 0 gives "OK", 6 gives "Shader Error!". Any value
// of 8 or more, including one cast from a negative enum, falls through to "Unknown Error Code!".
std::string ReportError(AESDK_OpenGL_Err err) {
    static const char* const texts[] = {
        "OK",
        "OS specific calls failed!",
        "OS specific unloading error!",
        "OpenGL resources failed to load!",
        "OpenGL resources failed to un-load!",
        "Appropriate OpenGL extensions not found!",
        "Shader Error!",
        "Unknown AESDK_OpenGL error!",
    };
    const auto index = static_cast<uint32_t>(err);
    if (index < sizeof(texts) / sizeof(texts[0])) return texts[index];
    return "Unknown Error Code!";
}

// Queries the currently bound GL_FRAMEBUFFER, so the caller must bind the framebuffer first. The
// status is offset so that 0x8CD5 maps to entry 0. For example, 0x8CD6 gives index 1, "incomplete
// attachment". A status below 0x8CD5 wraps around as unsigned to a huge index and, like anything
// past the nine entries, yields "Unknown error!".
std::string CheckFramebufferStatus() {
    static const char* const texts[] = {
        "OK",
        "Framebuffer incomplete, incomplete attachment!",
        "Framebuffer incomplete, missing attachment!",
        "Unknown error!",
        "Unknown error!",
        "Unknown error!",
        "Framebuffer incomplete, missing draw buffer!",
        "Framebuffer incomplete, missing read buffer!",
        "Unsupported framebuffer format!",
    };
    const auto status = static_cast<uint32_t>(glCheckFramebufferStatus(GL_FRAMEBUFFER));
    const uint32_t index = status - 0x8CD5u;
    if (index < sizeof(texts) / sizeof(texts[0])) return texts[index];
    return "Unknown error!";
}

// ---- glbinding's function table --------------------------------------------------

namespace {

// Shared for GL calls, alone for a first binding. A waiting binding keeps new shared
// holds out: render threads run passes back to back, and a reader-first lock could
// keep a new thread's context from ever being bound.
class FunctionTableLock {
public:
    // Waits while a binding holds the table or any binding is queued, so a stream of new readers
    // cannot starve a waiting binding. waitingCalls_ is counted only so waiters() can report it.
    void lockShared() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waitingCalls_;
        changed_.wait(lock, [this] { return !binding_ && waitingBindings_ == 0; });
        --waitingCalls_;
        ++readers_;
    }
    // Only the last reader leaving can let a queued binding in, so only then is anyone woken. A
    // reader never blocks other readers, so no notify is needed otherwise.
    void unlockShared() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--readers_ == 0 && waitingBindings_ != 0) changed_.notify_all();
    }
    // Queues itself first; from that moment new shared holders wait. It then waits for the current
    // readers to drain and for any other binding to finish.
    void lock() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waitingBindings_;
        changed_.wait(lock, [this] { return !binding_ && readers_ == 0; });
        --waitingBindings_;
        binding_ = true;
    }
    // Wakes everyone: both queued bindings and readers held back may now proceed, and each
    // re-checks its own condition.
    void unlock() {
        std::lock_guard<std::mutex> lock(mutex_);
        binding_ = false;
        changed_.notify_all();
    }
    // A snapshot taken under the mutex. The counts may change as soon as it returns.
    GlTableWaiters waiters() {
        std::lock_guard<std::mutex> lock(mutex_);
        return {waitingBindings_, waitingCalls_};
    }

private:
    // Guards the four counters below; changed_ is always waited on with this mutex held.
    std::mutex mutex_;
    std::condition_variable changed_;
    // Threads holding the table shared right now.
    int readers_ = 0;
    // Bindings queued for exclusive use. While nonzero, lockShared admits no new readers.
    int waitingBindings_ = 0;
    // Readers blocked in lockShared, kept only for reporting.
    int waitingCalls_ = 0;
    // True while one thread holds the table alone. Readers and other bindings both wait on it.
    bool binding_ = false;
};

// Heap-allocated and never deleted, so no exit-time destructor runs while another thread may still
// lock it.
FunctionTableLock& functionTable() {
    // Never destroyed: a render thread may still call GL while the process exits.
    static FunctionTableLock* const table = new FunctionTableLock();
    return *table;
}

// Whether the calling thread holds the table, shared or alone.
thread_local bool t_holdsTable = false;

}  // namespace

// Re-entrant per thread: only the outermost GlCallsLock on a thread takes the shared hold. Nested
// ones record that and do nothing in either constructor or destructor, so the outer one alone
// releases it.
GlCallsLock::GlCallsLock() : nested(t_holdsTable) {
    if (nested) return;
    functionTable().lockShared();
    t_holdsTable = true;
}

GlCallsLock::~GlCallsLock() {
    if (nested) return;
    t_holdsTable = false;
    functionTable().unlockShared();
}

GlTableWaiters glTableWaiters() { return functionTable().waiters(); }

// Taking the exclusive hold while this thread already holds the table would wait forever. lock()
// waits for readers_ to reach zero, and that count would include this thread's own hold.
GlBindingLock::GlBindingLock() {
    assert(!t_holdsTable && "a context is bound outside the thread's GL calls");
    functionTable().lock();
    t_holdsTable = true;
}

GlBindingLock::~GlBindingLock() {
    t_holdsTable = false;
    functionTable().unlock();
}

// ---- holders -----------------------------------------------------------------------

AESDK_OpenGL_EffectRenderData::AESDK_OpenGL_EffectRenderData()
    : width(0), height(0), program{0, 0}, vao(0), vbo(0), numBuffers(2), fbo{0, 0}, tex{0, 0} {}

// All names are deleted only when this data has its own context, which is made current first.
// Otherwise they would be deleted in whatever context happens to be current.
AESDK_OpenGL_EffectRenderData::~AESDK_OpenGL_EffectRenderData() {
    // Without a context of its own the names would be deleted in whatever context is current.
    if (!hasOwnContext()) return;
    // Also on a thread other than the one that rendered with it: set-down, or a pass
    // that outlived set-down.
    GlCallsLock glCalls;
    // Program 0 is made current before deleting the programs, so neither is in use when deleted.
    SetPluginContext();
    glUseProgram(0);
    for (GLuint p : program)
        if (p != 0) glDeleteProgram(p);
    // vbo is deleted only alongside vao, because InitResources always creates and clears the two
    // together.
    for (int i = 0; i < numBuffers; ++i) {
        if (fbo[i] != 0) glDeleteFramebuffers(1, &fbo[i]);
        if (tex[i] != 0) glDeleteTextures(1, &tex[i]);
    }
    if (vao != 0) {
        glDeleteBuffers(1, &vbo);
        glDeleteVertexArrays(1, &vao);
    }
}

// ---- resources --------------------------------------------------------------------

namespace {

// Full-viewport quad: x, y, z, u, v per vertex; v = 0 at the bottom edge.
const float kQuad[4][5] = {
    {-1.f, -1.f, 0.f, 0.f, 0.f},
    {-1.f, 1.f, 0.f, 0.f, 1.f},
    {1.f, 1.f, 0.f, 1.f, 1.f},
    {1.f, -1.f, 0.f, 1.f, 0.f},
};
static_assert(sizeof(kQuad) == 80, "four vertices of five floats");

}  // namespace

// Must run with the effect's context current. When width or height differs from the last call,
// both framebuffer/texture pairs and the quad are deleted and zeroed, then everything still zero
// is recreated at the new size. The programs do not depend on size: they are built once and
// survive resizes. Going from 64x64 to 64x65 therefore rebuilds the framebuffers, textures and
// quad but keeps both programs.
void AESDK_OpenGL_InitResources(AESDK_OpenGL_EffectRenderData& data, uint16_t width, uint16_t height) {
    const bool resized = data.width != width || data.height != height;
    data.width = width;
    data.height = height;

    if (resized) {
        // Unbinds before deleting, so none of the names being deleted is bound on this context.
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (int i = 0; i < data.numBuffers; ++i) {
            if (data.fbo[i] != 0) {
                glDeleteFramebuffers(1, &data.fbo[i]);
                data.fbo[i] = 0;
            }
            if (data.tex[i] != 0) {
                glDeleteTextures(1, &data.tex[i]);
                data.tex[i] = 0;
            }
        }
        if (data.vao != 0) {
            glDeleteBuffers(1, &data.vbo);
            glDeleteVertexArrays(1, &data.vao);
            data.vbo = 0;
            data.vao = 0;
        }
    }

    if (data.vao == 0) {
        glGenVertexArrays(1, &data.vao);
        glBindVertexArray(data.vao);
        glGenBuffers(1, &data.vbo);
        glBindBuffer(GL_ARRAY_BUFFER, data.vbo);
        // The 80-byte quad goes into the buffer once. Attribute 0 takes three floats at offset 0
        // and attribute 1 takes two at offset 12, each with a 20-byte stride, matching the vertex
        // shader's layout locations.
        glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                              reinterpret_cast<const void*>(3 * sizeof(float)));
        glBindVertexArray(0);
    }

    // A pair is rebuilt when either name is zero. After a resize both are zero; on the first call
    // all are.
    for (int i = 0; i < data.numBuffers; ++i) {
        if (data.fbo[i] == 0 || data.tex[i] == 0) genFramebufferTexAttach(&data.fbo[i], &data.tex[i], width, height);
    }

    if (data.program[0] == 0) initShaders(&data.program[0], vert.c_str(), identity.c_str());
    if (data.program[1] == 0) initShaders(&data.program[1], vert.c_str(), fxaa.c_str());
}

// Leaves the new framebuffer bound and the texture unbound. The texture is RGBA 32-bit float with
// undefined contents until drawn. Mirrored-repeat wrapping makes the smoothing pass's taps, up to
// ten pixels past an edge, read mirrored frame pixels instead of a border. An incomplete
// framebuffer is only printed; the names are still returned and kept.
void genFramebufferTexAttach(GLuint* fbo, GLuint* tex, int width, int height) {
    glGenFramebuffers(1, fbo);
    glGenTextures(1, tex);
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glBindTexture(GL_TEXTURE_2D, *tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        std::cout << "Framebuffer bad." << std::endl;
    glCheckError_(__FILE__, __LINE__);
}

namespace {

// Prints a shader's failed compilation with its info log (512 characters at most).
void reportCompileFailure(GLuint shader, const char* message) {
    // Does nothing for a shader that compiled; the log is read only on failure.
    GLint success = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &success);
    if (success) return;
    GLchar infoLog[512];
    glGetShaderInfoLog(shader, 512, nullptr, infoLog);
    std::cout << message << infoLog << std::endl;
}

// A program of the two shaders, linked; a failed link is printed with its info log.
GLuint linkProgram(GLuint vertexShader, GLuint fragmentShader, const char* message) {
    // The program name is returned even when linking failed, so a caller keeps a nonzero but
    // unusable program.
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    GLint success = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &success);
    if (!success) {
        GLchar infoLog[512];
        glGetProgramInfoLog(program, 512, nullptr, infoLog);
        std::cout << message << infoLog << std::endl;
    }
    return program;
}

}  // namespace

// Both shaders compile before either status is checked, so both failures are printed. Failures do
// not stop the build, and *program is nonzero either way.
void initShaders(GLuint* program, const char* vertexSource, const char* fragmentSource) {
    const GLuint vertexShader = glCreateShader(GL_VERTEX_SHADER);
    const GLuint fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(vertexShader, 1, &vertexSource, nullptr);
    glCompileShader(vertexShader);
    glShaderSource(fragmentShader, 1, &fragmentSource, nullptr);
    glCompileShader(fragmentShader);

    reportCompileFailure(vertexShader, "ERROR::SHADER::VERTEX::COMPILATION_FAILED\n");
    reportCompileFailure(fragmentShader, "ERROR::SHADER::FRAG::COMPILATION_FAILED\n");

    *program = linkProgram(vertexShader, fragmentShader, "ERROR::SHADER::PROGRAM_LINKING_FAILED\n");

    // After detaching and deleting, GL frees the shader objects. The linked program keeps working
    // without them.
    glDetachShader(*program, vertexShader);
    glDetachShader(*program, fragmentShader);
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    glCheckError_(__FILE__, __LINE__);
}

// Nothing is shared across effects to release; per-effect names go with the render data.
void AESDK_OpenGL_Shutdown(AESDK_OpenGL_EffectCommonData&) {}

// ---- shader files -------------------------------------------------------------------

std::string LoadShader(const std::string& path) {
    // Reads line by line and appends a newline after each. A file ending in a newline gets one
    // more: "a\nb\n" becomes "a\nb\n\n". A file that cannot be opened yields an empty string.
    std::string content;
    std::ifstream file(path, std::ios::in);
    if (!file.is_open()) {
        std::cerr << "Unable to load shader: " << path << std::endl;
        return "";
    }
    std::string line;
    // The loop ends once getline sets eof or fail, which is why a trailing newline produces one
    // extra empty line.
    while (file.good()) {
        std::getline(file, line);
        content.append(line + "\n");
    }
    return content;
}

// Returns a new[] buffer the caller must free with delete[], or null when the file cannot be
// opened. A failed or larger-than-int size throws std::bad_alloc after closing the file.
char* ReadShaderFile(std::string path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return nullptr;
    std::fseek(file, 0, SEEK_END);
    const long position = std::ftell(file);
    std::rewind(file);
    // A failed or oversized position query must not turn into a short buffer.
    if (position < 0 || position > 0x7FFFFFFE) {
        std::fclose(file);
        throw std::bad_alloc();
    }
    const int size = static_cast<int>(position);
    char* buffer;
    try {
        buffer = new char[static_cast<size_t>(size) + 1];
    } catch (...) {
        std::fclose(file);
        throw;
    }
    // In text mode fread can return fewer bytes than the size reported, for example when line
    // endings are translated. The terminator therefore goes after the bytes actually read.
    const size_t read = std::fread(buffer, 1, static_cast<size_t>(size), file);
    buffer[read] = '\0';
    std::fclose(file);
    return buffer;
}

void initExternalShader(GLuint* program, const std::string& vertexName, const std::string& fragmentName) {
    // The name gets ".vs" here and ".fs" below. A source under two characters is reported as not
    // found: that covers an unopenable file (empty) and an empty one (a single newline).
    const std::string vertexText = LoadShader(vertexName + ".vs");
    const GLuint vertexShader = glCreateShader(GL_VERTEX_SHADER);
    if (vertexText.size() < 2) std::cout << "ERROR::SHADER::VERTEX::SOURCE::NOT::FOUND\n" << std::endl;
    const GLchar* vertexSource = vertexText.c_str();
    const GLint vertexLength = static_cast<GLint>(vertexText.size());
    // Passing the length keeps GL from depending on a terminator. Compilation goes ahead even when
    // the source was reported missing.
    glShaderSource(vertexShader, 1, &vertexSource, &vertexLength);
    glCompileShader(vertexShader);
    reportCompileFailure(vertexShader, "ERROR::SHADER::VERTEX::COMPILATION_FAILED\n");

    const std::string fragmentText = LoadShader(fragmentName + ".fs");
    if (fragmentText.size() < 2) std::cout << "ERROR::SHADER::FRAGMENT::SOURCE::NOT::FOUND\n" << std::endl;
    const GLuint fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
    const GLchar* fragmentSource = fragmentText.c_str();
    const GLint fragmentLength = static_cast<GLint>(fragmentText.size());
    glShaderSource(fragmentShader, 1, &fragmentSource, &fragmentLength);
    glCompileShader(fragmentShader);
    reportCompileFailure(fragmentShader, "ERROR::SHADER::FRAGMENT::COMPILATION_FAILED\n");

    *program = linkProgram(vertexShader, fragmentShader, "ERROR::SHADER::PROGRAM::LINKING_FAILED\n");
}

// Unlike initShaders, every failure here throws AESDK_OpenGL_Fault with AESDK_OpenGL_Err_Shader: a
// missing file, a failed compile or a failed link. Compile and link logs are printed first, up to
// 4096 characters.
GLuint AESDK_OpenGL_InitShader(std::string vertexPath, std::string fragmentPath) {
    GLint success = 0;
    GLchar infoLog[4096];

    const GLuint vertexShader = glCreateShader(GL_VERTEX_SHADER);
    {
        // GL copies the source during glShaderSource, so the buffer may be freed when this block
        // ends.
        std::unique_ptr<char[]> text(ReadShaderFile(vertexPath));
        if (!text) throw AESDK_OpenGL_Fault(AESDK_OpenGL_Err_Shader);
        const GLchar* source = text.get();
        glShaderSource(vertexShader, 1, &source, nullptr);
        glCompileShader(vertexShader);
    }
    glGetShaderiv(vertexShader, GL_COMPILE_STATUS, &success);
    if (!success) {
        glGetShaderInfoLog(vertexShader, 4096, nullptr, infoLog);
        std::cout << "ERROR::SHADER::VERTEX::COMPILATION_FAILED\n" << infoLog << std::endl;
        throw AESDK_OpenGL_Fault(AESDK_OpenGL_Err_Shader);
    }

    const GLuint fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
    {
        std::unique_ptr<char[]> text(ReadShaderFile(fragmentPath));
        if (!text) throw AESDK_OpenGL_Fault(AESDK_OpenGL_Err_Shader);
        const GLchar* source = text.get();
        glShaderSource(fragmentShader, 1, &source, nullptr);
        glCompileShader(fragmentShader);
    }
    glGetShaderiv(fragmentShader, GL_COMPILE_STATUS, &success);
    if (!success) {
        glGetShaderInfoLog(fragmentShader, 4096, nullptr, infoLog);
        std::cout << "ERROR::SHADER::FRAG::COMPILATION_FAILED\n" << infoLog << std::endl;
        throw AESDK_OpenGL_Fault(AESDK_OpenGL_Err_Shader);
    }

    const GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    // Attribute locations take effect only at link time, so these bindings must come before
    // glLinkProgram. They tie the names Position and UVs to the quad's attributes 0 and 1.
    glBindAttribLocation(program, 0, "Position");
    glBindAttribLocation(program, 1, "UVs");
    glLinkProgram(program);
    glGetProgramiv(program, GL_LINK_STATUS, &success);
    if (!success) {
        glGetProgramInfoLog(program, 4096, nullptr, infoLog);
        std::cout << "ERROR::SHADER::PROGRAM_LINKING_FAILED\n" << infoLog << std::endl;
        throw AESDK_OpenGL_Fault(AESDK_OpenGL_Err_Shader);
    }

    glDetachShader(program, vertexShader);
    glDetachShader(program, fragmentShader);
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    glCheckError_(__FILE__, __LINE__);
    return program;
}

// Reads the version, vendor and renderer through glbinding from the context current on this
// thread, so a context must be current when it is called.
void printContextReport() {
    const glbinding::Version version = glbinding::ContextInfo::version();
    std::cout << std::endl;
    std::cout << "OpenGL Version:  " << static_cast<int>(version.majorVersion()) << "."
              << static_cast<int>(version.minorVersion()) << std::endl;
    std::cout << "OpenGL Vendor:   " << glbinding::ContextInfo::vendor() << std::endl;
    std::cout << "OpenGL Renderer: " << glbinding::ContextInfo::renderer() << std::endl;
    std::cout << "OpenGL Revision: " << glbinding::Meta::glRevision() << " (gl.xml)" << std::endl;
    std::cout << std::endl;
}

}  // namespace AESDK_OpenGL
