#pragma once
// Reading and resetting the engine log in tests.
#include <string>

namespace KyTest {

// The text of "Log.txt" in the current directory after its byte-order mark
// (which must be there), as UTF-16.
std::u16string LogFileText();
// Puts the log back into its never-opened state with its default settings.
void ResetLogState();
// ASCII text as UTF-16.
std::u16string Widen(const std::string& text);
// Occurrences of part in text.
size_t CountOf(const std::u16string& text, const std::u16string& part);

}  // namespace KyTest
