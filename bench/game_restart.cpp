// The device restart of a full-screen minimise and restore, on the game's
// title with every graph of the game loaded: the device's objects released
// (as a deactivation in full screen does), then the restart that makes the
// device again and restores every graph (as the activation does), and the
// first frame drawn and presented after it. The software renderer beside
// Direct3D 11 and Direct3D 9 (d3d11.dll missing) over Mesa's GL
// (KY_ALLOW_SOFTWARE_GL=1), all on SDL's offscreen driver at 640 x 480. The
// engine starts once in a process, so each renderer runs in a child of its
// own that restarts a few times and reports: the wall time per restart (the
// benchmark's time), that of the first one alone (a minimise and restore
// meets fresh memory in the driver, later ones reuse it) and the game's
// thread's CPU time in it, the CPU time per restart of the game's thread and
// of the whole process (GL drivers work on threads of their own), and the
// wall time per restart of each step: the release, the restart, and the
// frame after it.
//
// With KY_BENCH_PERF_CONTROL naming the control fifo of a `perf record -D -1
// --control fifo:FIFO`, the child switches the recording on for its first
// restart alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "GameRendererChild.h"
#include "KyGame.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraphicsRestore.h"

namespace {

const char* const kChild = "--restart-child";
constexpr int kWarmUp = 30;
constexpr int kRestarts = 5;

using KyBench::Seconds;

struct Report {
    int32_t renderer;
    double wall, first, thread, process;
    double firstThread;              // the game's thread's CPU time in the first restart
    double firstFaults;              // the game's thread's page faults in the first restart
    double release, restart, frame;  // the wall time of each step, per restart
};

// Writes a command to perf's control fifo, when one is named.
void PerfControl(const char* command)
{
    const char* fifo = std::getenv("KY_BENCH_PERF_CONTROL");
    if (!fifo) return;
    const int fd = open(fifo, O_WRONLY);
    if (fd < 0) return;
    const auto length = static_cast<ssize_t>(std::strlen(command));
    if (write(fd, command, static_cast<size_t>(length)) != length) perror("perf control");
    close(fd);
}

// The page faults of the calling thread so far.
double Faults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

void Frame()
{
    Eng.ClearDrawTarget();
    GameFrame();
    Eng.PresentFrame();
}

// Restarts on one renderer (an index of kGameRenderers) and writes a
// Report to fd.
int RunChild(int renderer, int fd)
{
    setenv("KY_ALLOW_SOFTWARE_GL", "1", 1);
    if (KyBench::StartGameOn(renderer) != 0) return 1;
    for (int frame = 0; frame < kWarmUp; ++frame) Frame();
    Report report{KyLib::GraphicsApiType, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const double faults = Faults();
    const double wall = Seconds(CLOCK_MONOTONIC), thread = Seconds(CLOCK_THREAD_CPUTIME_ID),
                 process = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int restart = 0; restart < kRestarts; ++restart) {
        double step = Seconds(CLOCK_MONOTONIC);
        const auto lap = [&step](double* sum) {
            const double now = Seconds(CLOCK_MONOTONIC);
            *sum += now - step;
            step = now;
        };
        if (restart == 0) PerfControl("enable\n");
        KyLib::Gfx_Device_ReleaseObjects();
        lap(&report.release);
        KyLib::RestartGraphicsDevice();
        lap(&report.restart);
        Frame();
        lap(&report.frame);
        if (restart == 0) {
            PerfControl("disable\n");
            report.first = Seconds(CLOCK_MONOTONIC) - wall;
            report.firstThread = Seconds(CLOCK_THREAD_CPUTIME_ID) - thread;
            report.firstFaults = Faults() - faults;
        }
    }
    report.wall = (Seconds(CLOCK_MONOTONIC) - wall) / kRestarts;
    report.release /= kRestarts, report.restart /= kRestarts, report.frame /= kRestarts;
    report.thread = (Seconds(CLOCK_THREAD_CPUTIME_ID) - thread) / kRestarts;
    report.process = (Seconds(CLOCK_PROCESS_CPUTIME_ID) - process) / kRestarts;
    if (write(fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) return 2;
    _exit(0);
}

void BM_DeviceRestart(benchmark::State& state)
{
    const int renderer = static_cast<int>(state.range(0));
    Report last{};
    for (auto _ : state) {
        if (!KyBench::ReportOfChild(state, "bench_game_restart", kChild, renderer, &last)) return;
        state.SetIterationTime(last.wall);
    }
    state.counters["first_ms"] = last.first * 1e3;
    state.counters["first_thread_cpu_ms"] = last.firstThread * 1e3;
    state.counters["first_faults"] = last.firstFaults;
    state.counters["thread_cpu_ms"] = last.thread * 1e3;
    state.counters["process_cpu_ms"] = last.process * 1e3;
    state.counters["release_ms"] = last.release * 1e3;
    state.counters["restart_ms"] = last.restart * 1e3;
    state.counters["frame_ms"] = last.frame * 1e3;
}
// renderer 0: software, 1: Direct3D 11, 2: Direct3D 9.
BENCHMARK(BM_DeviceRestart)
    ->ArgName("renderer")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return KyBench::GameBenchMain(argc, argv, {{kChild, RunChild}}); }
