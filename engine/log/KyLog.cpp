// The log file, its formatted and converted writers, and the data side of the
// on-screen log.
#include "log/KyLog.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "base/KyClock.h"
#include "base/KyScreenColor.h"
#include "base/KySystemDll.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "text/KyPrint.h"
#include "win/file.h"

namespace KyLib {

constinit LogStateRecord LogState{};
constinit ScreenLogStateRecord ScreenLogState{};
constinit ScreenLogHookTable ScreenLogHooks{};

namespace {

// Gives up the log file's claim.
void ClaimRelease()
{
    if (LogState.claim == nullptr) return;
    CloseHandle(static_cast<HANDLE>(LogState.claim));
    LogState.claim = nullptr;
}

template <typename Char>
size_t TextLength(const Char* text)
{
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// Formats into the buffer and appends a line feed within it (over the last
// unit when the text fills it).
int FormatV(char16_t* buffer, size_t units, const char16_t* format, va_list args)
{
    return LogTextFormatWideV(buffer, static_cast<int>(units), format, args);
}
int FormatV(char* buffer, size_t units, const char* format, va_list args)
{
    return LogTextFormatNarrowV(buffer, static_cast<int>(units), format, args);
}

template <typename Char, size_t units>
void FormatLine(Char (&buffer)[units], const Char* format, va_list args)
{
    FormatV(buffer, units, format, args);
    size_t n = TextLength(buffer);
    if (n + 1 >= units) n = units - 2;
    buffer[n] = '\n';
    buffer[n + 1] = 0;
}

// ---- Conversion into the wide code --------------------------------------------

bool IsAsciiCompatible(int32_t page)
{
    switch (page) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1252:
    case 65001: return true;
    default: return false;
    }
}

// Converts text of the page into the wide code and writes it.
int LogTextAddInPage(const void* text, int32_t page)
{
    if (text == nullptr) return 0;
    const size_t length = static_cast<size_t>(CodeStrLength(page, text));
    const size_t units = length + 16;
    char16_t local[512];
    char16_t* buffer = local;
    if (units > 512) {
        buffer = static_cast<char16_t*>(TrackedAlloc(length * 2 + 32, nullptr, -1));
        if (buffer == nullptr) return -1;
    }
    buffer[0] = 0;
    const auto* bytes = static_cast<const unsigned char*>(text);
    bool ascii = CodePageUnitSize(page) == 1 && IsAsciiCompatible(page);
    for (size_t i = 0; ascii && i < length; ++i) ascii = bytes[i] < 0x80;
    if (ascii) {
        // Every narrow page of the engine maps ASCII to itself.
        for (size_t i = 0; i < length; ++i) buffer[i] = bytes[i];
        buffer[length] = 0;
    } else {
        const int32_t wide = CodePageSettings.wideCodePage != 0 ? CodePageSettings.wideCodePage : 1200;
        CodeTextConvert(text, page, buffer, static_cast<uint32_t>(units * 2), wide);
    }
    const int result = LogLineWrite(buffer);
    if (buffer != local) TrackedFree(buffer);
    return result;
}

int32_t CurrentNarrowPage()
{
    if (CodePageSettings.narrowCodePage == 0) CharSetDefaultsInit();
    return CodePageSettings.narrowCodePage;
}

size_t AppendDecimal(char16_t* out, uint32_t value)
{
    char16_t digits[10];
    size_t n = 0;
    do digits[n++] = static_cast<char16_t>(u'0' + value % 10), value /= 10;
    while (value);
    for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

// One lock around opening and writing, so that lines from several threads
// (loader threads beside the main thread) all reach the file whole. It is
// recursive: a write may log again through the allocator's trace.
class LogLock {
public:
    LogLock() { LockEnter(&Record(), __FILE__, __LINE__); }
    ~LogLock() { LockLeave(&Record()); }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

private:
    static LockRecord& Record()
    {
        static LockRecord* record = [] {
            static LockRecord lock;
            LockInit(&lock);
            return &lock;
        }();
        return *record;
    }
};

size_t CopyBounded(char16_t* out, size_t at, size_t units, const char16_t* text)
{
    while (*text && at + 1 < units) out[at++] = *text++;
    out[at] = 0;
    return at;
}

}  // namespace

// The two entries of the log's formatter: everything the log formats passes
// here.
int LogTextFormatWideV(char16_t* buffer, int units, const char16_t* format, va_list args)
{
    return WideFormatBoundedV(buffer, units > 0 ? static_cast<uint32_t>(units) : 0u, format, args);
}

int LogTextFormatNarrowV(char* buffer, int units, const char* format, va_list args)
{
    return NarrowFormatBoundedV(buffer, units > 0 ? static_cast<uint32_t>(units) : 0u, format, args);
}

int LogTextFormatNarrow(char* buffer, int units, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogTextFormatNarrowV(buffer, units, format, args);
    va_end(args);
    return 0;
}

// ---- Opening and writing ----------------------------------------------------------

int LogFilePathBuild(char16_t* buffer, int bytes)
{
    const size_t units = bytes > 0 ? static_cast<size_t>(bytes) / 2 : 0;
    if (units == 0) return -1;
    buffer[0] = 0;
    size_t at = 0;
    if (LogState.LogFolder[0] != 0) {
        at = CopyBounded(buffer, 0, units, LogState.LogFolder);
    } else {
        CurrentDirWin(buffer, units);
        at = TextLength(buffer);
    }
    if ((at == 0 || buffer[at - 1] != u'\\') && at + 1 < units) {
        buffer[at++] = u'\\';
        buffer[at] = 0;
    }
    CopyBounded(buffer, at, units, LogState.fileName);
    return 0;
}

int LogFileOpen()
{
    if (LogState.opened || LogState.LogOff) return 0;
    LogLock lock;
    if (LogState.opened) return 0;
    if (LogState.LogDateName) {
        DateTimeRecord now{};
        ReadLocalDateTime(&now);
        char name[128];
        LogTextFormatNarrow(name, sizeof name, "Log%d_%d_%d_%d_%d_%d.txt", now.year, now.month, now.day, now.hour,
                            now.minute, now.second);
        size_t i = 0;
        for (; name[i] && i + 1 < std::size(LogState.fileName); ++i)
            LogState.fileName[i] = static_cast<unsigned char>(name[i]);
        LogState.fileName[i] = 0;
    } else {
        CopyBounded(LogState.fileName, 0, std::size(LogState.fileName), u"Log.txt");
    }
    char16_t path[1024];
    LogFilePathBuild(path, sizeof path);
    // A second copy of the program started in the same folder (refused by
    // the double-start check a moment later) leaves the running copy's log
    // as it is: re-created, it would lose that copy's lines and mix the two
    // copies' lines from then on.
    LogState.heldElsewhere = ClaimLogFileWin(path) != 0 ? 1 : 0;
    if (LogState.heldElsewhere) {
        std::fputs("Log.txt is being written by another running copy of this program; this copy writes no log.\n",
                   stderr);
    } else {
        CreateLogFileWin(path);
        // Re-created in another file's place: the claim goes with it.
        if (LogState.claim == nullptr) ClaimLogFileWin(path);
    }
    LogState.indent = 0;
    LogState.midLine = 0;
    LogState.openTime = GetMillisecondClock();
    LogState.opened = 1;
    return 0;
}

int LogFileWithhold()
{
    if (LogState.opened) return 0;
    LogLock lock;
    if (LogState.opened) return 0;
    LogState.heldElsewhere = 1;
    LogState.withheld = 1;
    LogState.opened = 1;
    return 0;
}

int LogFileWithholdEnd()
{
    if (!LogState.withheld) return 0;
    LogLock lock;
    if (!LogState.withheld) return 0;
    LogState.withheld = 0;
    LogState.heldElsewhere = 0;
    LogState.opened = 0;
    return 0;
}

int LogLineWrite(const char16_t* text)
{
    if (LogState.LogOff) return 0;
    if (!LogState.opened && LogFileOpen() != 0) return -1;
    if (LogState.heldElsewhere) return -1;
    if (text == nullptr) text = u"";

    // The buffer is taken before the log lock, so that the log never waits
    // for the memory lock while holding its own (the allocator logs while
    // holding the memory lock).
    const size_t length = TextLength(text);
    const int32_t indentRoom = LogState.indent;
    const size_t units = static_cast<size_t>(indentRoom) + 2 * length + 16;
    char16_t local[1024];
    char16_t* buffer = local;
    if (units > 1023) {
        buffer = static_cast<char16_t*>(TrackedAlloc(units * 2, nullptr, -1));
        if (buffer == nullptr) return -1;
    }

    {
        LogLock lock;
        const int32_t indent = LogState.indent < indentRoom ? LogState.indent.load() : indentRoom;
        size_t at = 0;
        if (!LogState.midLine) {
            if (!LogState.LogNoTimeStamp) {
                // The clock has 31 bits: the difference wraps with it.
                at += AppendDecimal(buffer, (GetMillisecondClock() - LogState.openTime) & 0x7FFFFFFFu);
                buffer[at++] = u':';
            }
            for (int32_t i = 0; i < indent; ++i) buffer[at++] = u'\t';
        }
        // Lone line feeds become CR LF, up to the first line feed that already
        // follows a CR; the rest is copied as it is.
        bool converting = true;
        for (size_t i = 0; i < length; ++i) {
            if (converting && text[i] == u'\n') {
                if (i > 0 && text[i - 1] == u'\r') converting = false;
                else buffer[at++] = u'\r';
            }
            buffer[at++] = text[i];
        }
        buffer[at] = 0;
        if (at > 0) LogState.midLine = buffer[at - 1] != u'\n' ? 1 : 0;

        char16_t path[1536];
        LogFilePathBuild(path, sizeof path);
        AppendLogWin(path, buffer);
    }
    if (buffer != local) TrackedFree(buffer);
    return -1;
}

int LogTextAddWide(const char16_t* text) { return LogTextAddInPage(text, 1200); }
int LogTextAddShiftJis(const char* text) { return LogTextAddInPage(text, 932); }
int LogTextAddCurrentCode(const char* text) { return LogTextAddInPage(text, CurrentNarrowPage()); }
int LogTextAddDirect(const char16_t* text) { return LogLineWrite(text); }

int LogFormatAddWide(const char16_t* format, ...)
{
    char16_t buffer[1024];
    va_list args;
    va_start(args, format);
    FormatLine(buffer, format, args);
    va_end(args);
    return LogTextAddWide(buffer);
}

int LogFormatAddShiftJis(const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    FormatLine(buffer, format, args);
    va_end(args);
    return LogTextAddShiftJis(buffer);
}

int LogFormatAddDirect(const char16_t* format, ...)
{
    char16_t buffer[2048];
    va_list args;
    va_start(args, format);
    FormatLine(buffer, format, args);
    va_end(args);
    return LogLineWrite(buffer);
}

int LogIndentUp()
{
    ++LogState.indent;
    return 0;
}

int LogIndentDown()
{
    int32_t level = LogState.indent;
    while (level > 0 && !LogState.indent.compare_exchange_weak(level, level - 1)) {}
    return 0;
}

// ---- Windows half -------------------------------------------------------------------

int AppendLogWin(const char16_t* path, const char16_t* text)
{
    if (RuntimeApiTable.winmm == nullptr) SystemDllBind();
    if (RuntimeApiTable.winmm == nullptr) return -1;
    // Shared with the claim's handle, which stays open beside it.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    SetFilePointer(file, 0, nullptr, FILE_END);
    const size_t length = TextLength(text);
    if constexpr (std::endian::native == std::endian::little) {
        DWORD written = 0;
        WriteFile(file, text, static_cast<DWORD>(length * 2), &written, nullptr);
    } else {
        // The file is little-endian on every host.
        for (size_t i = 0; i < length; ++i) {
            const unsigned char bytes[2] = {static_cast<unsigned char>(text[i]),
                                            static_cast<unsigned char>(text[i] >> 8)};
            DWORD written = 0;
            WriteFile(file, bytes, 2, &written, nullptr);
        }
    }
    OutputDebugStringW(text);
    CloseHandle(file);
    return 0;
}

int CreateLogFileWin(const char16_t* path)
{
    // A claimed file is emptied in place, so that the claim stays on it;
    // otherwise (or when it cannot be written) it is deleted and made anew.
    HANDLE file = INVALID_HANDLE_VALUE;
    if (LogState.claim != nullptr)
        file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ClaimRelease();
        DeleteFileW(path);
        file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file != INVALID_HANDLE_VALUE) {
        static const unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
        DWORD written = 0;
        WriteFile(file, kByteOrderMark, 2, &written, nullptr);
        CloseHandle(file);
    }
    return 0;
}

int ClaimLogFileWin(const char16_t* path)
{
    ClaimRelease();
    // The claim is an exclusive lock on one byte far past any text, on a
    // handle that shares the file with the writes.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(file);
        return held ? -1 : 0;
    }
    LogState.claim = file;
    return 0;
}

int CurrentDirWin(char16_t* buffer, size_t units)
{
    if (units == 0) return -1;
    const DWORD result = GetCurrentDirectoryW(static_cast<DWORD>(units), buffer);
    if (result == 0 || result >= units) {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

int CanDrawLogWin() { return ScreenLogHooks.DeviceReady ? ScreenLogHooks.DeviceReady() : 0; }

// ---- On-screen log -------------------------------------------------------------------

int ScreenLogStartUp()
{
    if (!CanDrawLogWin()) return -1;
    if (ScreenLogState.started) return 0;
    ScreenLogState.started = 1;
    ScreenLogState.fontSize = 16;
    ScreenLogState.fontHandle = -1;
    ScreenLogState.fontNeedsCreating = 1;
    ScreenLogState.on = 0;
    std::memset(ScreenLogState.lines, 0, sizeof ScreenLogState.lines);
    return 0;
}

int ScreenLogFontCreate()
{
    if (!ScreenLogState.started && ScreenLogStartUp() != 0) return 0;
    if (ScreenLogState.fontNeedsCreating) {
        const int handle = ScreenLogHooks.FontCreate ? ScreenLogHooks.FontCreate(ScreenLogState.fontSize) : -1;
        if (handle < 0) {
            ScreenLogState.fontHandle = -2;
        } else {
            ScreenLogState.fontHandle = handle;
            if (ScreenLogHooks.FontSetDeleteFlag)
                ScreenLogHooks.FontSetDeleteFlag(handle, &ScreenLogState.fontNeedsCreating);
        }
        ScreenLogState.fontNeedsCreating = 0;
    }
    return 0;
}

int ScreenLogDraw()
{
    if (!ScreenLogState.started && ScreenLogStartUp() != 0) return 0;
    ScreenLogFontCreate();
    if (!ScreenLogHooks.DrawText || !ScreenLogHooks.ScreenHeight) return 0;
    const int size = ScreenLogState.fontSize > 0 ? ScreenLogState.fontSize : 16;
    int lines = ScreenLogHooks.ScreenHeight() / size;
    if (lines > kScreenLogLineCount) lines = kScreenLogLineCount;
    const uint32_t white = MakeScreenColor(255, 255, 255), black = MakeScreenColor(0, 0, 0);
    for (int i = 0; i < lines; ++i)
        ScreenLogHooks.DrawText(0, i * size, ScreenLogState.lines[i], white, ScreenLogState.fontHandle, black, 0);
    return 0;
}

int ScreenLogEnabledQuery() { return ScreenLogState.on; }

int ScreenLogShutDown()
{
    if (!ScreenLogState.started) return 0;
    if (ScreenLogState.fontNeedsCreating == 0 && ScreenLogState.fontHandle > 0 && ScreenLogHooks.FontDelete)
        ScreenLogHooks.FontDelete(ScreenLogState.fontHandle);
    ScreenLogState.fontNeedsCreating = 1;
    ScreenLogState.fontHandle = -1;
    ScreenLogState.started = 0;
    return 0;
}

void NotBuiltReport(const char* function)
{
    char line[512];
    LogTextFormatNarrow(line, sizeof line, "not built yet: %s\n", function);
    LogTextAddShiftJis(line);
}

}  // namespace KyLib
