// Clocks, time conversions, process exit, debugger output, system
// information and the module registry of the platform layer.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "win/com.h"
#include "win/kernel.h"
#include "win/kyplatform.h"
#include "win/winmm.h"

namespace {

// Tests assorted kernel, timing, module and COM functions of the platform layer. The clock tests
// check that the performance counter ticks once per nanosecond and timeGetTime once per
// millisecond, and that both sources can be replaced with fixed functions and restored by passing
// null. The time tests round-trip system times and file times and shift them through TZ, unsetting
// it again afterwards. The module tests check name matching, exports and the KY_PLATFORM_MISSING
// list. The remaining tests cover exit codes, debug output, system information, multimedia timers
// and COM initialisation.
TEST(Clock, PerformanceCounterIsMonotonicNanoseconds)
{
    LARGE_INTEGER frequency{}, a{}, b{};
    EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
    // At a frequency of one billion per second a tick is a nanosecond, so a 5 ms sleep must
    // advance the counter by at least 5,000,000.
    EXPECT_EQ(frequency.QuadPart, 1000000000LL);
    QueryPerformanceCounter(&a);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QueryPerformanceCounter(&b);
    EXPECT_GE(b.QuadPart - a.QuadPart, 5000000LL);
}

TEST(Clock, TimeGetTimeCountsMilliseconds)
{
    // Bounded by the monotonic clock read around it, however long the sleep
    // overruns on a loaded machine.
    const auto before = std::chrono::steady_clock::now();
    const DWORD a = timeGetTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const DWORD b = timeGetTime();
    const auto around = std::chrono::steady_clock::now() - before;
    // The lower bound of 29 allows a millisecond lost to truncation between two readings; unsigned
    // subtraction stays correct even if the counter wraps.
    EXPECT_GE(b - a, 29u);
    EXPECT_LE(b - a, std::chrono::duration_cast<std::chrono::milliseconds>(around).count() + 1);
}

int64_t FixedCounter() { return 12345; }
DWORD FixedMilliseconds() { return 0x80000005u; }

TEST(Clock, SourcesCanBeOverriddenAndRestored)
{
    // The frequency given here is the one QueryPerformanceFrequency reports while the fixed source
    // is in place.
    KyPlatform::SetPerformanceCounterSource(FixedCounter, 1000);
    KyPlatform::SetTimeGetTimeSource(FixedMilliseconds);
    LARGE_INTEGER value{};
    QueryPerformanceCounter(&value);
    EXPECT_EQ(value.QuadPart, 12345);
    QueryPerformanceFrequency(&value);
    EXPECT_EQ(value.QuadPart, 1000);
    EXPECT_EQ(timeGetTime(), 0x80000005u);
    // Null and 0 restore the default source, which the nanosecond frequency then confirms.
    KyPlatform::SetPerformanceCounterSource(nullptr, 0);
    KyPlatform::SetTimeGetTimeSource(nullptr);
    QueryPerformanceFrequency(&value);
    EXPECT_EQ(value.QuadPart, 1000000000LL);
}

// File times count 100-nanosecond intervals from the start of 1601, so the 1601 case is 0.
// SYSTEMTIME fields run year, month, day of week, day, hour, minute, second, milliseconds; because
// the day of week is compared too, the conversion back must compute it. The final case checks a
// leap day with 999 ms.
TEST(Time, FileTimeAndSystemTimeRoundTrip)
{
    struct Case {
        SYSTEMTIME time;
        uint64_t fileTime;
    };
    const Case cases[] = {
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0ull},
        {{2000, 2, 2, 29, 23, 59, 59, 999}, 125963423999990000ull},
    };
    for (const auto& c : cases) {
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft));
        // The high and low DWORDs are joined into one 64-bit count.
        EXPECT_EQ((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.fileTime);
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.time.wYear);
        EXPECT_EQ(back.wMonth, c.time.wMonth);
        EXPECT_EQ(back.wDay, c.time.wDay);
        EXPECT_EQ(back.wDayOfWeek, c.time.wDayOfWeek);
        EXPECT_EQ(back.wHour, c.time.wHour);
        EXPECT_EQ(back.wMinute, c.time.wMinute);
        EXPECT_EQ(back.wSecond, c.time.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.time.wMilliseconds);
    }
}

TEST(Time, LocalFileTimeFollowsTheTimeZone)
{
    // "JST-9" is a POSIX TZ string for nine hours ahead of UTC, and tzset makes it take effect, so
    // noon UTC comes back as hour 21. Unsetting TZ and calling tzset again returns later tests to
    // the default zone.
    setenv("TZ", "JST-9", 1);
    tzset();
    FILETIME utc{}, local{};
    SYSTEMTIME noon{2026, 12, 1, 14, 12, 0, 0, 0};
    SystemTimeToFileTime(&noon, &utc);
    FileTimeToLocalFileTime(&utc, &local);
    SYSTEMTIME out{};
    FileTimeToSystemTime(&local, &out);
    EXPECT_EQ(out.wHour, 21);
    unsetenv("TZ");
    tzset();
}

TEST(Time, FileTimesOutOfRangeFailWithoutOverflow)
{
    setenv("TZ", "JST-9", 1);
    tzset();
    FILETIME local{};
    SYSTEMTIME out{};
    // Adding the nine-hour offset to any of these values leaves the valid range, so the local
    // conversion must fail. The two values with the top bit set must also fail plain conversion.
    for (uint64_t value : {0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull}) {
        // FILETIME holds the low DWORD first.
        const FILETIME ft{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
        EXPECT_FALSE(FileTimeToLocalFileTime(&ft, &local)) << std::hex << value;
        if (value >> 63) {
            EXPECT_FALSE(FileTimeToSystemTime(&ft, &out));
        }
    }
    unsetenv("TZ");
    tzset();
}

TEST(Process, ExitProcessEndsWithTheLowByteOfTheCode)
{
    // EXPECT_EXIT runs the call in a child process. An exit status keeps only the low 8 bits, so
    // -1 (0xFFFFFFFF) ends with 255.
    EXPECT_EXIT(ExitProcess(static_cast<UINT>(-1)), testing::ExitedWithCode(255), "");
    EXPECT_EXIT(ExitProcess(3), testing::ExitedWithCode(3), "");
}

TEST(Process, DebugOutputGoesToStandardErrorOnlyWhenAsked)
{
    setenv("KY_DEBUG_OUTPUT", "1", 1);
    testing::internal::CaptureStderr();
    // With KY_DEBUG_OUTPUT set, the UTF-16 text reaches stderr as UTF-8; once the variable is
    // unset, nothing is written.
    OutputDebugStringW(u"ログ line\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ログ line\n");
    unsetenv("KY_DEBUG_OUTPUT");
    testing::internal::CaptureStderr();
    OutputDebugStringW(u"quiet\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SystemInfo, ReportsProcessorsVersionAndMemory)
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    EXPECT_GT(info.dwPageSize, 0u);

    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExW(&version));
    // The layer reports version 10.0 both here and through RtlGetVersion, whose 0 return is
    // success.
    EXPECT_EQ(version.dwMajorVersion, 10u);
    EXPECT_EQ(version.dwMinorVersion, 0u);
    RTL_OSVERSIONINFOW rtl{};
    EXPECT_EQ(RtlGetVersion(&rtl), 0);
    EXPECT_EQ(rtl.dwMajorVersion, 10u);

    OSVERSIONINFOEXW want{};
    want.dwOSVersionInfoSize = sizeof want;
    want.dwMajorVersion = 6;
    want.dwMinorVersion = 1;
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    // With greater-or-equal tests on both parts, 10.0 satisfies a request for 6.1 but not one for
    // 11.1.
    EXPECT_TRUE(VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION, mask));
    want.dwMajorVersion = 11;
    EXPECT_FALSE(VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION, mask));

    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    EXPECT_EQ(sizeof memory, 64u);
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    EXPECT_GT(memory.ullTotalPhys, 0u);
    EXPECT_LE(memory.ullAvailPhys, memory.ullTotalPhys);

    uint32_t regs[4];
    // Only the fact that CpuId runs is checked, not the registers it fills; two timestamp reads in
    // a row must not go backwards.
    KyPlatform::CpuId(0, regs);
    const uint64_t a = KyPlatform::ReadTimeStampCounter();
    const uint64_t b = KyPlatform::ReadTimeStampCounter();
    EXPECT_GE(b, a);
    EXPECT_EQ(GetOEMCP(), 932u);
}

TEST(Modules, NamesMatchIgnoringCaseAndTheExtension)
{
    // Clears any missing-module list another test may have left set, so the loads below are not
    // hidden.
    unsetenv("KY_PLATFORM_MISSING");
    HMODULE a = LoadLibraryW(u"Kernel32.dll");
    HMODULE b = LoadLibraryW(u"KERNEL32");
    ASSERT_NE(a, nullptr);
    // Names match ignoring case and with or without ".dll", so both loads return the same handle.
    // Each load needs its own FreeLibrary, and after the second free the handle is invalid and
    // resolves nothing.
    EXPECT_EQ(a, b);
    EXPECT_NE(GetProcAddress(a, "VerSetConditionMask"), nullptr);
    EXPECT_EQ(GetProcAddress(a, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "VerSetConditionMask"), nullptr);
    EXPECT_EQ(LoadLibraryW(u"nosuch.dll"), nullptr);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_FALSE(FreeLibrary(a)) << "an unloaded module is gone";
    EXPECT_EQ(GetProcAddress(a, "VerSetConditionMask"), nullptr);
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
}

TEST(Modules, ExportsAreTheLayersOwnFunctions)
{
    HMODULE winmm = LoadLibraryW(u"winmm.dll");
    ASSERT_NE(winmm, nullptr);
    auto getTime = reinterpret_cast<decltype(&timeGetTime)>(GetProcAddress(winmm, "timeGetTime"));
    ASSERT_NE(getTime, nullptr);
    // The exported address is the layer's own timeGetTime, so calls through the pointer reach the
    // same function.
    EXPECT_EQ(getTime, &timeGetTime);
    FreeLibrary(winmm);
}

TEST(Modules, MissingListMakesModulesAbsent)
{
    // The entries are separated by a semicolon and may have spaces around them. They match the
    // same way loading does, so "NTDLL" hides ntdll.dll. Modules not in the list still load, and
    // once the variable is unset the hidden module loads again under different case.
    setenv("KY_PLATFORM_MISSING", "dwmapi.dll; NTDLL", 1);
    EXPECT_EQ(LoadLibraryW(u"dwmapi.dll"), nullptr);
    EXPECT_EQ(LoadLibraryW(u"ntdll.dll"), nullptr);
    HMODULE ole = LoadLibraryW(u"ole32.dll");
    EXPECT_NE(ole, nullptr);
    FreeLibrary(ole);
    unsetenv("KY_PLATFORM_MISSING");
    HMODULE dwm = LoadLibraryW(u"DwmApi.dll");
    EXPECT_NE(dwm, nullptr);
    FreeLibrary(dwm);
}

std::atomic<int> gTimerHits{0};
// Each hit adds its user value: the one-shot timer adds 1 and the periodic one 100. So hits % 100
// counts one-shot firings and hits / 100 counts periodic ones, provided the one-shot fires fewer
// than 100 times.
void CALLBACK CountHit(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) { gTimerHits += static_cast<int>(user); }

TEST(Winmm, TimerEventsFireOnceOrPeriodically)
{
    TIMECAPS caps{};
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    EXPECT_EQ(timeBeginPeriod(caps.wPeriodMin), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(caps.wPeriodMin), TIMERR_NOERROR);

    gTimerHits = 0;
    const MMRESULT once = timeSetEvent(5, 1, CountHit, 1, TIME_ONESHOT);
    ASSERT_NE(once, 0u);
    const MMRESULT periodic = timeSetEvent(2, 1, CountHit, 100, TIME_PERIODIC);
    ASSERT_NE(periodic, 0u);
    // However late the timer thread runs: wait for the hits, not for a time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until the one-shot timer has fired (remainder nonzero) and the periodic one has fired
    // at least three times, or until 30 seconds have passed.
    while ((gTimerHits % 100 == 0 || gTimerHits / 100 < 3) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for a second one-shot hit
    EXPECT_EQ(timeKillEvent(periodic), TIMERR_NOERROR);
    const int hits = gTimerHits;
    EXPECT_EQ(hits % 100, 1) << "the one-shot timer fired once";
    EXPECT_GE(hits / 100, 3) << "the periodic timer fired repeatedly";
    // A second pause after the kill checks that the total stays the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(gTimerHits, hits) << "a killed timer fires no more";
}

TEST(Com, InitialisationCountsAndUnknownClassesFail)
{
    // The first initialisation returns S_OK, a repeat in the same model returns S_FALSE, and a
    // change of model returns RPC_E_CHANGED_MODE; the two uninitialise calls balance the two
    // successful ones.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    CoUninitialize();
    // The out pointer starts non-null so the test can show that a failed creation sets it to null.
    void* object = &object;
    const GUID nothing{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(CoCreateInstance(nothing, nullptr, CLSCTX_INPROC_SERVER, nothing, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
}

}  // namespace
