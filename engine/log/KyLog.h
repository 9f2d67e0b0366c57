#pragma once
// The log: "Log.txt" in UTF-16LE with a byte-order mark, re-created when the
// log opens; each line starts with the milliseconds since the log opened, a
// colon and one tab per indent level; line feeds become CR LF. Every piece is
// also sent to the debugger output. Beside the file, the on-screen log keeps
// 80 lines that the frame presentation can draw over the picture.
// The write functions return -1 after writing (0 only while logging is off).
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace KyLib {

struct LogStateRecord {
    int32_t LogOff;  // 1: every write returns 0 at once and the file is never opened
    std::atomic<int32_t> opened;
    int32_t LogNoTimeStamp;  // 1: lines carry no time field
    std::atomic<uint32_t> openTime;
    char16_t LogFolder[1536];  // empty: the current directory
    int32_t LogDateName;       // 1: "Log<year>_<month>_<day>_<hour>_<minute>_<second>.txt"
    char16_t fileName[256];
    std::atomic<int32_t> indent;
    std::atomic<int32_t> midLine;  // 1 when the last piece did not end with a line feed
    // The file's claim: a handle holding a lock on it for the life of the
    // process (null when none could be taken), and 1 when another running
    // process holds the file, which this process then leaves alone.
    void* claim;
    std::atomic<int32_t> heldElsewhere;
    // 1 when LogFileWithhold left the file alone (heldElsewhere is then 1 too).
    std::atomic<int32_t> withheld;
};
extern LogStateRecord LogState;

constexpr int kScreenLogLineCount = 80;
constexpr int kScreenLogLineUnits = 255;

struct ScreenLogStateRecord {
    int32_t started;
    int32_t on;  // the switch: off at start, nothing turns it on
    int32_t fontSize;
    int32_t fontHandle;  // -1 none, -2 when its creation failed
    int32_t fontNeedsCreating;
    char16_t lines[kScreenLogLineCount][kScreenLogLineUnits];
};
extern ScreenLogStateRecord ScreenLogState;

// What the on-screen log needs from the layers above it (fonts, the screen);
// the engine start-up fills it. Null entries leave the log font uncreated and
// the lines undrawn.
struct ScreenLogHookTable {
    // Makes the log's font of the given size; its handle or -1.
    int (*FontCreate)(int size);
    int (*FontSetDeleteFlag)(int handle, int32_t* flag);
    int (*DrawText)(int x, int y, const char16_t* text, uint32_t colour, int handle, uint32_t edgeColour, int vertical);
    int (*ScreenHeight)();
    int (*FontDelete)(int handle);
    // Non-zero when the graphics device can show the log; null before the
    // graphics system is installed.
    int (*DeviceReady)();
};
extern ScreenLogHookTable ScreenLogHooks;

// Text in UTF-16, in Shift-JIS (932) and in the current narrow code page.
int LogTextAddWide(const char16_t* text);
int LogTextAddShiftJis(const char* text);
int LogTextAddCurrentCode(const char* text);
// Text already in the engine's wide code: no conversion.
int LogTextAddDirect(const char16_t* text);
// Formatted text followed by a line feed.
int LogFormatAddWide(const char16_t* format, ...);
int LogFormatAddShiftJis(const char* format, ...);
int LogFormatAddDirect(const char16_t* format, ...);

int LogLineWrite(const char16_t* text);
int LogFileOpen();
// Before the log has opened: the log leaves its file alone for the rest of
// the process, as when another process holds it (nothing is claimed,
// created or written). A log already open stays as it is.
int LogFileWithhold();
// Undoes LogFileWithhold: the log is as never opened, and its next line
// opens the file (a start refused as a second copy, then a later start of
// the same process that runs). A log held elsewhere for its own file, or
// open, stays as it is.
int LogFileWithholdEnd();
int LogIndentUp();
int LogIndentDown();
// The full path of the log file into buffer (bytes in size): the log
// folder, or when none is set the process's current directory.
int LogFilePathBuild(char16_t* buffer, int bytes);

int AppendLogWin(const char16_t* path, const char16_t* text);
int CreateLogFileWin(const char16_t* path);
// Claims the log file at path for this process (the claim of a file opened
// before is given up first): 0 when this process may write it, claimed or
// (no lock could be taken) not; -1 when another running process holds it.
int ClaimLogFileWin(const char16_t* path);
// The process's current directory into buffer (units in size); empty when
// it does not fit.
int CurrentDirWin(char16_t* buffer, size_t units);
int CanDrawLogWin();

int ScreenLogStartUp();
int ScreenLogFontCreate();
int ScreenLogDraw();
int ScreenLogEnabledQuery();
int ScreenLogShutDown();

// The log's formatter, bounded to units (always terminated when units > 0):
// wide text with wide string arguments, and narrow (single-byte) text with
// narrow string arguments. Both return 0.
int LogTextFormatWideV(char16_t* buffer, int units, const char16_t* format, va_list args);
int LogTextFormatNarrowV(char* buffer, int units, const char* format, va_list args);
int LogTextFormatNarrow(char* buffer, int units, const char* format, ...);

}  // namespace KyLib
