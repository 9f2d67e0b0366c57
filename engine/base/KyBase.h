#pragma once
// Base helpers: the process's text codes, the current directory, two
// process-wide flags, truncating conversions, math wrappers, 128-bit
// arithmetic for clock scaling, and memory copy, move, fill and compare.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "win/types.h"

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

// 1 once the program is to end.
extern std::atomic<int32_t> EndRequestFlag;
int EndRequestFlagSet();
int EndRequestFlagClear();
int32_t EndRequestFlagGet();

// The asynchronous-load setting that loaders use when the caller did not
// choose; non-zero loads on the loader threads.
extern std::atomic<int32_t> AsyncLoadDefaultFlag;
int AsyncLoadDefaultGet();
int AsyncLoadDefaultSet(int32_t value);

// Truncation towards zero whatever the floating-point rounding mode; values
// beyond the int32 range saturate and NaN gives INT32_MIN.
int32_t DoubleToIntTrunc(double value);
int32_t FloatToIntTrunc(float value);
// The four values, truncated, into left, top, right and bottom.
void RectDoubleToInt(const double* values, RECT* rect);
void RectFloatToInt(const float* values, RECT* rect);
// INT32_MIN stays INT32_MIN.
int32_t AbsInt(int32_t value);
float FabsFloat(float value);
double FabsDouble(double value);
float SqrtFloat(float value);
double SqrtDouble(double value);
// Computed in double and rounded to float.
float AcosFloat(float value);
float ExpFloat(float value);
float PowFloat(float base, float exponent);
double Atan2Double(double y, double x);
double Log10Double(double value);
void SinCosFloat(float angle, float* sine, float* cosine);
void SinCosDouble(double angle, double* sine, double* cosine);

struct UInt128 {
    uint64_t low;
    uint64_t high;
};
UInt128 Mul64x64To128(uint64_t a, uint64_t b);
// The low 64 bits of the quotient; a zero divisor gives 0.
uint64_t Div128By64(UInt128 dividend, uint64_t divisor);

// Forward copy of areas that do not overlap.
void MemCopy(void* destination, const void* source, size_t bytes);
// Copy that allows the areas to overlap.
void MemMove(void* destination, const void* source, size_t bytes);
void MemFill(void* destination, uint8_t value, size_t bytes);
void IntFill(int32_t* destination, int32_t value, size_t count);
// 0 when the areas are equal (or bytes is 0), else 1.
int MemCompare(const void* a, const void* b, size_t bytes);

}  // namespace KyLib
