#pragma once
// The engine's life cycle: start-up, per-frame processing and end.
#include <atomic>
#include <cstdint>

#include "base/KyClock.h"
#include "base/KyEngineState.h"

namespace KyLib {

int StartupEngineLocked();
int PumpMessagesLocked();
int ShutdownEngineLocked();
int StartupEngine();
int ShutdownEngine();

}  // namespace KyLib
