// The engine's clocks and the run-time binding of system libraries.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "EngineTestSupport.h"
#include "base/KySystemDll.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyComRelay.h"
#include "system/KySystem.h"
#include "win/kyplatform.h"

namespace {

TEST(MicrosecondClock, IsExactThroughA128BitProduct)
{
    struct Case {
        int64_t count;
        int64_t frequency;
        int64_t expected;
    };
    // Each expected value is count × 1,000,000 / frequency, truncated. For example, 999 counts at
    // 1 GHz give 0.999 µs, so 0, and 3579545 counts at 3579545 Hz give exactly one second.
    // Products above 2^63 need the 128-bit path to stay exact.
    const Case cases[] = {
        {0, 1000000000, 0},
        {999, 1000000000, 0},
        {1000, 1000000000, 1},
        {3579545, 3579545, 1000000},
        {10000000000000LL, 3, 3333333333333333333LL},        // product 10^19 > 2^63
        {INT64_MAX, int64_t(1) << 62, 1999999},              // product above 2^64
        {int64_t(1) << 62, 1000000000, 4611686018427387LL},  // 2^62 ns
        {9223372036854LL, 1000, 9223372036854000LL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KyLib::MicrosecondsFromCount(c.count, c.frequency), c.expected) << c.count << " / " << c.frequency;
    }
}

// Sources installed into the platform layer so the tests set what the counter and the timer read.
int64_t gCounter = 0;
int64_t Counter() { return gCounter; }
DWORD gMilliseconds = 0;
DWORD Milliseconds() { return gMilliseconds; }

TEST(MicrosecondClock, ReadsThePerformanceCounterOrTheTimer)
{
    // With frequency 3 and count 10^13, 10^19 / 3 truncates to 3333333333333333333, the same value
    // as the table.
    KyPlatform::SetPerformanceCounterSource(Counter, 3);
    // GetMicrosecondClock takes the frequency from EngineClock and reads the counter while
    // performanceCounter is 1.
    KyLib::EngineClock.frequency = 3;
    KyLib::EngineClock.performanceCounter = 1;
    gCounter = 10000000000000LL;
    EXPECT_EQ(KyLib::GetMicrosecondClock(), 3333333333333333333LL);

    // Binds the system libraries before the timer path is used.
    KyLib::SystemDllBind();
    KyLib::EngineClock.performanceCounter = 0;
    KyPlatform::SetTimeGetTimeSource(Milliseconds);
    // The full 32-bit value 4294967295 ms times 1000 gives 4294967295000 µs; this path keeps all
    // 32 bits, where the millisecond clock keeps 31.
    gMilliseconds = 0xFFFFFFFFu;
    EXPECT_EQ(KyLib::GetMicrosecondClock(), 4294967295000LL) << "all 32 bits, times 1000";

    // Unhooks the installed sources so later tests read the layer's own.
    KyPlatform::SetPerformanceCounterSource(nullptr, 0);
    KyPlatform::SetTimeGetTimeSource(nullptr);
}

TEST(MillisecondClock, Keeps31BitsAndWrapsToZero)
{
    KyPlatform::SetTimeGetTimeSource(Milliseconds);
    // The clock keeps the low 31 bits: 0x80000000 becomes 0 and 0xFFFFFFFF becomes 0x7FFFFFFF.
    gMilliseconds = 0x7FFFFFFFu;
    EXPECT_EQ(KyLib::GetMillisecondClock(), 0x7FFFFFFFu);
    gMilliseconds = 0x80000000u;
    EXPECT_EQ(KyLib::GetMillisecondClock(), 0u);
    gMilliseconds = 0xFFFFFFFFu;
    EXPECT_EQ(KyLib::GetMillisecondClock(), 0x7FFFFFFFu);
    KyPlatform::SetTimeGetTimeSource(nullptr);
}

TEST(DateRecord, FileTimeBecomesLocalDateFields)
{
    // With UTC the local fields equal the SYSTEMTIME fields written. Those are in the order year,
    // month, day of week, day, hour, minute, second, milliseconds.
    setenv("TZ", "UTC0", 1);
    tzset();
    SYSTEMTIME time{2026, 12, 1, 14, 8, 31, 5, 250};
    FILETIME ft{};
    SystemTimeToFileTime(&time, &ft);
    KyLib::DateTimeRecord record{};
    KyLib::FileTimeToDateRecord(&ft, &record);
    EXPECT_EQ(record.year, 2026);
    EXPECT_EQ(record.month, 12);
    EXPECT_EQ(record.day, 14);
    EXPECT_EQ(record.hour, 8);
    EXPECT_EQ(record.minute, 31);
    EXPECT_EQ(record.second, 5);
    unsetenv("TZ");
    tzset();
    KyLib::DateTimeRecord now{};
    // Reads the real clock after TZ is unset; 0 means success, and only a lower bound on the year
    // is checked.
    EXPECT_EQ(KyLib::ReadLocalDateTime(&now), 0);
    EXPECT_GE(now.year, 2024);
}

class Binding : public testing::Test {
protected:
    // Unbinding in both SetUp and TearDown gives each test an empty table. TearDown also drops the
    // variable that makes the layer report a library as absent.
    void SetUp() override { KyLib::SystemDllUnbind(); }
    void TearDown() override
    {
        unsetenv("KY_PLATFORM_MISSING");
        KyLib::SystemDllUnbind();
    }
};

TEST_F(Binding, BindsWhatTheLayerHasAndLeavesTheRestNull)
{
    EXPECT_EQ(KyLib::SystemDllBind(), 0);
    const auto& t = KyLib::RuntimeApiTable;
    EXPECT_NE(t.winmm, nullptr);
    // timeGetTime resolves to the layer's own function, so the table holds direct addresses.
    EXPECT_EQ(t.timeGetTime, &timeGetTime);
    EXPECT_NE(t.kernel32, nullptr);
    EXPECT_NE(t.VerSetConditionMask, nullptr);
    EXPECT_NE(t.ole32, nullptr);
    EXPECT_NE(t.CoCreateInstance, nullptr);
    EXPECT_NE(t.RtlGetVersion, nullptr);
    EXPECT_NE(t.DwmEnableComposition, nullptr);
    EXPECT_NE(t.InitCommonControls, nullptr);
}

TEST_F(Binding, MissingDwmapiLeavesTheCompositionSwitchUnbound)
{
    // The layer treats the library named in KY_PLATFORM_MISSING as absent; the bind still returns
    // 0 and fills the other entries.
    setenv("KY_PLATFORM_MISSING", "dwmapi.dll", 1);
    EXPECT_EQ(KyLib::SystemDllBind(), 0);
    EXPECT_EQ(KyLib::RuntimeApiTable.dwmapi, nullptr);
    EXPECT_EQ(KyLib::RuntimeApiTable.DwmEnableComposition, nullptr);
    EXPECT_NE(KyLib::RuntimeApiTable.winmm, nullptr);
    // A later binding tries the missing library again.
    unsetenv("KY_PLATFORM_MISSING");
    // No unbinding is needed before the retry: a bind with the library available fills the entry
    // that stayed null.
    KyLib::SystemDllBind();
    EXPECT_NE(KyLib::RuntimeApiTable.DwmEnableComposition, nullptr);
}

TEST_F(Binding, MissingNtdllLeavesRtlGetVersionNull)
{
    // The unbinding keeps ntdll: start from a table that never bound it.
    if (KyLib::RuntimeApiTable.ntdll) FreeLibrary(KyLib::RuntimeApiTable.ntdll);
    // Clears both the handle and the function pointer so the bind starts with neither.
    KyLib::RuntimeApiTable.ntdll = nullptr;
    KyLib::RuntimeApiTable.RtlGetVersion = nullptr;
    setenv("KY_PLATFORM_MISSING", "ntdll.dll", 1);
    KyLib::SystemDllBind();
    EXPECT_EQ(KyLib::RuntimeApiTable.RtlGetVersion, nullptr);
}

TEST_F(Binding, UnbindKeepsGdiAndNtdllAndTheClockRebinds)
{
    KyLib::SystemDllBind();
    // The handle is kept to show that unbinding leaves this very handle in place.
    const HMODULE ntdll = KyLib::RuntimeApiTable.ntdll;
    ASSERT_NE(ntdll, nullptr);
    KyLib::SystemDllUnbind();
    EXPECT_EQ(KyLib::RuntimeApiTable.winmm, nullptr);
    EXPECT_EQ(KyLib::RuntimeApiTable.timeGetTime, nullptr);
    EXPECT_EQ(KyLib::RuntimeApiTable.ole32, nullptr);
    EXPECT_EQ(KyLib::RuntimeApiTable.ntdll, ntdll);
    EXPECT_NE(KyLib::RuntimeApiTable.RtlGetVersion, nullptr);

    // 0xFFFFFFFF is the clock's failure value, as the next test shows; a successful read also
    // binds the table again.
    EXPECT_NE(KyLib::GetMillisecondClock(), 0xFFFFFFFFu);
    EXPECT_NE(KyLib::RuntimeApiTable.winmm, nullptr) << "the clock bound the table on demand";
}

TEST_F(Binding, MillisecondClockWithoutTheTimerLibraryFails)
{
    setenv("KY_PLATFORM_MISSING", "winmm.dll", 1);
    // With the timer library hidden the clock cannot bind timeGetTime and returns 0xFFFFFFFF, a
    // value the 31-bit mask never produces.
    EXPECT_EQ(KyLib::GetMillisecondClock(), 0xFFFFFFFFu);
}

// Minimal COM object: reference counting is stubbed, no interfaces are served, and only its
// address is compared.
struct FakeUnknown final : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 0; }
};
FakeUnknown gFake;
const GUID kFakeClass{0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
// Registered with the platform layer, it returns gFake only when the interface id is kFakeClass,
// which is why the tests pass kFakeClass as both the class and the interface.
HRESULT MakeFake(REFIID iid, void** object)
{
    if (!(iid == kFakeClass)) return E_NOINTERFACE;
    *object = &gFake;
    return S_OK;
}

TEST_F(Binding, ComCreationCallsTheClassRegistry)
{
    KyPlatform::RegisterComClass(kFakeClass, MakeFake);
    KyLib::SystemDllBind();
    void* object = nullptr;
    EXPECT_EQ(KyLib::ComCreateOnMainThread(kFakeClass, nullptr, CLSCTX_INPROC_SERVER, kFakeClass, &object, 0), S_OK);
    EXPECT_EQ(object, &gFake);
}

TEST_F(Binding, ComRelayRebuildsTheIdsFromTheRecordWords)
{
    KyPlatform::RegisterComClass(kFakeClass, MakeFake);
    KyLib::SystemDllBind();
    void* object = nullptr;
    KyLib::MainThreadCallRecord record{};
    // What ComCreateOnMainThread packs: class id, outer, context, interface id, out pointer.
    record.args[0] = 0x11223344;
    record.args[1] = 0x77885566;
    record.args[2] = 0xCCBBAA99;
    record.args[3] = 0x01FFEEDD;
    record.args[4] = 0;
    record.args[5] = CLSCTX_INPROC_SERVER;
    // The interface-id words are copied from the class-id words because one GUID serves as both;
    // args[10] carries the out pointer as an integer.
    for (int i = 0; i < 4; ++i) record.args[6 + i] = record.args[i];
    record.args[10] = reinterpret_cast<intptr_t>(&object);
    EXPECT_EQ(KyLib::ComCreateRelay(&record), S_OK);
    EXPECT_EQ(object, &gFake);
}

}  // namespace
