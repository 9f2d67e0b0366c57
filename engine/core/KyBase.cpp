/*
 * Holds the process's code-page settings and end-request flag, and does 128-bit multiplication and
 * division through the compiler's unsigned __int128.
 */
#include "core/KyBase.h"

#include "win/kernel.h"

namespace KyLib {

CodePageSettingsRecord CodePageSettings;
std::atomic<int32_t> EndRequestFlag{0};

void CharSetDefaultsInit()
{
    // Runs only once in effect: a character set already chosen (nonzero) is kept as it is.
    if (CodePageSettings.characterSet != 0) return;
    CodePageSettings.wideCodePage = 1200;
    switch (GetOEMCP()) {
    case 936: CodePageSettings.characterSet = 4, CodePageSettings.narrowCodePage = 936; break;
    case 949: CodePageSettings.characterSet = 2, CodePageSettings.narrowCodePage = 949; break;
    case 950: CodePageSettings.characterSet = 3, CodePageSettings.narrowCodePage = 950; break;
    // Any OEM code page other than 936, 949 or 950 falls back to character set 1 with narrow page
    // 932.
    default: CodePageSettings.characterSet = 1, CodePageSettings.narrowCodePage = 932; break;
    }
}

int EndRequestFlagClear()
{
    EndRequestFlag.store(0);
    return 0;
}

UInt128 Mul64x64To128(uint64_t a, uint64_t b)
{
    // The full product always fits: (2^64-1)^2 gives high 2^64-2 and low 1.
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return UInt128{static_cast<uint64_t>(product), static_cast<uint64_t>(product >> 64)};
}

uint64_t Div128By64(UInt128 dividend, uint64_t divisor)
{
    if (divisor == 0) return 0;
    const unsigned __int128 value = (static_cast<unsigned __int128>(dividend.high) << 64) | dividend.low;
    // Only the low 64 bits of the quotient survive: high 1, low 0 divided by 1 is 2^64 and comes
    // back as 0.
    return static_cast<uint64_t>(value / divisor);
}

}  // namespace KyLib
