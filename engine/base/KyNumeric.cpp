/*
 * Wraps standard conversions, maths calls and memory routines and gives them defined results at
 * the edges. Truncation saturates instead of overflowing, and the 128-bit helpers use the
 * compiler's unsigned __int128. The memory helpers skip zero-length calls. Each function stands
 * alone, with no shared state.
 */
#include "base/KyNumeric.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace KyLib {

// ---- Numbers -----------------------------------------------------------------------

// The conversion instruction truncates whatever the rounding mode; the range
// checks make the out-of-range values defined.
int32_t DoubleToIntTrunc(double value)
{
    // NaN goes first because every comparison with it is false, so it would fall through to the
    // cast; values at or beyond the limits stop before the cast, e.g. 3e9 gives INT32_MAX.
    if (std::isnan(value)) return INT32_MIN;
    if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(value);
}

int32_t FloatToIntTrunc(float value) { return DoubleToIntTrunc(static_cast<double>(value)); }

void RectDoubleToInt(const double* values, RECT* rect)
{
    rect->left = DoubleToIntTrunc(values[0]);
    rect->top = DoubleToIntTrunc(values[1]);
    rect->right = DoubleToIntTrunc(values[2]);
    rect->bottom = DoubleToIntTrunc(values[3]);
}

void RectFloatToInt(const float* values, RECT* rect)
{
    rect->left = FloatToIntTrunc(values[0]);
    rect->top = FloatToIntTrunc(values[1]);
    rect->right = FloatToIntTrunc(values[2]);
    rect->bottom = FloatToIntTrunc(values[3]);
}

// Negating in unsigned arithmetic avoids signed overflow: -5 becomes 5, and INT32_MIN becomes
// 0x80000000, which converts back to INT32_MIN.
int32_t AbsInt(int32_t value) { return value < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(value)) : value; }

float FabsFloat(float value) { return std::fabs(value); }
double FabsDouble(double value) { return std::fabs(value); }
float SqrtFloat(float value) { return std::sqrt(value); }
double SqrtDouble(double value) { return std::sqrt(value); }
float AcosFloat(float value) { return static_cast<float>(std::acos(static_cast<double>(value))); }
float ExpFloat(float value) { return static_cast<float>(std::exp(static_cast<double>(value))); }
float PowFloat(float base, float exponent)
{
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}
double Atan2Double(double y, double x) { return std::atan2(y, x); }
double Log10Double(double value) { return std::log10(value); }

void SinCosFloat(float angle, float* sine, float* cosine)
{
    *sine = std::sin(angle);
    *cosine = std::cos(angle);
}

void SinCosDouble(double angle, double* sine, double* cosine)
{
    *sine = std::sin(angle);
    *cosine = std::cos(angle);
}

UInt128 Mul64x64To128(uint64_t a, uint64_t b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return UInt128{static_cast<uint64_t>(product), static_cast<uint64_t>(product >> 64)};
}

uint64_t Div128By64(UInt128 dividend, uint64_t divisor)
{
    if (divisor == 0) return 0;
    const unsigned __int128 value = (static_cast<unsigned __int128>(dividend.high) << 64) | dividend.low;
    // Only the low 64 bits survive: high 1, low 0 and divisor 1 give 2^64, returned as 0.
    return static_cast<uint64_t>(value / divisor);
}

// ---- Memory ------------------------------------------------------------------------

void MemCopy(void* destination, const void* source, size_t bytes)
{
    // Zero-length calls never reach memcpy, so a null pointer with 0 bytes is allowed.
    if (bytes) std::memcpy(destination, source, bytes);
}

void MemMove(void* destination, const void* source, size_t bytes)
{
    // Equal pointers need no move, so they are skipped along with zero lengths.
    if (bytes && destination != source) std::memmove(destination, source, bytes);
}

void MemFill(void* destination, uint8_t value, size_t bytes)
{
    if (bytes) std::memset(destination, value, bytes);
}

void IntFill(int32_t* destination, int32_t value, size_t count)
{
    for (size_t i = 0; i < count; ++i) destination[i] = value;
}

int MemCompare(const void* a, const void* b, size_t bytes)
{
    // Collapses memcmp's ordering to 0 or 1, so callers learn only equality.
    return bytes == 0 || std::memcmp(a, b, bytes) == 0 ? 0 : 1;
}

}  // namespace KyLib
