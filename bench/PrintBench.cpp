// The engine's formatted print against the C library's snprintf on the same
// formats: a typical log line, integers, and floating-point conversions.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "text/KyPrint.h"

namespace {

// Both sides get these exact formats and arguments: a string, an int, zero-padded hex and a
// width-5 float followed by a literal percent sign.
constexpr const char* kLogLine = "%s: %d items, handle %08x, %5.1f%% done";
constexpr const char* kIntegers = "%d %u %x %lld %-8d|%08X";
constexpr const char* kFloats = "%f %e %g %.3f";

void KyLogLine(benchmark::State& state)
{
    char buffer[256];
    for (auto _ : state) {
        // The engine's call takes four leading page arguments, then the same buffer, bound and
        // arguments that snprintf gets.
        KyLib::CodeFormatBounded(932, 0, 932, 1200, buffer, sizeof buffer, kLogLine, "Graph", 1234, 0x5A5A, 42.25);
        // DoNotOptimize on the buffer keeps the formatted output from being dropped as unused.
        benchmark::DoNotOptimize(buffer);
    }
}
void LibcLogLine(benchmark::State& state)
{
    char buffer[256];
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, kLogLine, "Graph", 1234, 0x5A5A, 42.25);
        benchmark::DoNotOptimize(buffer);
    }
}

void KyIntegers(benchmark::State& state)
{
    char buffer[256];
    for (auto _ : state) {
        // The value 4000000000u is above the int range, so %u takes the unsigned path, and
        // -9876543210LL needs %lld's 64-bit width.
        KyLib::CodeFormatBounded(932, 0, 932, 1200, buffer, sizeof buffer, kIntegers, -123456, 4000000000u, 0xBEEF,
                                 -9876543210LL, 42, 0xCAFE);
        benchmark::DoNotOptimize(buffer);
    }
}
void LibcIntegers(benchmark::State& state)
{
    char buffer[256];
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, kIntegers, -123456, 4000000000u, 0xBEEF, -9876543210LL, 42, 0xCAFE);
        benchmark::DoNotOptimize(buffer);
    }
}

void KyFloats(benchmark::State& state)
{
    char buffer[256];
    for (auto _ : state) {
        // %f prints six decimals, turning 3.14159265 into 3.141593, and %e gives 6.02214076e23 an
        // exponent.
        KyLib::CodeFormatBounded(932, 0, 932, 1200, buffer, sizeof buffer, kFloats, 3.14159265, 6.02214076e23,
                                 0.000123456, 1234.5678);
        benchmark::DoNotOptimize(buffer);
    }
}
void LibcFloats(benchmark::State& state)
{
    char buffer[256];
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, kFloats, 3.14159265, 6.02214076e23, 0.000123456, 1234.5678);
        benchmark::DoNotOptimize(buffer);
    }
}

// Engine and C library cases alternate for each format, so every pair appears together in the
// report.
BENCHMARK(KyLogLine);
BENCHMARK(LibcLogLine);
BENCHMARK(KyIntegers);
BENCHMARK(LibcIntegers);
BENCHMARK(KyFloats);
BENCHMARK(LibcFloats);

}  // namespace
