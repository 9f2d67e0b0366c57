// GL errors and failures: the error flags around creations, the driver's
// debug output (GL errors with the call that raised them, watched in debug
// builds and by tests), and the failure lines of programs that do not build.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "GpuInternal.h"
#include "win/kygpu.h"

namespace KyGpu {
namespace {

// Lines kept for the takes; beyond these the oldest stay and later ones are
// only written.
constexpr size_t kKeptLines = 64;

struct ErrorState {
#ifdef NDEBUG
    bool watch = false;
#else
    bool watch = true;
#endif
    int checking = 0;
    std::vector<std::string> errors;
    std::set<std::string> written;  // error messages already on stderr
    std::vector<std::string> failures;
};

ErrorState& State()
{
    static auto* state = new ErrorState();
    return *state;
}

void Keep(std::vector<std::string>& lines, const std::string& line)
{
    if (lines.size() < kKeptLines) lines.push_back(line);
}

void GLAPIENTRY DebugMessage(GLenum source, GLenum type, GLuint, GLenum, GLsizei length, const GLchar* message,
                             const void*)
{
    ErrorState& state = State();
    if (source != GL_DEBUG_SOURCE_API || type != GL_DEBUG_TYPE_ERROR || state.checking > 0 || !message) return;
    const std::string line =
        "GL error: " + (length >= 0 ? std::string(message, static_cast<size_t>(length)) : std::string(message));
    Keep(state.errors, line);
    // Each message once on stderr: a draw repeated every frame would
    // otherwise bury the log.
    if (state.written.size() < kKeptLines && state.written.insert(line).second)
        std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

void ErrorsClear()
{
    // A lost context may report its loss on every read: the flags are few.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {}
}

bool ErrorsTake()
{
    bool any = false;
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) any = true;
    return any;
}

ErrorsChecked::ErrorsChecked() { ++State().checking; }
ErrorsChecked::~ErrorsChecked() { --State().checking; }

void DebugOutputStart()
{
    if (!State().watch || !(epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug"))) return;
    glEnable(GL_DEBUG_OUTPUT);
    // The message comes inside the call that raised it.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    glDebugMessageControl(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glDebugMessageCallback(DebugMessage, nullptr);
}

void FailureLog(const std::string& line)
{
    std::fprintf(stderr, "GL: %s\n", line.c_str());
    Keep(State().failures, line);
}

}  // namespace KyGpu

namespace KyPlatform {

void GpuErrorsWatch(bool on)
{
    const bool was = KyGpu::State().watch;
    KyGpu::State().watch = on;
    if (on && !was && KyGpu::ContextLive()) KyGpu::DebugOutputStart();
}

std::vector<std::string> GpuErrorsTake()
{
    std::vector<std::string> errors;
    errors.swap(KyGpu::State().errors);
    return errors;
}

std::vector<std::string> GpuFailuresTake()
{
    std::vector<std::string> failures;
    failures.swap(KyGpu::State().failures);
    return failures;
}

}  // namespace KyPlatform
