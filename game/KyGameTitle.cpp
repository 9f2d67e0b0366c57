// The title with its menu, and the stage select with its previews and locks.
#include "KyGame.h"

namespace {

// Runs on every title frame. Each run that begins from the title therefore starts with zero stars
// and deaths, a fresh copy of PlayerTemplate, stage 0, and the curtain and countdown at their
// start values.
void ResetForTitle()
{
    G.CheckpointStars = 0;
    G.StageStars = 0;
    G.WipeWidth = kCurtainClosed;
    G.Countdown = kCountdownStart;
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
    // Each effect slot is emptied with size 0 and parked at (-1000, -1000), far off screen.
    for (int i = 0; i < kEffectSlots; ++i) {
        G.EffectSize[i] = 0;
        G.EffectPos[i][0] = G.EffectPos[i][1] = -1000.0f;
    }
}

// Draws the title backdrop back to front. A dark disc of radius 220 is covered by a fill-coloured
// disc of radius 180, which leaves a 40-pixel ring, then a centre disc of radius 30 and six petal
// discs of radius 20 are added. Swapping the first two circle calls would hide the ring.
void DrawFlower()
{
    FillScreen(Rgb(255, 192, 224));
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
        // A bubble is recycled once Y + Radius <= 0, that is, when the whole circle is above the
        // top edge. A zero-initialised bubble (Y 0, radius 0) passes this test on its first frame
        // and gets its first random values here.
        if (static_cast<float>(b.Radius) + b.Y <= 0.0f) {
            b.Radius = static_cast<int16_t>(Eng.RandomUpTo(20) + 10);
            b.X = static_cast<float>(Eng.RandomUpTo(kScreenWidth));
            // The new bubble starts at Y 560 or more, below the bottom edge, so it rises into view
            // rather than appearing.
            b.Y = static_cast<float>(Eng.RandomUpTo(100) + 560);
        }
        // Speed is Radius / 10 in integer division: radius 15 rises 1 pixel a frame and radius 25
        // rises 2, so bigger bubbles climb faster. A zero radius does not move.
        if (b.Radius > 0) b.Y -= static_cast<float>(b.Radius / 10);
        Eng.DrawCircleShape(static_cast<int>(b.X), static_cast<int>(b.Y), b.Radius, Rgb(224, 255, 255), 0, 1);
    }
}

void DrawTitleTexts()
{
    // Each text is drawn twice. Pass 0 draws the darker colour at the given place; pass 1 draws
    // the bright colour shifted up and left by the offset, on top, so the first copy shows as a
    // shadow.
    for (int k = 0; k < 2; ++k) {
        const int off = 3 * k, v = k == 0 ? 100 : 255;
        Eng.DrawTextWithFont(300 - off, 100 - off, "トヴレル物語", Rgb(v, v, 0), G.FontHandles[30], 0, 0);
        Eng.DrawTextWithFont(360 - off, 200 - off, "～Tovrelle～", Rgb(v, v, 0), G.FontHandles[15], 0, 0);
    }
    for (int k = 0; k < 2; ++k) {
        const int off = 2 * k;
        const uint32_t colour = Rgb(255, k == 0 ? 128 : 255, 0);
        const int font = G.FontHandles[15];
        // With the menu closed only the click prompt shows, and continue skips the menu for that
        // pass.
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
        // The cursor row is 320 + 40 × mode, so modes 0, 1 and 2 give 320, 360 and 400, the rows
        // of the three items. The PlayMode order must therefore match the item order.
        const int y = 320 + 40 * static_cast<int>(G.GameMode);
        Eng.DrawTextWithFont(200 - off, y - off, "●", colour, font, 0, 0);
        Eng.DrawTextWithFont(415 - off, y - off, "●", colour, font, 0, 0);
    }
}

void MoveTitleCursor()
{
    // The menu item is the mode: the cursor steps through them and wraps.
    int item = static_cast<int>(G.GameMode);
    if (Pressed(G.UpHeld, G.UpLatch)) {
        item -= 1;
        PlaySound(kSoundCursor);
    }
    if (Pressed(G.DownHeld, G.DownLatch)) {
        item += 1;
        PlaySound(kSoundCursor);
    }
    // Adding kPlayModeCount before % keeps the dividend non-negative, because C++ % of a negative
    // number is negative. Stepping up from item 0 gives (−1 + kPlayModeCount) % kPlayModeCount,
    // which is the last item.
    G.GameMode = static_cast<PlayMode>((item + kPlayModeCount) % kPlayModeCount);
    // The pointer chooses only when it moves (see the pause menu).
    if (!G.PointerMoved) return;
    // These boxes sit around the three item rows. A pointer that moved overrides the choice the
    // keys made just above in the same frame.
    if (G.MouseX > 200 && G.MouseX < 384) {
        if (G.MouseY >= 321 && G.MouseY <= 349) G.GameMode = PlayMode::MainGame;
        if (G.MouseY >= 356 && G.MouseY <= 390) G.GameMode = PlayMode::FreePlay;
    }
    if (G.MouseX > 200 && G.MouseX < 480 && G.MouseY >= 397 && G.MouseY <= 431) G.GameMode = PlayMode::Exit;
}

// A clickable rectangle and the place where its label text is drawn.
struct Button {
    int left, top, right, bottom;
    int labelX, labelY;
    const char* label;
};
// Hover ids: 0 for none, else the button's place in the table plus one.
enum : int { kNoButton = 0, kPreviousButton = 1, kNextButton = 2, kDecideButton = 3, kBackButton = 4 };
// Table order fixes the hover ids: entry i answers to id i + 1, so entries must follow the enum's
// order.
const Button kButtons[4] = {
    {10, 350, 160, 400, 50, 365, "←前へ"},
    {480, 350, 630, 400, 518, 365, "次へ→"},
    {245, 350, 395, 400, 296, 365, "決定"},
    {245, 420, 395, 470, 296, 435, "戻る"},
};

// Returns the hover id of the button under the pointer, or kNoButton. With integer coordinates the
// ±1 tests mean left <= MouseX <= right and top <= MouseY <= bottom, edges included. On overlap
// the later entry would win.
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

// The extra stages that free play keeps locked: until the extra stages are
// unlocked (stars kBeatTheGame), or until the stars collected reach a count.
constexpr int32_t kBeatTheGame = -1;
// A free-play lock: the stage index, the stars needed or kBeatTheGame, and the text shown over the
// locked preview.
struct StageLock {
    int32_t stage;
    int32_t stars;
    const char* condition;
};
const StageLock kStageLocks[] = {
    {21, kBeatTheGame, "???を倒す"},    {22, 600, "スターを600個集める"}, {23, 800, "スターを800個集める"},
    {24, 1000, "スターを1000個集める"}, {25, kBeatTheGame, "???を倒す"},
};

// The condition of a locked stage in free play, or null when it is open.
const char* LockCondition()
{
    if (G.GameMode != PlayMode::FreePlay) return nullptr;
    // Stages not in the table are never locked, and the first entry matching the stage decides.
    for (const StageLock& lock : kStageLocks) {
        if (lock.stage != G.SelectedStage) continue;
        // Example: stage 23 needs 800 stars. With TotalStars 700 its condition text is returned;
        // with 800 the stage is open.
        const bool locked = lock.stars == kBeatTheGame ? !ExtraUnlocked() : G.SaveData.TotalStars < lock.stars;
        return locked ? lock.condition : nullptr;
    }
    return nullptr;
}

void DecideStage()
{
    // A locked stage only plays the cancel sound and leaves the scene unchanged.
    if (LockCondition() != nullptr) {
        PlaySound(kSoundCancel);
        return;
    }
    StopAllMusic();
    PlayStageMusic(G.MusicIndex);
    PlaySound(kSoundEnter);
    G.GameScene = Scene::Play;
    // Main game stops the stage music started above and goes through EnterStageStory. Free play
    // keeps the music playing with the scene set to Play.
    if (G.GameMode == PlayMode::MainGame) {
        StopAllMusic();
        EnterStageStory();
    }
}

void BackToTitle()
{
    G.GameScene = Scene::Title;
    // Closing the menu makes the title show the click prompt again, so the next click reopens the
    // menu rather than choosing an item.
    G.TitleMenuOpen = 0;
    PlaySound(kSoundCancel);
}

void DrawPreview()
{
    // An index within the picture range draws a stored frame, kDrawnBackdrop is built from shapes,
    // and any other index draws no backdrop.
    if (G.BackgroundIndex >= 0 && G.BackgroundIndex < kBackdropPictures)
        Eng.DrawGraphRotated(200, 200, 1.0, 0.0, G.BackFrames[G.BackgroundIndex], 1, 0);
    if (G.BackgroundIndex == kDrawnBackdrop) {
        Eng.DrawRectShape(40, 80, 360, 320, Rgb(200, 76, 12), 1);
        Eng.DrawRectShape(72, 80, 328, 320, Rgb(186, 152, 12), 1);
        Eng.DrawEllipseShape(100, 200, 4, 65, Rgb(169, 112, 29), 1, 1);
        Eng.DrawEllipseShape(280, 220, 2, 50, Rgb(169, 112, 29), 1, 1);
    }
    // Drawn last, the grey box covers the same 40,80 to 360,320 area as the drawn backdrop and
    // hides the preview behind the unlock text.
    if (const char* condition = LockCondition()) {
        Eng.DrawRectShape(40, 80, 360, 320, Rgb(64, 64, 64), 1);
        Eng.DrawTextWithFont(100, 180, "解放条件", Rgb(255, 255, 255), G.FontHandles[10], 0, 0);
        Eng.DrawTextWithFont(100, 210, condition, Rgb(255, 255, 255), G.FontHandles[10], 0, 0);
    }
}

void DrawStageSelect(int hover)
{
    FillScreen(Rgb(224, 255, 160));
    Eng.DrawRectShape(0, 10, 640, 60, Rgb(192, 255, 64), 1);
    for (const Button& b : kButtons) Eng.DrawRectShape(b.left, b.top, b.right, b.bottom, Rgb(255, 192, 64), 1);
    // The hovered button is redrawn white over its orange fill; hover - 1 turns the id back into
    // the table index.
    if (hover != kNoButton) {
        const Button& b = kButtons[hover - 1];
        Eng.DrawRectShape(b.left, b.top, b.right, b.bottom, Rgb(255, 255, 255), 1);
    }
    Eng.DrawTextWithFont(30, 20, G.GameMode == PlayMode::MainGame ? "メインゲーム" : "フリーモード", Rgb(255, 0, 0),
                         G.FontHandles[15], 0, 0);
    Eng.DrawFormattedTextWithFont(400, 25, Rgb(255, 0, 0), G.FontHandles[10], "合計スター数：%d",
                                  G.SaveData.TotalStars);
    for (int k = 0; k < 2; ++k) {
        const int off = 2 * k, g = k == 0 ? 128 : 255, n = k == 0 ? 255 : 128;
        // NEXT marks the stage equal to the saved progress, which is the next one to play in the
        // main game.
        if (G.GameMode == PlayMode::MainGame && G.SelectedStage == G.SaveData.Progress)
            Eng.DrawTextWithFont(380 - off, 120 - off, "NEXT", Rgb(255, g, 0), G.FontHandles[13], 0, 0);
        // Main stages show one-based numbers, while extra stages are numbered by their distance
        // from kLastMainStage.
        if (G.SelectedStage < kFirstExtraStage)
            Eng.DrawFormattedTextWithFont(380 - off, 150 - off, Rgb(255, g, 0), G.FontHandles[15], "ステージ%d",
                                          G.SelectedStage + 1);
        else
            Eng.DrawFormattedTextWithFont(380 - off, 150 - off, Rgb(255, g, 0), G.FontHandles[15], "エクストラ%d",
                                          G.SelectedStage - kLastMainStage);
        Eng.DrawFormattedTextWithFont(380 - off, 200 - off, Rgb(0, n, 255), G.FontHandles[10], "%s", G.StageName);
        for (const Button& b : kButtons)
            Eng.DrawTextWithFont(b.labelX - off, b.labelY - off, b.label, Rgb(0, n, 255), G.FontHandles[12], 0, 0);
    }
    DrawPreview();
}

}  // namespace

// Returns true once for each new press of the left button or the decide key. It sets both latches,
// so holding either one, or both together, counts as a single press.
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
    // The cursor moves only while the menu is open, and after the drawing, so a move shows on the
    // next frame.
    if (G.TitleMenuOpen == 1) MoveTitleCursor();
    // The first press opens the menu; only a later press acts on the highlighted item.
    if (ClickOrDecidePressed()) {
        if (G.TitleMenuOpen == 0) {
            G.TitleMenuOpen = 1;
        } else if (G.GameMode == PlayMode::MainGame) {
            G.SelectedStage = G.SaveData.Progress;
            G.GameScene = Scene::StageSelect;
            // A save with no progress goes to the opening scene instead, with the player and the
            // thief starting at kOpeningStartX.
            if (G.SaveData.Progress == 0) {
                G.PlayerX = kOpeningStartX;
                G.OpeningThiefX = kOpeningStartX;
                StopAllMusic();
                G.GameScene = Scene::Opening;
            }
        } else if (G.GameMode == PlayMode::FreePlay) {
            G.GameScene = Scene::StageSelect;
        } else {
            // The exit item: the engine ends now and the frame touches it no more.
            G.GameScene = Scene::StageSelect;
            Eng.ShutdownEngineLocked();
            G.QuitRequested = 1;
            return;
        }
        PlaySound(kSoundEnter);
    }
    // Every latch of this scene is released each frame, after the press was read.
    ReleaseLatch(G.MouseLeftHeld, G.ClickLatch);
    ReleaseLatch(G.DecideHeld, G.DecideLatch);
    ReleaseLatch(G.UpHeld, G.UpLatch);
    ReleaseLatch(G.DownHeld, G.DownLatch);
}

void UpdateStageSelectScene()
{
    G.CheckpointStars = 0;
    G.StageStars = 0;
    G.WipeWidth = kCurtainClosed;
    G.Countdown = kCountdownStart;
    G.DashFlag = G.WingFlag = 0;
    G.Player = PlayerTemplate;
    // An index outside 0..kLastStage loads no file this frame; the selection is brought back into
    // range further down.
    if (G.SelectedStage >= 0 && G.SelectedStage <= kLastStage) {
        char path[kStagePathBytes];
        StageFilePath(G.SelectedStage, path, sizeof(path));
        ReadStageFile(path);
    }
    BuildStageObjects();
    const int hover = HoveredButton();
    // Both are edge tests. The decide key chooses the stage whatever the pointer is over, while a
    // click acts only on the button under it.
    const bool decide = G.DecideHeld && !G.DecideLatch;
    const bool click = G.MouseLeftHeld && !G.ClickLatch;
    if (decide || click) {
        if (decide || hover == kDecideButton) {
            DecideStage();
        } else if (hover == kPreviousButton || hover == kNextButton) {
            G.SelectedStage += hover == kPreviousButton ? -1 : 1;
            PlaySound(kSoundCursor);
        } else if (hover == kBackButton) {
            BackToTitle();
        }
        // Latches are set on any press, even a click on no button, so a held button is not read
        // again next frame.
        G.ClickLatch = G.DecideLatch = 1;
    }
    ReleaseLatch(G.MouseLeftHeld, G.ClickLatch);
    ReleaseLatch(G.DecideHeld, G.DecideLatch);
    // A right click or the cancel key returns to the title from anywhere on this screen.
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
    if (G.GameMode == PlayMode::MainGame) {
        // Main game keeps the selection within 0..Progress and wraps it: with Progress 4, stepping
        // to 5 gives 0 and stepping below 0 gives 4.
        if (G.SelectedStage > G.SaveData.Progress) G.SelectedStage = 0;
        if (G.SelectedStage < 0) G.SelectedStage = G.SaveData.Progress;
        G.CurrentStage = G.SelectedStage;
    } else {
        // Free play wraps over all kStageIndexCount indices, with no progress limit.
        G.SelectedStage = (G.SelectedStage + kStageIndexCount) % kStageIndexCount;
    }
    DrawStageSelect(hover);
}
