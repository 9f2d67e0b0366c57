// GLSL programs: each shader text compiled once, each pair linked once, for
// the life of the context.
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "GpuInternal.h"
#include "win/kygpu.h"

namespace KyGpu {
namespace {

struct ProgramCache {
    std::map<std::string, GLuint> shaders;  // stage letter + text
    std::map<std::pair<GLuint, GLuint>, GLuint> programs;
    int builds = 0;
};

ProgramCache& Cache()
{
    static auto* cache = new ProgramCache();
    return *cache;
}

GLuint Compile(GLenum stage, const std::string& text, std::string* error)
{
    const std::string key = (stage == GL_VERTEX_SHADER ? "v" : "p") + text;
    auto found = Cache().shaders.find(key);
    if (found != Cache().shaders.end()) return found->second;
    const GLuint shader = glCreateShader(stage);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        if (error) *error = log;
        glDeleteShader(shader);
        return 0;
    }
    Cache().shaders[key] = shader;
    return shader;
}

void BindInterfaces(GLuint program)
{
    char name[16];
    for (int slot = 0; slot < 14; ++slot) {
        for (int stage = 0; stage < 2; ++stage) {
            std::snprintf(name, sizeof name, "%sb%d", stage == 0 ? "VS" : "PS", slot);
            const GLuint index = glGetUniformBlockIndex(program, name);
            if (index != GL_INVALID_INDEX)
                glUniformBlockBinding(program, index, static_cast<GLuint>(stage == 0 ? slot : 14 + slot));
        }
    }
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(program);
    for (int unit = 0; unit < 16; ++unit) {
        std::snprintf(name, sizeof name, "t%d", unit);
        const GLint location = glGetUniformLocation(program, name);
        if (location >= 0) glUniform1i(location, unit);
    }
    glUseProgram(static_cast<GLuint>(previous));
}

}  // namespace

const char* ProgramPrologue()
{
    return ContextCaps().clipControl ? "#version 330 core\n" : "#version 330 core\n#define KY_CLIP_FIX 1\n";
}

std::string ChannelSwizzle(const int* p)
{
    std::string swizzle;
    for (int i = 0; i < 4; ++i) {
        if (p[i] < 0 || p[i] > 3) return "";
        swizzle += "rgba"[p[i]];
    }
    return swizzle;
}

GLuint ProgramGet(const std::string& vertex, const std::string& pixel, std::string* error)
{
    const GLuint vs = Compile(GL_VERTEX_SHADER, vertex, error);
    const GLuint ps = vs ? Compile(GL_FRAGMENT_SHADER, pixel, error) : 0;
    if (!vs || !ps) return 0;
    auto found = Cache().programs.find({vs, ps});
    if (found != Cache().programs.end()) return found->second;
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        if (error) *error = log;
        glDeleteProgram(program);
        return 0;
    }
    BindInterfaces(program);
    ++Cache().builds;
    Cache().programs[{vs, ps}] = program;
    return program;
}

int ProgramBuildCount() { return Cache().builds; }

void ProgramsForget()
{
    for (auto& [key, program] : Cache().programs) glDeleteProgram(program);
    for (auto& [key, shader] : Cache().shaders) glDeleteShader(shader);
    Cache().programs.clear();
    Cache().shaders.clear();
}

}  // namespace KyGpu

int KyPlatform::GpuProgramBuilds() { return KyGpu::ProgramBuildCount(); }
