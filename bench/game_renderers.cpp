// The game's busiest play frame (the fixture stage of bench_game: every
// visible cell drawn, 20 walking enemies, a boss and its HUD) on the
// software renderer beside Direct3D 11 and Direct3D 9 (d3d11.dll missing)
// over Mesa's GL (llvmpipe), all on SDL's offscreen driver at 640 x 480. The engine starts once in a process,
// so each renderer runs in a child of its own that plays the frames and
// reports: the wall time per frame (the benchmark's time), the CPU time per
// frame of the game's thread and of the whole process (GL drivers work on
// threads of their own), and the draw calls per frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "GameBusiestStage.h"
#include "GameRendererChild.h"
#include "KyGame.h"
#include "d3d11/KyD3D11Api.h"
#include "d3d9/KyD3D9Api.h"
#include "graphics/KyGraphics.h"

namespace {

const char* const kChild = "--renderer-child";
constexpr int kWarmUp = 60;
constexpr int kFrames = 600;

using KyBench::Seconds;

struct Report {
    int32_t renderer;
    double wall, thread, process, drawCalls;
};

int64_t DrawCalls() { return KyLib::D3D11DrawCallCount + KyLib::D3D9DrawCallCount; }

// Plays the frames on one renderer (an index of kGameRenderers) and writes a
// Report to fd.
int RunChild(int renderer, int fd)
{
    if (KyBench::StartGameOn(renderer) != 0) return 1;
    Report report{KyLib::GraphicsApiType, 0, 0, 0, 0};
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
    if (write(fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) return 2;
    _exit(0);
}

void BM_BusiestFrame(benchmark::State& state)
{
    const int renderer = static_cast<int>(state.range(0));
    Report last{};
    for (auto _ : state) {
        if (!KyBench::ReportOfChild(state, "bench_game_renderers", kChild, renderer, &last)) return;
        state.SetIterationTime(last.wall);
    }
    state.counters["thread_cpu_us"] = last.thread * 1e6;
    state.counters["process_cpu_us"] = last.process * 1e6;
    state.counters["draw_calls"] = last.drawCalls;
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

}  // namespace

int main(int argc, char** argv) { return KyBench::GameBenchMain(argc, argv, kChild, RunChild); }
