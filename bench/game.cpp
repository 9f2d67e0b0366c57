// The game on the real engine (software renderer, 640 x 480, headless): the
// busiest play frame, a fixture stage with every visible cell drawn, 20
// walking enemies, a boss and its HUD, from the frame's clear through the
// game's frame to the present; and the start-up of the game from exec to its
// first presented frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "GameBusiestStage.h"
#include "KyGame.h"
#include "graphics/KyGraphics.h"

namespace {

const char* const kFirstFrameChild = "--first-frame-child";

// SDL's drivers unless the environment names others: the frame presents to
// the offscreen driver; the start-up uses the dummy one, since the offscreen
// driver's own start (EGL) takes seconds that no desktop start pays. How the
// window's pixels reach the screen is the platform's choice, as in the
// program (a plain surface where there is no GPU).
void Headless(const char* video)
{
    setenv("SDL_VIDEODRIVER", std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : video, 1);
    setenv("SDL_AUDIODRIVER", std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "dummy", 1);
}

bool StartGame()
{
    Headless("offscreen");
    if (chdir(KY_RUNTIME_DIR) != 0) return false;
    KyLib::SetHardwareAllowed(0);
    Eng.ChangeWindowMode(1);
    Eng.SetScreenMode(640, 480, 32, 60);
    KyLib::SetVSyncWait(0);  // the frame's own cost, not the display's pace
    if (Eng.StartupEngineLocked() == -1) return false;
    Eng.ClearDrawTargetRect(nullptr);
    Eng.SelectDrawTarget(-2);
    if (GameInit() == -1) return false;
    Eng.SetClipArea(0, 0, 640, 480);
    return true;
}

void BM_GameBusiestPlayFrame(benchmark::State& state)
{
    static const bool started = StartGame();
    if (!started) {
        state.SkipWithError("the game does not start");
        return;
    }
    KyBench::StartBusiestStage();
    int enemies = 0;
    for (int c = 0; c < 20; ++c) enemies += G.EnemyGrid[c][10].EnemyType != EnemyKind::None;
    int frames = 0;
    for (auto _ : state) {
        // The stage starts again now and then, so that the frames stay busy
        // (stars taken, enemies fallen, the heroine hit).
        if (++frames % 240 == 0) {
            state.PauseTiming();
            KyBench::StartBusiestStage();
            state.ResumeTiming();
        }
        Eng.ClearDrawTarget();
        GameFrame();
        Eng.PresentFrame();
    }
    state.counters["enemies"] = enemies;
    state.counters["boss"] = static_cast<int>(G.EnemyGrid[15][4].EnemyType);
}

// ---- Start-up: this program runs itself again as the game would start, and
// ---- the child reports through a pipe when its first frame is presented.

int gReportFd = -1;
GameEngineApi gEngine;

// Reports the main thread's CPU time (user and system, nanoseconds) and its
// page faults up to the first presented frame, then ends the child.
int PresentAndReport()
{
    const int result = gEngine.PresentFrame();
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const int64_t report[2] = {static_cast<int64_t>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec,
                               static_cast<int64_t>(usage.ru_minflt + usage.ru_majflt)};
    if (write(gReportFd, report, sizeof report) != sizeof report) _exit(2);
    _exit(0);
    return result;
}

int FirstFrameChild(int fd)
{
    Headless("dummy");
    if (chdir(KY_RUNTIME_DIR) != 0) return 1;
    gReportFd = fd;
    gEngine = Eng;
    Eng.PresentFrame = PresentAndReport;
    return GameMain("");
}

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ChildrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// One start of a program (this one, or a peer built from other sources that
// has the same child mode), to its first frame.
struct Start {
    double wall = 0;        // seconds to the first frame
    double cpu = 0;         // seconds of CPU, all threads, to the child's end
    double mainCpu = 0;     // seconds of the main thread's CPU to the first frame
    double mainFaults = 0;  // the main thread's page faults to the first frame (0: not reported)
};

bool StartOnce(const char* program, Start& start)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    const double cpuBefore = ChildrenCpuSeconds();
    const double begin = Now();
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execl(program, "bench_game", kFirstFrameChild, fd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // A peer built before the faults were reported sends the CPU time alone.
    int64_t report[2] = {0, 0};
    const bool reported = read(fds[0], report, sizeof report) >= static_cast<ssize_t>(sizeof report[0]);
    start.wall = Now() - begin;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    start.cpu = ChildrenCpuSeconds() - cpuBefore;
    start.mainCpu = static_cast<double>(report[0]) * 1e-9;
    start.mainFaults = static_cast<double>(report[1]);
    return reported;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Wall time to the first frame; the counters give the child's CPU time per
// start: all its threads to its end just after that frame (cpu_ms), and its
// main thread to that frame (main_cpu_ms), which is the start's critical path
// on an idle machine, and that thread's page faults (main_faults), which do
// not depend on the machine's load. With KY_BENCH_PEER naming another build of this
// benchmark, each start of this program is followed by one of the peer, so
// that both see the same load; the peer's figures are the peer_ counters.
void BM_GameStartToFirstFrame(benchmark::State& state)
{
    const char* peer = std::getenv("KY_BENCH_PEER");
    std::vector<double> walls, peerWalls;
    Start sum, peerSum;
    for (auto _ : state) {
        Start start, peerStart;
        if (!StartOnce("/proc/self/exe", start)) {
            state.SkipWithError("the game presented no frame");
            return;
        }
        state.SetIterationTime(start.wall);
        if (peer && !StartOnce(peer, peerStart)) {
            state.SkipWithError("the peer presented no frame");
            return;
        }
        walls.push_back(start.wall);
        peerWalls.push_back(peerStart.wall);
        for (auto [total, one] : {std::pair{&sum, &start}, std::pair{&peerSum, &peerStart}}) {
            total->cpu += one->cpu;
            total->mainCpu += one->mainCpu;
            total->mainFaults += one->mainFaults;
        }
    }
    const auto perStart = [&](double seconds) {
        return benchmark::Counter(seconds * 1e3 / static_cast<double>(state.iterations()));
    };
    state.counters["cpu_ms"] = perStart(sum.cpu);
    state.counters["main_cpu_ms"] = perStart(sum.mainCpu);
    state.counters["main_faults"] = sum.mainFaults / static_cast<double>(state.iterations());
    state.counters["median_ms"] = Median(walls) * 1e3;
    if (!peer) return;
    double peerWall = 0;
    for (double wall : peerWalls) peerWall += wall;
    state.counters["peer_ms"] = perStart(peerWall);
    state.counters["peer_median_ms"] = Median(peerWalls) * 1e3;
    state.counters["peer_cpu_ms"] = perStart(peerSum.cpu);
    state.counters["peer_main_cpu_ms"] = perStart(peerSum.mainCpu);
    state.counters["peer_main_faults"] = peerSum.mainFaults / static_cast<double>(state.iterations());
}
// The start-up runs first: once this process has started the engine for the
// frame benchmark, a child would find the game already running and stop.
BENCHMARK(BM_GameStartToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_GameBusiestPlayFrame)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], kFirstFrameChild) == 0) return FirstFrameChild(std::atoi(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
