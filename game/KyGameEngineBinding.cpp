// The program's binding of the game's engine table to the real engine.
// Calls the engine does not offer yet go to the placeholders at the top of
// this file: each reports itself once (KY_NOT_BUILT) and returns the engine's
// failure value, so the game runs and stays silent or dark where a piece of
// the engine is missing. Wire each to the engine's function once it exists.
#include <cstdarg>

#include "KyGameEngine.h"
#include "base/KyClock.h"
#include "base/KyLock.h"
#include "base/KyNotBuilt.h"
#include "base/KyRandom.h"
#include "base/KyScreenColor.h"
#include "file/KyFile.h"
#include "graphics/KyGraphics.h"
#include "handle/KyHandle.h"
#include "input/KyInput.h"
#include "system/KySystem.h"
#include "window/KyWindow.h"

namespace {

// ---- Placeholders for engine calls not built yet (graphics drawing, fonts,
// ---- sound and music). Each returns the failure value.
int ClearDrawTargetRectPending(const void*) { KY_NOT_BUILT(); return -1; }
int SetClipAreaPending(int, int, int, int) { KY_NOT_BUILT(); return -1; }
int ClearDrawTargetPending() { KY_NOT_BUILT(); return -1; }
int PresentFramePending() { KY_NOT_BUILT(); return -1; }
int SetColorKeyPending(int, int, int) { KY_NOT_BUILT(); return -1; }
// The sheets count as loaded (with no graphs behind them), so the game runs
// without pictures until the graphics core can load them.
int LoadSpriteSheetPending(const char*, int count, int, int, int, int, int* handles, int)
{
    KY_NOT_BUILT();
    for (int i = 0; i < count; ++i) handles[i] = -1;
    return 0;
}
int DrawGraphRotatedPending(int, int, double, double, int, int, int) { KY_NOT_BUILT(); return -1; }
int DrawRectShapePending(int, int, int, int, uint32_t, int) { KY_NOT_BUILT(); return -1; }
int DrawCircleShapePending(int, int, int, uint32_t, int, int) { KY_NOT_BUILT(); return -1; }
int DrawEllipseShapePending(int, int, int, int, uint32_t, int, int) { KY_NOT_BUILT(); return -1; }
int DrawLineSegmentPending(int, int, int, int, uint32_t, int) { KY_NOT_BUILT(); return -1; }
int DrawTriangleShapePending(int, int, int, int, int, int, uint32_t, int) { KY_NOT_BUILT(); return -1; }
int SetBlendPending(int, int) { KY_NOT_BUILT(); return -1; }
int SetDefaultFontNamePending(const char*, int) { KY_NOT_BUILT(); return -1; }
int CreateFontToHandlePending(const char*, int, int, int, int, int, int, int) { KY_NOT_BUILT(); return -1; }
int DrawFormattedTextWithFontPending(int, int, uint32_t, int, const char*, ...) { KY_NOT_BUILT(); return -1; }
int DrawTextWithFontPending(int, int, const char*, uint32_t, int, uint32_t, int) { KY_NOT_BUILT(); return -1; }
int SoundFileLoadPending(const char*, int, int) { KY_NOT_BUILT(); return -1; }
int SoundPlaybackStartPending(int, int, int) { KY_NOT_BUILT(); return -1; }
int MusicFileLoadPending(const char*) { KY_NOT_BUILT(); return -1; }
int MusicHandleIsPlayingPending(int) { KY_NOT_BUILT(); return -1; }
int MusicPlaybackStartPending(int, int) { KY_NOT_BUILT(); return -1; }
int MusicPlaybackStopPending(int) { KY_NOT_BUILT(); return -1; }

// ---- Thin adapters where the engine's signature differs only in type.
int HandleDestroySharedCall(int32_t handle) { return KyLib::HandleDestroyShared(handle); }

}  // namespace

GameEngineApi Eng = {
    KyLib::WindowTitleSet,
    KyLib::ChangeWindowMode,
    KyLib::StartupEngineLocked,
    KyLib::PumpMessagesLocked,
    KyLib::ShutdownEngineLocked,

    KyLib::KeyStateQuery,
    KyLib::JoypadStateBitsQuery,
    KyLib::MouseButtonBitsQuery,
    KyLib::PointerPositionQuery,
    KyLib::PointerPositionSet,
    KyLib::CursorVisibilityApply,
    KyLib::WheelNotchCount,

    KyLib::GetMillisecondClock,
    KyLib::SleepMilliseconds,
    KyLib::RandomUpTo,

    KyLib::FileHandleOpenPath,
    KyLib::FileHandleAtEndQuery,
    KyLib::FileHandleLineRead,
    HandleDestroySharedCall,

    KyLib::SetScreenMode,
    ClearDrawTargetRectPending,
    KyLib::SelectDrawTarget,
    SetClipAreaPending,
    ClearDrawTargetPending,
    PresentFramePending,

    SetColorKeyPending,
    LoadSpriteSheetPending,
    DrawGraphRotatedPending,
    DrawRectShapePending,
    DrawCircleShapePending,
    DrawEllipseShapePending,
    DrawLineSegmentPending,
    DrawTriangleShapePending,
    SetBlendPending,
    KyLib::MakeScreenColor,

    SetDefaultFontNamePending,
    CreateFontToHandlePending,
    DrawFormattedTextWithFontPending,
    DrawTextWithFontPending,

    SoundFileLoadPending,
    SoundPlaybackStartPending,
    MusicFileLoadPending,
    MusicHandleIsPlayingPending,
    MusicPlaybackStartPending,
    MusicPlaybackStopPending,
};
