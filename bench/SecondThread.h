#pragma once
// Cases run again in a process with a second thread. The C library's
// allocator and the engine's locks both skip their atomic operations while
// the process has one thread; a running engine has its loader and sound
// threads. Register the threaded cases last: once started, the second thread
// stays, parked, until the program ends.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace KyBench {

inline void SecondThreadStart()
{
    static const bool started = [] {
        std::thread([] {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }).detach();
        return true;
    }();
    benchmark::DoNotOptimize(started);
}

template <void (*Case)(benchmark::State&)>
void Threaded(benchmark::State& state)
{
    SecondThreadStart();
    Case(state);
}

}  // namespace KyBench
