// Screen modes: the logical screen and its changes after start-up (a rebuild
// of the graphics system with fallbacks), the display mode full screen picks
// and switches to, the rectangle the screen is scaled into, and conversions
// between desktop, screen and client coordinates.
#include "graphics/KyGraphicsMode.h"
#include "base/KyEngineState.h"
#include "base/KyScreenColor.h"
#include "graphics/KyGraphicsInternal.h"
#include "log/KyFatalExit.h"
#include "log/KyLog.h"
#include "soft/KySoftRender.h"
#include "win/display.h"
#include "window/KyDisplay.h"
#include "window/KyWindow.h"

namespace KyLib {

namespace {

// The mode ChooseFullScreenMode picked, all -1 until a choice is made or when the display lists no
// modes; ChosenFullScreenMode treats a width or height that is not positive as no choice.
constinit DisplayModeEntry gChosenMode{-1, -1, -1, -1};
// Set to 1 by ApplyDisplayModeChange after a successful ChangeDisplaySettingsA; nothing in this
// file clears it.
constinit int32_t gDisplayModeChanged = 0;
// Subtracted from desktop coordinates by DesktopToDrawScreenPos before they are mapped onto the
// screen.
constinit int32_t gDisplayOriginX = 0, gDisplayOriginY = 0;
// What ApplyScreenMode calls for each start attempt; SetScreenModeStartProcedure replaces it, and
// null puts StartGraphicsSystem back.
int (*gStartProcedure)() = StartGraphicsSystem;

// Keeps modeChanging at 1 for all of ApplyScreenMode, early returns included; the destructor
// writes 0 rather than any earlier value.
struct ModeChangeFlag {
    ModeChangeFlag() { GraphicsState.modeChanging = 1; }
    ~ModeChangeFlag() { GraphicsState.modeChanging = 0; }
};

// Computed in 64 bits so that width times height cannot overflow int when modes are compared by
// size.
int64_t Area(const DisplayModeEntry& mode) { return static_cast<int64_t>(mode.width) * mode.height; }

// Records a mode without starting anything. The software default format is 1 only for 32 bits, so
// 8 and 16 bits both select 0.
void StoreModeValues(int width, int height, int bits, int refresh)
{
    SetScreenSizeValues(width, height);
    GraphicsState.refreshRate = refresh;
    GraphicsState.colourBits = bits;
    SoftRenderDefaultFormatSet(bits == 32 ? 1 : 0);
    ScreenColorBitsSet(bits);
}

}  // namespace

// ---- The logical screen -----------------------------------------------------------------

int ScreenBitsOrDefault() { return GraphicsState.colourBits == 0 ? 16 : GraphicsState.colourBits; }

// A stored 0 means unset and is reported as 640 x 480; null outputs are skipped.
void MainScreenSize(int* width, int* height)
{
    if (width) *width = GraphicsState.mainScreenWidth == 0 ? 640 : GraphicsState.mainScreenWidth;
    if (height) *height = GraphicsState.mainScreenHeight == 0 ? 480 : GraphicsState.mainScreenHeight;
}

int ScreenRefreshRate() { return GraphicsState.refreshRate; }

int ScreenModeInfo(int* width, int* height, int* bits)
{
    MainScreenSize(width, height);
    if (bits) *bits = ScreenBitsOrDefault();
    return 0;
}

int IsFullScreenMode() { return WindowedModeQuery() ? 0 : 1; }

// screenWidth and screenHeight keep the raw values, 0 included, while the main screen takes the
// 640 x 480 default. For example, (0, 0) gives a 0 x 0 screen and a 640 x 480 main screen, and the
// projection gets the main size.
int SetScreenSizeValues(int width, int height)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphicsStateRecord& g = GraphicsState;
    g.screenWidth = width;
    g.screenHeight = height;
    g.mainScreenWidth = width == 0 ? 640 : width;
    g.mainScreenHeight = height == 0 ? 480 : height;
    SetProjectionAspectSource(g.mainScreenWidth, g.mainScreenHeight);
    return 0;
}

// Before the engine is initialised this only stores the values. After that it rebuilds through
// ApplyScreenMode and judges the result by the screen it ends up with: 0 when the request holds
// (full screen compares size only), -2 when the screen is the 640 x 480 fallback, -1 otherwise.
int SetScreenMode(int width, int height, int colourBits, int refreshRate)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphicsStateRecord& g = GraphicsState;
    // 0 bits means 16 and is replaced before the 8, 16 or 32 check.
    if (colourBits == 0) colourBits = 16;
    // In 320 emulation the requested size is ignored and 320 x 240 is always used.
    if (g.emulation320) {
        width = 320, height = 240;
    } else if (width < 1 || height < 1) {
        return -1;
    } else if (width > kScreenSideMax || height > kScreenSideMax) {
        // Refused before anything is torn down: the screen stays as it is.
        LogFormatAddWide(u"画面サイズ %dx%d は扱える大きさ( 一辺 %d まで )を超えています\n", width, height,
                         kScreenSideMax);
        return -1;
    }
    if (colourBits != 8 && colourBits != 16 && colourBits != 32) return -1;
    if (!EngineSystemFlags.initialised) {
        StoreModeValues(width, height, colourBits, refreshRate);
        return 0;
    }
    // Called with force 0, so an unchanged mode returns at once.
    ApplyScreenMode(width, height, colourBits, 0, refreshRate);
    const bool full = !WindowedModeQuery();
    // Example: a windowed request for 800 x 600 at 32 bits where every start fails until the 640 x
    // 480, 16-bit, refresh 0 fallback gives -2. If the 32-bit 640 x 480 fallback is the one that
    // starts, the result is -1 in a window and -2 in full screen.
    if (g.screenWidth == width && g.screenHeight == height &&
        (full || (g.colourBits == colourBits && g.refreshRate == refreshRate)))
        return 0;
    if (g.screenWidth == 640 && g.screenHeight == 480 && (full || (g.colourBits == 16 && g.refreshRate == 0)))
        return -2;
    return -1;
}

void SetScreenModeStartProcedure(int (*start)())
{
    if (GraphicsThreadCheck() < 0) return;
    gStartProcedure = start ? start : StartGraphicsSystem;
}

// An argument of -1 keeps the current value. Unless force is set or a value differs, nothing
// happens. Otherwise the system is shut down, the values are stored, and starts are tried in
// order: 320 x 240 with a 640 x 480 main screen, the previous mode, 640 x 480 at 16 bits, 640 x
// 480 at 32 bits, then a fatal exit.
int ApplyScreenMode(int width, int height, int colourBits, int force, int refreshRate)
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphicsStateRecord& g = GraphicsState;
    ModeChangeFlag changing;
    FlushPendingDraws();

    int currentWidth = 0, currentHeight = 0;
    MainScreenSize(&currentWidth, &currentHeight);
    // Taken before anything changes so that the fallbacks can put the old mode back.
    const int currentBits = ScreenBitsOrDefault(), currentRefresh = g.refreshRate;
    if (width == -1) width = currentWidth;
    if (height == -1) height = currentHeight;
    if (colourBits == -1) colourBits = currentBits;
    if (refreshRate == -1) refreshRate = currentRefresh;
    // Example: on 640 x 480 at 16 bits, ApplyScreenMode(-1, -1, 32, 0, -1) goes on only because
    // the depth differs.
    if (!force && width == currentWidth && height == currentHeight && colourBits == currentBits &&
        refreshRate == currentRefresh)
        return 0;

    LogTextAddWide(u"画面モード変更処理を開始します\n");
    LogIndentUp();
    // The font system ends and starts with the graphics system: the default
    // font's settings are kept across and given back before the start.
    DefaultFontSettingsRecord font{};
    // The font is kept only when the system is up, both hooks exist and the read returns 0.
    const bool keepFont = g.initialised && GraphicsHooks.DefaultFontSettingsRead &&
                          GraphicsHooks.DefaultFontSettingsGive && GraphicsHooks.DefaultFontSettingsRead(&font) == 0;
    // When the engine is neither initialising nor initialised, this returns 0 before anything is
    // torn down.
    if (!EngineSystemFlags.initialising && !EngineSystemFlags.initialised) return 0;

    // Software graphs live in system memory in the screen's pixel format:
    // while that format stays, they keep their handles and pixels across the
    // rebuild instead of going with it.
    const bool keepGraphs = g.initialised && GraphicsApiType == kGfxBackendSoftware && colourBits == currentBits;
    // Example: on the software back end, a 16-bit to 16-bit change of size keeps the graphs; a
    // 16-bit to 32-bit change does not.
    SetGraphsKeptAcrossRebuild(keepGraphs ? 1 : 0);
    if (g.initialised) ShutdownGraphicsSystem();
    StoreModeValues(width, height, colourBits, refreshRate);
    // Reset to 0 before the start; ChooseFullScreenMode may raise it to 2 during the start.
    g.scalingMode = 0;
    if (keepFont) GraphicsHooks.DefaultFontSettingsGive(&font);

    int started = gStartProcedure();
    // For a failed 320 x 240 start on an initialised engine, the retry runs with 640 x 480 stored.
    // Before initialisation, the emulation flag is set instead and SetScreenMode stores 320 x 240
    // again.
    if (started < 0 && width == 320 && height == 240) {
        SetScreenSizeValues(640, 480);
        if (!EngineSystemFlags.initialised) {
            g.emulation320 = 1;
            SetScreenMode(320, 240, colourBits, refreshRate);
        }
        started = gStartProcedure();
    }
    if (started < 0) {
        StoreModeValues(currentWidth, currentHeight, currentBits, currentRefresh);
        started = gStartProcedure();
    }
    if (started < 0) {
        // The kept graphs match the previous depth, so they survive this 16-bit attempt only when
        // that depth was 16.
        if (currentBits != 16) DropKeptGraphs();
        StoreModeValues(640, 480, 16, 0);
        started = gStartProcedure();
    }
    if (started < 0) {
        // This 32-bit attempt drops the kept graphs whatever the previous depth was.
        DropKeptGraphs();
        StoreModeValues(640, 480, 32, 0);
        started = gStartProcedure();
    }
    if (started < 0) {
        DropKeptGraphs();
        FatalShutdownAndExit(u"予期せぬ画面モード変更不能現象が起きました2\n");
    }
    // Keeping ends once a start has succeeded, so a later shutdown releases the graphs again.
    SetGraphsKeptAcrossRebuild(0);
    // The default font the start made has the settings but not the spacing
    // (a font made at start-up never takes it): given again to the running
    // font system, the spacing reaches the font.
    if (keepFont) GraphicsHooks.DefaultFontSettingsGive(&font);

    if (WindowedModeQuery()) WindowStyleForModeApply(1);
    LogIndentDown();
    LogTextAddWide(u"画面モード変更処理は正常に終了しました\n");
    WindowHooks.PumpMessages();

    // Slot 0 gets the kept draw target back: through SelectDrawTarget when it had no surface,
    // otherwise rebound with its surface. Slots 1 up to the target count, at most 7, are emptied
    // to -1 with surface 0.
    if (g.renderTargetCount > 0) {
        DrawSettingsRecord& d = DrawSettings;
        if (d.targetSurface[0] == 0) {
            SelectDrawTarget(d.drawTarget);
        } else if (Gfx_Target_SetSlot(0, d.drawTarget, d.targetSurface[0]) >= 0) {
            Gfx_DrawState_UpdateTargetFlag();
        }
        for (int slot = 1; slot < g.renderTargetCount && slot < 8; ++slot) {
            if (Gfx_Target_SetSlot(slot, -1, 0) >= 0) {
                d.extraTargets[slot - 1] = -1;
                d.targetSurface[slot] = 0;
                Gfx_DrawState_UpdateTargetFlag();
            }
        }
    }
    DropFilesAcceptApply();
    return 0;
}

// ---- Displays and the full-screen mode ----------------------------------------------------

int DisplayModeCount(int display)
{
    // The display list is built on every call; -1 comes back when building fails or the display
    // index is unknown.
    if (BuildDisplayInfoList() < 0) return -1;
    const DisplayInfo* info = DisplayInfoAt(display);
    return info ? info->modeCount : -1;
}

// A mode index out of range, or a display without a mode list, gives the all -1 entry.
DisplayModeEntry DisplayModeAt(int mode, int display)
{
    const DisplayModeEntry none{-1, -1, -1, -1};
    if (BuildDisplayInfoList() < 0) return none;
    const DisplayInfo* info = DisplayInfoAt(display);
    if (!info || mode < 0 || mode >= info->modeCount || !info->modes) return none;
    return info->modes[mode];
}

// The screen defaults to 640 x 480 and 16 bits. When the display's current size covers the screen,
// the current mode is taken with scaling 0. Otherwise the largest mode by area is taken with
// scaling 2. Example: a 16-bit 1920 x 1080 screen on a 1280 x 1024 display listing 1280 x 1024 at
// 32 and at 16 bits takes the 16-bit one, since the areas tie.
int ChooseFullScreenMode()
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphicsStateRecord& g = GraphicsState;
    if (g.screenWidth == 0 || g.screenHeight == 0) SetScreenSizeValues(640, 480);
    if (g.colourBits == 0) {
        g.colourBits = 16;
        SoftRenderDefaultFormatSet(0);
    }
    const DisplayInfo* display = nullptr;
    if (BuildDisplayInfoList() >= 0) display = DisplayInfoAt(FullScreenDisplayIndex());
    if (display && display->width >= g.screenWidth && display->height >= g.screenHeight) {
        gChosenMode = DisplayModeEntry{display->width, display->height, display->colourBits, display->refreshRate};
        g.scalingMode = 0;
        return 0;
    }
    // The largest mode, or the largest of the screen's depth when that is as
    // large.
    const DisplayModeEntry* largest = nullptr;
    const DisplayModeEntry* largestOfBits = nullptr;
    // Without a display, the loop never runs and the choice stays all -1.
    for (int i = 0; display && i < display->modeCount; ++i) {
        const DisplayModeEntry& mode = display->modes[i];
        if (!largest || Area(mode) > Area(*largest)) largest = &mode;
        if (mode.colourBits == g.colourBits && (!largestOfBits || Area(mode) > Area(*largestOfBits)))
            largestOfBits = &mode;
    }
    // Ties go to the screen's depth; a strictly larger mode of another depth wins.
    if (largestOfBits && Area(*largestOfBits) >= Area(*largest)) gChosenMode = *largestOfBits;
    else if (largest) gChosenMode = *largest;
    else gChosenMode = DisplayModeEntry{-1, -1, -1, -1};
    g.scalingMode = 2;
    return 0;
}

// Until a positive mode is chosen, this gives the main screen size and -1.
int ChosenFullScreenMode(int* width, int* height)
{
    if (gChosenMode.width <= 0 || gChosenMode.height <= 0) {
        MainScreenSize(width, height);
        return -1;
    }
    if (width) *width = gChosenMode.width;
    if (height) *height = gChosenMode.height;
    return 0;
}

DisplayModeEntry ChosenDisplayMode() { return gChosenMode; }

int DisplayModeChangedQuery() { return gDisplayModeChanged; }

int SetDisplayOrigin(int x, int y)
{
    if (GraphicsThreadCheck() < 0) return -1;
    gDisplayOriginX = x, gDisplayOriginY = y;
    return 0;
}

// The mode is chosen first, and only a 16-bit or 32-bit choice goes on. The first try uses
// CDS_FULLSCREEN with the refresh rate when one is set. The second try uses flags 0 without a rate
// and clears the stored rate, even if that try fails too.
int ApplyDisplayModeChange()
{
    if (GraphicsThreadCheck() < 0) return -1;
    GraphicsStateRecord& g = GraphicsState;
    LogFormatAddWide(u"画面モードの変更処理を開始します %u x %u  %u bit ", g.screenWidth, g.screenHeight,
                     ScreenBitsOrDefault());
    LogIndentUp();
    ChooseFullScreenMode();
    // The all -1 entry of a display with no modes also stops here.
    if (gChosenMode.colourBits != 16 && gChosenMode.colourBits != 32) {
        LogIndentDown();
        return -1;
    }
    LogTextAddWide(u"画面解像度を変更します... ");
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    if (g.refreshRate != 0) mode.dmFields |= DM_DISPLAYFREQUENCY;
    // The depth sent is the screen's, not the chosen mode's colourBits.
    mode.dmBitsPerPel = static_cast<DWORD>(ScreenBitsOrDefault());
    mode.dmPelsWidth = static_cast<DWORD>(gChosenMode.width);
    mode.dmPelsHeight = static_cast<DWORD>(gChosenMode.height);
    mode.dmDisplayFrequency = static_cast<DWORD>(g.refreshRate);
    if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL) {
        mode.dmFields &= ~DM_DISPLAYFREQUENCY;
        mode.dmDisplayFrequency = 0;
        g.refreshRate = 0;
        if (ChangeDisplaySettingsA(&mode, 0) != DISP_CHANGE_SUCCESSFUL) {
            LogTextAddWide(u"画面モードの変更に失敗しました\n");
            LogIndentDown();
            return -1;
        }
    }
    gDisplayModeChanged = 1;
    g.displayWidth = gChosenMode.width;
    g.displayHeight = gChosenMode.height;
    LogTextAddWide(u"成功しました\n");
    // The next full-screen software present runs its black fill loop this many times before
    // drawing.
    g.borderFillCount = 10;
    return 0;
}

// ---- Scaling and coordinates -------------------------------------------------------------

int ComputeScaledScreenRect(RECT* out)
{
    // Fits the screen into the display with its aspect kept, centred. Example: a 640 x 480 screen
    // on 1920 x 1080 gives w = 1080 * 640 / 480 = 1440, so the rect is {240, 0, 1680, 1080}. On
    // 1280 x 1024, w = 1365 is at least 1280, so h = 960 and the rect is {0, 32, 1280, 992}.
    GraphicsStateRecord& g = GraphicsState;
    // Scaling modes other than 0 and 2 return 0 with out left untouched.
    if (g.scalingMode != 0 && g.scalingMode != 2) return 0;
    int displayWidth = 0, displayHeight = 0;
    // Mode 2 fits into the chosen mode; mode 0 fits into the display's current size.
    if (g.scalingMode == 2) {
        displayWidth = gChosenMode.width, displayHeight = gChosenMode.height;
    } else {
        const DisplayInfo* display = DisplayInfoAt(FullScreenDisplayIndex());
        if (!display) return -1;
        displayWidth = display->width, displayHeight = display->height;
    }
    const int sw = g.screenWidth, sh = g.screenHeight;
    // No display size or no screen (a display without listed modes): nothing
    // to scale into, and nothing to divide by.
    if (displayWidth <= 0 || displayHeight <= 0 || sw <= 0 || sh <= 0) return -1;
    int64_t w = static_cast<int64_t>(displayHeight) * sw / sh, h = displayHeight;
    if (w >= displayWidth) {
        h = static_cast<int64_t>(displayWidth) * sh / sw;
        w = displayWidth;
    }
    RECT rect{};
    rect.left = static_cast<int32_t>((displayWidth - w) / 2);
    rect.top = static_cast<int32_t>((displayHeight - h) / 2);
    rect.right = rect.left + static_cast<int32_t>(w);
    rect.bottom = rect.top + static_cast<int32_t>(h);
    // Integer division can leave a zero width or height for extreme aspect ratios; that counts as
    // failure.
    if (rect.right <= rect.left || rect.bottom <= rect.top) return -1;
    // Cached in GraphicsState.scaledRect as well as returned.
    g.scaledRect = rect;
    if (out) *out = rect;
    return 0;
}

// Example: with origin 0 and rect {240, 0, 1680, 1080} for a 640 x 480 screen, desktop (960, 540)
// gives (720 * 640 / 1440, 540 * 480 / 1080) = (320, 240). Points outside the rect are not
// clamped.
int DesktopToDrawScreenPos(int x, int y, int* outX, int* outY)
{
    GraphicsStateRecord& g = GraphicsState;
    if (g.scalingMode != 0 && g.scalingMode != 2) return -1;
    RECT r{};
    if (ComputeScaledScreenRect(&r) < 0) return -1;
    if (outX)
        *outX =
            static_cast<int>((static_cast<int64_t>(x) - gDisplayOriginX - r.left) * g.screenWidth / (r.right - r.left));
    if (outY)
        *outY =
            static_cast<int>((static_cast<int64_t>(y) - gDisplayOriginY - r.top) * g.screenHeight / (r.bottom - r.top));
    return 0;
}

// The inverse of DesktopToDrawScreenPos, without the display origin. Example: (320, 240) gives
// (320 * 1440 / 640 + 240, 240 * 1080 / 480) = (960, 540).
int DrawScreenToClientPos(int x, int y, int* outX, int* outY)
{
    GraphicsStateRecord& g = GraphicsState;
    if (g.scalingMode != 0 && g.scalingMode != 2) return -1;
    RECT r{};
    if (ComputeScaledScreenRect(&r) < 0) return -1;
    if (outX) *outX = static_cast<int>(static_cast<int64_t>(x) * (r.right - r.left) / g.screenWidth + r.left);
    if (outY) *outY = static_cast<int>(static_cast<int64_t>(y) * (r.bottom - r.top) / g.screenHeight + r.top);
    return 0;
}

}  // namespace KyLib
