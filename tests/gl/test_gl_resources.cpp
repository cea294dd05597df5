// The per-thread resources: quad, framebuffer/texture pairs and programs; shader
// builds from sources and from files.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "GlPlatform.h"
#include "GlTestSupport.h"

using namespace gl;
using namespace AESDK_OpenGL;

namespace {

// Holds what GL reports for level 0 of a texture and its sampling parameters; any field GL does
// not fill stays 0.
struct TextureInfo {
    GLint width = 0, height = 0, format = 0, wrapS = 0, wrapT = 0, minFilter = 0, magFilter = 0;
};

// Queries through the GL_TEXTURE_2D binding point, so it saves the current binding first and puts
// it back at the end; without that, reading a texture's state would itself change the bindings
// other checks look at.
TextureInfo textureInfo(GLuint tex) {
    TextureInfo info;
    GLint previous = gltest::getInteger(GL_TEXTURE_BINDING_2D);
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &info.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &info.height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &info.format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &info.wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &info.wrapT);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &info.minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &info.magFilter);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return info;
}

// status starts at 0, so a query that writes nothing reads as "not linked" rather than passing by
// accident.
bool linked(GLuint program) {
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    return status != 0;
}

// A snapshot of every object name a render data holds, taken before a call so it can be compared
// with the names afterwards.
struct Names {
    GLuint program[2], vao, vbo, fbo[2], tex[2];
};
// Copies the names out by value, so the snapshot stays as it was while the render data changes.
Names namesOf(const AESDK_OpenGL_EffectRenderData& d) {
    return {{d.program[0], d.program[1]}, d.vao, d.vbo, {d.fbo[0], d.fbo[1]}, {d.tex[0], d.tex[1]}};
}

// Each test starts with a render data whose context is already made and destroys it afterwards.
// initResources returns everything written to cout during the call, so an empty string means the
// call printed nothing.
class GlResources : public ::testing::Test {
protected:
    void SetUp() override { data_ = gltest::startedRenderData(); }
    void TearDown() override { gltest::destroy(data_); }
    std::string initResources(uint16_t w, uint16_t h) {
        gltest::CoutCapture capture;
        AESDK_OpenGL_InitResources(*data_, w, h);
        return capture.text();
    }
    std::unique_ptr<AESDK_OpenGL_EffectRenderData> data_;
};

}  // namespace

// A default-constructed holder has no GL objects yet: not initialized, a 0 x 0 size, two buffers
// planned and every name 0.
TEST_F(GlResources, FreshRenderDataIsEmpty) {
    AESDK_OpenGL_EffectRenderData fresh;
    EXPECT_FALSE(fresh.initialized);
    EXPECT_EQ(fresh.width, 0);
    EXPECT_EQ(fresh.height, 0);
    EXPECT_EQ(fresh.numBuffers, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fresh.program[i], 0u);
        EXPECT_EQ(fresh.fbo[i], 0u);
        EXPECT_EQ(fresh.tex[i], 0u);
    }
    EXPECT_EQ(fresh.vao, 0u);
    EXPECT_EQ(fresh.vbo, 0u);
}

// A first call at 120 x 40 makes the quad, both framebuffer/texture pairs and both programs. Each
// texture is 120 x 40 RGBA32F with mirrored-repeat wrapping and linear filtering, and the two
// programs are separate and both linked.
TEST_F(GlResources, FirstCallBuildsEverythingAtTheRegionSize) {
    EXPECT_EQ(initResources(120, 40), "");
    EXPECT_EQ(data_->width, 120);
    EXPECT_EQ(data_->height, 40);
    EXPECT_NE(data_->vao, 0u);
    EXPECT_NE(data_->vbo, 0u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(data_->fbo[i], 0u);
        ASSERT_NE(data_->tex[i], 0u);
        const TextureInfo info = textureInfo(data_->tex[i]);
        EXPECT_EQ(info.width, 120);
        EXPECT_EQ(info.height, 40);
        EXPECT_EQ(info.format, static_cast<GLint>(GL_RGBA32F));
        EXPECT_EQ(info.wrapS, static_cast<GLint>(GL_MIRRORED_REPEAT));
        EXPECT_EQ(info.wrapT, static_cast<GLint>(GL_MIRRORED_REPEAT));
        EXPECT_EQ(info.minFilter, static_cast<GLint>(GL_LINEAR));
        EXPECT_EQ(info.magFilter, static_cast<GLint>(GL_LINEAR));
        // Each texture is the colour attachment of its framebuffer.
        glBindFramebuffer(GL_FRAMEBUFFER, data_->fbo[i]);
        GLint attached = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
        EXPECT_EQ(static_cast<GLuint>(attached), data_->tex[i]);
        EXPECT_EQ(CheckFramebufferStatus(), "OK");
        EXPECT_TRUE(linked(data_->program[i]));
    }
    EXPECT_NE(data_->program[0], data_->program[1]);
}

// After the pairs are made, the VAO and 2D texture bindings are back to 0, but the array buffer
// stays on the quad's buffer and the framebuffer stays on fbo[1], the second pair.
TEST_F(GlResources, BindingsAfterACallThatMadeThePairs) {
    initResources(120, 40);
    EXPECT_EQ(gltest::getInteger(GL_VERTEX_ARRAY_BINDING), 0);
    EXPECT_EQ(gltest::getInteger(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(static_cast<GLuint>(gltest::getInteger(GL_ARRAY_BUFFER_BINDING)), data_->vbo);
    EXPECT_EQ(static_cast<GLuint>(gltest::getInteger(GL_FRAMEBUFFER_BINDING)), data_->fbo[1]);
}

// 80 bytes is 4 vertices x 5 floats x 4 bytes. Each vertex is x, y, z followed by u, v: (-1,-1)
// maps to v = 0 and (-1,1) maps to v = 1, so texture rows run upward with the viewport's y.
TEST_F(GlResources, QuadCoversTheViewportWithUpwardTextureRows) {
    initResources(8, 8);
    float quad[20] = {};
    glBindBuffer(GL_ARRAY_BUFFER, data_->vbo);
    GLint size = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    ASSERT_EQ(size, 80);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 80, quad);
    const float expected[20] = {-1, -1, 0, 0, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, -1, 0, 1, 0};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(quad[i], expected[i]) << i;

    glBindVertexArray(data_->vao);
    struct Attribute {
        GLuint index;
        GLint size;
        uintptr_t offset;
    };
    // Attribute 0 is the three position floats at offset 0, and attribute 1 is the two UV floats
    // starting 12 bytes (3 floats) in. Both use the 20-byte vertex stride.
    for (const Attribute a : {Attribute{0, 3, 0}, Attribute{1, 2, 12}}) {
        // normalized starts at 1, so EXPECT_FALSE fails if the query leaves it unwritten.
        GLint enabled = 0, components = 0, stride = 0, normalized = 1;
        void* pointer = nullptr;
        glGetVertexAttribiv(a.index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        glGetVertexAttribiv(a.index, GL_VERTEX_ATTRIB_ARRAY_SIZE, &components);
        glGetVertexAttribiv(a.index, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
        glGetVertexAttribiv(a.index, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalized);
        glGetVertexAttribPointerv(a.index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
        EXPECT_TRUE(enabled) << a.index;
        EXPECT_EQ(components, a.size) << a.index;
        EXPECT_EQ(stride, 20) << a.index;
        EXPECT_FALSE(normalized) << a.index;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer), a.offset) << a.index;
    }
    glBindVertexArray(0);
}

// Before the second call, the test sets bindings that differ from what a build leaves: a probe
// texture, fbo[0] and no array buffer. If a same-size call made or bound anything, one of these
// would change.
TEST_F(GlResources, SameSizeMakesNothingAndChangesNoBinding) {
    initResources(120, 40);
    const Names before = namesOf(*data_);
    GLuint probe = 0;
    glGenTextures(1, &probe);
    glBindTexture(GL_TEXTURE_2D, probe);
    glBindFramebuffer(GL_FRAMEBUFFER, data_->fbo[0]);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    EXPECT_EQ(initResources(120, 40), "");
    const Names after = namesOf(*data_);
    // Compares every name at once; any object that was made again would show up as a different
    // name.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(static_cast<GLuint>(gltest::getInteger(GL_TEXTURE_BINDING_2D)), probe);
    EXPECT_EQ(static_cast<GLuint>(gltest::getInteger(GL_FRAMEBUFFER_BINDING)), data_->fbo[0]);
    EXPECT_EQ(gltest::getInteger(GL_ARRAY_BUFFER_BINDING), 0);
    // The pair's textures still exist after the repeated call.
    for (GLuint t : data_->tex) EXPECT_TRUE(glIsTexture(t));
    glDeleteTextures(1, &probe);
}

// Each size differs from the one before it: taller, then wider, then a shrink to 2 x 2, then back
// to the first size. Every change must remake both pairs at the new size while the two linked
// programs keep their names.
TEST_F(GlResources, NewSizeRemakesPairsAndQuadButKeepsPrograms) {
    struct Case {
        uint16_t w, h;
    };
    const Case sizes[] = {{120, 41}, {121, 41}, {2, 2}, {120, 40}};
    initResources(120, 40);
    for (const Case& c : sizes) {
        const Names before = namesOf(*data_);
        EXPECT_EQ(initResources(c.w, c.h), "");
        EXPECT_EQ(data_->width, c.w);
        EXPECT_EQ(data_->height, c.h);
        EXPECT_EQ(data_->program[0], before.program[0]);
        EXPECT_EQ(data_->program[1], before.program[1]);
        EXPECT_TRUE(linked(data_->program[0]));
        EXPECT_TRUE(linked(data_->program[1]));
        for (int i = 0; i < 2; ++i) {
            const TextureInfo info = textureInfo(data_->tex[i]);
            EXPECT_EQ(info.width, c.w) << i;
            EXPECT_EQ(info.height, c.h) << i;
            // The old objects are gone unless their names were handed out again.
            const GLuint oldTex = before.tex[i], oldFbo = before.fbo[i];
            // GL may hand a deleted name out again, so an old name that shows up in the new pair
            // is not a leftover. Only names that were not reused are required to be gone.
            if (oldTex != data_->tex[0] && oldTex != data_->tex[1]) {
                EXPECT_FALSE(glIsTexture(oldTex));
            }
            if (oldFbo != data_->fbo[0] && oldFbo != data_->fbo[1]) {
                EXPECT_FALSE(glIsFramebuffer(oldFbo));
            }
        }
        // The VAO is checked the same way; the quad's buffer is only required to exist.
        if (before.vao != data_->vao) {
            EXPECT_FALSE(glIsVertexArray(before.vao));
        }
        EXPECT_TRUE(glIsVertexArray(data_->vao));
        EXPECT_TRUE(glIsBuffer(data_->vbo));
    }
}

// On a compile failure, the first output line names the failing stage and the second carries the
// compiler's log. The link failure is reported after both. A program name is still made but left
// unlinked, so each case deletes its own.
TEST_F(GlResources, ShaderThatDoesNotCompileIsReportedAndNotRebuilt) {
    const char* badFragment = "#version 330\nout vec4 c;\nvoid main() { c = undefinedThing; }\n";
    const char* badVertex = "#version 330\nvoid main() { gl_Position = nothing; }\n";
    struct Case {
        const char* vertexSource;
        const char* fragmentSource;
        const char* firstMessage;
    };
    const Case cases[] = {
        {vert.c_str(), badFragment, "ERROR::SHADER::FRAG::COMPILATION_FAILED"},
        {badVertex, identity.c_str(), "ERROR::SHADER::VERTEX::COMPILATION_FAILED"},
    };
    for (const Case& c : cases) {
        GLuint program = 0;
        std::string text;
        {
            gltest::CoutCapture capture;
            initShaders(&program, c.vertexSource, c.fragmentSource);
            text = capture.text();
        }
        EXPECT_NE(program, 0u);
        EXPECT_FALSE(linked(program));
        const auto out = gltest::lines(text);
        ASSERT_GE(out.size(), 4u) << text;
        EXPECT_EQ(out[0], c.firstMessage);
        EXPECT_FALSE(out[1].empty()) << "the compiler's log follows on its own line";
        const size_t link = text.find("ERROR::SHADER::PROGRAM_LINKING_FAILED\n");
        EXPECT_NE(link, std::string::npos) << text;
        EXPECT_LT(text.find(c.firstMessage), link);
        glDeleteProgram(program);
    }

    // A program that failed stays in place: the next call does not build it again.
    initResources(16, 16);
    GLuint failed = 0;
    {
        gltest::CoutCapture quiet;
        initShaders(&failed, vert.c_str(), badFragment);
    }
    // The built program is deleted before the failed one takes its slot, so the swap leaves no
    // program object behind.
    glDeleteProgram(data_->program[1]);
    data_->program[1] = failed;
    EXPECT_EQ(initResources(16, 16), "");
    EXPECT_EQ(data_->program[1], failed);
}

// program[1] must declare all five uniforms, and program[0] the sampler. glGetUniformLocation
// returns -1 for a name the linked program lacks, which fails EXPECT_GE.
TEST_F(GlResources, BuiltInSourcesCompileAndDeclareTheirUniforms) {
    initResources(4, 4);
    for (const char* name : {"resX", "resY", "adaptiveX", "strength", "videoTexture"})
        EXPECT_GE(glGetUniformLocation(data_->program[1], name), 0) << name;
    EXPECT_GE(glGetUniformLocation(data_->program[0], "videoTexture"), 0);
    // Nothing sets the sampler: it reads texture unit 0.
    GLint unit = -1;
    // Uniforms start at zero after linking, so an unset sampler reads unit 0.
    glGetUniformiv(data_->program[1], glGetUniformLocation(data_->program[1], "videoTexture"), &unit);
    EXPECT_EQ(unit, 0);
}

// Shutdown must leave the common data's context and its initialized flag as they were before the
// call.
TEST_F(GlResources, ShutdownLeavesTheCommonDataAsItWas) {
    AESDK_OpenGL_EffectCommonData& common = gltest::commonData();
    const gltest::ContextId context = gltest::contextOf(common);
    const bool initialized = common.initialized;
    AESDK_OpenGL_Shutdown(common);
    EXPECT_EQ(gltest::contextOf(common), context);
    EXPECT_EQ(common.initialized, initialized);
}

// A holder that is started but never given resources must release exactly one context when
// destroyed and delete nothing from the object space it shares with others.
TEST_F(GlResources, DestroyingWithoutResourcesOnlyReleasesTheContext) {
    // A texture of the shared object space must survive a bare holder's destruction.
    GLuint probe = 0;
    glGenTextures(1, &probe);
    glBindTexture(GL_TEXTURE_2D, probe);
    glBindTexture(GL_TEXTURE_2D, 0);
    const int live = gltest::liveContexts();
    {
        auto bare = gltest::startedRenderData();
        EXPECT_EQ(gltest::liveContexts(), live + 1);
        bare.reset();
    }
    data_->SetPluginContext();  // a context the thread may still have had current is now let go
    EXPECT_EQ(gltest::liveContexts(), live) << "the bare holder's context is gone";
    EXPECT_TRUE(glIsTexture(probe));
    glDeleteTextures(1, &probe);
}

// Destroying a holder that never got a context must make no context switch, leave data_'s context
// current and keep the host's program in use.
TEST_F(GlResources, DestroyingAHolderThatNeverGotAContextLeavesTheCurrentOneAlone) {
    // As at a set-down after a pass whose context could not be made: the context
    // current then is the host's, with its own program in use.
    GLuint hostProgram = 0;
    {
        gltest::CoutCapture quiet;
        initShaders(&hostProgram, vert.c_str(), identity.c_str());
    }
    glUseProgram(hostProgram);
    // The counter is reset here so that only the holder's destruction is counted.
    gltest::resetContextSwitches();
    { AESDK_OpenGL_EffectRenderData never; }
    EXPECT_EQ(gltest::contextSwitches(), 0);
    EXPECT_EQ(gltest::currentContext(), gltest::contextOf(*data_));
    EXPECT_EQ(static_cast<GLuint>(gltest::getInteger(GL_CURRENT_PROGRAM)), hostProgram);
    glUseProgram(0);
    glDeleteProgram(hostProgram);
}

// ---- shader files ------------------------------------------------------------------

namespace {

// A name of this process's own: the Linux and macOS test programs run at the same time.
std::string scratchPath(const std::string& name) {
    return ::testing::TempDir() + "skeln_gl_" + std::to_string(::getpid()) + "_" + name;
}

// Writes in binary mode, so the file holds exactly the given bytes with no newline translation. It
// returns the full path, and tests that reuse a name overwrite the earlier file.
std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = scratchPath(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

const char* kFileVertex =
    "#version 330\nin vec3 Position;\nin vec2 UVs;\nout vec2 out_uvs;\n"
    "void main() { gl_Position = vec4(Position, 1.0); out_uvs = UVs; }\n";
const char* kFileFragment =
    "#version 330\nin vec2 out_uvs;\nout vec4 c;\nvoid main() { c = vec4(out_uvs, 0.0, 1.0); }\n";

}  // namespace

// The cases show the rule: the text is split at each '\n' and every piece gets a '\n' after it,
// including an empty piece after a final newline. So "one\ntwo\n" gains one newline, and an empty
// file becomes "\n".
TEST(GlShaderFiles, LoadShaderLines) {
    struct Case {
        const char* content;
        const char* expected;
    };
    const Case cases[] = {
        {"one\ntwo\n", "one\ntwo\n\n"},
        {"one\ntwo", "one\ntwo\n"},
        {"", "\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(LoadShader(writeFile("load.txt", c.content)), c.expected) << c.content;
}

// std::cerr is pointed at a string stream so the message can be checked, and restored afterwards.
// A missing file gives an empty string, one line on cerr and nothing on cout.
TEST(GlShaderFiles, LoadShaderOfMissingFileReportsOnTheErrorStream) {
    const std::string path = scratchPath("no_such_shader.vs");
    std::ostringstream err;
    std::streambuf* previous = std::cerr.rdbuf(err.rdbuf());
    std::string result;
    {
        gltest::CoutCapture out;
        result = LoadShader(path);
        EXPECT_EQ(out.text(), "");
    }
    std::cerr.rdbuf(previous);
    EXPECT_EQ(result, "");
    EXPECT_EQ(err.str(), "Unable to load shader: " + path + "\n");
}

// The buffer is allocated with new[] and handed to the caller, and it is NUL-terminated, since it
// is read back as a C string. The cases cover empty, short and 5000-byte files; a missing file
// gives nullptr.
TEST(GlShaderFiles, ReadShaderFile) {
    for (const std::string& content : {std::string(""), std::string("abc\n"), std::string(5000, 'x')}) {
        std::unique_ptr<char[]> buffer(ReadShaderFile(writeFile("read.txt", content)));
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(std::string(buffer.get()), content);
    }
    EXPECT_EQ(ReadShaderFile(scratchPath("missing.fs")), nullptr);
}

// The same setup as GlResources, for tests that build shaders directly without making the pass's
// resources.
class GlShaderBuild : public ::testing::Test {
protected:
    void SetUp() override { data_ = gltest::startedRenderData(); }
    void TearDown() override { gltest::destroy(data_); }
    std::unique_ptr<AESDK_OpenGL_EffectRenderData> data_;
};

// The paths passed are base names: the vertex shader is read from base + ".vs" and the fragment
// shader from base + ".fs". On success nothing is printed and both shaders stay attached to the
// program.
TEST_F(GlShaderBuild, ExternalShaderReadsBaseNamesWithTheirEndings) {
    writeFile("blur.vs", kFileVertex);
    writeFile("edge.fs", kFileFragment);
    GLuint program = 0;
    gltest::CoutCapture capture;
    initExternalShader(&program, scratchPath("blur"), scratchPath("edge"));
    EXPECT_EQ(capture.text(), "");
    EXPECT_NE(program, 0u);
    EXPECT_TRUE(linked(program));
    // Shaders stay attached.
    GLint attached = 0;
    glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 2);
    glDeleteProgram(program);
}

// A missing fragment file does not stop the build. LoadShader reports on cerr, the not-found
// message and a blank line come first on cout, and the link then fails, leaving an unlinked
// program name.
TEST_F(GlShaderBuild, ExternalShaderWithMissingFragmentReportsAndGoesOn) {
    writeFile("blur.vs", kFileVertex);
    GLuint program = 0;
    std::ostringstream err;
    std::streambuf* previous = std::cerr.rdbuf(err.rdbuf());
    std::string text;
    {
        gltest::CoutCapture capture;
        initExternalShader(&program, scratchPath("blur"), scratchPath("absent"));
        text = capture.text();
    }
    std::cerr.rdbuf(previous);
    EXPECT_NE(err.str().find("Unable to load shader: "), std::string::npos);
    // rfind with position 0 can only match at the start, so comparing it with 0 checks that the
    // text begins with the message.
    EXPECT_EQ(text.rfind("ERROR::SHADER::FRAGMENT::SOURCE::NOT::FOUND\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("ERROR::SHADER::PROGRAM::LINKING_FAILED\n"), std::string::npos) << text;
    EXPECT_NE(program, 0u);
    EXPECT_FALSE(linked(program));
    glDeleteProgram(program);
}

// AESDK_OpenGL_InitShader returns a linked program whose shaders are detached. It puts Position at
// attribute 0 and UVs at attribute 1, and it signals every failure by throwing AESDK_OpenGL_Fault
// with AESDK_OpenGL_Err_Shader.
TEST_F(GlShaderBuild, InitShaderFromFiles) {
    const std::string vs = writeFile("good.vs", kFileVertex);
    const std::string fs = writeFile("good.fs", kFileFragment);
    const std::string badFs = writeFile("bad.fs", "#version 330\nvoid main() { broken }\n");
    const std::string missing = scratchPath("missing.fs");

    {
        gltest::CoutCapture capture;
        const GLuint program = AESDK_OpenGL_InitShader(vs, fs);
        EXPECT_EQ(capture.text(), "");
        EXPECT_TRUE(linked(program));
        EXPECT_EQ(glGetAttribLocation(program, "Position"), 0);
        EXPECT_EQ(glGetAttribLocation(program, "UVs"), 1);
        GLint attached = -1;
        glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
        EXPECT_EQ(attached, 0);
        glDeleteProgram(program);
    }
    struct Case {
        std::string vertexPath, fragmentPath;
        const char* message;  // nullptr: fails without a message
    };
    // Missing files throw without printing anything. Compile errors throw after printing their
    // stage's message first, and a bad file passed as the vertex shader fails in the vertex stage.
    const Case failures[] = {
        {missing, fs, nullptr},
        {vs, missing, nullptr},
        {vs, badFs, "ERROR::SHADER::FRAG::COMPILATION_FAILED\n"},
        {badFs, fs, "ERROR::SHADER::VERTEX::COMPILATION_FAILED\n"},
    };
    for (const Case& c : failures) {
        gltest::CoutCapture capture;
        try {
            // Its result is ignored, because a call that returns instead of throwing is already
            // counted as a failure on the next line.
            AESDK_OpenGL_InitShader(c.vertexPath, c.fragmentPath);
            ADD_FAILURE() << "no fault for " << c.vertexPath << " " << c.fragmentPath;
        } catch (const AESDK_OpenGL_Fault& fault) {
            EXPECT_EQ(fault.err, AESDK_OpenGL_Err_Shader);
        }
        if (c.message)
            EXPECT_EQ(capture.text().rfind(c.message, 0), 0u) << capture.text();
        else
            EXPECT_EQ(capture.text(), "");
    }
}
