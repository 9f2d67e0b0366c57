// GL tried in a process of its own: this program started again, with the
// answer's pipe named in KY_GL_CHECK_FD, makes a context before its main
// runs, writes what it found and ends. Nothing the driver made stays in the
// process that asked.
#include <SDL2/SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GpuInternal.h"

namespace KyGpu {
namespace {

constexpr const char* kVariable = "KY_GL_CHECK_FD";
constexpr uint32_t kMark = 0x4B59474Cu;  // "KYGL": a whole answer of this program's check

struct Answer {
    uint32_t mark;
    uint32_t usable;
    Caps caps;
};

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* from = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = write(fd, from, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        from += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Reads up to size bytes, until the writer's end; the count read.
size_t ReadAll(int fd, void* data, size_t size)
{
    char* to = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        const ssize_t done = read(fd, to + got, size - got);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) break;
        got += static_cast<size_t>(done);
    }
    return got;
}

// The pipe an asking process gave, or -1 where this process was started
// for something else.
int AnswerPipe()
{
    const char* value = std::getenv(kVariable);
    if (!value) return -1;
    char* end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    unsetenv(kVariable);  // for no process this one starts
    struct stat info {};
    if (end == value || *end || fd < 0 || fd > 1023 || fstat(static_cast<int>(fd), &info) != 0 ||
        !S_ISFIFO(info.st_mode))
        return -1;
    return static_cast<int>(fd);
}

// Runs before main in every program that can ask (this file is linked with
// the check), and before the program's own initialisers (which may choose
// another video driver): when asked, the check is all the process does.
__attribute__((constructor(101))) void AnswerIfAsked()
{
    const int out = AnswerPipe();
    if (out < 0) return;
    Answer answer{};
    answer.mark = kMark;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 && ContextMakeHidden(&window, &context)) {
        CapsRead(&answer.caps);
        answer.usable = 1;
    }
    // What the check made ends with the process, without the program's own
    // ends (nor a leak check) run.
    _exit(WriteAll(out, &answer, sizeof answer) ? 0 : 1);
}

}  // namespace

CheckAnswer CheckApart(Caps* caps)
{
    // SDL's dummy video (the tests' headless one) has no GL: nothing to try.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "dummy") == 0) return CheckAnswer::Unusable;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return CheckAnswer::NotRun;
    // The child's end gets a number of its own, open across the exec.
    const int childEnd = ends[1] == 3 ? 4 : 3;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "KY_GL_CHECK_FD=", 15) != 0 && std::strncmp(*entry, "SDL_VIDEODRIVER=", 16) != 0)
            environment.emplace_back(*entry);
    environment.push_back(std::string(kVariable) + "=" + std::to_string(childEnd));
    // The video driver this process took, whichever way it was chosen.
    environment.push_back(std::string("SDL_VIDEODRIVER=") + driver);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char name[] = "ky-gl-check";
    char* argv[] = {name, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], childEnd);
    pid_t child = -1;
    const int started = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (started != 0) {
        close(ends[0]);
        return CheckAnswer::NotRun;
    }
    Answer answer{};
    const size_t got = ReadAll(ends[0], &answer, sizeof answer);
    close(ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (got != sizeof answer || answer.mark != kMark) {
        const std::string end = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                    : "status " + std::to_string(WEXITSTATUS(status));
        std::fprintf(stderr, "GL check: the check process ended (%s) without an answer; no GL is used\n", end.c_str());
        return CheckAnswer::Unusable;
    }
    if (!answer.usable) return CheckAnswer::Unusable;
    *caps = answer.caps;
    caps->renderer[sizeof caps->renderer - 1] = '\0';
    caps->version[sizeof caps->version - 1] = '\0';
    return CheckAnswer::Usable;
}

}  // namespace KyGpu
