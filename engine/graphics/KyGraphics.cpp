/*
 * Records a screen mode (width, height, colour bits, refresh rate) in file-local variables and
 * answers the size and bit-depth queries from them. A value of 0 counts as unset: width and height
 * then report 640 and 480, and bits report 16. SetScreenMode is the only writer, and it also hands
 * the stored bit depth to ScreenColorBitsSet. ScreenModeInfo and ChosenFullScreenMode report the
 * size through MainScreenSize. Most of the other entry points only call KY_NOT_BUILT and return a
 * fixed value.
 */
#include "graphics/KyGraphics.h"

#include "base/KyNotBuilt.h"
#include "base/KyScreenColor.h"
#include "win/gdi.h"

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
// All four start at 0, meaning no mode has been set, and only SetScreenMode changes them.
int gScreenWidth = 0, gScreenHeight = 0, gColourBits = 0, gRefreshRate = 0;
}

// The screen mode as far as it is recorded before the graphics core runs.
int ScreenBitsOrDefault() { return gColourBits == 0 ? 16 : gColourBits; }

void MainScreenSize(int* width, int* height)
{
    // Either pointer may be null to skip that side. An unset or explicitly zero side falls back on
    // its own, so SetScreenMode(0, 720, 16, 0) reports 640 x 720.
    if (width) *width = gScreenWidth == 0 ? 640 : gScreenWidth;
    if (height) *height = gScreenHeight == 0 ? 480 : gScreenHeight;
}

// This is 0 until SetScreenMode records a rate, and no default is substituted for it.
int ScreenRefreshRate() { return gRefreshRate; }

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
    // Only 0, 8, 16 and 32 bits are accepted. A request for 24 bits returns -1 before anything is
    // stored, so the previous mode stays whole.
    if (colourBits != 0 && colourBits != 8 && colourBits != 16 && colourBits != 32) return -1;
    gScreenWidth = width;
    gScreenHeight = height;
    // A request for 0 bits is stored as 16, so ScreenColorBitsSet never receives 0 and
    // ScreenBitsOrDefault gives 16 either way. Width, height and rate are stored as given, with no
    // range check.
    gColourBits = colourBits == 0 ? 16 : colourBits;
    gRefreshRate = refreshRate;
    ScreenColorBitsSet(gColourBits);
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

GraphicsStateRecord GraphicsState;

int ScreenModeInfo(int* width, int* height, int* bits)
{
    KY_NOT_BUILT();
    // The size uses the same 640 x 480 fallback, and any of the three pointers may be null.
    MainScreenSize(width, height);
    if (bits) *bits = ScreenBitsOrDefault();
    return 0;
}

int ApplyScreenMode(int, int, int, int, int)
{
    KY_NOT_BUILT();
    return 0;
}

int ChooseFullScreenMode()
{
    KY_NOT_BUILT();
    return 0;
}

int ChosenFullScreenMode(int* width, int* height)
{
    KY_NOT_BUILT();
    // Reports the recorded main-screen size, not a separately chosen mode.
    MainScreenSize(width, height);
    return 0;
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

int PresentFromWindow()
{
    KY_NOT_BUILT();
    return -1;
}

int Gfx_Staging_SweepIdle()
{
    KY_NOT_BUILT();
    return 0;
}

void Gfx_Device_CheckLost() { KY_NOT_BUILT(); }

int RestartGraphicsDevice()
{
    KY_NOT_BUILT();
    return 0;
}

void Gfx_Device_ReleaseObjects() { KY_NOT_BUILT(); }

// The start-up always stores a restore procedure.
int HasGraphicsRestoreCallback()
{
    KY_NOT_BUILT();
    return 1;
}

void* GetVblankDirectDraw()
{
    KY_NOT_BUILT();
    return nullptr;
}

int Gfx_Device_SetGdiUse(int)
{
    KY_NOT_BUILT();
    return 0;
}

int Gfx_Device_GetGdiUse()
{
    KY_NOT_BUILT();
    return 0;
}

int SetVSyncWait(int)
{
    KY_NOT_BUILT();
    return 0;
}

int IsVSyncWaitEnabled()
{
    KY_NOT_BUILT();
    return 1;
}

int CurrentDrawTarget()
{
    KY_NOT_BUILT();
    return kDrawTargetFrontScreen;
}

int IsMaskScreenEnabled()
{
    KY_NOT_BUILT();
    return 0;
}

int EnableMaskScreen(int)
{
    KY_NOT_BUILT();
    return 0;
}

int SetFilterMode(int)
{
    KY_NOT_BUILT();
    return 0;
}

int SaveGraphicsSettings(GraphicsSettingsSnapshot*)
{
    KY_NOT_BUILT();
    return 0;
}

int RestoreGraphicsSettings(GraphicsSettingsSnapshot*)
{
    KY_NOT_BUILT();
    return 0;
}

// settings must point to writable storage, because it is written unconditionally with the three
// values in the order of the struct's fields.
void InitGraphCreateSettings(GraphCreateSettings* settings, int colourBits, int alpha, int alphaTest)
{
    KY_NOT_BUILT();
    *settings = GraphCreateSettings{colourBits, alpha, alphaTest};
}

int CreateBlankGraph(const GraphCreateSettings*, int, int, int, int, int, int, void*)
{
    KY_NOT_BUILT();
    return -1;
}

int CreateGraphFromImages(const BaseImage*, const BaseImage*, int, void*)
{
    KY_NOT_BUILT();
    return -1;
}

int IsGraphHandleValid(int)
{
    KY_NOT_BUILT();
    return 0;
}

int GetGraphSize(int, int*, int*)
{
    KY_NOT_BUILT();
    return -1;
}

int CopyDrawTargetToGraph(int, int, int, int, int)
{
    KY_NOT_BUILT();
    return -1;
}

int DrawGraphAt(int, int, int, int)
{
    KY_NOT_BUILT();
    return -1;
}

int DrawGraphStretched(int, int, int, int, int, int)
{
    KY_NOT_BUILT();
    return -1;
}

int ReleaseGraph(int)
{
    KY_NOT_BUILT();
    return -1;
}

}  // namespace KyLib
