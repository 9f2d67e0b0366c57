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
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsDraw.h"
#include "handle/KyHandle.h"
#include "input/KyInput.h"
#include "sound/KyMusic.h"
#include "sound/KySound.h"
#include "system/KySystem.h"
#include "window/KyWindow.h"

namespace {

// ---- Placeholders for engine calls not built yet (fonts and music). Each
// ---- returns the failure value.
int SetDefaultFontNamePending(const char*, int) { KY_NOT_BUILT(); return -1; }
int CreateFontToHandlePending(const char*, int, int, int, int, int, int, int) { KY_NOT_BUILT(); return -1; }
int DrawFormattedTextWithFontPending(int, int, uint32_t, int, const char*, ...) { KY_NOT_BUILT(); return -1; }
int DrawTextWithFontPending(int, int, const char*, uint32_t, int, uint32_t, int) { KY_NOT_BUILT(); return -1; }

// ---- Thin adapters where the engine's signature differs only in type.
int HandleDestroySharedCall(int32_t handle) { return KyLib::HandleDestroyShared(handle); }
int ClearDrawTargetRectCall(const void* rect) { return KyLib::ClearDrawTargetRect(static_cast<const RECT*>(rect)); }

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
    ClearDrawTargetRectCall,
    KyLib::SelectDrawTarget,
    KyLib::SetClipArea,
    KyLib::ClearDrawTarget,
    KyLib::PresentFrame,

    KyLib::SetColorKey,
    KyLib::LoadSpriteSheet,
    KyLib::DrawGraphRotated,
    KyLib::DrawRectShape,
    KyLib::DrawCircleShape,
    KyLib::DrawEllipseShape,
    KyLib::DrawLineSegment,
    KyLib::DrawTriangleShape,
    KyLib::SetBlend,
    KyLib::MakeScreenColor,

    SetDefaultFontNamePending,
    CreateFontToHandlePending,
    DrawFormattedTextWithFontPending,
    DrawTextWithFontPending,

    KyLib::SoundFileLoad,
    KyLib::SoundPlaybackStart,
    KyLib::MusicFileLoad,
    KyLib::MusicHandleIsPlaying,
    KyLib::MusicPlaybackStart,
    KyLib::MusicPlaybackStop,
};
