// The program's entry, the frame loop with its 60-frames-a-second regulator
// and one frame of the scene machine.
#include <cstring>

#include "KyGame.h"

const char* const kWindowTitle = "トヴレル物語　　～Tovrelle～";

namespace {

// The longest a frame may sleep: one frame and a millisecond. A longer wait
// can only come from a clock that jumped (a wrap), never from pacing.
constexpr int kMaxFrameSleep = 1000 / kFramesPerSecond + 1;

void SampleInput()
{
    G.PadBits = Eng.JoypadStateBitsQuery(kPadOneWithKeys);
    G.Pad1Bits = Eng.JoypadStateBitsQuery(kPadOne);
    // Z (or the pad's first button) decides, X cancels; on the pad alone
    // its second and third buttons do.
    G.DecideHeld = (G.PadBits & kPadButton1) || (G.Pad1Bits & kPadButton2);
    G.CancelHeld = (G.PadBits & kPadButton2) || (G.Pad1Bits & kPadButton3);
    G.RightHeld = Eng.KeyStateQuery(kScanRight) == 1 || (G.Pad1Bits & kPadRight);
    G.LeftHeld = Eng.KeyStateQuery(kScanLeft) == 1 || (G.Pad1Bits & kPadLeft);
    G.UpHeld = Eng.KeyStateQuery(kScanUp) == 1 || (G.Pad1Bits & kPadUp);
    G.DownHeld = Eng.KeyStateQuery(kScanDown) == 1 || (G.Pad1Bits & kPadDown);
}

void SampleMouse()
{
    int buttons = Eng.MouseButtonBitsQuery();
    G.MouseLeftHeld = (buttons & kMouseLeft) != 0;
    G.MouseRightHeld = (buttons & kMouseRight) != 0;
    G.MouseMiddleHeld = (buttons & kMouseMiddle) != 0;
    Eng.PointerPositionQuery(&G.MouseX, &G.MouseY);
    G.PointerMoved = G.MouseX != G.PointerLastX || G.MouseY != G.PointerLastY;
    G.PointerLastX = G.MouseX;
    G.PointerLastY = G.MouseY;
}

void RunSceneHandler()
{
    switch (G.GameScene) {
    case Scene::StageSelect: UpdateStageSelectScene(); break;
    case Scene::Play: UpdatePlayScene(); break;
    case Scene::StageClear: UpdateStageClearScene(); break;
    case Scene::Title: UpdateTitleScene(); break;
    case Scene::Opening: UpdateOpeningScene(); break;
    case Scene::Results: UpdateResultsScene(); break;
    case Scene::Ending: UpdateEndingScene(); break;
    case Scene::MidStory: UpdateMidStoryScene(); break;
    case Scene::LateStory: UpdateLateStoryScene(); break;
    default: break;  // Scene::None and anything outside the scenes run nothing
    }
}

void DrawLoadSaveMessage()
{
    uint32_t blue = Eng.MakeScreenColor(0, 0, 255);
    if (G.MessageTimer < 0) {
        G.MessageTimer += 1;
        Eng.DrawFormattedTextWithFont(10, 10, blue, G.FontHandles[10], "ロードしました");
    }
    if (G.MessageTimer > 0) {
        G.MessageTimer -= 1;
        Eng.DrawFormattedTextWithFont(10, 10, blue, G.FontHandles[10], "セーブしました");
    }
}

// The regulator's first step, before the frame is presented.
void CountFrame()
{
    if (G.FrameCount == 0) G.FrameWindowStart = static_cast<int32_t>(Eng.GetMillisecondClock());
    if (G.FrameCount == kFramesPerSecond) {
        G.FrameWindowStart = static_cast<int32_t>(Eng.GetMillisecondClock());
        G.FrameCount = 0;
    }
    G.FrameCount += 1;
}

}  // namespace

int InitWindowTitle() { return Eng.WindowTitleSet(kWindowTitle); }

void ParkPointer()
{
    Eng.PointerPositionSet(kScreenCentreX, kScreenCentreY);
    G.PointerLastX = kScreenCentreX;
    G.PointerLastY = kScreenCentreY;
}

void RegulateFrame()
{
    uint32_t now = Eng.GetMillisecondClock();
    // The clock runs in 31 bits: the time since the window began is taken
    // modulo 2^31, so a wrap between the two readings costs nothing.
    int32_t elapsed = static_cast<int32_t>((now - static_cast<uint32_t>(G.FrameWindowStart)) & 0x7FFFFFFFu);
    int32_t wait = G.FrameCount * 1000 / kFramesPerSecond - elapsed;
    if (wait > 0 && wait <= kMaxFrameSleep) Eng.SleepMilliseconds(wait);
}

void GameFrame()
{
    SampleInput();
    if (Eng.KeyStateQuery(kScanF1) == 1) {
        G.GameScene = Scene::Title;
        StopAllMusic();
    }
    SampleMouse();
    RunSceneHandler();
    if (G.QuitRequested) return;  // the engine has ended: touch it no more
    DrawLoadSaveMessage();
    ClampSaveData();
    Eng.CursorVisibilityApply(MouseAtRest() ? 0 : 1);
}

int GameMain(const char* commandLine)
{
    if (std::strcmp(commandLine ? commandLine : "", "-f") != 0) {
        Eng.ChangeWindowMode(1);
        Eng.SetScreenMode(kScreenWidth, kScreenHeight, kScreenColourBits, kFramesPerSecond);
    }
    if (Eng.StartupEngineLocked() == -1) return -1;
    Eng.ClearDrawTargetRect(nullptr);
    Eng.SelectDrawTarget(-2);
    if (GameInit() == -1) {
        // End the engine before leaving, so no engine thread outlives the program.
        Eng.ShutdownEngineLocked();
        return -1;
    }
    Eng.SetClipArea(0, 0, kScreenWidth, kScreenHeight);
    while (Eng.PumpMessagesLocked() == 0) {
        if (Eng.KeyStateQuery(kScanEscape) == 1) break;
        Eng.ClearDrawTarget();
        GameFrame();
        if (G.QuitRequested) return 0;
        CountFrame();
        Eng.PresentFrame();
        RegulateFrame();
        Eng.ClearDrawTargetRect(nullptr);
    }
    Eng.ShutdownEngineLocked();
    return 0;
}
