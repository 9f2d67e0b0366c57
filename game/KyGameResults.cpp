// The results after a main-game stage: the stage's numbers, and the heroine
// walking off to the next stage or back to the title.
#include "KyGame.h"

namespace {

// She walks off the screen to the left to the title, to the right into the
// next stage.
constexpr float kLeaveLeftX = -50.0f;
constexpr float kLeaveRightX = 700.0f;

}  // namespace

void UpdateResultsScene()
{
    const uint32_t white = Rgb(255, 255, 255);
    FillScreen(Rgb(0, 0, 0));
    Eng.DrawTextWithFont(95, 95, "STAGE CLEAR!", Rgb(0, 0, 0), G.FontHandles[32], 0, 0);
    Eng.DrawTextWithFont(90, 90, "STAGE CLEAR!", Rgb(255, 255, 0), G.FontHandles[32], 0, 0);
    const int font = G.FontHandles[10];
    Eng.DrawFormattedTextWithFont(200, 250, white, font, "ステージ内死亡回数　:　　%d", G.StageDeaths);
    Eng.DrawFormattedTextWithFont(200, 310, white, font, "スター取得集　　　　:　　%d", G.StageStars);
    Eng.DrawFormattedTextWithFont(200, 330, white, font, "合計スター取得集　　:　　%d", G.SaveData.TotalStars);
    UpdatePlayerControl();
    const int frame = static_cast<int>(Eng.GetMillisecondClock() / 100u % 3u);
    Eng.DrawGraphRotated(static_cast<int>(G.PlayerX), 400, 1.0, 0.0, G.CharFrames[frame], 1, 0);
    Eng.DrawTextWithFont(400, 400, "NEXT STAGE→", white, G.FontHandles[16], 0, 0);
    Eng.DrawTextWithFont(10, 400, "←タイトルに戻る", white, G.FontHandles[16], 0, 0);
    // She drifts back to the middle when left alone.
    if (G.PlayerX > kScreenCentreX) G.PlayerX -= 1.0f;
    if (G.PlayerX < kScreenCentreX) G.PlayerX += 1.0f;
    if (G.PlayerX < kLeaveLeftX) {
        G.GameScene = Scene::Title;
        StopAllMusic();
    }
    if (G.PlayerX >= kLeaveRightX) {
        G.StorySkipped = 0;
        G.CheckpointStars = 0;
        G.StageStars = 0;
        G.StageDeaths = 0;
        G.Countdown = kCountdownStart;
        G.Player = PlayerTemplate;
        char path[kStagePathBytes];
        StageFilePath(G.CurrentStage, path, sizeof(path));
        ReadStageFile(path);
        BuildStageObjects();
        G.GameScene = Scene::Play;
        EnterStageStory();
        G.WipeWidth = kCurtainClosed;
        return;
    }
    ReleaseLatch(G.DecideHeld, G.DecideLatch);
}
