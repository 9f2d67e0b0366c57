// The play scene: countdown, pause menu, the pass over every cell with its
// interactions, death, respawn and the restart of a lost boss fight, the
// camera; and the stage-clear wipe that follows a goal.
#include <cstdlib>
#include <cstring>

#include "KyGame.h"

namespace {

constexpr int kScanSpace = 57;
constexpr float kPi = 3.1415925f;

PlayerRecord& P() { return G.Player; }

float& CellX(int c, int r) { return G.Grid.CellPositions[c][r][0]; }
float& CellY(int c, int r) { return G.Grid.CellPositions[c][r][1]; }

// The player dies where she stands: she falls off the screen from here.
void KillPlayer()
{
    P().State = 8;
    P().VerticalSpeed = -15;
    P().AnimFirst = P().AnimCount = P().AnimPeriod = 1;
    PlaySound(kSoundOut);
}

void SetSpeech(int32_t id, int32_t frames)
{
    G.SpeechId = id;
    G.SpeechTimer = frames;
}

void RunPauseMenu()
{
    if (Pressed(G.UpHeld, G.UpLatch)) {
        G.PauseCursor -= 1;
        PlaySound(kSoundCursor);
    }
    if (Pressed(G.DownHeld, G.DownLatch)) {
        G.PauseCursor += 1;
        PlaySound(kSoundCursor);
    }
    G.PauseCursor = (G.PauseCursor + 2) % 2;
    if (G.MouseX > 260 && G.MouseX < 380) {
        if (G.MouseY >= 221 && G.MouseY <= 249) G.PauseCursor = 0;
        if (G.MouseY >= 251 && G.MouseY <= 279) G.PauseCursor = 1;
    }
    if (ClickOrDecidePressed()) {
        if (G.PauseCursor == 1) {
            StopAllMusic();
            G.GameScene = kSceneTitle;
        }
        G.PauseCursor = 0;
        G.PauseState = 0;
        PlaySound(kSoundEnter);
    }
    ReleaseLatch(G.MouseLeftHeld, G.ClickLatch);
    ReleaseLatch(G.DecideHeld, G.DecideLatch);
    ReleaseLatch(G.UpHeld, G.UpLatch);
    ReleaseLatch(G.DownHeld, G.DownLatch);
}

// The pause machine; true when the stage is paused this frame.
bool UpdatePause()
{
    bool toggle = Eng.KeyStateQuery(kScanSpace) == 1 || (G.MouseLeftHeld && G.MouseRightHeld);
    switch (G.PauseState) {
    case 0:
        if (!toggle) return false;
        G.PauseState = 1;
        PlaySound(kSoundEnter);
        break;
    case 1:
        if (!toggle) G.PauseState = 2;
        break;
    case 2:
        if (toggle) G.PauseState = 3;
        break;
    case 3:
        if (toggle) break;
        G.PauseState = 0;
        PlaySound(kSoundCancel);
        return false;
    default: break;
    }
    RunPauseMenu();
    return true;
}

struct StoryHint {
    int32_t stage, id, frames;
    bool afterDeath;
};
const StoryHint kStoryHints[] = {
    {3, 1015, 180, true},   {4, 1013, 120, false},  {7, 1016, 180, true},
    {8, 1017, 120, false},  {10, 1020, 180, false}, {11, 1023, 180, true},
    {12, 1024, 180, false}, {19, 1036, 180, true},  {20, 1035, 240, false},
};

void UpdateCountdown()
{
    const int32_t c = G.Countdown;
    if (c >= 40) {
        SetSpeech(Eng.RandomUpTo(3) + 1, 60);
        if (G.GameMode == 0) {
            for (const StoryHint& h : kStoryHints) {
                if (h.stage == G.CurrentStage && (!h.afterDeath || G.StageDeaths >= 1)) SetSpeech(h.id, h.frames);
            }
        }
    }
    G.Countdown -= 1;
    const int32_t stage = G.GameMode == 0 ? G.CurrentStage : G.SelectedStage;
    const int font = G.FontHandles[37];
    for (int k = 0; k < 2; ++k) {
        const int off = 3 * k, strength = k == 0 ? 0 : 255;
        if (stage <= 20)
            Eng.DrawFormattedTextWithFont(180 - off, 100 - off, Eng.MakeScreenColor(0, 0, strength), font, "STAGE %d",
                                          stage + 1);
        else Eng.DrawTextWithFont(120 - off, 100 - off, "EXTRA STAGE", Eng.MakeScreenColor(0, 0, strength), font, 0, 0);
        if (G.Countdown > 0)
            Eng.DrawTextWithFont(220 - off, 200 - off, "Ready...", Eng.MakeScreenColor(strength, 0, 0), font, 0, 0);
        if (G.Countdown == 0) PlaySound(kSoundShot);
        if (G.Countdown <= 0) {
            int b = Eng.RandomUpTo(20);
            int a = Eng.RandomUpTo(20);
            Eng.DrawTextWithFont(240 + a - off, 200 + b - off, "ＧＯ！", Eng.MakeScreenColor(strength, 0, 0), font, 0,
                                 0);
        }
    }
}

bool IsBossStage(int32_t stage) { return stage == 3 || stage == 7 || stage == 11 || stage == 19 || stage == 20; }

void RestartStage()
{
    if (G.WipeWidth < 320) G.WipeWidth = static_cast<int16_t>(G.WipeWidth + 10);
    const uint32_t black = Eng.MakeScreenColor(0, 0, 0);
    Eng.DrawRectShape(0, 0, G.WipeWidth, 480, black, 1);
    Eng.DrawRectShape(640 - G.WipeWidth, 0, 640, 480, black, 1);
    if (G.WipeWidth < 320) return;
    G.StageDeaths += 1;
    G.CheckpointStars = 0;
    G.StageStars = 0;
    G.Player = PlayerTemplate;
    G.Countdown = 45;
    G.WipeWidth = 320;
    P().Facing = 0;
    P().HorizontalSpeed = 0.0f;
    const int32_t stage = G.GameMode == 0 ? G.CurrentStage : G.SelectedStage;
    if (IsBossStage(stage) || (G.GameMode != 0 && stage == 21)) {
        char path[32];
        StageFilePath(stage, path, sizeof(path));
        ReadStageFile(path);
    }
    BuildStageObjects();
    G.StoryCounter = 0;
    G.GameScene = kScenePlay;
}

void Respawn()
{
    for (int c = 0; c < G.StageWidth; ++c) {
        for (int r = 0; r < G.StageHeight; ++r) {
            const EnemyRecord& e = G.EnemyGrid[c][r];
            if ((e.EnemyType == 10 || e.EnemyType == 12) && e.EnemyState >= 1) {
                P().Life -= 1;
                G.StageDeaths -= 1;
            }
            unsigned char backup = G.Grid.BackupCells[c][r];
            if (!(Cell(c, r) == '.' && (backup == 'f' || backup == 'd'))) Cell(c, r) = backup;
        }
    }
    G.StageDeaths += 1;
    G.PlayerX = G.PlayerPrevX = G.CheckpointX;
    G.PlayerY = G.PlayerPrevY = G.CheckpointY - 32.0f;
    G.StageStars = G.CheckpointStars;
    G.GroundFlag = G.DashFlag = G.WingFlag = 0;
    const int32_t life = P().Life;
    G.Player = PlayerTemplate;
    P().Life = life;
    P().State = 5;
    P().VerticalSpeed = 0;
    P().HorizontalSpeed = 0.0f;
    P().StateTimer = -30;
    for (int c = 0; c < G.StageWidth; ++c) {
        for (int r = 0; r < G.StageHeight; ++r) {
            EnemyRecord& e = G.EnemyGrid[c][r];
            if (e.EnemyType == 8 && e.EnemyState >= 1) e.PosY = G.PlayerY + 400.0f;
        }
    }
    G.SpeechId = Eng.RandomUpTo(3) + 40;
    if (G.StageDeaths >= 5 && Eng.RandomUpTo(1) == 1) G.SpeechId = Eng.RandomUpTo(2) + 50;
    G.SpeechTimer = 60;
    PlaySound(kSoundOut);
}

void RebuildSolidFlags()
{
    for (int c = 0; c < G.StageWidth; ++c) {
        for (int r = 0; r < G.StageHeight; ++r) {
            const unsigned char ch = Cell(c, r);
            bool solid = ch == '0' || ch == 'B' || ch == 'C' || ch == 'D' || ch == 'E' || (ch >= 'H' && ch <= 'L') ||
                         ch == '>' || ch == '<' || ch == 'h' || (ch == 'M' && G.BlinkFrame < 180) ||
                         (ch == 'N' && G.BlinkFrame >= 180);
            G.Grid.SolidFlags[c][r] = solid;
            CellX(c, r) = static_cast<float>(c * 32);
            CellY(c, r) = static_cast<float>(r * 32 + (ch == 'a' ? 16 : 0));
        }
    }
}

void CheckSupport()
{
    for (int r = 0; r < G.StageHeight; ++r) {
        for (int c = 0; c < G.StageWidth; ++c) {
            if (G.Grid.SolidFlags[c][r] || P().State != 0) continue;
            if (BoxesOverlap(G.PlayerX, G.PlayerY, 8, 16, static_cast<float>(c * 32), static_cast<float>(r * 32), 16,
                             16)) {
                P().State = 1;
                P().VerticalSpeed = 0;
            }
        }
    }
}

void Launch(float cx, float cy, unsigned char digit, EnemyRecord& pad)
{
    static const int32_t kVertical[9] = {18, 21, 18, 0, 0, 0, -18, -21, -18};
    static const float kHorizontal[9] = {-12.0f, 0.0f, 12.0f, -15.0f, 0.0f, 15.0f, -12.0f, 0.0f, 12.0f};
    P().State = 4;
    G.GroundFlag = 0;
    P().VerticalSpeed = 0;
    P().HorizontalSpeed = 0.0f;
    P().StateTimer = 0;
    G.PlayerX = cx;
    G.PlayerY = cy;
    P().VerticalSpeed = kVertical[digit - '1'];
    P().HorizontalSpeed = kHorizontal[digit - '1'];
    SpawnEffect(0, cx, cy);
    PlaySound(kSoundShot);
    pad.HitTimer = 60;
}

void TakeCheckpoint(float cx, float cy)
{
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r) G.Grid.BackupCells[c][r] = Cell(c, r);
    G.CheckpointStars = G.StageStars;
    Cell(G.CellColumn, G.CellRow) = '.';
    G.CheckpointX = cx;
    G.CheckpointY = cy;
    PlaySound(kSoundEnter);
    SetSpeech(Eng.RandomUpTo(3) + 10, 60);
}

void MovePlatform(EnemyRecord& e)
{
    e.PosX += static_cast<float>(e.SpeedX);
    e.PosY += static_cast<float>(e.SpeedY);
    const int c = static_cast<int>((e.PosX + 16.0f) / 32.0f), r = static_cast<int>((e.PosY + 16.0f) / 32.0f);
    if (!InStage(c, r) || Cell(c, r) != 'k') {
        e.SpeedX = -e.SpeedX;
        e.SpeedY = -e.SpeedY;
    }
    const float px = G.PlayerX, py = G.PlayerY;
    if (px + 8.0f > e.PosX - 48.0f && e.PosX + 48.0f > px - 8.0f && py + 24.0f > e.PosY - 24.0f &&
        e.PosY + 8.0f > py - 24.0f && px + 8.0f > e.PosX - 46.0f && e.PosX + 46.0f > px - 8.0f && e.PosY > py + 24.0f &&
        P().VerticalSpeed >= 0) {
        P().State = 0;
        G.GroundFlag = 1;
        G.PlayerY = e.PosY - 47.0f + static_cast<float>(e.SpeedY);
        G.PlayerX += static_cast<float>(e.SpeedX);
    }
}

void UpdateBasicEnemy(EnemyRecord& e)
{
    if (BoxesOverlap(G.PlayerX, G.PlayerY, 8, 16, e.PosX, e.PosY, 10, 10)) {
        if (G.PlayerX > e.PosX) P().HorizontalSpeed = 1.0f;
        if (e.PosX > G.PlayerX) P().HorizontalSpeed = -1.0f;
        e.Airborne = 1;
        e.FallSpeed = -10;
        P().State = 3;
        P().VerticalSpeed = -20;
        G.GroundFlag = 0;
        PlaySound(kSoundBanana);
    }
    if (e.Airborne == 1) {
        e.FallSpeed += 1;
        e.PosY += static_cast<float>(e.FallSpeed);
        e.SpinAngle += kPi;
        e.SpinAngle += 3.0f;
        e.PosX += G.PlayerX > e.PosX ? -1.0f : 1.0f;
        if (e.FallSpeed > 20) e.EnemyState = 0;
    }
}

void RunBehaviour(EnemyRecord& e)
{
    const bool running = G.Countdown < 0;
    switch (e.EnemyType) {
    case 3:
        if (running) UpdateSlamBoss();
        break;
    case 4:
        if (running) UpdateBirdBoss();
        break;
    case 5:
        if (running) UpdateBomberBoss();
        break;
    case 6:
    case 7:
        if (running) UpdateBossShot();
        break;
    case 8:
        if (running) UpdateRisingHazard();
        break;
    case 9:
        if (running) UpdateBouncingHazard();
        break;
    case 10:
        if (running) UpdateJumperBoss();
        break;
    case 11: UpdateFinalBoss(); break;
    case 12:
        if (running) UpdateRunnerBoss();
        break;
    default: break;
    }
}

void TakeItem(unsigned char item)
{
    Cell(G.CellColumn, G.CellRow) = '.';
    SpawnEffect(0, G.PlayerX, G.PlayerY);
    PlaySound(kSoundDash);
    if (item == 'l') {
        if (!G.DashFlag) SetSpeech(Eng.RandomUpTo(3) + 30, 60);
        G.DashFlag = 1;
    } else {
        if (!G.WingFlag) {
            SetSpeech(Eng.RandomUpTo(3) + 60, 60);
            P().VerticalSpeed = 0;
        }
        G.WingFlag = 1;
    }
}

void RunCell(int c, int r)
{
    G.CellColumn = c;
    G.CellRow = r;
    EnemyRecord& e = G.EnemyGrid[c][r];
    float* cx = &CellX(c, r);
    float* cy = &CellY(c, r);
    if (P().State != 8) {
        if (G.Grid.SolidFlags[c][r]) CollideSolidCell(cx, cy, &G.PlayerY);
        unsigned char ch = Cell(c, r);
        if (ch == 'B' || ch == 'C') {
            UpdateCrumbleBlock(cx, cy, &G.PlayerY);
            CollideSolidCell(cx, cy, &G.PlayerY);
        }
        if (Cell(c, r) == 'G' && BoxesOverlap(G.PlayerX, G.PlayerY, 8, 16, *cx, *cy, 16, 16) && G.WarpState <= 0 &&
            G.PlayerX + 8.0f > *cx - 15.0f && *cx + 15.0f > G.PlayerX - 8.0f && *cy > G.PlayerY + 16.0f &&
            P().VerticalSpeed >= 0) {
            P().State = 0;
            G.GroundFlag = 1;
            G.PlayerY = *cy - 32.0f;
        }
        if (Cell(c, r) == 'a') CollideSolidCell(cx, cy, &G.PlayerY);
        if (Cell(c, r) == '!' && G.WarpTimer < 32) EnterWarpCell(cx, cy, &G.PlayerY);
        if (Cell(c, r) == '#' && G.WarpState != 0 && G.WarpTimer >= 32) ExitWarpCell(cx, cy, &G.PlayerY, '#');
        ch = Cell(c, r);
        if (ch >= '1' && ch <= '9') {
            if (BoxesOverlap(G.PlayerX, G.PlayerY, 9, 16, *cx, *cy, 16, 16) && P().StateTimer >= 5 && e.HitTimer <= 0)
                Launch(*cx, *cy, ch, e);
            if (e.HitTimer > 0) e.HitTimer -= 1;
        }
        const bool touchSmall = BoxesOverlap(G.PlayerX, G.PlayerY, 8, 16, *cx, *cy, 10, 10);
        if (Cell(c, r) == 'c' && touchSmall) {
            G.StageStars += 1;
            Cell(c, r) = '.';
            PlaySound(kSoundCoin);
        }
        if (Cell(c, r) == 'd' && touchSmall) TakeCheckpoint(*cx, *cy);
        ch = Cell(c, r);
        // A jump is the way out of a hole: she is not caught again while she
        // rises out of it.
        const bool leavingByJump = P().State == 2 && P().VerticalSpeed < 0;
        if ((ch == 'X' || ch == 'Y') && BoxesOverlap(G.PlayerX, G.PlayerY, 9, 16, *cx, *cy, 16, 16) && P().State != 5 &&
            P().State != 6 && !leavingByJump) {
            P().State = 6;
            G.GroundFlag = 0;
            if (ch == 'X') {
                P().VerticalSpeed = 0;
                P().HorizontalSpeed = 0.0f;
            }
            P().StateTimer = 0;
            G.PlayerX = *cx;
            G.PlayerY = *cy;
            PlaySound(kSoundHole);
        }
        if (Cell(c, r) == 'Z' && BoxesOverlap(G.PlayerX, G.PlayerY, 8, 16, *cx, *cy, 10, 10)) {
            G.GameScene = kSceneStageClear;
            G.ClearWipe = 0;
            P().State = 0;
            PlaySound(kSoundGoal);
        }
        if (e.EnemyType == 1 && e.EnemyState >= 1) MovePlatform(e);
        if (e.EnemyType == 2 && e.EnemyState >= 1) UpdateBasicEnemy(e);
        if (e.EnemyState >= 1) RunBehaviour(e);
        ch = Cell(c, r);
        if ((ch == 'g' || ch == '^') && BoxesOverlap(G.PlayerX, G.PlayerY, 9, 26, *cx, *cy, 16, 16)) KillPlayer();
        ch = Cell(c, r);
        if ((ch == 'l' || ch == 'm') && BoxesOverlap(G.PlayerX, G.PlayerY, 9, 24, *cx, *cy, 16, 16)) TakeItem(ch);
        static const char kPages[] = "+-*/";
        ch = Cell(c, r);
        if (G.Countdown <= -45 && ch != 0 && std::strchr(kPages, ch) &&
            BoxesOverlap(G.PlayerX, G.PlayerY, 9, 24, *cx, *cy, 32, 32))
            Eng.DrawGraphRotated(320, 160, 1.0, 0.0, G.ManualFrames[std::strchr(kPages, ch) - kPages], 1, 0);
    }
    if (e.PosX < -100.0f || e.PosX > static_cast<float>(G.StageWidth * 32 + 100)) e.EnemyState = 0;
}

void UpdateCamera()
{
    if (G.WarpState == 0) {
        G.CameraX -= G.PlayerPrevX - G.PlayerX;
        if (G.PlayerPrevX != G.PlayerX) {
            const float target = G.PlayerX - (P().Facing == 0 ? 220.0f : 420.0f);
            const int d = std::abs((static_cast<int>(G.PlayerPrevX) - static_cast<int>(G.PlayerX)) / 2);
            if (target > G.CameraX) G.CameraX += static_cast<float>(d + 1);
            if (G.CameraX > target) G.CameraX -= static_cast<float>(d + 1);
        }
    }
    if (G.CameraX < -16.0f) G.CameraX = -16.0f;
    const float right = static_cast<float>((G.StageWidth - 20) * 32 - 16);
    if (G.CameraX > right) G.CameraX = right;
    if (P().State != 8) G.CameraY = G.PlayerY - 200.0f;
    const float bottom = static_cast<float>((G.StageHeight - 15) * 32 - 16);
    if (G.CameraY > bottom) G.CameraY = bottom;
    if (G.CameraY < -16.0f) G.CameraY = -16.0f;
}

}  // namespace

void UpdatePlayScene()
{
    DrawStageAndHud();
    if (UpdatePause()) return;
    if (G.Countdown > -45) UpdateCountdown();
    if (P().State != 8) UpdatePlayerControl();
    if (G.Countdown <= 0) G.BlinkFrame = (G.BlinkFrame + 1) % 360;
    if (G.PlayerY > static_cast<float>((G.StageHeight + 2) * 32) || G.PlayerY > G.CameraY + 480.0f + 64.0f) {
        if (P().Life > 0) Respawn();
        if (P().Life <= 0) RestartStage();
    }
    RebuildSolidFlags();
    CheckSupport();
    bool dying = false;
    if (G.PlayerY < 0.0f && P().State == 0) {
        P().State = 1;
        P().VerticalSpeed = 0;
    } else if (P().State == 8) {
        dying = true;
    }
    // While the player dies only the far-away records are switched off.
    for (int r = 0; r < G.StageHeight; ++r)
        for (int c = 0; c < G.StageWidth; ++c) RunCell(c, r);
    if (!dying && P().Life <= 0) KillPlayer();
    if (std::abs(static_cast<int>(G.PlayerPrevX) - static_cast<int>(G.PlayerX)) > 16 ||
        std::abs(static_cast<int>(G.PlayerPrevY) - static_cast<int>(G.PlayerY)) > 16)
        SpawnEffect(0, G.PlayerX, G.PlayerY);
    if (P().State == 8) {
        G.PlayerY += static_cast<float>(P().VerticalSpeed / 2);
        P().VerticalSpeed += 1;
        P().Angle += 0.4f;
    }
    UpdateCamera();
    G.PlayerPrevX = G.PlayerX;
    G.PlayerPrevY = G.PlayerY;
    Eng.PointerPositionSet(320, 240);
}

void UpdateStageClearScene()
{
    G.ClearWipe += 6;
    G.DashFlag = G.WingFlag = 0;
    StopAllMusic();
    if (G.ClearWipe >= 640) {
        if (G.GameMode == 0) {
            G.PlayerX = 320.0f;
            G.CurrentStage += 1;
            int32_t reached = G.CurrentStage > 20 ? 20 : G.CurrentStage;
            if (reached > G.SaveData.Progress) G.SaveData.Progress = reached;
            G.GameScene = kSceneResults;
            P().HorizontalSpeed = 0.0f;
            if (G.CurrentStage >= 21) {
                G.GameScene = kSceneTitle;
                SetExtraUnlocked();
            }
        } else {
            PlayStageMusic(0);
            G.GameScene = kSceneStageSelect;
        }
        G.SaveData.TotalStars += G.StageStars;
        if (G.SaveData.TotalStars > 9999) G.SaveData.TotalStars = 9999;  // never saved out of range
        WriteSaveFile();
    }
    DrawStageAndHud();
    Eng.DrawRectShape(0, 0, G.ClearWipe, 480, Eng.MakeScreenColor(0, 0, 0), 1);
    Eng.DrawTextWithFont(95, 95, "STAGE CLEAR!", Eng.MakeScreenColor(0, 0, 0), G.FontHandles[32], 0, 0);
    Eng.DrawTextWithFont(90, 90, "STAGE CLEAR!", Eng.MakeScreenColor(255, 255, 0), G.FontHandles[32], 0, 0);
}
