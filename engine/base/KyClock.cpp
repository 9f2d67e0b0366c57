/*
 * Reads the engine's clocks and local dates: milliseconds from the multimedia timer reached
 * through the runtime API table, microseconds from the performance counter when EngineClock marks
 * one, and date records split out of the system time. EngineClock starts zeroed, so the counter is
 * used only once its flag and frequency have been filled in.
 */
#include "base/KyClock.h"

#include "base/KyNumeric.h"
#include "base/KySystemDll.h"

namespace KyLib {

constinit ClockState EngineClock{};

uint32_t GetMillisecondClock()
{
    // The system libraries are bound on first use; the binding can fail, which the next line
    // checks.
    if (RuntimeApiTable.winmm == nullptr) SystemDllBind();
    if (RuntimeApiTable.winmm == nullptr || RuntimeApiTable.timeGetTime == nullptr) return 0xFFFFFFFFu;
    // The mask keeps 31 bits, so the clock wraps after 2^31 ms, about 24.8 days, and never reaches
    // 0xFFFFFFFF.
    return RuntimeApiTable.timeGetTime() & 0x7FFFFFFFu;
}

int64_t MicrosecondsFromCount(int64_t count, int64_t frequency)
{
    // For example, a count of 3,000,000 at 10,000,000 per second gives 3e12 / 1e7 = 300,000
    // microseconds; the 128-bit product keeps counts above about 9.2e12 from overflowing.
    const UInt128 product = Mul64x64To128(static_cast<uint64_t>(count), 1000000u);
    return static_cast<int64_t>(Div128By64(product, static_cast<uint64_t>(frequency)));
}

int64_t GetMicrosecondClock()
{
    if (EngineClock.performanceCounter) {
        LARGE_INTEGER count{};
        QueryPerformanceCounter(&count);
        return MicrosecondsFromCount(count.QuadPart, EngineClock.frequency);
    }
    if (RuntimeApiTable.winmm != nullptr && RuntimeApiTable.timeGetTime != nullptr)
        return static_cast<int64_t>(RuntimeApiTable.timeGetTime()) * 1000;
    return -1;
}

namespace {
void DateRecordFromSystemTime(const SYSTEMTIME& time, DateTimeRecord* out)
{
    out->year = time.wYear;
    out->month = time.wMonth;
    out->day = time.wDay;
    out->hour = time.wHour;
    out->minute = time.wMinute;
    out->second = time.wSecond;
}
}  // namespace

int ReadLocalDateTime(DateTimeRecord* out)
{
    SYSTEMTIME time;
    GetLocalTime(&time);
    DateRecordFromSystemTime(time, out);
    return 0;
}

void FileTimeToDateRecord(const FILETIME* utc, DateTimeRecord* out)
{
    FILETIME local{};
    SYSTEMTIME time{};
    // The file time is turned from UTC into local time before it is split into fields.
    FileTimeToLocalFileTime(utc, &local);
    FileTimeToSystemTime(&local, &time);
    DateRecordFromSystemTime(time, out);
}

}  // namespace KyLib
