#pragma once
// Screen modes and full screen: what the graphics core keeps beside the
// entry points of KyGraphics.h.
#include "graphics/KyGraphics.h"

namespace KyLib {

// Stores the screen size, the main screen size (640 x 480 for a 0) and the
// projection's aspect source.
int SetScreenSizeValues(int width, int height);
// 1 when the main window is not in window mode.
int IsFullScreenMode();
// The display mode full screen chose ({-1, -1, -1, -1} until chosen).
DisplayModeEntry ChosenDisplayMode();
// 1 after the first successful display-mode change.
int DisplayModeChangedQuery();
// The display's origin on the desktop (set by the hardware back ends).
int SetDisplayOrigin(int x, int y);
// The start that a screen-mode change runs (null: StartGraphicsSystem);
// tests make starts fail through it.
void SetScreenModeStartProcedure(int (*start)());
// While set, the next shutdown keeps the graphs and their kind, and the next
// start takes them over.
void SetGraphsKeptAcrossRebuild(int keep);
// Ends the keeping and deletes the kept graphs while graphics is down.
int DropKeptGraphs();

}  // namespace KyLib
