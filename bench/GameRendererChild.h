// The game on one renderer in a child process of its own: the engine starts
// once in a process, so a benchmark of the game on each renderer runs this
// program again with a flag, the renderer's index (kGameRenderers) and the
// pipe the child writes its report to. The report is a plain struct whose
// first member is the renderer that started (GraphicsApiType). The children
// take their window-class locks in a folder of the run's own, apart from
// those of a game that may run on this machine.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "KyGame.h"
#include "graphics/KyGraphics.h"
#include "win/user.h"

namespace KyBench {

// The renderers by the benchmark's argument: software, Direct3D 11, and
// Direct3D 9 (d3d11.dll missing).
constexpr int32_t kGameRenderers[3] = {KyLib::kGfxBackendSoftware, KyLib::kGfxBackendDirect3D11,
                                       KyLib::kGfxBackendDirect3D9};

inline double Seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline const char* const kLockFolderVariable = "KY_BENCH_LOCK_FOLDER";

// SDL's offscreen video and dummy sound, the modules that choose the
// renderer, GL allowed where it is a software rasterizer, the run's lock
// folder and the game's folder: false when that folder is missing.
inline bool ChildEnvironment(int renderer)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("KY_ALLOW_SOFTWARE_GL", "1", 1);
    if (kGameRenderers[renderer] == KyLib::kGfxBackendDirect3D9) setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    if (kGameRenderers[renderer] == KyLib::kGfxBackendSoftware) setenv("KY_PLATFORM_MISSING", "d3d11.dll;d3d9.dll", 1);
    if (const char* folder = std::getenv(kLockFolderVariable)) KyPlatform::SetWindowLockFolder(folder);
    return chdir(KY_RUNTIME_DIR) == 0;
}

// Starts the engine and the game on one renderer, on SDL's offscreen driver
// at 640 x 480 without waiting for the vertical blank: 0, or -1.
inline int StartGameOn(int renderer)
{
    if (!ChildEnvironment(renderer)) return -1;
    KyLib::SetHardwareAllowed(renderer != 0 ? 1 : 0);
    Eng.ChangeWindowMode(1);
    Eng.SetScreenMode(640, 480, 32, 60);
    KyLib::SetVSyncWait(0);
    if (Eng.StartupEngineLocked() == -1) return -1;
    Eng.SelectDrawTarget(-2);
    if (GameInit() == -1) return -1;
    Eng.SetClipArea(0, 0, 640, 480);
    return 0;
}

// Runs the child for one renderer and reads its report: false, with the
// benchmark skipped, when it reported nothing or another renderer started.
// wall, when given, receives the time from the fork to the report.
template <class Report>
bool ReportOfChild(benchmark::State& state, const char* program, const char* flag, int renderer, Report* report,
                   double* wall = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("no pipe");
        return false;
    }
    const double begin = Seconds(CLOCK_MONOTONIC);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const std::string which = std::to_string(renderer);
        execl("/proc/self/exe", program, flag, which.c_str(), fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    const bool reported = read(fds[0], report, sizeof *report) == static_cast<ssize_t>(sizeof *report);
    if (wall) *wall = Seconds(CLOCK_MONOTONIC) - begin;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!reported) {
        state.SkipWithError("the child reported nothing");
        return false;
    }
    if (report->renderer != kGameRenderers[renderer]) {
        state.SkipWithError("the renderer asked for did not start (no GL)");
        return false;
    }
    return true;
}

// A child's part: the flag it is started with and what it runs.
struct GameChild {
    const char* flag;
    int (*run)(int renderer, int fd);
};

// The program's main: a child's part when started with its flag, else the
// benchmarks, with the run's lock folder.
inline int GameBenchMain(int argc, char** argv, std::initializer_list<GameChild> children)
{
    for (const GameChild& child : children)
        if (argc == 4 && std::strcmp(argv[1], child.flag) == 0) {
            const int renderer = std::atoi(argv[2]);
            return renderer >= 0 && renderer < 3 ? child.run(renderer, std::atoi(argv[3])) : 1;
        }
    char folder[] = "/tmp/ky-bench-renderers-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv(kLockFolderVariable, folder, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}

}  // namespace KyBench
