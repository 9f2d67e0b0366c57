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

// Fills the hook tables through which the layers below reach the life cycle
// (the fatal exit's engine end, the window procedure, the pump and the
// inactive wait) and the window reaches the graphics core's logical screen.
// StartupEngine runs it first; a window started without the engine needs it
// run before.
void EngineHooksInstall();
// The window's image reads (its shape, its toolbar's buttons) through the
// image layer: WindowHooks.ImageFileLoad.
struct WindowImage;
int WindowImageFileLoad(const char16_t* path, WindowImage* image);

// 1 selects window mode, 0 full screen; after start-up the screen is
// re-created for the new mode.
int ChangeWindowMode(int windowMode);

}  // namespace KyLib
