#include "graphics/KyGraphics.h"

#include "core/KyNotBuilt.h"

namespace KyLib {

int StartGraphicsSystem()
{
    KY_NOT_BUILT();
    return 0;
}

int ShutdownGraphicsSystem()
{
    KY_NOT_BUILT();
    return 0;
}

int SetGraphicsRestoreCallback(GraphicsRestoreCallback)
{
    KY_NOT_BUILT();
    return 0;
}

int SelectDrawTarget(int)
{
    KY_NOT_BUILT();
    return -1;
}

namespace {
int gScreenWidth = 0, gScreenHeight = 0, gColourBits = 0, gRefreshRate = 0;
}

// The screen mode as far as it is recorded before the graphics core runs.
int ScreenBitsOrDefault() { return gColourBits == 0 ? 16 : gColourBits; }

void MainScreenSize(int* width, int* height)
{
    if (width) *width = gScreenWidth == 0 ? 640 : gScreenWidth;
    if (height) *height = gScreenHeight == 0 ? 480 : gScreenHeight;
}

int ScreenRefreshRate() { return gRefreshRate; }

int FullScreenDisplayIndex() { return 0; }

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

int SetScreenMode(int width, int height, int colourBits, int refreshRate)
{
    KY_NOT_BUILT();
    if (colourBits != 0 && colourBits != 8 && colourBits != 16 && colourBits != 32) return -1;
    gScreenWidth = width;
    gScreenHeight = height;
    gColourBits = colourBits == 0 ? 16 : colourBits;
    gRefreshRate = refreshRate;
    return 0;
}

int RegisterSoftImageKind()
{
    KY_NOT_BUILT();
    return 0;
}

int UnregisterSoftImageKind()
{
    KY_NOT_BUILT();
    return 0;
}

int DeleteAllSoftImages()
{
    KY_NOT_BUILT();
    return 0;
}

}  // namespace KyLib
