// The results after a main-game stage: the stage's numbers, and the heroine
// walking off to the next stage or back to the title.
#include "KyGame.h"

void UpdateResultsScene()
{
    const uint32_t white = Eng.MakeScreenColor(255, 255, 255);
    Eng.DrawRectShape(0, 0, 640, 480, Eng.MakeScreenColor(0, 0, 0), 1);
    Eng.DrawTextWithFont(95, 95, "STAGE CLEAR!", Eng.MakeScreenColor(0, 0, 0), G.FontHandles[32], 0, 0);
    Eng.DrawTextWithFont(90, 90, "STAGE CLEAR!", Eng.MakeScreenColor(255, 255, 0), G.FontHandles[32], 0, 0);
    const int font = G.FontHandles[10];
    Eng.DrawFormattedTextWithFont(200, 250, white, font, "ステージ内死亡回数　:　　%d", G.StageDeaths);
    Eng.DrawFormattedTextWithFont(200, 310, white, font, "スター取得集　　　　:　　%d", G.StageStars);
    Eng.DrawFormattedTextWithFont(200, 330, white, font, "合計スター取得集　　:　　%d", G.SaveData.TotalStars);
    UpdatePlayerControl();
    const int frame = static_cast<int>(Eng.GetMillisecondClock() / 100u % 3u);
    Eng.DrawGraphRotated(static_cast<int>(G.PlayerX), 400, 1.0, 0.0, G.CharFrames[frame], 1, 0);
    Eng.DrawTextWithFont(400, 400, "NEXT STAGE→", white, G.FontHandles[16], 0, 0);
    Eng.DrawTextWithFont(10, 400, "←タイトルに戻る", white, G.FontHandles[16], 0, 0);
    if (G.PlayerX > 320.0f) G.PlayerX -= 1.0f;
    if (G.PlayerX < 320.0f) G.PlayerX += 1.0f;
    if (G.PlayerX < -50.0f) {
        G.GameScene = kSceneTitle;
        StopAllMusic();
    }
    if (G.PlayerX >= 700.0f) {
        G.StorySkipped = 0;
        G.CheckpointStars = 0;
        G.StageStars = 0;
        G.StageDeaths = 0;
        G.Countdown = 45;
        G.Player = PlayerTemplate;
        char path[32];
        StageFilePath(G.CurrentStage, path, sizeof(path));
        ReadStageFile(path);
        BuildStageObjects();
        G.GameScene = kScenePlay;
        EnterStageStory();
        G.WipeWidth = 320;
        return;
    }
    ReleaseLatch(G.DecideHeld, G.DecideLatch);
}
