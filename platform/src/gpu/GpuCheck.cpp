// GL tried in a process of its own: this program started again, with the
// answer's socket named in KY_GL_CHECK_FD, makes a context before its main
// runs, writes what it found and ends. Nothing the driver made stays in the
// process that asked.
#include <SDL2/SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GpuInternal.h"
#include "UserInternal.h"
#include "win/kygpu.h"

namespace KyGpu {
namespace {

constexpr const char* kVariable = "KY_GL_CHECK_FD";
constexpr uint32_t kMark = 0x4B59474Cu;  // "KYGL": a whole answer of this program's check
// The token of one check: 16 random bytes, written as hex.
constexpr size_t kTokenChars = 32;

struct Answer {
    uint32_t mark;
    uint32_t usable;
    char token[kTokenChars];
    Caps caps;
};

// The limit GpuCheckLimitSet gave, in milliseconds; 0: kGpuCheckLimit.
std::atomic<int64_t> gLimitMs{0};

std::chrono::milliseconds Limit()
{
    const int64_t set = gLimitMs.load();
    return set > 0 ? std::chrono::milliseconds(set) : KyPlatform::kGpuCheckLimit;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* from = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = send(fd, from, size, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        from += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool IsToken(const char* text)
{
    for (size_t i = 0; i < kTokenChars; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return text[kTokenChars] == '\0';
}

// The socket an asking process gave ("<descriptor>:<token>"), or -1 where
// this process was not started as a check. The asking process writes the
// token into its end of the socket pair before it starts the check, so only
// a process it started finds the token waiting in the descriptor named: a
// variable set by mistake, or left over from another process, names a
// descriptor that holds no such token (a pipe, a terminal, another socket),
// and the process runs as it would without it. The token is only looked at
// (MSG_PEEK) until it is known to be the one, so a socket of the program's
// own loses nothing.
int AnswerSocket(char token[kTokenChars + 1])
{
    const char* value = std::getenv(kVariable);
    if (!value) return -1;
    const std::string text = value;
    unsetenv(kVariable);  // for no process this one starts
    char* end = nullptr;
    const long fd = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != ':' || fd < 0 || fd > 1023 || !IsToken(end + 1)) return -1;
    struct stat info {};
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) return -1;
    char waiting[kTokenChars];
    ssize_t got;
    do {
        got = recv(static_cast<int>(fd), waiting, sizeof waiting, MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(kTokenChars) || std::memcmp(waiting, end + 1, kTokenChars) != 0) return -1;
    if (recv(static_cast<int>(fd), waiting, sizeof waiting, MSG_DONTWAIT) != static_cast<ssize_t>(kTokenChars))
        return -1;
    std::memcpy(token, end + 1, kTokenChars + 1);
    return static_cast<int>(fd);
}

// Runs before main in every program that can ask (this file is linked with
// the check), and before the program's own initialisers (which may choose
// another video driver): when asked, the check is all the process does.
__attribute__((constructor(101))) void AnswerIfAsked()
{
    char token[kTokenChars + 1];
    const int out = AnswerSocket(token);
    if (out < 0) return;
#ifndef NDEBUG
    // A check that never answers, as a driver that hangs makes, for tests.
    if (const char* hang = std::getenv("KY_GL_CHECK_HANG"); hang && std::strcmp(hang, "1") == 0)
        for (;;) pause();
#endif
    Answer answer{};
    answer.mark = kMark;
    std::memcpy(answer.token, token, kTokenChars);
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

// A new token, or empty when no random bytes could be had.
std::string NewToken()
{
    unsigned char bytes[kTokenChars / 2];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t done = getrandom(bytes + got, sizeof bytes - got, 0);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return {};
        got += static_cast<size_t>(done);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 15];
    }
    return token;
}

enum class Wait { Answered, Ended, Late, Closed };

// Reads the answer until it is whole, the check process's end of the socket
// closes, the limit passes, or a close signal comes.
Wait AwaitAnswer(int fd, Answer* answer)
{
    const auto deadline = std::chrono::steady_clock::now() + Limit();
    char* to = reinterpret_cast<char*>(answer);
    size_t got = 0;
    for (;;) {
        if (KyPlatform::CloseSignalPending()) return Wait::Closed;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Wait::Late;
        // Short steps: the close signal may be handled on another thread,
        // and then interrupts no wait here.
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(std::min<int64_t>(left.count(), 50))) <= 0) continue;
        const ssize_t done = recv(fd, to + got, sizeof *answer - got, MSG_DONTWAIT);
        if (done < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (done <= 0) return Wait::Ended;
        got += static_cast<size_t>(done);
        if (got == sizeof *answer) return Wait::Answered;
    }
}

}  // namespace

CheckAnswer CheckApart(Caps* caps)
{
    // SDL's dummy video (the tests' headless one) has no GL: nothing to try.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "dummy") == 0) return CheckAnswer::Unusable;
    const std::string token = NewToken();
    int ends[2];
    if (token.empty() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return CheckAnswer::NotRun;
    // The token waits in the check's end before the check starts.
    if (!WriteAll(ends[0], token.data(), token.size())) {
        close(ends[0]);
        close(ends[1]);
        return CheckAnswer::NotRun;
    }
    // The child's end gets a number of its own, open across the exec.
    const int childEnd = ends[1] == 3 ? 4 : 3;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "KY_GL_CHECK_FD=", 15) != 0 && std::strncmp(*entry, "SDL_VIDEODRIVER=", 16) != 0)
            environment.emplace_back(*entry);
    environment.push_back(std::string(kVariable) + "=" + std::to_string(childEnd) + ":" + token);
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
    const Wait outcome = AwaitAnswer(ends[0], &answer);
    close(ends[0]);
    if (outcome == Wait::Late || outcome == Wait::Closed) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (outcome == Wait::Late) {
        std::fprintf(stderr, "GL check: no answer within %.1f s; the check process was ended and no GL is used\n",
                     static_cast<double>(Limit().count()) / 1000.0);
        return CheckAnswer::Unusable;
    }
    if (outcome == Wait::Closed) {
        std::fputs("GL check: ended by a close signal; no GL is used\n", stderr);
        return CheckAnswer::Unusable;
    }
    if (outcome != Wait::Answered || answer.mark != kMark ||
        std::memcmp(answer.token, token.data(), kTokenChars) != 0) {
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

void KyPlatform::GpuCheckLimitSet(std::chrono::milliseconds limit) { KyGpu::gLimitMs.store(limit.count()); }
