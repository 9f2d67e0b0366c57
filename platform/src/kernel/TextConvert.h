#pragma once
// UTF-16 <-> UTF-8 at the layer's boundary to Linux. Unpaired surrogates
// become U+FFFD; invalid UTF-8 bytes become U+FFFD.
#include <string>

#include "win/types.h"

namespace KyPlatform {
std::string Utf16ToUtf8(const char16_t* text);
std::string Utf16ToUtf8(const char16_t* text, size_t length);
std::u16string Utf8ToUtf16(const std::string& text);
// ASCII-only case folding, the rule of module and file names.
char16_t AsciiLower(char16_t c);
bool EqualsIgnoreAsciiCase(const std::u16string& a, const std::u16string& b);
}  // namespace KyPlatform
