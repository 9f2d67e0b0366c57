// The story: the choice of a scene at each main-game stage start, the
// opening, and the dialogue acts before stages 3, 4, 8, 11, 12, 17, 20, 21.
#include <cstdio>

#include "KyGame.h"
#include "base/KyNotBuilt.h"

namespace {

uint32_t Rgb(int r, int g, int b) { return Eng.MakeScreenColor(r, g, b); }

EnemyRecord& Actor(int i) { return G.EnemyGrid[0][i]; }

void CommonTail(bool actors)
{
    if (actors) Actor(0).PosY = Actor(1).PosY = 350.0f;
    G.StoryCounter = 0;
    G.PlayerY = 350.0f;
    G.CameraY = 0.0f;
    G.CameraX = 0.0f;
}

// One act: its stage index, skip value, ground line and colour, and whether
// the ground scrolls with the camera.
struct Act {
    int32_t stage;
    int32_t skip;
    int32_t ground;
    int r, g, b;
    bool scrolling;
};
const Act kActs[] = {
    {2, 2900, 374, 192, 192, 192, false}, {3, 660, 374, 192, 192, 192, false},
    {7, 700, 424, 200, 76, 12, false},    {10, 3000, 374, 192, 192, 192, true},
    {11, 2340, 374, 139, 139, 192, true}, {16, 4450, 374, 32, 192, 64, false},
    {19, 1123, 374, 157, 0, 136, true},   {20, 400, 374, 157, 0, 136, true},
};

const Act* CurrentAct()
{
    for (const Act& a : kActs)
        if (a.stage == G.CurrentStage) return &a;
    return nullptr;
}

// A new right click or decide press skips to the act's closing.
void CheckSkip(int32_t skipValue)
{
    if ((G.MouseRightHeld && !G.RightClickLatch) || (G.DecideHeld && !G.DecideLatch)) {
        G.StorySkipped = 1;
        G.StoryCounter = skipValue;
        G.RightClickLatch = G.DecideLatch = 1;
        PlaySound(kSoundEnter);
    }
    ReleaseLatch(G.MouseRightHeld, G.RightClickLatch);
    ReleaseLatch(G.DecideHeld, G.DecideLatch);
}

void DrawBars(int width)
{
    Eng.DrawRectShape(0, 0, width, 480, Rgb(0, 0, 0), 1);
    Eng.DrawRectShape(640 - width, 0, 640, 480, Rgb(0, 0, 0), 1);
}

void Curtain()
{
    if (G.WipeWidth > 0) {
        G.WipeWidth = static_cast<int16_t>(G.WipeWidth - 10);
        DrawBars(G.WipeWidth);
    }
}

void DrawHeroineFrame(float x, float y, double angle)
{
    const PlayerRecord& p = G.Player;
    int frame = p.AnimFirst;
    // An animation without a rate stands on its first frame.
    if (p.AnimPeriod > 0 && p.AnimCount > 0) {
        const float t = static_cast<float>(Eng.GetMillisecondClock());
        frame += static_cast<int>(t / (1000.0f / static_cast<float>(p.AnimPeriod))) % p.AnimCount;
    }
    if (frame >= 0 && frame < 14) Eng.DrawGraphRotated(static_cast<int>(x), static_cast<int>(y), 1.0, angle,
                                                       G.CharFrames[frame], 1, p.Facing);
}

void DrawActBackdrop(bool lateScene)
{
    Eng.DrawRectShape(0, 0, 640, 480, Rgb(0, 160, 224), 1);
    if (lateScene && G.BackgroundIndex == 9) {
        Eng.DrawRectShape(0, 0, 640, 480, Rgb(11, 0, 23), 1);
        G.StoryBackdropAngle += 0.005;
        Eng.DrawGraphRotated(320, 240, 3.0, G.StoryBackdropAngle, G.BackFrames[9], 1, 0);
        Eng.SetBlend(11, 128);
        Eng.DrawRectShape(0, 0, 640, 480, Rgb(0, 0, 0), 1);
        Eng.SetBlend(0, 0);
        return;
    }
    if (G.BackgroundIndex < 0 || G.BackgroundIndex > 9) return;
    int v = static_cast<int>(G.CameraX * 0.25f) % 640;
    if (v < 0) v = 0;
    Eng.DrawGraphRotated(320 - v, 240, 2.0, 0.0, G.BackFrames[G.BackgroundIndex], 1, 0);
    Eng.DrawGraphRotated(960 - v, 240, 2.0, 0.0, G.BackFrames[G.BackgroundIndex], 1, 0);
}

// One frame of an act. The acts' own timelines (actors, dialogue and events)
// are still to come; the frame draws the scene's frame around the heroine and
// runs the skip, the closing and the way into play.
void UpdateAct(bool lateScene)
{
    KY_NOT_BUILT();
    const Act* act = CurrentAct();
    if (act == nullptr) {
        G.GameScene = kScenePlay;
        return;
    }
    DrawActBackdrop(lateScene);
    const int ground = act->ground - (act->scrolling ? static_cast<int>(G.CameraY) : 0);
    Eng.DrawRectShape(0, ground, 640, 480, Rgb(act->r, act->g, act->b), 1);
    Eng.DrawRectShape(-10, ground, 650, 480, Rgb(0, 0, 0), 0);
    DrawHeroineFrame(G.PlayerX - G.CameraX, G.PlayerY - G.CameraY, act->stage == 7 ? G.Player.Angle : 0.0);
    DrawSpeechBalloon();
    Eng.DrawTextWithFont(10, 10, "右クリックでスキップ", lateScene ? Rgb(255, 255, 255) : Rgb(0, 0, 0),
                         G.FontHandles[10], 0, 0);
    G.StoryCounter += 1;
    CheckSkip(act->skip);
    const int32_t c = G.StoryCounter, s = act->skip;
    const bool circle = act->stage == 19;
    if (c >= s) {
        if (circle) Eng.DrawCircleShape(270, 350, 10 * (c - s), Rgb(0, 0, 0), 1, 1);
        else DrawBars(10 * (c - s));
    }
    if (c >= (circle ? 1200 : s + 50)) {
        EnterStagePlay(act->stage, act->stage == 16);
        return;
    }
    Curtain();
}

void DrawLine(const char* text, int x, int y)
{
    Eng.DrawTextWithFont(x, y, text, Rgb(128, 128, 128), G.FontHandles[12], 0, 0);
    Eng.DrawTextWithFont(x - 2, y - 2, text, Rgb(0, 0, 0), G.FontHandles[12], 0, 0);
}

void OpeningActors(int32_t c)
{
    const double angle = G.Player.Angle;
    const int t = static_cast<int>(Eng.GetMillisecondClock());
    const int facing = G.Player.Facing;
    auto sprite = [&](float x, int graph, int mirror) {
        Eng.DrawGraphRotated(static_cast<int>(x), 350, 1.0, angle, graph, 1, mirror);
    };
    if (c >= 1 && c <= 80) {
        G.Player.Facing = 1;
        G.PlayerX -= 3.0f;
    }
    if (c <= 100) {
        sprite(G.PlayerX, G.CharFrames[3], 1);
        sprite(G.PlayerX - 32.0f, G.CharFrames[4], 1);
    }
    if (c >= 101 && c <= 499) {
        sprite(440.0f, G.CharFrames[7], 1);
        sprite(408.0f, G.CharFrames[8], 1);
    }
    if (c >= 101 && c <= 712) sprite(G.PlayerX, G.CharFrames[5 + (t / 100) % 2], G.Player.Facing);
    if (c >= 101 && c <= 219) G.PlayerX -= 2.0f;
    if (c >= 291 && c <= 499) {
        if (c < 420) G.OpeningThiefX -= 2.0f;
        sprite(G.OpeningThiefX, G.EnemyFrames[(t / 100) % 2], G.Player.Facing);
    }
    if (c >= 420 && c <= 499) {
        const int x = static_cast<int>(G.OpeningThiefX);
        Eng.DrawCircleShape(x, 350, 3 * (c % 20), Rgb(255, 255, 255), 1, 1);
        Eng.DrawCircleShape(x, 350, 3 * (c % 20) + 10, Rgb(255, 255, 255), 0, 1);
    }
    if (c >= 500) {
        G.OpeningThiefX += 2.0f;
        sprite(G.OpeningThiefX, G.EnemyFrames[2 + (t / 100) % 2], 0);
    }
    if (c >= 500 && c <= 712) sprite(420.0f, G.CharFrames[9], 0);
    if (c >= 550 && c <= 599) {
        G.Player.Facing = 0;
        G.PlayerX += 2.0f;
    }
    if (c >= 601 && c <= 649) DrawLine("あー！", static_cast<int>(G.PlayerX), 300);
    if (c >= 651) {
        // The heroine moves on after each of the two passes.
        const char* text = "待ちやがれ！";
        Eng.DrawTextWithFont(static_cast<int>(G.PlayerX), 300, text, Rgb(128, 128, 128), G.FontHandles[12], 0, 0);
        G.PlayerX += 1.0f;
        Eng.DrawTextWithFont(static_cast<int>(G.PlayerX) - 2, 298, text, Rgb(0, 0, 0), G.FontHandles[12], 0, 0);
        G.PlayerX += 1.0f;
    }
    if (c >= 713) sprite(G.PlayerX, G.CharFrames[(t / 100) % 3], G.Player.Facing);
    (void)facing;
}

void OpeningScenery()
{
    const uint32_t black = Rgb(0, 0, 0);
    Eng.DrawRectShape(50, 220, 250, 380, Rgb(255, 255, 192), 1);
    Eng.DrawRectShape(50, 220, 250, 380, black, 0);
    Eng.DrawRectShape(50, 220, 250, 270, Rgb(192, 255, 96), 1);
    Eng.DrawRectShape(50, 220, 250, 270, black, 0);
    Eng.DrawRectShape(0, 374, 640, 480, Rgb(192, 192, 192), 1);
    Eng.DrawRectShape(-10, 374, 650, 480, black, 0);
    Eng.DrawTextWithFont(10, 10, "右クリックでスキップ", black, G.FontHandles[10], 0, 0);
    Eng.DrawTextWithFont(90, 230, "スーパー", Rgb(255, 0, 0), G.FontHandles[10], 0, 0);
}

}  // namespace

void EnterStageStory()
{
    if (G.CurrentStage != 16) {
        PlayStageMusic(G.MusicIndex);
    } else {
        int32_t& entry = G.MusicHandles[8];
        if (entry == 0) {
            entry = Eng.MusicFileLoad("music\\music08.mid");
            if (entry == 0) entry = -1;
        }
        if (Eng.MusicHandleIsPlaying(entry) != 1) Eng.MusicPlaybackStart(entry, 3);
    }
    switch (G.CurrentStage) {
    case 0:
        G.GameScene = kSceneOpening;
        G.BackgroundIndex = 0;
        G.CameraX = G.CameraY = 0.0f;
        G.PlayerX = 680.0f;
        G.OpeningThiefX = 680.0f;
        G.StoryCounter = 0;
        StopAllMusic();
        break;
    case 2:
        G.GameScene = kSceneMidStory;
        G.BackgroundIndex = 0;
        G.PlayerX = 150.0f;
        CommonTail(false);
        break;
    case 3:
        G.GameScene = kSceneMidStory;
        G.BackgroundIndex = 0;
        G.PlayerX = 320.0f;
        G.StoryCounter = -50;
        G.PlayerY = 350.0f;
        G.CameraX = G.CameraY = 0.0f;
        break;
    case 7:
        G.GameScene = kSceneMidStory;
        G.BackgroundIndex = 4;
        G.PlayerX = 800.0f;
        G.PlayerY = -50.0f;
        G.Player.Facing = 1;
        Actor(0).PosX = 0.0f;
        Actor(0).PosY = 400.0f;
        Actor(0).EnemyState = 2;
        Actor(0).FacingFlag = 0;
        Actor(0).SpinAngle = 0.0f;
        Actor(1).PosY = 600.0f;
        G.StoryCounter = -50;
        G.CameraX = G.CameraY = 0.0f;
        break;
    case 10:
        G.GameScene = kSceneMidStory;
        G.BackgroundIndex = 0;
        G.CameraY = -160.0f;
        G.CameraX = 0.0f;
        G.PlayerX = 350.0f;
        G.PlayerY = 350.0f;
        Actor(0).PosX = 410.0f;
        Actor(0).PosY = 350.0f;
        Actor(1).PosX = 200.0f;
        Actor(1).PosY = 350.0f;
        G.StoryCounter = 0;
        break;
    case 11:
        G.GameScene = kSceneMidStory;
        G.BackgroundIndex = 6;
        G.PlayerX = 3150.0f;
        Actor(0).PosX = 3500.0f;
        Actor(1).PosX = 3450.0f;
        Actor(2).PosX = 3350.0f;
        Actor(2).PosY = -100.0f;
        CommonTail(true);
        break;
    case 16: {
        G.GameScene = kSceneLateStory;
        G.BackgroundIndex = 8;
        G.PlayerX = 320.0f;
        const float xs[7] = {1330, 1250, 1040, 640, 780, 720, 660};
        for (int i = 0; i < 7; ++i) Actor(i).PosX = xs[i];
        Actor(2).PosY = -120.0f;
        Actor(3).PosY = 180.0f;
        Actor(3).SpinAngle = -2.0f;
        Actor(4).PosY = -100.0f;
        Actor(5).PosY = -200.0f;
        Actor(6).PosY = -300.0f;
        CommonTail(true);
        break;
    }
    case 19:
        G.GameScene = kSceneLateStory;
        G.BackgroundIndex = 9;
        G.CameraX = 0.0f;
        G.CameraY = -160.0f;
        G.PlayerX = 150.0f;
        G.PlayerY = 350.0f;
        Actor(0).PosX = 500.0f;
        Actor(0).PosY = 350.0f;
        Actor(1).PosX = 450.0f;
        Actor(1).PosY = 350.0f;
        G.StoryCounter = 0;
        StopAllMusic();
        break;
    case 20:
        G.GameScene = kSceneLateStory;
        G.BackgroundIndex = 9;
        G.PlayerX = -1080.0f;
        Actor(0).PosX = -360.0f;
        Actor(1).PosX = 350.0f;
        CommonTail(true);
        break;
    default: break;
    }
}

void UpdateOpeningScene()
{
    Eng.DrawRectShape(0, 0, 640, 480, Rgb(0, 160, 224), 1);
    Eng.DrawGraphRotated(320, 240, 2.0, 0.0, G.BackFrames[0], 1, 0);
    G.StoryCounter += 1;
    const int32_t c = G.StoryCounter;
    if (G.StorySkipped == 0) OpeningActors(c);
    OpeningScenery();
    if (c >= 900) DrawBars(10 * (c - 900));
    CheckSkip(900);
    if (G.StoryCounter >= 950) {
        G.StorySkipped = 0;
        G.Player.Facing = 0;
        ReadStageFile("mapdata\\stage01.txt");
        BuildStageObjects();
        G.WipeWidth = 320;
        G.StoryCounter = 0;
        PlayStageMusic(G.MusicIndex);
        G.GameScene = kScenePlay;
        return;
    }
    Curtain();
}

void EnterStagePlay(int32_t stage, bool stopMusic)
{
    G.StorySkipped = 0;
    G.CheckpointStars = G.StageStars = G.StageDeaths = 0;
    G.Player = PlayerTemplate;
    G.Countdown = 45;
    G.WipeWidth = 320;
    G.Player.Facing = 0;
    G.Player.HorizontalSpeed = 0.0f;
    char path[32];
    StageFilePath(stage, path, sizeof(path));
    ReadStageFile(path);
    BuildStageObjects();
    G.StoryCounter = 0;
    if (stopMusic) StopAllMusic();
    PlayStageMusic(G.MusicIndex);
    G.GameScene = kScenePlay;
}

void UpdateMidStoryScene() { UpdateAct(false); }

void UpdateLateStoryScene() { UpdateAct(true); }
