#pragma once
// The engine's own formatted print. It writes into a buffer of any code page,
// reads its format in that page, and converts character and string arguments
// from the page they are written in. Conversions follow the C printf family
// with the Windows size prefixes (h, l, ll, w, I, I32, I64), and differ from
// it in these ways: the result is 0 instead of a length; infinities and NaNs
// print as "1.#INF" and "1.#QNAN"; exponents have three digits; a value
// exactly halfway between two printable results is rounded down; "%#x" of 0
// prints "0x0", "%.0d" of 0 prints "0", "%p" prints at least 8 upper-case
// digits; and output that does not fit is dropped at a character boundary,
// always leaving the buffer terminated.
//
// Argument pages: with the wide-format flag 0, "%c" and "%s" take their
// argument in the narrow argument page and "%C" and "%S" in the wide one;
// with the flag 1 the other way round. "%c" takes one int whatever the page.
#include <cstdarg>
#include <cstdint>

namespace KyLib {

// Formats into buffer, which holds sizeUnits units of the output page.
// Returns 0 (also when the output is cut, the size is 0 or the page is
// unsupported, which write nothing), or -1 when the copy of a long format
// cannot be allocated (nothing written).
int CodeFormatEngine(int32_t outputPage, int wideFormat, int32_t narrowArgPage, int32_t wideArgPage, void* buffer,
                     uint32_t sizeUnits, const void* format, va_list args);
int CodeFormatBounded(int32_t outputPage, int wideFormat, int32_t narrowArgPage, int32_t wideArgPage, void* buffer,
                      uint32_t sizeUnits, const void* format, ...);
// Unbounded (0x7FFFFFFF units): only for formats and arguments the engine
// controls.
int CodeFormat(int32_t outputPage, int wideFormat, int32_t narrowArgPage, int32_t wideArgPage, void* buffer,
               const void* format, ...);
int CodeFormatV(int32_t outputPage, int wideFormat, int32_t narrowArgPage, int32_t wideArgPage, void* buffer,
                const void* format, va_list args);

// The process's narrow code page as output page, flag 0.
int NarrowFormatBounded(char* buffer, uint32_t sizeUnits, const char* format, ...);
int NarrowFormatBoundedV(char* buffer, uint32_t sizeUnits, const char* format, va_list args);
// The process's wide code page as output page, flag 1.
int WideFormatBounded(char16_t* buffer, uint32_t sizeUnits, const char16_t* format, ...);
int WideFormatBoundedV(char16_t* buffer, uint32_t sizeUnits, const char16_t* format, va_list args);
int WideFormat(char16_t* buffer, const char16_t* format, ...);

// Formats a UTF-16 message into 1024 units and ends the program with it
// (ExitWithFatalError).
[[noreturn]] void FatalTextFormat(const char16_t* format, ...);

}  // namespace KyLib
