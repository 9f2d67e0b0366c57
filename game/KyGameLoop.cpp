// The program's entry, the frame loop with its 60-frames-a-second regulator
// and one frame of the scene machine.
#include <cstring>

#include "KyGame.h"

const char* const kWindowTitle = "トヴレル物語　　～Tovrelle～";

namespace {

constexpr int kScanEscape = 1;
constexpr int kScanF1 = 59;
constexpr int kScanUp = 200;
constexpr int kScanLeft = 203;
constexpr int kScanRight = 205;
constexpr int kScanDown = 208;
// The longest a frame may sleep: one frame and a millisecond. A longer wait
// can only come from a clock that jumped (a wrap), never from pacing.
constexpr int kMaxFrameSleep = 1000 / 60 + 1;

void SampleInput()
{
    G.PadBits = Eng.JoypadStateBitsQuery(0x1001);
    G.Pad1Bits = Eng.JoypadStateBitsQuery(1);
    G.DecideHeld = (G.PadBits & 0x10) || (G.Pad1Bits & 0x20);
    G.CancelHeld = (G.PadBits & 0x20) || (G.Pad1Bits & 0x40);
    G.RightHeld = Eng.KeyStateQuery(kScanRight) == 1 || (G.Pad1Bits & 4);
    G.LeftHeld = Eng.KeyStateQuery(kScanLeft) == 1 || (G.Pad1Bits & 2);
    G.UpHeld = Eng.KeyStateQuery(kScanUp) == 1 || (G.Pad1Bits & 8);
    G.DownHeld = Eng.KeyStateQuery(kScanDown) == 1 || (G.Pad1Bits & 1);
}

void SampleMouse()
{
    int buttons = Eng.MouseButtonBitsQuery();
    G.MouseLeftHeld = (buttons & 1) != 0;
    G.MouseRightHeld = (buttons & 2) != 0;
    G.MouseMiddleHeld = (buttons & 4) != 0;
    Eng.PointerPositionQuery(&G.MouseX, &G.MouseY);
}

void RunSceneHandler()
{
    switch (G.GameScene) {
    case kSceneStageSelect: UpdateStageSelectScene(); break;
    case kScenePlay: UpdatePlayScene(); break;
    case kSceneStageClear: UpdateStageClearScene(); break;
    case kSceneTitle: UpdateTitleScene(); break;
    case kSceneOpening: UpdateOpeningScene(); break;
    case kSceneResults: UpdateResultsScene(); break;
    case kSceneEnding: UpdateEndingScene(); break;
    case kSceneMidStory: UpdateMidStoryScene(); break;
    case kSceneLateStory: UpdateLateStoryScene(); break;
    default: break;  // 3 and anything outside 0..9 run nothing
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
    if (G.FrameCount == 60) {
        G.FrameWindowStart = static_cast<int32_t>(Eng.GetMillisecondClock());
        G.FrameCount = 0;
    }
    G.FrameCount += 1;
}

}  // namespace

void RegulateFrame()
{
    uint32_t now = Eng.GetMillisecondClock();
    // The clock runs in 31 bits: the time since the window began is taken
    // modulo 2^31, so a wrap between the two readings costs nothing.
    int32_t elapsed = static_cast<int32_t>((now - static_cast<uint32_t>(G.FrameWindowStart)) & 0x7FFFFFFFu);
    int32_t wait = G.FrameCount * 1000 / 60 - elapsed;
    if (wait > 0 && wait <= kMaxFrameSleep) Eng.SleepMilliseconds(wait);
}

void GameFrame()
{
    SampleInput();
    if (Eng.KeyStateQuery(kScanF1) == 1) {
        G.GameScene = kSceneTitle;
        StopAllMusic();
    }
    SampleMouse();
    RunSceneHandler();
    if (G.QuitRequested) return;  // the engine has ended: touch it no more
    DrawLoadSaveMessage();
    if (G.SaveData.Progress > 20) G.SaveData.Progress = 20;
    if (G.SaveData.Progress < 0) G.SaveData.Progress = 0;
    if (G.SaveData.TotalStars > 9999) G.SaveData.TotalStars = 9999;
    Eng.CursorVisibilityApply(G.MouseX == 320 && G.MouseY == 240 ? 0 : 1);
}

int GameMain(const char* commandLine)
{
    if (std::strcmp(commandLine ? commandLine : "", "-f") != 0) {
        Eng.ChangeWindowMode(1);
        Eng.SetScreenMode(640, 480, 32, 60);
    }
    if (Eng.StartupEngineLocked() == -1) return -1;
    Eng.ClearDrawTargetRect(nullptr);
    Eng.SelectDrawTarget(-2);
    if (GameInit() == -1) {
        // End the engine before leaving, so no engine thread outlives the program.
        Eng.ShutdownEngineLocked();
        return -1;
    }
    Eng.SetClipArea(0, 0, 640, 480);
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
