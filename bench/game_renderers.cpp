// The game's busiest play frame (the fixture stage of bench_game: every
// visible cell drawn, 20 walking enemies, a boss and its HUD) on the
// software renderer beside Direct3D 11 and Direct3D 9 (d3d11.dll missing)
// over Mesa's GL (llvmpipe), all on SDL's offscreen driver at 640 x 480. The
// engine starts once in a process, so each renderer runs in a child of its
// own that plays the frames and reports: the wall time per frame (the
// benchmark's time), the CPU time per frame of the game's thread and of the
// whole process (GL drivers work on threads of their own), the draw calls per
// frame and the resident memory after the frames.
//
// And the game's own start on each renderer, from exec to its first
// presented frame (the offscreen driver for all three, so that each pays the
// same video start): the wall time, the main thread's CPU time, and the
// resident memory at that frame; both give the part of it that the engine
// allocated itself.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "GameBusiestStage.h"
#include "GameRendererChild.h"
#include "KyGame.h"
#include "d3d11/KyD3D11Api.h"
#include "d3d9/KyD3D9Api.h"
#include "graphics/KyGraphics.h"
#include "memory/KyMemory.h"

namespace {

const char* const kChild = "--renderer-child";
const char* const kStartChild = "--start-child";
const char* const kProgram = "bench_game_renderers";
constexpr int kWarmUp = 60;
constexpr int kFrames = 600;

using KyBench::Seconds;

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

int64_t DrawCalls() { return KyLib::D3D11DrawCallCount + KyLib::D3D9DrawCallCount; }

// Plays the frames on one renderer (an index of kGameRenderers) and writes a
// Report to fd.
int RunChild(int renderer, int fd)
{
    if (KyBench::StartGameOn(renderer) != 0) return 1;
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

void BM_BusiestFrame(benchmark::State& state)
{
    const int renderer = static_cast<int>(state.range(0));
    Report last{};
    for (auto _ : state) {
        if (!KyBench::ReportOfChild(state, kProgram, kChild, renderer, &last)) return;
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
    if (!KyBench::ChildEnvironment(renderer)) return 1;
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
        if (!KyBench::ReportOfChild(state, kProgram, kStartChild, renderer, &report, &wall)) return;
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
    return KyBench::GameBenchMain(argc, argv, {{kChild, RunChild}, {kStartChild, RunStartChild}});
}
