#pragma once
// The engine's life cycle: start-up, per-frame processing and end, the fatal
// exit, the engine's clocks and date records.
#include <atomic>
#include <cstdint>

#include "win/kernel.h"

namespace KyLib {

struct EngineSystemFlagsRecord {
    std::atomic<int32_t> initialised{0};
    std::atomic<int32_t> initialising{0};
    int32_t noWindow = 0;
    int32_t noGraphics = 0;
    int32_t noSound = 0;
    int32_t noInput = 0;
};
extern EngineSystemFlagsRecord EngineSystemFlags;

struct DateTimeRecord {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};

int StartupEngineLocked();
int PumpMessagesLocked();
int ShutdownEngineLocked();
int StartupEngine();
int ShutdownEngine();

// Logs the message, ends the engine and the process (exit code -1). Returns
// -1 only when the conversion buffer cannot be allocated.
int ExitWithFatalError(const char16_t* message);
[[noreturn]] void FatalShutdownAndExit(const char16_t* message);
// Called by the heap when it finds itself damaged: the fatal exit then skips
// the engine end, which would walk the damaged heap.
void FatalExitMarkHeapBroken();

// The multimedia timer in 31 bits, 0xFFFFFFFF when it cannot be bound.
uint32_t GetMillisecondClock();
// Microseconds of the performance counter, or of the multimedia timer when
// there is none; -1 when neither exists.
int64_t GetMicrosecondClock();
// count x 1000000 / frequency, exact (128-bit product), truncated.
int64_t MicrosecondsFromCount(int64_t count, int64_t frequency);

int ReadLocalDateTime(DateTimeRecord* out);
void FileTimeToDateRecord(const FILETIME* utc, DateTimeRecord* out);

struct ClockState {
    std::atomic<int32_t> performanceCounter{0};
    std::atomic<int64_t> frequency{0};
};
extern ClockState EngineClock;

}  // namespace KyLib
