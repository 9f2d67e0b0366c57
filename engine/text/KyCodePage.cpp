/*
 * Holds the process's character set and narrow and wide code pages in one global record, filled
 * from the OEM code page when first read while still 0. It also sets and reads the current
 * directory through a 1024-unit UTF-16 buffer, converting from and to the wide page.
 */
#include "text/KyCodePage.h"

#include "text/KyCharCode.h"
#include "win/file.h"
#include "win/kernel.h"

namespace KyLib {

constinit CodePageSettingsRecord CodePageSettings{};

// ---- Text codes ------------------------------------------------------------------

void CharSetDefaultsInit() { CharSetDefaultsInitFrom(GetOEMCP()); }

void CharSetDefaultsInitFrom(uint32_t oemCodePage)
{
    // A nonzero character set means the record was already filled or set, so choices made earlier
    // through the setters are kept.
    if (CodePageSettings.characterSet != 0) return;
    WideCodePageSet(1200);
    switch (oemCodePage) {
    case 936: NarrowCodePageSet(936), CharSetSet(4); break;
    case 949: NarrowCodePageSet(949), CharSetSet(2); break;
    case 950: NarrowCodePageSet(950), CharSetSet(3); break;
    default: NarrowCodePageSet(932), CharSetSet(1); break;
    }
}

int32_t CharSetGet() { return CodePageSettings.characterSet; }
void CharSetSet(int32_t characterSet) { CodePageSettings.characterSet = characterSet; }
void NarrowCodePageSet(int32_t page) { CodePageSettings.narrowCodePage = page; }
void WideCodePageSet(int32_t page) { CodePageSettings.wideCodePage = page; }

namespace {
// A field of the settings, filled first when it is still 0.
int32_t SettingOrDefault(const int32_t& field)
{
    // The field is read again through the reference after the fill. When the character set is
    // nonzero but this field is still 0, the fill returns at once and 0 is returned.
    if (field == 0) CharSetDefaultsInit();
    return field;
}
}  // namespace

int32_t NarrowCodePage() { return SettingOrDefault(CodePageSettings.narrowCodePage); }
int32_t WideCodePage() { return SettingOrDefault(CodePageSettings.wideCodePage); }

// ---- Current directory --------------------------------------------------------------

namespace {
constexpr uint32_t kDirectoryUnits = 1024;
}

int ProcessDirectorySet(const char16_t* path)
{
    const int32_t wide = WideCodePage();
    // A path cut by the conversion would name another directory.
    if (CodeTextConvert(path, wide, nullptr, 0x7FFFFFFF, 1200) > kDirectoryUnits * 2) return -1;
    char16_t buffer[kDirectoryUnits];
    CodeTextConvert(path, wide, buffer, sizeof buffer, 1200);
    return SetCurrentDirectoryW(buffer) ? 0 : -1;
}

char16_t* ProcessDirectoryGet(char16_t* buffer, uint32_t bufferBytes)
{
    char16_t directory[kDirectoryUnits];
    const DWORD units = GetCurrentDirectoryW(kDirectoryUnits, directory);
    // A result of 1024 or more is the size the system needs, so a directory too long for the
    // buffer is reported as empty rather than cut.
    if (units == 0 || units >= kDirectoryUnits) directory[0] = 0;
    CodeTextConvert(directory, 1200, buffer, bufferBytes, WideCodePage());
    return buffer;
}

}  // namespace KyLib
