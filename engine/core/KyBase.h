#pragma once
// Base helpers: the process's text codes, the end-request flag and 128-bit
// arithmetic.
#include <atomic>
#include <cstdint>

namespace KyLib {

struct CodePageSettingsRecord {
    int32_t characterSet;  // 0 until CharSetDefaultsInit ran
    int32_t narrowCodePage;
    int32_t wideCodePage;
};
extern CodePageSettingsRecord CodePageSettings;

// Fills CodePageSettings from the system's OEM code page when still empty.
void CharSetDefaultsInit();

extern std::atomic<int32_t> EndRequestFlag;
int EndRequestFlagClear();

struct UInt128 {
    uint64_t low;
    uint64_t high;
};
UInt128 Mul64x64To128(uint64_t a, uint64_t b);
// The quotient's low 64 bits; a zero divisor gives 0.
uint64_t Div128By64(UInt128 dividend, uint64_t divisor);

}  // namespace KyLib
