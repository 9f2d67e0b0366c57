// Clocks and time: the performance counter and the millisecond timer run on
// the monotonic clock; local time and file times on the real-time clock.
#include <atomic>
#include <cstdint>
#include <ctime>

#include "win/kernel.h"
#include "win/kyplatform.h"
#include "win/winmm.h"

namespace KyPlatform {
namespace {
// When set, timeGetTime and GetTickCount return this function's value instead of reading the
// monotonic clock; it is read atomically on each call, so it can be swapped while other threads
// ask for the time.
std::atomic<MillisecondSource> gMillisecondSource{nullptr};
// When set, QueryPerformanceCounter returns this function's count and QueryPerformanceFrequency
// reports gCounterFrequency; when null, the counter is the monotonic clock in nanoseconds.
std::atomic<CounterSource> gCounterSource{nullptr};
std::atomic<int64_t> gCounterFrequency{0};

// Seconds and nanoseconds of the monotonic clock joined into one count, e.g. 2 s and 5 ns give
// 2000000005.
int64_t MonotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// Joins the two 32-bit halves, e.g. high 1 and low 0 give 4294967296; a value with the top bit set
// comes out negative, which the callers below refuse.
int64_t FileTimeValue(const FILETIME& time)
{
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// The inverse of FileTimeValue: the low 32 bits go to dwLowDateTime and the high 32 bits to
// dwHighDateTime.
FILETIME FileTimeFromValue(int64_t value)
{
    const auto bits = static_cast<uint64_t>(value);
    return FILETIME{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
}

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day)
{
    // Counts the year from March, so that a leap day falls at its end; January and February belong
    // to the year before.
    year -= month <= 2;
    // Rounds the 400-year era down for negative years as well, where plain division would round
    // toward zero.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    // Day of the March-based year, e.g. March gives (153*0+2)/5 = 0 and January gives (153*10+2)/5
    // = 306.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 traces to era 4 and day of era 135080, i.e. 584388 + 135080 = 719468, so
    // subtracting 719468 makes that date day 0; 2000-03-01 gives 11017.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day)
{
    // Moves day 0 from 1970-01-01 to the March-based origin DaysFromCivil subtracts, so that the
    // same era arithmetic runs backwards.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    // Removes the leap days inside the era before dividing by 365, which gives the year of the era
    // (0 to 399).
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted in the March-based year before, so one is added back for
    // them.
    year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
}

// Fills the fields from the broken-down time; milliseconds are truncated from the nanosecond part,
// e.g. 999999999 ns gives 999.
void SystemTimeFromUnix(time_t seconds, long nanoseconds, bool local, SYSTEMTIME* out)
{
    tm parts{};
    if (local) localtime_r(&seconds, &parts);
    else gmtime_r(&seconds, &parts);
    out->wYear = static_cast<WORD>(parts.tm_year + 1900);
    out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    out->wDay = static_cast<WORD>(parts.tm_mday);
    out->wHour = static_cast<WORD>(parts.tm_hour);
    out->wMinute = static_cast<WORD>(parts.tm_min);
    out->wSecond = static_cast<WORD>(parts.tm_sec);
    out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}
}  // namespace

void SetTimeGetTimeSource(MillisecondSource source) { gMillisecondSource.store(source); }

void SetPerformanceCounterSource(CounterSource counter, int64_t frequency)
{
    // The frequency is stored before the source, so that a reader that sees the new source also
    // sees its frequency; clearing the source zeroes the frequency.
    gCounterFrequency.store(counter ? frequency : 0);
    gCounterSource.store(counter);
}

}  // namespace KyPlatform

using namespace KyPlatform;

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (!count) return FALSE;
    const CounterSource source = gCounterSource.load();
    count->QuadPart = source ? source() : MonotonicNanoseconds();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (!frequency) return FALSE;
    const CounterSource source = gCounterSource.load();
    // Without a source the counter counts nanoseconds, so its frequency is 10^9 per second.
    frequency->QuadPart = source ? gCounterFrequency.load() : 1000000000LL;
    // FALSE when a source was installed with a frequency of 0.
    return frequency->QuadPart != 0;
}

DWORD timeGetTime()
{
    const MillisecondSource source = gMillisecondSource.load();
    if (source) return source();
    // Milliseconds of the monotonic clock cut to 32 bits, so the value wraps after 2^32 ms, about
    // 49.7 days.
    return static_cast<DWORD>(static_cast<uint64_t>(MonotonicNanoseconds()) / 1000000u);
}

DWORD GetTickCount() { return timeGetTime(); }

void GetLocalTime(SYSTEMTIME* time)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    SystemTimeFromUnix(now.tv_sec, now.tv_nsec, true, time);
}

void GetSystemTime(SYSTEMTIME* time)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    SystemTimeFromUnix(now.tv_sec, now.tv_nsec, false, time);
}

// File time = seconds × 10^7 + nanoseconds / 100 + the 1601-to-1970 offset, all in 100 ns units.
void GetSystemTimeAsFileTime(FILETIME* time)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    *time = FileTimeFromValue(static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100 + kUnixEpochAsFileTime);
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local)
{
    if (!utc || !local) return FALSE;
    const int64_t value = FileTimeValue(*utc);
    // A negative value has its top bit set.
    if (value < 0) return FALSE;  // beyond the range of file times
    const int64_t unixValue = value - kUnixEpochAsFileTime;
    // Rounds toward earlier times for moments before 1970, e.g. unixValue −1 gives (−1 − 9999999)
    // / 10^7 = −1 second rather than 0.
    time_t seconds = static_cast<time_t>(unixValue >= 0 ? unixValue / 10000000 : (unixValue - 9999999) / 10000000);
    tm parts{};
    if (!localtime_r(&seconds, &parts)) return FALSE;
    // tm_gmtoff is seconds east of UTC, e.g. +3600 becomes 36000000000 units added to the UTC
    // time.
    const int64_t offset = static_cast<int64_t>(parts.tm_gmtoff) * 10000000;
    // Refuses a result that would overflow int64 or fall before 1601.
    if ((offset > 0 && value > INT64_MAX - offset) || value + offset < 0) return FALSE;
    *local = FileTimeFromValue(value + offset);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out)
{
    if (!time || !out) return FALSE;
    const int64_t value = FileTimeValue(*time);
    if (value < 0) return FALSE;
    const int64_t unixValue = value - kUnixEpochAsFileTime;
    // 864000000000 is 100 ns units per day; the split below is floored, e.g. unixValue −1 gives
    // days −1 and rest 863999999999.
    int64_t days = unixValue / 864000000000LL;
    int64_t rest = unixValue % 864000000000LL;
    if (rest < 0) {
        rest += 864000000000LL;
        --days;
    }
    int64_t year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    out->wYear = static_cast<WORD>(year);
    out->wMonth = static_cast<WORD>(month);
    out->wDay = static_cast<WORD>(day);
    // days % 7 lies in −6..6, so +11 keeps it positive: day 0 gives 4 (Thursday), day −1 gives 3
    // (Wednesday).
    out->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    out->wHour = static_cast<WORD>(rest / 36000000000LL);
    out->wMinute = static_cast<WORD>(rest / 600000000 % 60);
    out->wSecond = static_cast<WORD>(rest / 10000000 % 60);
    out->wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* out)
{
    if (!time || !out || time->wMonth < 1 || time->wMonth > 12 || time->wDay < 1 || time->wDay > 31) return FALSE;
    const int64_t days = DaysFromCivil(time->wYear, time->wMonth, time->wDay);
    const int64_t value = kUnixEpochAsFileTime + days * 864000000000LL +
                          (time->wHour * 3600LL + time->wMinute * 60LL + time->wSecond) * 10000000LL +
                          time->wMilliseconds * 10000LL;
    // Years before 1601 give a negative value.
    if (value < 0) return FALSE;
    *out = FileTimeFromValue(value);
    return TRUE;
}
