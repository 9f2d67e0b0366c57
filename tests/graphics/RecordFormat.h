/*
 * FormatCall writes a recorded call as its name followed by its arguments in parentheses,
 * separated by ", ". FormatValue chooses the printf conversion from the argument's type. Pointers
 * print with %p and floating values to nine significant digits. Other integers print in decimal
 * through unsigned long long or long long, according to their signedness.
 */
#pragma once
// The text of one recorded back-end call: "Name(a, b, ...)".
#include <cstdio>
#include <string>
#include <type_traits>

namespace KyTest {

template <class T>
std::string FormatValue(T value)
{
    // 64 bytes is enough for the longest text that any of the four conversions produces.
    char text[64];
    if constexpr (std::is_pointer_v<T>) {
        std::snprintf(text, sizeof text, "%p", static_cast<const void*>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    } else if constexpr (std::is_unsigned_v<T>) {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    } else {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    }
    return text;
}

template <class... T>
std::string FormatCall(const char* name, T... values)
{
    std::string text = std::string(name) + "(";
    bool first = true;
    ((text += (first ? "" : ", ") + FormatValue(values), first = false), ...);
    return text + ")";
}

}  // namespace KyTest
