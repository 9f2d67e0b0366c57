#pragma once
// The process's code pages (the character set and the narrow and wide pages
// that text functions use by default), and its current directory, which is
// set and read in the wide page.
#include <cstdint>

namespace KyLib {

// Each field is 0 until CharSetDefaultsInit runs; filled on the main thread
// during the engine start, only read afterwards.
struct CodePageSettingsRecord {
    int32_t characterSet;    // 1 Shift-JIS, 2 Hangul, 3 Big5, 4 GB2312
    int32_t narrowCodePage;  // 932, 936, 949 or 950
    int32_t wideCodePage;    // 1200
};
extern CodePageSettingsRecord CodePageSettings;

// Fills CodePageSettings from the system's OEM code page when its character
// set is still 0: 936 gives character set 4 and narrow page 936, 949 gives
// 2 and 949, 950 gives 3 and 950, any other page 1 and 932; the wide page is
// 1200.
void CharSetDefaultsInit();
// The same from a given OEM code page.
void CharSetDefaultsInitFrom(uint32_t oemCodePage);
int32_t CharSetGet();
void CharSetSet(int32_t characterSet);
void NarrowCodePageSet(int32_t page);
void WideCodePageSet(int32_t page);
// The process's narrow and wide code pages, filling the settings first when
// they are still 0.
int32_t NarrowCodePage();
int32_t WideCodePage();

// Sets the current directory from a path in the wide code page; -1 when the
// path does not fit in 1024 UTF-16 units or the system refuses it.
int ProcessDirectorySet(const char16_t* path);
// Writes the current directory in the wide code page into the buffer (cut
// and terminated when it does not fit; empty when the system cannot report
// it within 1024 units) and returns the buffer.
char16_t* ProcessDirectoryGet(char16_t* buffer, uint32_t bufferBytes);

}  // namespace KyLib
