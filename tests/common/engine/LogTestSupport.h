#pragma once
// Reading and resetting the engine log in tests.
#include <string>

#include "KyTestSupport.h"

namespace KyTest {

// The text of "Log.txt" in the current directory after its byte-order mark
// (which must be there), as UTF-16.
std::u16string LogFileText();
// Puts the log back into its never-opened state with its default settings.
void ResetLogState();
}  // namespace KyTest
