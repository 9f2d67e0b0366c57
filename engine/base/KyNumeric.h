#pragma once
// Numeric helpers: truncating conversions, math wrappers, 128-bit arithmetic
// for clock scaling, and memory copy, move, fill and compare.
#include <cstddef>
#include <cstdint>

#include "win/types.h"

namespace KyLib {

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
