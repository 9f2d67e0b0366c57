#pragma once
// The engine's clocks (milliseconds of the multimedia timer, microseconds of
// the performance counter) and local date records.
#include <atomic>
#include <cstdint>

#include "win/kernel.h"

namespace KyLib {

struct DateTimeRecord {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
};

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
