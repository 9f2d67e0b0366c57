// The game's busiest play frame (the fixture stage of bench_game: every
// visible cell drawn, 20 walking enemies, a boss and its HUD) on the
// software renderer beside Direct3D 11 and Direct3D 9 (d3d11.dll missing)
// over Mesa's GL (llvmpipe), all on SDL's offscreen driver at 640 x 480. The engine starts once in a process,
// so each renderer runs in a child of its own that plays the frames and
// reports: the wall time per frame (the benchmark's time), the CPU time per
// frame of the game's thread and of the whole process (GL drivers work on
// threads of their own), the draw calls per frame and the resident memory
// after the frames.
//
// And the game's own start on each renderer, from exec to its first
// presented frame (the offscreen driver for all three, so that each pays the
// same video start): the wall time, the main thread's CPU time, and the
// resident memory at that frame; both give the part of it that the engine
// allocated itself.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "GameBusiestStage.h"
#include "KyGame.h"
#include "d3d11/KyD3D11Api.h"
#include "d3d9/KyD3D9Api.h"
#include "graphics/KyGraphics.h"
#include "memory/KyMemory.h"
#include "win/user.h"

namespace {

const char* const kChild = "--renderer-child";
const char* const kStartChild = "--start-child";
constexpr int kWarmUp = 60;
constexpr int kFrames = 600;

double Seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Report {
    int32_t renderer;
    double wall, thread, process, drawCalls;
    double residentMb, peakMb, engineMb;
};

// A line of /proc/self/status in megabytes ("VmRSS", "VmHWM"); 0 when absent.
double StatusMb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
            return std::atof(line.c_str() + length + 1) / 1024.0;
    return 0;
}

// The engine's own tracked allocations in megabytes.
double EngineMb() { return static_cast<double>(KyLib::TrackedAllocBytesQuery()) / (1024.0 * 1024.0); }

// The renderers by the benchmark's argument.
constexpr int32_t kRenderers[3] = {KyLib::kGfxBackendSoftware, KyLib::kGfxBackendDirect3D11,
                                   KyLib::kGfxBackendDirect3D9};

int64_t DrawCalls() { return KyLib::D3D11DrawCallCount + KyLib::D3D9DrawCallCount; }

// The window-class locks of this run's children, apart from those of a game
// that may run on this machine.
const char* const kLockFolderVariable = "KY_BENCH_LOCK_FOLDER";

// SDL's offscreen video and dummy sound, the modules that choose the
// renderer, GL allowed where it is a software rasterizer, and the run's lock
// folder.
bool ChildEnvironment(int renderer)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("KY_ALLOW_SOFTWARE_GL", "1", 1);
    if (kRenderers[renderer] == KyLib::kGfxBackendDirect3D9) setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
    if (kRenderers[renderer] == KyLib::kGfxBackendSoftware) setenv("KY_PLATFORM_MISSING", "d3d11.dll;d3d9.dll", 1);
    if (const char* folder = std::getenv(kLockFolderVariable)) KyPlatform::SetWindowLockFolder(folder);
    return chdir(KY_RUNTIME_DIR) == 0;
}

// Plays the frames on one renderer (an index of kRenderers) and writes a
// Report to fd.
int RunChild(int renderer, int fd)
{
    if (!ChildEnvironment(renderer)) return 1;
    KyLib::SetHardwareAllowed(renderer != 0 ? 1 : 0);
    Eng.ChangeWindowMode(1);
    Eng.SetScreenMode(640, 480, 32, 60);
    KyLib::SetVSyncWait(0);
    if (Eng.StartupEngineLocked() == -1) return 1;
    Eng.SelectDrawTarget(-2);
    if (GameInit() == -1) return 1;
    Eng.SetClipArea(0, 0, 640, 480);
    Report report{KyLib::GraphicsApiType, 0, 0, 0, 0, 0, 0, 0};
    double wall = 0, thread = 0, process = 0;
    int64_t draws = 0;
    for (int frame = 0; frame < kWarmUp + kFrames; ++frame) {
        if (frame % 240 == 0) KyBench::StartBusiestStage();
        if (frame == kWarmUp) {
            wall = Seconds(CLOCK_MONOTONIC), thread = Seconds(CLOCK_THREAD_CPUTIME_ID);
            process = Seconds(CLOCK_PROCESS_CPUTIME_ID), draws = DrawCalls();
        }
        Eng.ClearDrawTarget();
        GameFrame();
        Eng.PresentFrame();
    }
    report.wall = (Seconds(CLOCK_MONOTONIC) - wall) / kFrames;
    report.thread = (Seconds(CLOCK_THREAD_CPUTIME_ID) - thread) / kFrames;
    report.process = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - process) / kFrames;
    report.drawCalls = static_cast<double>(DrawCalls() - draws) / kFrames;
    report.residentMb = StatusMb("VmRSS");
    report.peakMb = StatusMb("VmHWM");
    report.engineMb = EngineMb();
    if (write(fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) return 2;
    _exit(0);
}

// Runs this program again in a child mode for one renderer and reads the
// record the child writes to the pipe; the wall time from the fork to it.
template <typename Record>
bool RunOnce(const char* mode, int renderer, Record* record, double* wall)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    const double begin = Seconds(CLOCK_MONOTONIC);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const std::string which = std::to_string(renderer);
        execl("/proc/self/exe", "bench_game_renderers", mode, which.c_str(), fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    const bool reported = read(fds[0], record, sizeof *record) == static_cast<ssize_t>(sizeof *record);
    if (wall) *wall = Seconds(CLOCK_MONOTONIC) - begin;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return reported;
}

void BM_BusiestFrame(benchmark::State& state)
{
    const int renderer = static_cast<int>(state.range(0));
    Report last{};
    for (auto _ : state) {
        if (!RunOnce(kChild, renderer, &last, nullptr)) {
            state.SkipWithError("the child reported nothing");
            return;
        }
        if (last.renderer != kRenderers[renderer]) {
            state.SkipWithError("the renderer asked for did not start (no GL)");
            return;
        }
        state.SetIterationTime(last.wall);
    }
    state.counters["thread_cpu_us"] = last.thread * 1e6;
    state.counters["process_cpu_us"] = last.process * 1e6;
    state.counters["draw_calls"] = last.drawCalls;
    state.counters["resident_mb"] = last.residentMb;
    state.counters["peak_mb"] = last.peakMb;
    state.counters["engine_mb"] = last.engineMb;
}
// renderer 0: software, 1: Direct3D 11, 2: Direct3D 9.
BENCHMARK(BM_BusiestFrame)
    ->ArgName("renderer")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(3);

// ---- Start-up: the game's own start, to its first presented frame.

struct StartReport {
    int32_t renderer;
    double mainCpu, residentMb, peakMb, engineMb;
};

int gStartFd = -1;
GameEngineApi gEngine;

int PresentAndReport()
{
    const int result = gEngine.PresentFrame();
    const StartReport report{KyLib::GraphicsApiType, Seconds(CLOCK_THREAD_CPUTIME_ID), StatusMb("VmRSS"),
                             StatusMb("VmHWM"), EngineMb()};
    if (write(gStartFd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) _exit(2);
    _exit(0);
    return result;
}

int RunStartChild(int renderer, int fd)
{
    if (!ChildEnvironment(renderer)) return 1;
    gStartFd = fd;
    gEngine = Eng;
    Eng.PresentFrame = PresentAndReport;
    return GameMain("");
}

// The time is the wall time from exec to the first frame; the counters are
// averages over the starts: the main thread's CPU time to that frame and the
// resident memory then (and its peak so far).
void BM_StartToFirstFrame(benchmark::State& state)
{
    const int renderer = static_cast<int>(state.range(0));
    double cpu = 0, resident = 0, peak = 0, engine = 0;
    for (auto _ : state) {
        StartReport report{};
        double wall = 0;
        if (!RunOnce(kStartChild, renderer, &report, &wall)) {
            state.SkipWithError("the game presented no frame");
            return;
        }
        if (report.renderer != kRenderers[renderer]) {
            state.SkipWithError("the renderer asked for did not start (no GL)");
            return;
        }
        state.SetIterationTime(wall);
        cpu += report.mainCpu, resident += report.residentMb, peak += report.peakMb, engine += report.engineMb;
    }
    const auto starts = static_cast<double>(state.iterations());
    state.counters["main_cpu_ms"] = cpu * 1e3 / starts;
    state.counters["resident_mb"] = resident / starts;
    state.counters["peak_mb"] = peak / starts;
    state.counters["engine_mb"] = engine / starts;
}
BENCHMARK(BM_StartToFirstFrame)
    ->ArgName("renderer")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], kChild) == 0) {
        const int renderer = std::atoi(argv[2]);
        return renderer >= 0 && renderer < 3 ? RunChild(renderer, std::atoi(argv[3])) : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], kStartChild) == 0) {
        const int renderer = std::atoi(argv[2]);
        return renderer >= 0 && renderer < 3 ? RunStartChild(renderer, std::atoi(argv[3])) : 1;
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
