#pragma once
// The log: "Log.txt" in UTF-16LE with a byte-order mark; each line starts
// with the milliseconds since the log opened, a colon and one tab per indent
// level. Every function returns -1 after writing (0 only while logging is off).
#include <cstdint>

namespace KyLib {

int LogTextAddWide(const char16_t* text);
int LogTextAddDirect(const char16_t* text);
int LogFormatAddWide(const char16_t* format, ...);
int LogLineWrite(const char16_t* text);
int LogFileOpen();
int LogIndentUp();
int LogIndentDown();

int ScreenLogStartUp();
int ScreenLogShutDown();

}  // namespace KyLib
