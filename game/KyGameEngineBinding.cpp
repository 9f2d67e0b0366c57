// The program's binding of the game's engine table to the real engine.
#include <cstdarg>

#include "KyGameEngine.h"
#include "base/KyClock.h"
#include "base/KyLock.h"
#include "base/KyRandom.h"
#include "base/KyScreenColor.h"
#include "file/KyFile.h"
#include "font/KyFont.h"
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

// ---- Thin adapters where the engine's signature differs only in type.
int HandleDestroySharedCall(int32_t handle) { return KyLib::HandleDestroyShared(handle); }
// The table's slot takes a const void*, so the header needs no RECT type. This adapter casts the
// pointer back without changing it, so the null that GameMain passes before and after each frame
// reaches the engine as a null RECT.
int ClearDrawTargetRectCall(const void* rect) { return KyLib::ClearDrawTargetRect(static_cast<const RECT*>(rect)); }

}  // namespace

// The 45 entries fill the slots by position, in the exact order the fields are declared in
// GameEngineApi. If fields are reordered and two swapped slots share a signature, the wrong engine
// function is bound with no compile error. Every slot but two points straight at the engine
// function; the two adapters above fill the HandleDestroyShared and ClearDrawTargetRect slots.
GameEngineApi Eng = {
    KyLib::WindowTitleSet,       KyLib::ChangeWindowMode,     KyLib::StartupEngineLocked,
    KyLib::PumpMessagesLocked,   KyLib::ShutdownEngineLocked,

    KyLib::KeyStateQuery,        KyLib::JoypadStateBitsQuery, KyLib::MouseButtonBitsQuery,
    KyLib::PointerPositionQuery, KyLib::PointerPositionSet,   KyLib::CursorVisibilityApply,
    KyLib::WheelNotchCount,

    KyLib::GetMillisecondClock,  KyLib::SleepMilliseconds,    KyLib::RandomUpTo,

    KyLib::FileHandleOpenPath,   KyLib::FileHandleAtEndQuery, KyLib::FileHandleLineRead,
    HandleDestroySharedCall,

    KyLib::SetScreenMode,        ClearDrawTargetRectCall,     KyLib::SelectDrawTarget,
    KyLib::SetClipArea,          KyLib::ClearDrawTarget,      KyLib::PresentFrame,

    KyLib::SetColorKey,          KyLib::LoadSpriteSheet,      KyLib::DrawGraphRotated,
    KyLib::DrawRectShape,        KyLib::DrawCircleShape,      KyLib::DrawEllipseShape,
    KyLib::DrawLineSegment,      KyLib::DrawTriangleShape,    KyLib::SetBlend,
    KyLib::MakeScreenColor,

    KyLib::SetDefaultFontName,   KyLib::CreateFontToHandle,   KyLib::DrawFormattedTextWithFont,
    KyLib::DrawTextWithFont,

    KyLib::SoundFileLoad,        KyLib::SoundPlaybackStart,   KyLib::MusicFileLoad,
    KyLib::MusicHandleIsPlaying, KyLib::MusicPlaybackStart,   KyLib::MusicPlaybackStop,
};
