// GLSL programs: each shader text compiled once, each pair linked once, for
// the life of the context; what fails is logged once and not tried again.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "GpuInternal.h"
#include "win/kygpu.h"

namespace KyGpu {
namespace {

// A compiled shader or a linked program; name 0 with GL's message when it
// failed (kept, so that it is not tried again).
struct Built {
    // 0 when building failed; log then holds GL's message.
    GLuint name = 0;
    std::string log;
};

struct ProgramCache {
    // Keyed by v or p followed by the full source, so the same text for the same stage compiles
    // once.
    std::map<std::string, Built> shaders;  // stage letter + text
    // Keyed by the names of the vertex and pixel shaders, so each pair is linked once.
    std::map<std::pair<GLuint, GLuint>, Built> programs;
    // Counts compile and link attempts; cache hits do not count.
    int builds = 0;
    std::string refused;  // GpuProgramsRefuse's name
};

ProgramCache& Cache()
{
    // Allocated once and never freed, so no destructor runs on it at exit.
    static auto* cache = new ProgramCache();
    return *cache;
}

std::string InfoLog(GLuint object, bool program)
{
    GLint length = 0;
    if (program) glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // GL's length includes the terminating zero. At least 1 byte is reserved so data() can be
    // written for an empty log, and the string is then cut at the first zero.
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    if (program) glGetProgramInfoLog(object, length, nullptr, log.data());
    else glGetShaderInfoLog(object, length, nullptr, log.data());
    log.resize(std::strlen(log.c_str()));
    while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
    // Trailing newlines and spaces are trimmed, and an empty message becomes "(no message)".
    return log.empty() ? "(no message)" : log;
}

// Whether GL built the shader or program; when not, keeps GL's message,
// deletes the object and writes the failure (what() leads the line).
template <class What>
bool Check(Built* built, bool program, const What& what)
{
    GLint ok = GL_FALSE;
    if (program) glGetProgramiv(built->name, GL_LINK_STATUS, &ok);
    else glGetShaderiv(built->name, GL_COMPILE_STATUS, &ok);
    if (ok) return true;
    built->log = InfoLog(built->name, program);
    if (program) glDeleteProgram(built->name);
    else glDeleteShader(built->name);
    built->name = 0;
    // what is a callable, so the message text is built only on failure.
    FailureLog(what() + built->log);
    return false;
}

const Built& Compile(GLenum stage, const std::string& text, const std::string& name)
{
    // GpuProgramsRefuse's shaders declare one uniform block in two ways:
    // each compiles, and GL does not link the pair.
    const std::string& refused = Cache().refused;
    const bool refuse = !refused.empty() && name.find(refused) != std::string::npos;
    const char* extra = !refuse                     ? ""
                        : stage == GL_VERTEX_SHADER ? "layout(std140) uniform KyRefused { vec4 ky_refused; };\n"
                                                    : "layout(std140) uniform KyRefused { float ky_refused; };\n";
    // The stage letter keeps a vertex and a pixel shader of equal text apart; the refusal block
    // goes after the text.
    const std::string key = (stage == GL_VERTEX_SHADER ? "v" : "p") + text + extra;
    auto found = Cache().shaders.find(key);
    // A cached failure (name 0) also returns here, so it is neither compiled again nor counted.
    if (found != Cache().shaders.end()) return found->second;
    ++Cache().builds;
    Built built;
    built.name = glCreateShader(stage);
    // Skips the stage letter: GL receives the text followed by the extra block.
    const char* source = key.c_str() + 1;
    glShaderSource(built.name, 1, &source, nullptr);
    glCompileShader(built.name);
    Check(&built, false, [&] {
        return std::string(stage == GL_VERTEX_SHADER ? "the vertex" : "the pixel") + " shader of " + name +
               " does not compile: ";
    });
    // std::map nodes do not move, so the returned reference stays valid until ProgramsForget
    // clears the map.
    return Cache().shaders.emplace(key, std::move(built)).first->second;
}

void BindInterfaces(GLuint program)
{
    char name[16];
    // Uniform blocks VSb0 to VSb13 get bindings 0 to 13, and PSb0 to PSb13 get 14 to 27. Blocks
    // the program lacks give GL_INVALID_INDEX and are skipped.
    for (int slot = 0; slot < 14; ++slot) {
        for (int stage = 0; stage < 2; ++stage) {
            std::snprintf(name, sizeof name, "%sb%d", stage == 0 ? "VS" : "PS", slot);
            const GLuint index = glGetUniformBlockIndex(program, name);
            if (index != GL_INVALID_INDEX)
                glUniformBlockBinding(program, index, static_cast<GLuint>(stage == 0 ? slot : 14 + slot));
        }
    }
    // glUniform1i acts on the current program, so this one is made current briefly and the
    // previous one restored, leaving the pipeline cache's program right.
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(program);
    // Samplers t0 to t15 take texture units 0 to 15.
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

// Turns four channel indices into a swizzle string; for example, {2, 1, 0, 3} gives "bgra". Any
// index outside 0 to 3 gives an empty string.
std::string ChannelSwizzle(const int* p)
{
    std::string swizzle;
    for (int i = 0; i < 4; ++i) {
        if (p[i] < 0 || p[i] > 3) return "";
        swizzle += "rgba"[p[i]];
    }
    return swizzle;
}

GLuint ProgramGet(const std::string& vertex, const std::string& pixel, const std::string& name, std::string* error)
{
    const Built& vs = Compile(GL_VERTEX_SHADER, vertex, name);
    // When the vertex shader failed, ps refers to it and the pixel shader is not compiled at all.
    const Built& ps = vs.name ? Compile(GL_FRAGMENT_SHADER, pixel, name) : vs;
    if (!vs.name || !ps.name) {
        if (error) *error = vs.name ? ps.log : vs.log;
        return 0;
    }
    auto found = Cache().programs.find({vs.name, ps.name});
    if (found != Cache().programs.end()) {
        // A cached link failure reports its log again without linking again.
        if (!found->second.name && error) *error = found->second.log;
        return found->second.name;
    }
    ++Cache().builds;
    Built built;
    built.name = glCreateProgram();
    glAttachShader(built.name, vs.name);
    glAttachShader(built.name, ps.name);
    glLinkProgram(built.name);
    // Bindings are set only on a program that linked; a failed link is still cached, with name 0.
    if (Check(&built, true, [&] { return "the program of " + name + " does not link: "; })) BindInterfaces(built.name);
    else if (error) *error = built.log;
    return Cache().programs.emplace(std::make_pair(vs.name, ps.name), std::move(built)).first->second.name;
}

int ProgramBuildCount() { return Cache().builds; }

// Needs the context current. The refused name and the build count stay as they are.
void ProgramsForget()
{
    for (auto& [key, program] : Cache().programs)
        if (program.name) glDeleteProgram(program.name);
    for (auto& [key, shader] : Cache().shaders)
        if (shader.name) glDeleteShader(shader.name);
    Cache().programs.clear();
    Cache().shaders.clear();
}

}  // namespace KyGpu

int KyPlatform::GpuProgramBuilds() { return KyGpu::ProgramBuildCount(); }

// Compile matches the name as a substring of each shader's name; an empty name turns refusal off.
void KyPlatform::GpuProgramsRefuse(const std::string& name) { KyGpu::Cache().refused = name; }
