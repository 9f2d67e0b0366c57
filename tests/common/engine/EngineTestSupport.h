#pragma once
// A recording service table for the engine's start-up and end sequences:
// every step appends its name to Calls() (and to "calls.txt" when asked, for
// death tests), and a step named in Failures() returns -1.
#include <set>
#include <string>
#include <vector>

#include "system/KyEngineServices.h"

namespace KyTest {

std::vector<std::string>& Calls();
std::set<std::string>& Failures();
// Also append each call to the file "calls.txt" of the current directory.
void SetRecordToFile(bool on);
// Display modes the recording DisplayModeAt reports.
std::vector<KyLib::DisplayModeEntry>& RecordedDisplayModes();

KyLib::EngineServiceTable RecordingServices();

// Puts the engine back into its never-started state.
void ResetEngineState();

}  // namespace KyTest
