// The window system's start and end: the system report, COM, the main
// window's creation and destruction, and the loader threads.
#include "window/KyWindow.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "KyConfig.h"
#include "base/KyClock.h"
#include "base/KyProcess.h"
#include "base/KyProcessor.h"
#include "base/KyRandom.h"
#include "base/KySystemDll.h"
#include "file/KyFile.h"
#include "handle/KyAsyncLoad.h"
#include "input/KyKeyInput.h"
#include "log/KyLog.h"
#include "text/KyPrint.h"
#include "win/gdi.h"
#include "win/kyplatform.h"
#include "window/KyDisplay.h"

namespace KyLib {

// The one state record every window function reads and writes; constinit makes it zero-filled
// before any code runs, so settings stored before start-up land in it and survive the reset that
// start-up does.
constinit MainWindowStateRecord MainWindowState{};

namespace {

// ---- Nothing above the window ---------------------------------------------------------------

int PumpQuitOnly() { return MainWindowState.quit == 1 ? -1 : 0; }
void NoInactiveWait() {}
// Null pointers are skipped, so a caller may ask for one dimension only; this serves as the
// logical screen, the windowed client and the full-screen client alike, which makes all three 640
// x 480 until a real table is installed.
void DefaultScreenSize(int* width, int* height)
{
    if (width) *width = 640;
    if (height) *height = 480;
}
// -1 is the table's answer for "the screen is not scaled into the display", so callers keep their
// coordinates as they are.
int NoScreenScaling(int, int, int*, int*) { return -1; }
// 0 reports that no screen-mode change is under way.
int NoModeChange() { return 0; }
int NoImageLoad(const char16_t*, WindowImage*) { return -1; }

// The table's entries stand for an empty layer above the window; MainWindowProcedure stays null,
// and WindowSystemStartUp refuses to start until a real procedure has been put in.
constexpr WindowHookTable NothingAboveTheWindow()
{
    WindowHookTable t{};
    t.MainWindowProcedure = nullptr;
    t.PumpMessages = PumpQuitOnly;
    t.InactiveWait = NoInactiveWait;
    t.MainScreenSize = DefaultScreenSize;
    t.WindowedClientSize = DefaultScreenSize;
    t.FullScreenClientSize = DefaultScreenSize;
    t.ScreenModeChanging = NoModeChange;
    t.DesktopToDrawScreenPos = NoScreenScaling;
    t.DrawScreenToClientPos = NoScreenScaling;
    t.ImageFileLoad = NoImageLoad;
    return t;
}

}  // namespace

// Being constinit, the table holds valid entries before any dynamic initialisation, so a pump or
// size query made that early calls these entries and never a null pointer.
constinit WindowHookTable WindowHooks = NothingAboveTheWindow();

// A fresh copy each call, so whoever installed hooks can put the empty table back.
WindowHookTable WindowHooksDefault() { return NothingAboveTheWindow(); }

namespace {

// The class and mutex name a start uses when neither a class nor a non-empty title was set.
const char16_t kDefaultClassName[] = u"K123987X";
const char16_t kDefaultTitle[] = u"KyLib";

// Copies at most units - 1 units and always writes a terminator, so units must be at least 1. For
// example, with units 4 and source "abcdef", "abc" and a terminator are written.
void CopyText(char16_t* destination, const char16_t* source, size_t units)
{
    size_t n = 0;
    while (n + 1 < units && source[n]) {
        destination[n] = source[n];
        ++n;
    }
    destination[n] = 0;
}

// The class of the window a start makes: the one already set, else the title
// given before start-up, else the default.
const char16_t* StartClassName()
{
    // The order decides which name the instance mutex and the window class share, so InstanceClaim
    // and start-up must both call this to agree.
    const MainWindowStateRecord& s = MainWindowState;
    if (s.className[0] != 0) return s.className;
    return s.titleSet && s.title[0] ? s.title : kDefaultClassName;
}

// Advances while both strings match; the strings are equal only when they end at the same place,
// so "ab" and "abc" differ.
bool SameText(const char16_t* a, const char16_t* b)
{
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// The claim of this copy to run: the mutex held (null for none) and the
// name it was taken for; heldElsewhere is 1 from a claim that found another
// copy holding the name until the check refuses the start.
struct InstanceClaimRecord {
    HANDLE mutex;
    char16_t name[kWindowTextUnits];
    int32_t heldElsewhere;
};
// Zero-filled at load: no mutex, no name, no refusal.
constinit InstanceClaimRecord gInstanceClaim{};

// Clears the state, keeping the settings that may be given before start-up,
// the system information and the COM-started flag.
void MainWindowStateReset()
{
    MainWindowStateRecord& s = MainWindowState;
    // Each kept field is saved into a local before the record is rebuilt, then written back.
    const int32_t osVersion = s.osVersion, threadSetting = s.threadSetting;
    const int32_t windowMode = s.windowMode, positionX = s.positionX, positionY = s.positionY;
    const int32_t positionValid = s.positionValid, titleSet = s.titleSet, comStarted = s.comStarted;
    const double scaleX = s.scaleX, scaleY = s.scaleY;
    const int32_t layered0 = s.layeredWindowFlags[0], layered1 = s.layeredWindowFlags[1];
    const HMENU menu = s.menu;
    const int32_t dropFilesAccept = s.dropFilesAccept;
    char16_t title[kWindowTextUnits], className[kWindowTextUnits], startDirectory[1536];
    std::memcpy(title, s.title, sizeof title);
    std::memcpy(className, s.className, sizeof className);
    std::memcpy(startDirectory, s.startDirectory, sizeof startDirectory);

    // The record holds std::atomic members, which cannot be copy-assigned; destroying it and
    // constructing it in place value-initialises every field, atomics included.
    s.~MainWindowStateRecord();
    new (&s) MainWindowStateRecord();

    s.osVersion = osVersion, s.threadSetting = threadSetting;
    s.windowMode = windowMode, s.positionX = positionX, s.positionY = positionY;
    s.positionValid = positionValid, s.titleSet = titleSet, s.comStarted = comStarted;
    s.scaleX = scaleX, s.scaleY = scaleY;
    s.layeredWindowFlags[0] = layered0, s.layeredWindowFlags[1] = layered1;
    s.menu = menu;
    s.dropFilesAccept = dropFilesAccept;
    std::memcpy(s.title, title, sizeof title);
    std::memcpy(s.className, className, sizeof className);
    std::memcpy(s.startDirectory, startDirectory, sizeof startDirectory);
    // -1 is the "no graph" value that shutdown also writes back after releasing one.
    s.inactiveGraph = -1;
}

// The values arrive in megabytes (bytes divided by 1048576).
void LogMemoryLine(double totalMb, double availableMb)
{
    LogFormatAddWide(u"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", totalMb, availableMb);
}

// Processor identification of the report.
struct CpuReport {
    int level;  // 0 no identification, 1 plain, 3 MMX, 4 SSE, 5 SSE2
    int timeStampCounter;
    char16_t vendor[13];
    char16_t name[49];
};

// Returns level 0 and empty strings when CPUID leaf 0 cannot run. Otherwise the vendor, the
// time-stamp flag, the brand name when the extended leaves reach 0x80000004, and the instruction
// level are read.
CpuReport CpuIdentify()
{
    CpuReport report{};
    uint32_t regs[4];
    if (!KyPlatform::CpuId(0, regs)) return report;
    report.level = 1;
    // Leaf 0 spells the vendor across EBX, EDX, ECX in that order, so the register words are taken
    // as indices 1, 3, 2, four bytes each from the low byte up.
    const uint32_t vendorWords[3] = {regs[1], regs[3], regs[2]};
    for (int i = 0; i < 12; ++i) report.vendor[i] = static_cast<char16_t>((vendorWords[i / 4] >> (8 * (i % 4))) & 0xFF);
    KyPlatform::CpuId(1, regs);
    const uint32_t features = regs[3];
    // Bit 4 of leaf 1's EDX reports the time-stamp counter that SystemInfoLog times.
    report.timeStampCounter = (features >> 4) & 1;
    KyPlatform::CpuId(0x80000000u, regs);
    // Leaves 0x80000002 to 0x80000004 give 16 bytes each, 48 in all; name[48] is the terminator
    // the loop never writes.
    if (regs[0] >= 0x80000004u) {
        int n = 0;
        for (uint32_t leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
            KyPlatform::CpuId(leaf, regs);
            for (int w = 0; w < 4; ++w)
                for (int b = 0; b < 4; ++b) report.name[n++] = static_cast<char16_t>((regs[w] >> (8 * b)) & 0xFF);
        }
        report.name[48] = 0;
    }
    // EDX bits 23, 25 and 26 are MMX, SSE and SSE2. The tests nest, so SSE counts only with MMX
    // present and SSE2 only with SSE.
    if (features & (1u << 23)) {
        report.level = 3;
        if (features & (1u << 25)) {
            report.level = 4;
            if (features & (1u << 26)) report.level = 5;
        }
    }
    return report;
}

using CreateWindowExWProc = decltype(&::CreateWindowExW);
using WinnlsEnableImeProc = decltype(&::WINNLSEnableIME);
using RegisterTouchWindowProc = decltype(&::RegisterTouchWindow);

// Without the entry in the runtime table the IME state is left untouched.
void ImeEnableMainWindow(BOOL enable)
{
    if (!RuntimeApiTable.WINNLSEnableIME) return;
    reinterpret_cast<WinnlsEnableImeProc>(RuntimeApiTable.WINNLSEnableIME)(MainWindowState.mainWindow, enable);
}

// Begin and end both use wPeriodMin, so an end undoes a begin only while the same minimum is
// reported; nothing happens without timeGetDevCaps.
void TimerPeriodBegin(bool begin)
{
    if (!RuntimeApiTable.timeGetDevCaps) return;
    TIMECAPS caps{};
    RuntimeApiTable.timeGetDevCaps(&caps, sizeof caps);
    if (begin && RuntimeApiTable.timeBeginPeriod) RuntimeApiTable.timeBeginPeriod(caps.wPeriodMin);
    if (!begin && RuntimeApiTable.timeEndPeriod) RuntimeApiTable.timeEndPeriod(caps.wPeriodMin);
}

// Sets both the window's quit flag and the engine's end request, so the pump and the main loop
// both wind down after a failed start.
void StartFailed()
{
    MainWindowState.quit = 1;
    EndRequestFlag.store(1);
}

// 0x106 is the code OsVersionCode gives Windows 2000; from there GlobalMemoryStatusEx is looked up
// at run time. Any failure, or a zero total, falls back to GlobalMemoryStatus, whose free figure
// also goes to the debugger output. For example, 8589934592 bytes reads 8192.00MB.
void MemoryReport()
{
    bool reported = false;
    if (MainWindowState.osVersion >= 0x106) {
        if (HMODULE kernel = LoadLibraryW(u"Kernel32.dll")) {
            using Proc = decltype(&::GlobalMemoryStatusEx);
            if (auto proc = reinterpret_cast<Proc>(GetProcAddress(kernel, "GlobalMemoryStatusEx"))) {
                MEMORYSTATUSEX status{};
                status.dwLength = sizeof status;
                if (proc(&status) && status.ullTotalPhys != 0) {
                    LogMemoryLine(static_cast<double>(status.ullTotalPhys) / 1048576.0,
                                  static_cast<double>(status.ullAvailPhys) / 1048576.0);
                    reported = true;
                }
            }
            FreeLibrary(kernel);
        }
    }
    if (reported) return;
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    const double available = static_cast<double>(status.dwAvailPhys) / 1048576.0;
    LogMemoryLine(static_cast<double>(status.dwTotalPhys) / 1048576.0, available);
    char16_t text[64];
    WideFormatBounded(text, 64, u"%.2fMB\n", available);
    OutputDebugStringW(text);
}

// Busy-polls both clocks and counts how often each one's value changes. The loop stops at 60
// changes of either clock or after 1000 ms. The clock that changed more often is the finer one;
// the multimedia timer wins only by a strict margin. The unsigned difference keeps the 1000 ms
// test right across a clock wrap.
void TimerTest()
{
    if (!EngineClock.performanceCounter) return;
    LogTextAddWide(u"タイマーの精度を検査します\n");
    int multimedia = 0, counter = 0;
    const uint32_t start = GetMillisecondClock();
    uint32_t lastTime = start;
    LARGE_INTEGER last{};
    QueryPerformanceCounter(&last);
    for (;;) {
        const uint32_t now = GetMillisecondClock();
        if (now != lastTime) ++multimedia, lastTime = now;
        LARGE_INTEGER count{};
        QueryPerformanceCounter(&count);
        if (count.QuadPart != last.QuadPart) ++counter, last = count;
        if (multimedia >= 60 || counter >= 60 || ((now - start) & 0x7FFFFFFFu) >= 1000) break;
    }
    LogFormatAddWide(u"精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d", multimedia,
                     counter);
    LogTextAddWide(u" ");
    if (multimedia > counter) {
        TIMECAPS caps{};
        if (RuntimeApiTable.timeGetDevCaps) RuntimeApiTable.timeGetDevCaps(&caps, sizeof caps);
        LogFormatAddWide(u"Multi Media Timer を使用します Timer 精度 : %d.00 ms ", static_cast<int>(caps.wPeriodMin));
        // Clearing the flag makes the engine clock fall back to millisecond time from here on.
        EngineClock.performanceCounter = 0;
    } else {
        LogFormatAddWide(u"パフォーマンスカウンターを使用します タイマー精度 : %f KHz ",
                         static_cast<double>(EngineClock.frequency.load()) / 1000.0);
    }
    LogTextAddWide(u" ");
}

}  // namespace

// Platform 0 gives code 0, platform 1 gives codes 1 to 3, and platform 2 gives 0x104 to 0x10C. Any
// other combination returns `previous` and leaves name and suffix empty. For example, platform 2
// version 6.1 gives "7" and 0x109; platform 1 minor 10 with a service string starting 'A' gives
// "98", "SE" and 2.
int OsVersionCode(DWORD platform, DWORD major, DWORD minor, const char16_t* service, int previous,
                  const char16_t** name, const char16_t** suffix)
{
    const char16_t* empty = u"";
    *suffix = empty;
    *name = empty;
    if (platform == 0) {
        *name = u"3.1";
        return 0;
    }
    if (platform == 1) {
        if (minor == 0) {
            *name = u"95";
            if (service && service[0] == u'C') *suffix = u"OSR2";
            return 1;
        }
        if (minor == 10) {
            *name = u"98";
            if (service && service[0] == u'A') *suffix = u"SE";
            return 2;
        }
        if (minor == 90) {
            *name = u"Me";
            return 3;
        }
        return previous;
    }
    if (platform != 2) return previous;
    if (major == 3) return *name = u"NT 3.51", 0x104;
    if (major == 4) return *name = u"NT 4.0", 0x105;
    if (major == 5 && minor == 0) return *name = u"2000", 0x106;
    if (major == 5 && minor == 1) return *name = u"XP", 0x107;
    if (major == 6 && minor == 0) return *name = u"Vista", 0x108;
    if (major == 6 && minor == 1) return *name = u"7", 0x109;
    if (major == 6 && minor == 2) return *name = u"8", 0x10A;
    if (major == 6 && minor == 3) return *name = u"8.1", 0x10B;
    // A 6.4 report is counted as 10.
    if ((major == 6 && minor == 4) || (major == 10 && minor == 0)) return *name = u"10", 0x10C;
    return previous;
}

// Stores the logical processor count into threadSetting, which LoaderPoolStart later uses as its
// thread count, and the OS code into osVersion, which MemoryReport tests.
int SystemInfoLog()
{
    MainWindowStateRecord& s = MainWindowState;
    LogTextAddWide(u"システムの情報を出力します\n");
    LogIndentUp();
    LogTextAddWide(u"ＫＹライブラリ Ver");
    LogTextAddWide(KY_VERSION_TEXT);
    LogTextAddWide(u"\n");

    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    s.threadSetting = static_cast<int32_t>(info.dwNumberOfProcessors);
    LogFormatAddWide(u"論理プロセッサの数 : %d", s.threadSetting);

    LogTextAddWide(u"ＯＳ  ");
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExW(&version);
    DWORD major = version.dwMajorVersion, minor = version.dwMinorVersion, build = version.dwBuildNumber;
    const char16_t* service = version.szCSDVersion;
    RTL_OSVERSIONINFOW rtl{};
    const char16_t* name = nullptr;
    const char16_t* suffix = u"";
    int code = s.osVersion;
    // From 6.2 up, GetVersionExW may report 6.2 whatever the system is. RtlGetVersion gives the
    // real numbers; without it, VerifyVersionInfoW is probed from the newest version down.
    if (version.dwPlatformId == 2 && major >= 6 && minor >= 2) {
        if (RuntimeApiTable.RtlGetVersion) {
            rtl.dwOSVersionInfoSize = sizeof rtl;
            RuntimeApiTable.RtlGetVersion(&rtl);
            major = rtl.dwMajorVersion, minor = rtl.dwMinorVersion, build = rtl.dwBuildNumber;
            service = rtl.szCSDVersion;
        } else if (RuntimeApiTable.VerifyVersionInfoW && RuntimeApiTable.VerSetConditionMask) {
            auto atLeast = [](DWORD wantMajor, DWORD wantMinor, BYTE condition) {
                OSVERSIONINFOEXW test{};
                test.dwOSVersionInfoSize = sizeof test;
                test.dwMajorVersion = wantMajor;
                test.dwMinorVersion = wantMinor;
                ULONGLONG mask = RuntimeApiTable.VerSetConditionMask(0, VER_MAJORVERSION, condition);
                mask = RuntimeApiTable.VerSetConditionMask(mask, VER_MINORVERSION, condition);
                return RuntimeApiTable.VerifyVersionInfoW(&test, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
            };
            build = 0;
            service = u"";
            // Above 10.0 the name is set directly and the code forced, so OsVersionCode below is
            // skipped.
            if (atLeast(10, 0, VER_GREATER)) name = u"10 After", code = 0x10C;
            else if (atLeast(10, 0, VER_GREATER_EQUAL)) major = 10, minor = 0;
            else if (atLeast(6, 4, VER_GREATER_EQUAL)) major = 6, minor = 4;
            else if (atLeast(6, 3, VER_GREATER_EQUAL)) major = 6, minor = 3;
            else major = 6, minor = 2;
        }
    }
    if (!name) code = OsVersionCode(version.dwPlatformId, major, minor, service, code, &name, &suffix);
    s.osVersion = code;
    char16_t osName[64] = u"Windows";
    size_t at = 7;
    // The name stops at index 40 and the suffix at 60, so the terminator always fits the 64 units.
    // For example, "98" and "SE" give "Windows98SE".
    for (const char16_t* p = name; *p && at < 40; ++p) osName[at++] = *p;
    for (const char16_t* p = suffix; *p && at < 60; ++p) osName[at++] = *p;
    osName[at] = 0;
    if (build != 0) LogFormatAddWide(u"%s ( Build %d %s )", osName, static_cast<int>(build), service);
    else LogFormatAddWide(u"%s", osName);

    TimerPeriodBegin(true);

    const CpuReport cpu = CpuIdentify();
    if (cpu.timeStampCounter) {
        const uint64_t first = KyPlatform::ReadTimeStampCounter();
        const uint32_t start = GetMillisecondClock();
        // The counter runs on while the thread sleeps: the wait need not
        // take a processor from the rest of the start (the MIDI font loads).
        while (((GetMillisecondClock() - start) & 0x7FFFFFFFu) < 100) Sleep(1);
        const uint64_t second = KyPlatform::ReadTimeStampCounter();
        // Ticks over 100 ms divided by 100000 give ticks per microsecond, which is MHz; the
        // division is done in integers first. For example, 300000000 ticks give 3000, logged as
        // 3.00GHz.
        const double mhz = static_cast<double>((second - first) / 100000u);
        LogFormatAddWide(u"現時点のＣＰＵ動作速度：大体%.2fGHz", mhz / 1000.0);
    }
    switch (cpu.level) {
    case 0: LogTextAddWide(u"ＣＰＵＩＤ命令は使えません\n"); break;
    case 1: LogTextAddWide(u"ＭＭＸは使えません\n"); break;
    default:
        LogTextAddWide(u"ＭＭＸ命令を使用します\n");
        if (cpu.level >= 4) LogTextAddWide(u"ＳＳＥ命令が使用可能です\n");
        if (cpu.level >= 5) LogTextAddWide(u"ＳＳＥ２命令が使用可能です\n");
        break;
    }
    // MMX is switched on for level 3 and up, which needs only the MMX bit.
    MmxUsableSet(cpu.level >= 3 ? 1 : 0);
    if (cpu.level >= 1) {
        LogTextAddWide(u"ＣＰＵベンダ：");
        LogTextAddWide(cpu.vendor);
        LogTextAddWide(u"\n");
        if (cpu.name[0]) LogFormatAddWide(u"ＣＰＵ名：%s", cpu.name);
    }
    LogIndentDown();
    return 0;
}

// -1 when COM was already started or fails to start; comStarted survives the reset, so the flag
// always pairs one start with one ComShutDown.
int ComStartUp()
{
    if (MainWindowState.comStarted) return -1;
    LogTextAddWide(u"ＣＯＭの初期化... ");
    const HRESULT result =
        RuntimeApiTable.CoInitializeEx ? RuntimeApiTable.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) : E_FAIL;
    if (result < 0) {
        LogTextAddWide(u"ＣＯＭの初期化に失敗しました\n");
        return -1;
    }
    LogTextAddWide(u"成功しました\n");
    MainWindowState.comStarted = 1;
    return 0;
}

// -1 without a successful ComStartUp, so an end never uninitialises COM that this code did not
// initialise.
int ComShutDown()
{
    if (!MainWindowState.comStarted) return -1;
    if (RuntimeApiTable.CoUninitialize) RuntimeApiTable.CoUninitialize();
    LogTextAddWide(u"ＣＯＭを終了... 完了\n");
    MainWindowState.comStarted = 0;
    return 0;
}

// A refusal is sticky until InstanceRelease or the start check clears it. The same name already
// held returns 0 without a second mutex.
int InstanceClaim()
{
    InstanceClaimRecord& c = gInstanceClaim;
    if (c.heldElsewhere) return -1;
    const char16_t* name = StartClassName();
    if (c.mutex != nullptr && SameText(c.name, name)) return 0;
    // Taking the name and learning whether another copy holds it are one
    // step, so copies that start together cannot all pass.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    // With a name another process already created, CreateMutexW returns a handle plus
    // ERROR_ALREADY_EXISTS, so the handle is closed and this copy is marked refused. A null handle
    // falls through and is stored, which counts as no claim at all.
    if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        c.heldElsewhere = 1;
        return -1;
    }
    // A class named anew since the last claim: the new name is held instead.
    if (c.mutex != nullptr) CloseHandle(c.mutex);
    c.mutex = mutex;
    CopyText(c.name, name, kWindowTextUnits);
    return 0;
}

// A refused copy withholds its log file, since in one folder that file belongs to the running
// copy.
int InstanceClaimBeforeLog()
{
    if (InstanceClaim() == 0) return 0;
    LogFileWithhold();
    return -1;
}

// Also resets the refusal, so a later claim asks afresh.
void InstanceRelease()
{
    InstanceClaimRecord& c = gInstanceClaim;
    if (c.mutex != nullptr) CloseHandle(c.mutex);
    c.mutex = nullptr;
    c.name[0] = 0;
    c.heldElsewhere = 0;
}

// The order matters. The reset runs before anything reads the state, and the instance check runs
// before the class is registered. Loader threads start last, after the window exists.
int WindowSystemStartUp()
{
    // The window is served by the life cycle above it: without its
    // procedure there is no window to make.
    if (!WindowHooks.MainWindowProcedure) {
        LogTextAddWide(u"ウインドウプロシージャが登録されていません\n");
        return -1;
    }
    MainWindowStateReset();
    MainWindowStateRecord& s = MainWindowState;

    s.instance = RuntimeApiTable.GetModuleHandleW ? RuntimeApiTable.GetModuleHandleW(nullptr) : nullptr;
    s.mainThreadId = GetCurrentThreadId();
    // The loader lock records the main thread's id, so it needs s.mainThreadId set just above.
    LoaderLockCreate(s.mainThreadId);
    FileSystemStartUp();

    // A title that converted to nothing does not name the class.
    if (s.className[0] == 0) CopyText(s.className, StartClassName(), kWindowTextUnits);

    MemoryReport();

    int clientWidth = 0, clientHeight = 0;
    // Asked before the window mode is branched on, since both window kinds are sized from it.
    WindowClientSizeQuery(&clientWidth, &clientHeight);

    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    // A zero frequency means no performance counter, and TimerTest then returns at once.
    EngineClock.frequency = frequency.QuadPart;
    EngineClock.performanceCounter = frequency.QuadPart != 0 ? 1 : 0;
    TimerPeriodBegin(true);
    TimerTest();

    TwisterSeed(GetMillisecondClock());

    // The screen saver stays off while the window lives; shutdown turns it back on.
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);

    LogTextAddWide(u"ソフトの二重起動検査... ");
    // The claim decides between copies that start together; the window
    // search also finds a window of the class made without it.
    if (InstanceClaim() != 0 || FindWindowW(s.className, nullptr) != nullptr) {
        gInstanceClaim.heldElsewhere = 0;  // a later start asks again
        LogTextAddWide(u"二重起動されています、ソフトを終了します\n");
        // The log alone would leave a program started from a terminal ending
        // without a word, and one started from a desktop without a sign: the
        // refusal also goes to standard error and, on a display, into a box.
        std::fputs(
            "二重起動されています、ソフトを終了します: another copy of this program is running. "
            "Close it first; this copy ends.\n",
            stderr);
        MessageBoxW(nullptr,
                    u"二重起動されています、ソフトを終了します: another copy of this program is running. "
                    u"Close it first; this copy ends.",
                    s.titleSet && s.title[0] ? s.title : kDefaultTitle, MB_OK | MB_ICONWARNING);
        StartFailed();
        return -1;
    }
    // Without a lock folder of the user's own no copy sees another, and
    // every one passes.
    if (KyPlatform::LockFolderUsable()) {
        LogTextAddWide(u"二重起動はされていませんでした\n");
    } else {
        LogTextAddWide(
            u"検査できませんでした: no lock folder of this user's own can be used; the one-copy check is off\n");
    }

    // Marks the span of class registration and window creation; it is cleared only after placement
    // is updated.
    s.creatingWindow = 1;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = WindowHooks.MainWindowProcedure;
    windowClass.hInstance = s.instance;
    windowClass.hIcon = LoadIconW(s.instance, MAKEINTRESOURCEW(32512));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A null brush makes the class erase no background.
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    windowClass.lpszClassName = s.className;
    LogTextAddWide(u"ウインドウクラスを登録します... ");
    if (RegisterClassExW(&windowClass) != 0) LogTextAddWide(u"登録に成功しました\n");
    else StartFailed();

    // A title set before start-up is kept; otherwise the default is used.
    if (!s.titleSet) CopyText(s.title, kDefaultTitle, kWindowTextUnits);

    // A missing CreateWindowExW entry leaves the window null, which ends in the failure branch
    // below.
    const auto create = reinterpret_cast<CreateWindowExWProc>(RuntimeApiTable.CreateWindowExW);
    HWND window = nullptr;
    if (s.windowMode) {
        LogTextAddWide(u"ウインドウモード起動用のウインドウを作成します\n");
        double scaleX = 1, scaleY = 1;
        WindowScaleQuery(&scaleX, &scaleY);
        // The scaled client size is grown by AdjustWindowRectEx to the outer size; the negative
        // top is the caption and border height. For example, a client of 640 x 480 adjusted to
        // {-3,-26,643,483} gives w 646, h 509 and captionHeight 26, and on a 1920-wide display at
        // 0 gives x = 637 - 3 = 634.
        RECT rect{0, 0, static_cast<int32_t>(clientWidth * scaleX), static_cast<int32_t>(clientHeight * scaleY)};
        AdjustWindowRectEx(&rect, kWindowModeStyle, FALSE, kWindowModeExStyle);
        s.captionHeight = -rect.top;
        int displayWidth = 0, displayHeight = 0, displayLeft = 0, displayTop = 0;
        CurrentDisplayInfoQuery(&displayWidth, &displayHeight, nullptr, nullptr, &displayLeft, &displayTop);
        const int w = rect.right - rect.left, h = rect.bottom - rect.top;
        int x = (displayWidth - w) / 2 + displayLeft + rect.left;
        int y = (displayHeight - h) / 2 + displayTop + rect.top;
        // A requested position replaces the centring; positionValid is cleared at the end of
        // start-up, so it is used once.
        if (s.positionValid) x = s.positionX, y = s.positionY;
        if (create)
            window = create(kWindowModeExStyle, s.className, s.title, kWindowModeStyle, x, y, w, h, nullptr, nullptr,
                            s.instance, nullptr);
    } else {
        LogTextAddWide(u"フルスクリーンモード用のウインドウを作成します\n");
        BuildDisplayInfoList();
        // Without a display list or record, the window is placed at 0, 0.
        const DisplayInfo* display = DisplayInfoAt(FullScreenDisplayIndex());
        const int left = display ? display->left : 0, top = display ? display->top : 0;
        if (create)
            window = create(kFullScreenExStyle, s.className, s.title, kFullScreenStyle, left, top, clientWidth,
                            clientHeight, nullptr, nullptr, s.instance, nullptr);
    }
    s.mainWindow = window;
    // quit and the end request are set before returning, so the pump ends.
    if (!window) {
        StartFailed();
        LogTextAddWide(u"ウインドウの作成に失敗しました\n");
        return -1;
    }

    LogTextAddWide(u"ウインドウの作成に成功しました\n");
    LogTextAddWide(u"ウインドウを表示します\n");
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    if (RuntimeApiTable.RegisterTouchWindow)
        reinterpret_cast<RegisterTouchWindowProc>(RuntimeApiTable.RegisterTouchWindow)(window, 0);

    s.closeRequested = 0;
    s.destroyed = 0;
    s.active = 1;

    if (!s.windowMode) {
        LogTextAddWide(u"カーソルを不可視にしました\n");
        // A null cursor hides it in full screen.
        SetCursor(nullptr);
    }
    LogTextAddWide(u"ＩＭＥを無効にしました\n");
    ImeEnableMainWindow(FALSE);

    if (s.windowMode) {
        RECT client{};
        // clientArea is measured in screen coordinates from the drawing window.
        GetClientRect(DrawWindowHandleQuery(), &client);
        POINT topLeft{client.left, client.top}, bottomRight{client.right, client.bottom};
        ClientToScreen(DrawWindowHandleQuery(), &topLeft);
        ClientToScreen(DrawWindowHandleQuery(), &bottomRight);
        s.clientArea = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    }
    CursorVisibilityApply(s.windowMode ? 1 : 0);
    // A menu bar given before start-up: its items, and the bar in window mode.
    if (s.menu) {
        MenuItemsCollect();
        MenuVisibilityApply();
    }
    DropFilesAcceptApply();
    s.ending = 0;

    BringWindowToTop(window);
    WindowPlacementUpdate();
    s.creatingWindow = 0;
    s.positionValid = 0;

    // Runs with the processor count from SystemInfoLog, which is 0 if that report did not run
    // first.
    if (LoaderPoolStart(s.threadSetting) < 0) {
        LogTextAddWide(u"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
        StartFailed();
        return -1;
    }
    return 0;
}

// Returns 0 and does nothing without a main window, so a second call or an end after a failed
// start is harmless.
int WindowSystemShutDown()
{
    MainWindowStateRecord& s = MainWindowState;
    if (!s.mainWindow) return 0;

    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDCHANGE);
    ImeEnableMainWindow(TRUE);
    CursorVisibilityApply(1);
    // A null path removes the window shape, and a null path with id -1 removes the toolbar.
    WindowShapeFromFile(nullptr);
    ToolbarCreateFromPath(nullptr, -1);
    MenuRelease();

    // WM_CLOSE is posted only once.
    if (!s.closeRequested) {
        s.closeRequested = 1;
        PostMessageW(s.mainWindow, WM_CLOSE, 0, 0);
    }
    // The pump runs until the procedure marks the window destroyed, or until the pump reports a
    // quit.
    while (WindowHooks.PumpMessages() == 0 && !s.destroyed) {}
    // The class can be unregistered only once no window of it remains.
    UnregisterClassW(s.className, s.instance);

    InputStringHandlesDeleteAll();
    if (s.inactiveImage) {
        // The graph goes back through whoever made it; -1 then marks it gone.
        if (s.inactiveGraphRelease) s.inactiveGraphRelease(s.inactiveGraph);
        s.inactiveGraph = -1;
    }
    DroppedFileListClear();

    // Loader threads stop before the file system and the loader lock they use are torn down.
    LoaderPoolStop();
    FileSystemShutDown();
    LoaderLockDestroy();
    TimerPeriodBegin(false);
    // The window is gone: another copy may run from here on.
    InstanceRelease();
    return 0;
}

}  // namespace KyLib
