// Screen modes, displays and the device restart as far as the start-up and
// the window layer need them today; the mode changes after start-up, the
// full-screen scaling and the restart come with their own work.
#include "base/KyNotBuilt.h"
#include "base/KyScreenColor.h"
#include "graphics/KyGraphics.h"
#include "win/gdi.h"

namespace KyLib {

int ScreenBitsOrDefault() { return GraphicsState.colourBits == 0 ? 16 : GraphicsState.colourBits; }

void MainScreenSize(int* width, int* height)
{
    if (width) *width = GraphicsState.mainScreenWidth == 0 ? 640 : GraphicsState.mainScreenWidth;
    if (height) *height = GraphicsState.mainScreenHeight == 0 ? 480 : GraphicsState.mainScreenHeight;
}

int ScreenRefreshRate() { return GraphicsState.refreshRate; }

int DisplayModeCount(int)
{
    KY_NOT_BUILT();
    return -1;
}

DisplayModeEntry DisplayModeAt(int, int)
{
    KY_NOT_BUILT();
    return DisplayModeEntry{-1, -1, -1, -1};
}

// Before start-up the mode is only recorded.
int SetScreenMode(int width, int height, int colourBits, int refreshRate)
{
    if (colourBits != 0 && colourBits != 8 && colourBits != 16 && colourBits != 32) return -1;
    GraphicsStateRecord& g = GraphicsState;
    if (g.initialised) {
        KY_NOT_BUILT();
        return -1;
    }
    g.screenWidth = g.mainScreenWidth = width;
    g.screenHeight = g.mainScreenHeight = height;
    g.emulation320 = 0;
    g.colourBits = colourBits == 0 ? 16 : colourBits;
    g.refreshRate = refreshRate;
    ScreenColorBitsSet(g.colourBits);
    return 0;
}

int ScreenModeInfo(int* width, int* height, int* bits)
{
    MainScreenSize(width, height);
    if (bits) *bits = ScreenBitsOrDefault();
    return 0;
}

int ApplyScreenMode(int, int, int, int, int)
{
    KY_NOT_BUILT_STEP();
    return 0;
}

// The layer keeps the desktop's mode and scales the full-screen window, so
// the change always succeeds; the next presents paint the borders black.
int ApplyDisplayModeChange()
{
    KY_NOT_BUILT();
    if (ChangeDisplaySettingsA(nullptr, 0) != DISP_CHANGE_SUCCESSFUL) return -1;
    GraphicsState.borderFillCount = 10;
    return 0;
}

int ChooseFullScreenMode()
{
    KY_NOT_BUILT_STEP();
    return 0;
}

int ChosenFullScreenMode(int* width, int* height)
{
    KY_NOT_BUILT_STEP();
    MainScreenSize(width, height);
    return 0;
}

int ComputeScaledScreenRect(RECT*)
{
    KY_NOT_BUILT();
    return -1;
}

int DesktopToDrawScreenPos(int, int, int*, int*)
{
    KY_NOT_BUILT();
    return -1;
}

int DrawScreenToClientPos(int, int, int*, int*)
{
    KY_NOT_BUILT();
    return -1;
}

int RestartGraphicsDevice()
{
    KY_NOT_BUILT_STEP();
    return 0;
}

int SaveGraphicsSettings(GraphicsSettingsSnapshot*)
{
    KY_NOT_BUILT_STEP();
    return 0;
}

int RestoreGraphicsSettings(GraphicsSettingsSnapshot*)
{
    KY_NOT_BUILT_STEP();
    return 0;
}

}  // namespace KyLib
