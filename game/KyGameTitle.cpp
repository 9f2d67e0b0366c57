// The title with its menu, and the stage select with its previews and locks.
#include "KyGame.h"

namespace {

uint32_t Rgb(int r, int g, int b) { return Eng.MakeScreenColor(r, g, b); }

void ResetForTitle()
{
    G.CheckpointStars = 0;
    G.StageStars = 0;
    G.WipeWidth = 320;
    G.Countdown = 45;
    G.MusicIndex = 0;
    G.Player = PlayerTemplate;
    G.CurrentStage = 0;
    G.StoryCounter = -30;
    G.StorySkipped = 0;
    G.SelectedStage = 0;
    G.BlinkFrame = 0;
    G.ClearWipe = 0;
    G.StageDeaths = 0;
    G.DashFlag = 0;
    G.WingFlag = 0;
    for (int i = 0; i < kEffectSlots; ++i) {
        G.EffectSize[i] = 0;
        G.EffectPos[i][0] = G.EffectPos[i][1] = -1000.0f;
    }
}

void DrawFlower()
{
    Eng.DrawRectShape(0, 0, 640, 480, Rgb(255, 192, 224), 1);
    const uint32_t dark = Rgb(224, 160, 192);
    Eng.DrawCircleShape(220, 140, 220, dark, 1, 1);
    Eng.DrawCircleShape(220, 140, 180, Rgb(255, 192, 224), 1, 1);
    Eng.DrawCircleShape(220, 140, 30, dark, 1, 1);
    const int petals[6][2] = {{190, 120}, {250, 120}, {190, 155}, {250, 155}, {220, 175}, {220, 100}};
    for (const auto& p : petals) Eng.DrawCircleShape(p[0], p[1], 20, dark, 1, 1);
}

void UpdateBubbles()
{
    for (TitleBubble& b : G.TitleBubbles) {
        if (static_cast<float>(b.Radius) + b.Y <= 0.0f) {
            b.Radius = static_cast<int16_t>(Eng.RandomUpTo(20) + 10);
            b.X = static_cast<float>(Eng.RandomUpTo(640));
            b.Y = static_cast<float>(Eng.RandomUpTo(100) + 560);
        }
        if (b.Radius > 0) b.Y -= static_cast<float>(b.Radius / 10);
        Eng.DrawCircleShape(static_cast<int>(b.X), static_cast<int>(b.Y), b.Radius, Rgb(224, 255, 255), 0, 1);
    }
}

void DrawTitleTexts()
{
    for (int k = 0; k < 2; ++k) {
        const int off = 3 * k, v = k == 0 ? 100 : 255;
        Eng.DrawTextWithFont(300 - off, 100 - off, "トヴレル物語", Rgb(v, v, 0), G.FontHandles[30], 0, 0);
        Eng.DrawTextWithFont(360 - off, 200 - off, "～Tovrelle～", Rgb(v, v, 0), G.FontHandles[15], 0, 0);
    }
    for (int k = 0; k < 2; ++k) {
        const int off = 2 * k;
        const uint32_t colour = Rgb(255, k == 0 ? 128 : 255, 0);
        const int font = G.FontHandles[15];
        if (G.TitleMenuOpen == 0) {
            Eng.DrawTextWithFont(180 - off, 380 - off, "マウスクリックで開始", colour, font, 0, 0);
            continue;
        }
        Eng.SetBlend(1, 64);
        Eng.DrawRectShape(190, 290, 460, 460, Rgb(0, 0, 0), 1);
        Eng.SetBlend(0, 128);
        Eng.DrawTextWithFont(230 - off, 320 - off, "メインゲーム", colour, font, 0, 0);
        Eng.DrawTextWithFont(230 - off, 360 - off, "フリープレイ", colour, font, 0, 0);
        Eng.DrawTextWithFont(230 - off, 400 - off, " ゲーム終了 ", colour, font, 0, 0);
        const int y = 320 + 40 * G.GameMode;
        Eng.DrawTextWithFont(200 - off, y - off, "●", colour, font, 0, 0);
        Eng.DrawTextWithFont(415 - off, y - off, "●", colour, font, 0, 0);
    }
}

void MoveTitleCursor()
{
    if (Pressed(G.UpHeld, G.UpLatch)) {
        G.GameMode -= 1;
        PlaySound(kSoundCursor);
    }
    if (Pressed(G.DownHeld, G.DownLatch)) {
        G.GameMode += 1;
        PlaySound(kSoundCursor);
    }
    G.GameMode = (G.GameMode + 3) % 3;
    if (G.MouseX > 200 && G.MouseX < 384) {
        if (G.MouseY >= 321 && G.MouseY <= 349) G.GameMode = 0;
        if (G.MouseY >= 356 && G.MouseY <= 390) G.GameMode = 1;
    }
    if (G.MouseX > 200 && G.MouseX < 480 && G.MouseY >= 397 && G.MouseY <= 431) G.GameMode = 2;
}

struct Button {
    int left, top, right, bottom;
    int labelX, labelY;
    const char* label;
};
const Button kButtons[4] = {
    {10, 350, 160, 400, 50, 365, "←前へ"},
    {480, 350, 630, 400, 518, 365, "次へ→"},
    {245, 350, 395, 400, 296, 365, "決定"},
    {245, 420, 395, 470, 296, 435, "戻る"},
};

int HoveredButton()
{
    int id = 0;
    for (int i = 0; i < 4; ++i) {
        const Button& b = kButtons[i];
        if (G.MouseX + 1 > b.left && b.right > G.MouseX - 1 && G.MouseY + 1 > b.top && b.bottom > G.MouseY - 1)
            id = i + 1;
    }
    return id;
}

// The condition of a locked stage in free play, or null when it is open.
const char* LockCondition()
{
    if (G.GameMode != 1) return nullptr;
    const int32_t s = G.SelectedStage, stars = G.SaveData.TotalStars;
    if ((s == 21 || s == 25) && !ExtraUnlocked()) return "???を倒す";
    if (s == 22 && stars < 600) return "スターを600個集める";
    if (s == 23 && stars < 800) return "スターを800個集める";
    if (s == 24 && stars < 1000) return "スターを1000個集める";
    return nullptr;
}

void DecideStage()
{
    if (LockCondition() != nullptr) {
        PlaySound(kSoundCancel);
        return;
    }
    StopAllMusic();
    PlayStageMusic(G.MusicIndex);
    PlaySound(kSoundEnter);
    G.GameScene = kScenePlay;
    if (G.GameMode == 0) {
        StopAllMusic();
        EnterStageStory();
    }
}

void BackToTitle()
{
    G.GameScene = kSceneTitle;
    G.TitleMenuOpen = 0;
    PlaySound(kSoundCancel);
}

void DrawPreview()
{
    if (G.BackgroundIndex >= 0 && G.BackgroundIndex <= 9)
        Eng.DrawGraphRotated(200, 200, 1.0, 0.0, G.BackFrames[G.BackgroundIndex], 1, 0);
    if (G.BackgroundIndex == 10) {
        Eng.DrawRectShape(40, 80, 360, 320, Rgb(200, 76, 12), 1);
        Eng.DrawRectShape(72, 80, 328, 320, Rgb(186, 152, 12), 1);
        Eng.DrawEllipseShape(100, 200, 4, 65, Rgb(169, 112, 29), 1, 1);
        Eng.DrawEllipseShape(280, 220, 2, 50, Rgb(169, 112, 29), 1, 1);
    }
    if (const char* condition = LockCondition()) {
        Eng.DrawRectShape(40, 80, 360, 320, Rgb(64, 64, 64), 1);
        Eng.DrawTextWithFont(100, 180, "解放条件", Rgb(255, 255, 255), G.FontHandles[10], 0, 0);
        Eng.DrawTextWithFont(100, 210, condition, Rgb(255, 255, 255), G.FontHandles[10], 0, 0);
    }
}

void DrawStageSelect(int hover)
{
    Eng.DrawRectShape(0, 0, 640, 480, Rgb(224, 255, 160), 1);
    Eng.DrawRectShape(0, 10, 640, 60, Rgb(192, 255, 64), 1);
    for (const Button& b : kButtons) Eng.DrawRectShape(b.left, b.top, b.right, b.bottom, Rgb(255, 192, 64), 1);
    if (hover > 0) {
        const Button& b = kButtons[hover - 1];
        Eng.DrawRectShape(b.left, b.top, b.right, b.bottom, Rgb(255, 255, 255), 1);
    }
    Eng.DrawTextWithFont(30, 20, G.GameMode == 0 ? "メインゲーム" : "フリーモード", Rgb(255, 0, 0), G.FontHandles[15],
                         0, 0);
    Eng.DrawFormattedTextWithFont(400, 25, Rgb(255, 0, 0), G.FontHandles[10], "合計スター数：%d",
                                  G.SaveData.TotalStars);
    for (int k = 0; k < 2; ++k) {
        const int off = 2 * k, g = k == 0 ? 128 : 255, n = k == 0 ? 255 : 128;
        if (G.GameMode == 0 && G.SelectedStage == G.SaveData.Progress)
            Eng.DrawTextWithFont(380 - off, 120 - off, "NEXT", Rgb(255, g, 0), G.FontHandles[13], 0, 0);
        if (G.SelectedStage < 21)
            Eng.DrawFormattedTextWithFont(380 - off, 150 - off, Rgb(255, g, 0), G.FontHandles[15], "ステージ%d",
                                          G.SelectedStage + 1);
        else
            Eng.DrawFormattedTextWithFont(380 - off, 150 - off, Rgb(255, g, 0), G.FontHandles[15], "エクストラ%d",
                                          G.SelectedStage - 20);
        Eng.DrawFormattedTextWithFont(380 - off, 200 - off, Rgb(0, n, 255), G.FontHandles[10], "%s", G.StageName);
        for (const Button& b : kButtons)
            Eng.DrawTextWithFont(b.labelX - off, b.labelY - off, b.label, Rgb(0, n, 255), G.FontHandles[12], 0, 0);
    }
    DrawPreview();
}

}  // namespace

bool ClickOrDecidePressed()
{
    if (!((G.MouseLeftHeld && !G.ClickLatch) || (G.DecideHeld && !G.DecideLatch))) return false;
    G.ClickLatch = G.DecideLatch = 1;
    return true;
}

void UpdateTitleScene()
{
    PlayStageMusic(0);
    ResetForTitle();
    DrawFlower();
    UpdateBubbles();
    DrawTitleTexts();
    if (G.TitleMenuOpen == 1) MoveTitleCursor();
    if (ClickOrDecidePressed()) {
        if (G.TitleMenuOpen == 0) {
            G.TitleMenuOpen = 1;
        } else if (G.GameMode == 0) {
            G.SelectedStage = G.SaveData.Progress;
            G.GameScene = kSceneStageSelect;
            if (G.SaveData.Progress == 0) {
                G.PlayerX = 680.0f;
                G.OpeningThiefX = 680.0f;
                StopAllMusic();
                G.GameScene = kSceneOpening;
            }
        } else if (G.GameMode == 1) {
            G.GameScene = kSceneStageSelect;
        } else {
            // The exit item: the engine ends now and the frame touches it no more.
            G.GameScene = kSceneStageSelect;
            Eng.ShutdownEngineLocked();
            G.QuitRequested = 1;
            return;
        }
        PlaySound(kSoundEnter);
    }
    ReleaseLatch(G.MouseLeftHeld, G.ClickLatch);
    ReleaseLatch(G.DecideHeld, G.DecideLatch);
    ReleaseLatch(G.UpHeld, G.UpLatch);
    ReleaseLatch(G.DownHeld, G.DownLatch);
}

void UpdateStageSelectScene()
{
    G.CheckpointStars = 0;
    G.StageStars = 0;
    G.WipeWidth = 320;
    G.Countdown = 45;
    G.DashFlag = G.WingFlag = 0;
    G.Player = PlayerTemplate;
    if (G.SelectedStage >= 0 && G.SelectedStage <= 25) {
        char path[32];
        StageFilePath(G.SelectedStage, path, sizeof(path));
        ReadStageFile(path);
    }
    BuildStageObjects();
    const int hover = HoveredButton();
    const bool decide = G.DecideHeld && !G.DecideLatch;
    const bool click = G.MouseLeftHeld && !G.ClickLatch;
    if (decide || click) {
        if (decide || hover == 3) {
            DecideStage();
        } else if (hover == 1 || hover == 2) {
            G.SelectedStage += hover == 1 ? -1 : 1;
            PlaySound(kSoundCursor);
        } else if (hover == 4) {
            BackToTitle();
        }
        G.ClickLatch = G.DecideLatch = 1;
    }
    ReleaseLatch(G.MouseLeftHeld, G.ClickLatch);
    ReleaseLatch(G.DecideHeld, G.DecideLatch);
    if ((G.MouseRightHeld && !G.RightClickLatch) || (G.CancelHeld && !G.CancelLatch)) {
        G.RightClickLatch = G.CancelLatch = 1;
        BackToTitle();
    }
    ReleaseLatch(G.MouseRightHeld, G.RightClickLatch);
    ReleaseLatch(G.CancelHeld, G.CancelLatch);
    if (Pressed(G.LeftHeld, G.LeftLatch)) {
        G.SelectedStage -= 1;
        PlaySound(kSoundCursor);
    }
    if (Pressed(G.RightHeld, G.RightLatch)) {
        G.SelectedStage += 1;
        PlaySound(kSoundCursor);
    }
    ReleaseLatch(G.LeftHeld, G.LeftLatch);
    ReleaseLatch(G.RightHeld, G.RightLatch);
    if (G.GameMode == 0) {
        if (G.SelectedStage > G.SaveData.Progress) G.SelectedStage = 0;
        if (G.SelectedStage < 0) G.SelectedStage = G.SaveData.Progress;
        G.CurrentStage = G.SelectedStage;
    } else {
        G.SelectedStage = (G.SelectedStage + 26) % 26;
    }
    DrawStageSelect(hover);
}
