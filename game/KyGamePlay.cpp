// The play scene: countdown, pause menu, the pass over every cell with its
// interactions, death, respawn and the restart of a lost boss fight, the
// camera; and the stage-clear wipe that follows a goal.
#include <cstdlib>
#include <cstring>

#include "KyGame.h"

namespace {

// A dying heroine is thrown up at this speed and turns as she falls.
constexpr float kDyingSpin = 0.4f;
// A launch pad rests this many frames after a throw, and throws only a
// heroine whose StateTimer has reached kLaunchReady (not right after a throw).
constexpr int32_t kLaunchRest = 60;
// Launch sets StateTimer to 0, and the player update raises it by one a frame while she is
// Launched, so another pad can throw her only five frames after a throw; the pad just used also
// waits out its own kLaunchRest.
constexpr int32_t kLaunchReady = 5;
// Records further than this beyond the stage's left or right edge stop.
constexpr int kRecordMargin = 100;
// On a respawn, rising hazards start this far below the heroine.
constexpr float kRisingHazardStart = 400.0f;
// The camera follows the heroine toward this far ahead of her: from the
// screen's left edge when she faces right, and when she faces left.
constexpr float kCameraAheadRight = 220.0f;
// The camera's target is CameraX itself, the screen's left edge, so she settles 220 pixels from
// that edge when facing right and 420 when facing left, which leaves more stage in view ahead of
// her.
constexpr float kCameraAheadLeft = 420.0f;
// She has left the stage below its last row by this many cells, or below
// the screen by this many pixels.
constexpr int kFallOutCells = 2;
// Either test starts a respawn or a restart in UpdatePlayScene: the cell test catches a fall off
// the stage's bottom, and the screen test catches a fall the clamped camera no longer shows.
constexpr float kFallOutBelowScreen = 64.0f;
// The trail: a move of more than this many whole pixels leaves a ring.
constexpr int kTrailDistance = 16;

// The pause menu's items: go on, or quit to the title.
constexpr int32_t kPauseGoOn = 0;
// The cursor is wrapped modulo 2, so these two are its only values.
constexpr int32_t kPauseQuit = 1;

// Every use writes the shared G.Player record in place.
PlayerRecord& P() { return G.Player; }

// RebuildSolidFlags rewrites both coordinates every frame, so a spring dip or a ceiling bump
// written through these references lasts only until the next frame's rebuild.
float& CellX(int c, int r) { return G.Grid.CellPositions[c][r][0]; }
float& CellY(int c, int r) { return G.Grid.CellPositions[c][r][1]; }

// The stage index that is being played: the story's in the main game, the
// chosen one in free play.
int32_t PlayedStage() { return G.GameMode == PlayMode::MainGame ? G.CurrentStage : G.SelectedStage; }

// Runs on every paused frame. Keys or the pointer move the cursor, and a click or decide ends the
// pause; on the quit item it also stops the music and goes to the title.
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
    // Adding 2 before the modulo wraps -1 to 1 and 2 to 0, because C++'s % keeps the sign of a
    // negative left operand.
    G.PauseCursor = (G.PauseCursor + 2) % 2;
    // The pointer chooses only when it moves, so that the keys are not
    // overruled by a pointer resting over an item.
    if (G.PointerMoved && G.MouseX > 260 && G.MouseX < 380) {
        // The items' rows are 221 to 249 and 251 to 279, with x strictly between 260 and 380; a
        // pointer at y 250 leaves the cursor as it is.
        if (G.MouseY >= 221 && G.MouseY <= 249) G.PauseCursor = kPauseGoOn;
        if (G.MouseY >= 251 && G.MouseY <= 279) G.PauseCursor = kPauseQuit;
    }
    if (ClickOrDecidePressed()) {
        if (G.PauseCursor == kPauseQuit) {
            StopAllMusic();
            G.GameScene = Scene::Title;
        }
        // The cursor goes back to go on, so the next pause opens on that item.
        G.PauseCursor = kPauseGoOn;
        G.PauseState = PausePhase::Running;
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
    // The four phases debounce the toggle. A press moves Running to PausePressed, its release to
    // Paused, the next press to ResumePressed and that release back to Running, so holding the
    // toggle never flickers between paused and running.
    bool toggle = Eng.KeyStateQuery(kScanSpace) == 1 || (G.MouseLeftHeld && G.MouseRightHeld);
    switch (G.PauseState) {
    case PausePhase::Running:
        if (!toggle) return false;
        G.PauseState = PausePhase::PausePressed;
        PlaySound(kSoundEnter);
        break;
    case PausePhase::PausePressed:
        if (!toggle) G.PauseState = PausePhase::Paused;
        break;
    case PausePhase::Paused:
        if (toggle) G.PauseState = PausePhase::ResumePressed;
        break;
    case PausePhase::ResumePressed:
        if (toggle) break;
        G.PauseState = PausePhase::Running;
        PlaySound(kSoundCancel);
        // On the release frame play resumes at once, without running the menu.
        return false;
    default: break;
    }
    // Every paused phase runs the menu and skips the rest of the play frame, including the press
    // and release frames.
    RunPauseMenu();
    return true;
}

// The story's hint at a main-game stage start, some only after a death.
struct StoryHint {
    int32_t stage, id, frames;
    bool afterDeath;
};
// Each stage appears once, so at most one hint applies, and it overwrites the random opening line
// set just before. An afterDeath hint shows only once StageDeaths is at least 1.
const StoryHint kStoryHints[] = {
    {3, 1015, 180, true},   {4, 1013, 120, false},  {7, 1016, 180, true},
    {8, 1017, 120, false},  {10, 1020, 180, false}, {11, 1023, 180, true},
    {12, 1024, 180, false}, {19, 1036, 180, true},  {20, 1035, 240, false},
};

void UpdateCountdown()
{
    // The value is read before the decrement below.
    const int32_t c = G.Countdown;
    // The stage's first line, set in the countdown's first six frames.
    if (c >= kCountdownStart - 5) {
        // This runs on each of the first six frames of the countdown, so the random line is drawn
        // again each time and the last draw wins.
        SetSpeech(Eng.RandomUpTo(3) + 1, 60);
        if (G.GameMode == PlayMode::MainGame) {
            for (const StoryHint& h : kStoryHints) {
                if (h.stage == G.CurrentStage && (!h.afterDeath || G.StageDeaths >= 1)) SetSpeech(h.id, h.frames);
            }
        }
    }
    G.Countdown -= 1;
    const int32_t stage = PlayedStage();
    const int font = G.FontHandles[37];
    // Each text is drawn twice: a black copy at the base position, then the coloured copy 3 pixels
    // up and left of it, which leaves the black copy as a shadow.
    for (int k = 0; k < 2; ++k) {
        const int off = 3 * k, strength = k == 0 ? 0 : 255;
        if (stage <= kLastMainStage)
            Eng.DrawFormattedTextWithFont(180 - off, 100 - off, Rgb(0, 0, strength), font, "STAGE %d", stage + 1);
        else Eng.DrawTextWithFont(120 - off, 100 - off, "EXTRA STAGE", Rgb(0, 0, strength), font, 0, 0);
        if (G.Countdown > 0) Eng.DrawTextWithFont(220 - off, 200 - off, "Ready...", Rgb(strength, 0, 0), font, 0, 0);
        if (G.Countdown == 0) PlaySound(kSoundShot);
        // After zero the countdown keeps going down to -kCountdownStart, and GO! shakes by fresh
        // RandomUpTo(20) offsets each frame. UpdatePlayScene stops calling this once that end is
        // reached.
        if (G.Countdown <= 0) {
            int b = Eng.RandomUpTo(20);
            int a = Eng.RandomUpTo(20);
            Eng.DrawTextWithFont(240 + a - off, 200 + b - off, "ＧＯ！", Rgb(strength, 0, 0), font, 0, 0);
        }
    }
}

// The stages whose boss fight starts again from the stage file.
bool IsBossStage(int32_t stage) { return stage == 3 || stage == 7 || stage == 11 || stage == 19 || stage == 20; }

// Called each frame while her lives are out. Each call widens the curtain by kCurtainStep and
// returns until it is closed; only then does it count a death, clear the stars, restore the player
// record and rebuild the stage.
void RestartStage()
{
    if (G.WipeWidth < kCurtainClosed) G.WipeWidth = static_cast<int16_t>(G.WipeWidth + kCurtainStep);
    DrawCurtainBars(G.WipeWidth);
    if (G.WipeWidth < kCurtainClosed) return;
    G.StageDeaths += 1;
    G.CheckpointStars = 0;
    G.StageStars = 0;
    G.Player = PlayerTemplate;
    G.Countdown = kCountdownStart;
    G.WipeWidth = kCurtainClosed;
    P().Facing = kFacingRight;
    P().HorizontalSpeed = 0.0f;
    const int32_t stage = PlayedStage();
    // Boss stages reread their stage file, and outside the main game so does the first extra
    // stage, so cells changed by the fight come back. Other stages go straight to
    // BuildStageObjects with their cells as they are now.
    if (IsBossStage(stage) || (G.GameMode != PlayMode::MainGame && stage == kFirstExtraStage)) {
        char path[kStagePathBytes];
        StageFilePath(stage, path, sizeof(path));
        ReadStageFile(path);
    }
    BuildStageObjects();
    G.StoryCounter = 0;
    G.GameScene = Scene::Play;
}

// A walking boss that still fights: a fall costs her a life point instead
// of a death.
bool IsLivingPusher(const EnemyRecord& e)
{
    return (e.EnemyType == EnemyKind::JumperBoss || e.EnemyType == EnemyKind::RunnerBoss) && IsActive(e);
}

// Puts her back at the last checkpoint: cells return to the backup taken there, stars to their
// count at that moment, and the player record to its template with only Life kept.
void Respawn()
{
    for (int c = 0; c < G.StageWidth; ++c) {
        for (int r = 0; r < G.StageHeight; ++r) {
            // Each living pusher boss costs a life and takes one death back. With one such boss,
            // StageDeaths ends unchanged after the +1 below; with none, it rises by one.
            if (IsLivingPusher(G.EnemyGrid[c][r])) {
                P().Life -= 1;
                G.StageDeaths -= 1;
            }
            // A checkpoint taken stays taken.
            unsigned char backup = G.Grid.BackupCells[c][r];
            // A cell backed up as 'f' or 'd' that is '.' now stays '.', so it is not restored once
            // taken.
            if (!(Cell(c, r) == '.' && (backup == 'f' || backup == 'd'))) Cell(c, r) = backup;
        }
    }
    G.StageDeaths += 1;
    G.PlayerX = G.PlayerPrevX = G.CheckpointX;
    // She appears one cell above the checkpoint's y. The previous positions are set equal to the
    // current ones, so the jump itself moves neither the camera nor the trail test.
    G.PlayerY = G.PlayerPrevY = G.CheckpointY - kCellSize;
    G.StageStars = G.CheckpointStars;
    G.GroundFlag = G.DashFlag = G.WingFlag = 0;
    const int32_t life = P().Life;
    G.Player = PlayerTemplate;
    P().Life = life;
    P().State = PlayerState::Respawning;
    P().VerticalSpeed = 0;
    P().HorizontalSpeed = 0.0f;
    // With StateTimer at -30, the player update counts up and turns her Bounced once the count has
    // passed 20, about fifty frames later. Until then it eases the camera toward her.
    P().StateTimer = -30;
    for (int c = 0; c < G.StageWidth; ++c) {
        for (int r = 0; r < G.StageHeight; ++r) {
            EnemyRecord& e = G.EnemyGrid[c][r];
            if (e.EnemyType == EnemyKind::RisingHazard && IsActive(e)) e.PosY = G.PlayerY + kRisingHazardStart;
        }
    }
    G.SpeechId = Eng.RandomUpTo(3) + 40;
    // After five deaths a second random roll may replace the line with one from 50 on.
    if (G.StageDeaths >= 5 && Eng.RandomUpTo(1) == 1) G.SpeechId = Eng.RandomUpTo(2) + 50;
    G.SpeechTimer = 60;
    PlaySound(kSoundOut);
}

// Rebuilt every frame because cells crumble and get collected, and because 'M' and 'N' blink: 'M'
// is solid in the first half of the blink period and 'N' in the second, so the two alternate.
void RebuildSolidFlags()
{
    for (int c = 0; c < G.StageWidth; ++c) {
        for (int r = 0; r < G.StageHeight; ++r) {
            const unsigned char ch = Cell(c, r);
            bool solid = ch == '0' || ch == 'B' || ch == 'C' || ch == 'D' || ch == 'E' || (ch >= 'H' && ch <= 'L') ||
                         ch == '>' || ch == '<' || ch == 'h' || (ch == 'M' && G.BlinkFrame < kBlinkHalf) ||
                         (ch == 'N' && G.BlinkFrame >= kBlinkHalf);
            G.Grid.SolidFlags[c][r] = solid;
            CellX(c, r) = CellCentre(c);
            // A half block sits in the lower half of its cell.
            CellY(c, r) = static_cast<float>(r * kCellSize + (ch == 'a' ? kHalfCell : 0));
        }
    }
}

// A Standing heroine whose box touches any non-solid cell is set Falling with no speed. The
// solid-cell pass in RunCell that follows can set her Standing again, so she keeps falling only
// where that pass finds nothing to hold her.
void CheckSupport()
{
    for (int r = 0; r < G.StageHeight; ++r) {
        for (int c = 0; c < G.StageWidth; ++c) {
            if (G.Grid.SolidFlags[c][r] || P().State != PlayerState::Standing) continue;
            if (BoxesOverlap(G.PlayerX, G.PlayerY, 8, 16, CellCentre(c), CellCentre(r), kHalfCell, kHalfCell)) {
                P().State = PlayerState::Falling;
                P().VerticalSpeed = 0;
            }
        }
    }
}

// The digit must be '1' to '9' and indexes the tables at digit - '1', with positive VerticalSpeed
// pointing down. For example '8' gives index 7, which is -21 and 0, straight up; '3' gives 18 and
// 12, down and to the right.
void Launch(float cx, float cy, unsigned char digit, EnemyRecord& pad)
{
    // The throw of each digit, in the directions of the numeric keypad.
    static const int32_t kVertical[9] = {18, 21, 18, 0, 0, 0, -18, -21, -18};
    static const float kHorizontal[9] = {-12.0f, 0.0f, 12.0f, -15.0f, 0.0f, 15.0f, -12.0f, 0.0f, 12.0f};
    P().State = PlayerState::Launched;
    G.GroundFlag = 0;
    P().VerticalSpeed = 0;
    P().HorizontalSpeed = 0.0f;
    P().StateTimer = 0;
    G.PlayerX = cx;
    G.PlayerY = cy;
    P().VerticalSpeed = kVertical[digit - '1'];
    P().HorizontalSpeed = kHorizontal[digit - '1'];
    SpawnEffect(EffectShape::Ring, cx, cy);
    PlaySound(kSoundShot);
    // RunCell counts HitTimer down once a frame, and this pad can throw again only when it is back
    // at 0.
    pad.HitTimer = kLaunchRest;
}

// Relies on G.CellColumn and G.CellRow set by RunCell. The cells are backed up before the
// checkpoint's own cell is cleared, so the backup still holds 'd' there, and Respawn's rule then
// keeps that cell '.'.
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
    // The platform moves first and then tests its new cell. Off its 'k' track or out of the stage
    // it reverses, and it steps back next frame.
    e.PosX += static_cast<float>(e.SpeedX);
    e.PosY += static_cast<float>(e.SpeedY);
    // It turns back where its track ends.
    const int c = CellIndexAt(e.PosX), r = CellIndexAt(e.PosY);
    if (!InStage(c, r) || Cell(c, r) != 'k') {
        e.SpeedX = -e.SpeedX;
        e.SpeedY = -e.SpeedY;
    }
    const float px = G.PlayerX, py = G.PlayerY;
    // She rides when her box meets the platform's 96-pixel top band, the platform's centre is more
    // than 24 below hers and she is not rising. She is set 47 above its centre and carried by its
    // current speeds, which may have just been reversed.
    if (px + 8.0f > e.PosX - 48.0f && e.PosX + 48.0f > px - 8.0f && py + 24.0f > e.PosY - 24.0f &&
        e.PosY + 8.0f > py - 24.0f && px + 8.0f > e.PosX - 46.0f && e.PosX + 46.0f > px - 8.0f && e.PosY > py + 24.0f &&
        P().VerticalSpeed >= 0) {
        P().State = PlayerState::Standing;
        G.GroundFlag = 1;
        G.PlayerY = e.PosY - 47.0f + static_cast<float>(e.SpeedY);
        G.PlayerX += static_cast<float>(e.SpeedX);
    }
}

void UpdateBasicEnemy(EnemyRecord& e)
{
    // A touch knocks her up and one pixel a frame away from the enemy, and sends it flying. Its
    // fall speed starts at -10 and grows by 1 a frame, so it passes 20 after 31 frames and the
    // record switches off. Another touch while it is airborne restarts that arc.
    if (BoxesOverlap(G.PlayerX, G.PlayerY, 8, 16, e.PosX, e.PosY, 10, 10)) {
        if (G.PlayerX > e.PosX) P().HorizontalSpeed = 1.0f;
        if (e.PosX > G.PlayerX) P().HorizontalSpeed = -1.0f;
        e.Airborne = 1;
        e.FallSpeed = -10;
        P().State = PlayerState::Bounced;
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
        if (e.FallSpeed > 20) e.EnemyState = EnemyPhase::Inactive;
    }
}

// The boss updates take no record; they run with G.CellColumn and G.CellRow still set by RunCell.
void RunBehaviour(const EnemyRecord& e)
{
    // Every behaviour but the final boss's waits for the countdown.
    const bool running = G.Countdown < 0;
    switch (e.EnemyType) {
    case EnemyKind::SlamBoss:
        if (running) UpdateSlamBoss();
        break;
    case EnemyKind::BirdBoss:
        if (running) UpdateBirdBoss();
        break;
    case EnemyKind::BomberBoss:
        if (running) UpdateBomberBoss();
        break;
    case EnemyKind::StraightShot:
    case EnemyKind::AimedShot:
        if (running) UpdateBossShot();
        break;
    case EnemyKind::RisingHazard:
        if (running) UpdateRisingHazard();
        break;
    case EnemyKind::BouncingHazard:
        if (running) UpdateBouncingHazard();
        break;
    case EnemyKind::JumperBoss:
        if (running) UpdateJumperBoss();
        break;
    case EnemyKind::FinalBoss: UpdateFinalBoss(); break;
    case EnemyKind::RunnerBoss:
        if (running) UpdateRunnerBoss();
        break;
    default: break;
    }
}

// 'l' gives the dash and any other item (RunCell passes 'm') gives the wing. The speech, and for
// the wing the stop of her vertical speed, come only on the first pickup, while the flag is still
// clear.
void TakeItem(unsigned char item)
{
    Cell(G.CellColumn, G.CellRow) = '.';
    SpawnEffect(EffectShape::Ring, G.PlayerX, G.PlayerY);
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

// Runs one cell in a fixed order: solids, crumbling, one-way platform, warps, pads, star,
// checkpoint, holes, goal, the cell's enemy record, hazards, items and manual pages. The cell is
// read again after steps that can change it.
void RunCell(int c, int r)
{
    // The helpers find the current cell through these two globals rather than through arguments.
    G.CellColumn = c;
    G.CellRow = r;
    EnemyRecord& e = G.EnemyGrid[c][r];
    float* cx = &CellX(c, r);
    float* cy = &CellY(c, r);
    // While she dies no cell interacts with her; only the range check at the end still runs.
    if (P().State != PlayerState::Dying) {
        if (G.Grid.SolidFlags[c][r]) CollideSolidCell(cx, cy, &G.PlayerY);
        unsigned char ch = Cell(c, r);
        if (ch == 'B' || ch == 'C') {
            UpdateCrumbleBlock(cx, cy, &G.PlayerY);
            CollideSolidCell(cx, cy, &G.PlayerY);
        }
        // The one-way platform holds her from above only.
        if (Cell(c, r) == 'G' && BoxesOverlap(G.PlayerX, G.PlayerY, 8, 16, *cx, *cy, kHalfCell, kHalfCell) &&
            G.WarpState <= WarpPhase::None && G.PlayerX + 8.0f > *cx - 15.0f && *cx + 15.0f > G.PlayerX - 8.0f &&
            *cy > G.PlayerY + 16.0f && P().VerticalSpeed >= 0) {
            // She lands one cell above the platform's picture. She must be within 15 pixels plus
            // her half width of its centre, more than 16 above it and not rising.
            P().State = PlayerState::Standing;
            G.GroundFlag = 1;
            G.PlayerY = *cy - kCellSize;
        }
        if (Cell(c, r) == 'a') CollideSolidCell(cx, cy, &G.PlayerY);
        // The warp timer splits the warp: '!' cells act while WarpTimer is below kWarpExitStart,
        // and '#' cells act once it has reached it.
        if (Cell(c, r) == '!' && G.WarpTimer < kWarpExitStart) EnterWarpCell(cx, cy, &G.PlayerY);
        if (Cell(c, r) == '#' && G.WarpState != WarpPhase::None && G.WarpTimer >= kWarpExitStart)
            ExitWarpCell(cx, cy, &G.PlayerY, '#');
        ch = Cell(c, r);
        if (ch >= '1' && ch <= '9') {
            if (BoxesOverlap(G.PlayerX, G.PlayerY, 9, 16, *cx, *cy, kHalfCell, kHalfCell) &&
                P().StateTimer >= kLaunchReady && e.HitTimer <= 0)
                Launch(*cx, *cy, ch, e);
            // Each pad's rest counts down every frame, whether or not she is near.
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
        const bool leavingByJump = P().State == PlayerState::Jumping && P().VerticalSpeed < 0;
        // 'X' stops her dead and 'Y' keeps her speed. The InHole and Respawning checks stop a hole
        // from catching her again on every frame she sits in it.
        if ((ch == 'X' || ch == 'Y') && BoxesOverlap(G.PlayerX, G.PlayerY, 9, 16, *cx, *cy, kHalfCell, kHalfCell) &&
            P().State != PlayerState::Respawning && P().State != PlayerState::InHole && !leavingByJump) {
            P().State = PlayerState::InHole;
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
        // Switching the scene does not end this frame's pass; the rest of the cells still run.
        if (Cell(c, r) == 'Z' && BoxesOverlap(G.PlayerX, G.PlayerY, 8, 16, *cx, *cy, 10, 10)) {
            G.GameScene = Scene::StageClear;
            G.ClearWipe = 0;
            P().State = PlayerState::Standing;
            PlaySound(kSoundGoal);
        }
        // A platform or basic enemy also goes on to RunBehaviour, which has no case for either and
        // does nothing with them.
        if (e.EnemyType == EnemyKind::Platform && IsActive(e)) MovePlatform(e);
        if (e.EnemyType == EnemyKind::BasicEnemy && IsActive(e)) UpdateBasicEnemy(e);
        if (IsActive(e)) RunBehaviour(e);
        ch = Cell(c, r);
        // Spikes test a taller box (half height 26) than the 16 used for the pickups.
        if ((ch == 'g' || ch == '^') && BoxesOverlap(G.PlayerX, G.PlayerY, 9, 26, *cx, *cy, kHalfCell, kHalfCell))
            KillPlayer();
        ch = Cell(c, r);
        if ((ch == 'l' || ch == 'm') && BoxesOverlap(G.PlayerX, G.PlayerY, 9, 24, *cx, *cy, kHalfCell, kHalfCell))
            TakeItem(ch);
        // Once the countdown has run out, standing near '+', '-', '*' or '/' shows manual page 0
        // to 3 in that order; for example '*' shows ManualFrames[2]. The ch != 0 test matters
        // because strchr also finds the string's terminating null.
        static const char kPages[] = "+-*/";
        ch = Cell(c, r);
        if (G.Countdown <= -kCountdownStart && ch != 0 && std::strchr(kPages, ch) &&
            BoxesOverlap(G.PlayerX, G.PlayerY, 9, 24, *cx, *cy, kCellSize, kCellSize))
            Eng.DrawGraphRotated(320, 160, 1.0, 0.0, G.ManualFrames[std::strchr(kPages, ch) - kPages], 1, 0);
    }
    // A record more than 100 pixels past either side of the stage switches off, even while she is
    // dying.
    if (e.PosX < -kRecordMargin || e.PosX > static_cast<float>(G.StageWidth * kCellSize + kRecordMargin))
        e.EnemyState = EnemyPhase::Inactive;
}

// The camera moves by her whole step, then moves toward the look-ahead target by one pixel plus
// half her step. A 10-pixel step right moves it 10, then 6 more toward the target.
void UpdateCamera()
{
    if (G.WarpState == WarpPhase::None) {
        G.CameraX -= G.PlayerPrevX - G.PlayerX;
        if (G.PlayerPrevX != G.PlayerX) {
            const float target = G.PlayerX - (P().Facing == kFacingRight ? kCameraAheadRight : kCameraAheadLeft);
            const int d = std::abs((static_cast<int>(G.PlayerPrevX) - static_cast<int>(G.PlayerX)) / 2);
            if (target > G.CameraX) G.CameraX += static_cast<float>(d + 1);
            if (G.CameraX > target) G.CameraX -= static_cast<float>(d + 1);
        }
    }
    // The screen stays on the stage, with half a cell to spare on each side.
    if (G.CameraX < -kHalfCell) G.CameraX = -kHalfCell;
    const float right = static_cast<float>(G.StageWidth * kCellSize - kScreenWidth - kHalfCell);
    // The right clamp comes last, so on a stage narrower than the screen CameraX ends at right.
    if (G.CameraX > right) G.CameraX = right;
    // While she dies the vertical camera stays put, so her fall plays out on the screen.
    if (P().State != PlayerState::Dying) G.CameraY = G.PlayerY - kCameraLeadY;
    const float bottom = static_cast<float>(G.StageHeight * kCellSize - kScreenHeight - kHalfCell);
    if (G.CameraY > bottom) G.CameraY = bottom;
    // The top clamp comes last, so a stage shorter than the screen pins CameraY at -kHalfCell.
    if (G.CameraY < -kHalfCell) G.CameraY = -kHalfCell;
}

}  // namespace

// Throws her up at -15 and freezes her on frame 1. UpdatePlayScene moves and spins her, and its
// fall-out test ends the death.
void KillPlayer()
{
    P().State = PlayerState::Dying;
    P().VerticalSpeed = -15;
    P().AnimFirst = P().AnimCount = P().AnimPeriod = 1;
    PlaySound(kSoundOut);
}

void SetSpeech(int32_t id, int32_t frames)
{
    G.SpeechId = id;
    G.SpeechTimer = frames;
}

// One play frame. A pause skips everything after the draw. The previous positions are saved last,
// so the next frame's camera and trail compare against where this frame ended.
void UpdatePlayScene()
{
    DrawStageAndHud();
    if (UpdatePause()) return;
    if (G.Countdown > -kCountdownStart) UpdateCountdown();
    if (P().State != PlayerState::Dying) UpdatePlayerControl();
    if (G.Countdown <= 0) G.BlinkFrame = (G.BlinkFrame + 1) % kBlinkPeriod;
    if (G.PlayerY > static_cast<float>((G.StageHeight + kFallOutCells) * kCellSize) ||
        G.PlayerY > G.CameraY + kScreenHeight + kFallOutBelowScreen) {
        // If the pusher penalty in Respawn empties her Life, the restart begins on the same frame.
        if (P().Life > 0) Respawn();
        if (P().Life <= 0) RestartStage();
    }
    RebuildSolidFlags();
    CheckSupport();
    bool dying = false;
    if (G.PlayerY < 0.0f && P().State == PlayerState::Standing) {
        P().State = PlayerState::Falling;
        P().VerticalSpeed = 0;
    } else if (P().State == PlayerState::Dying) {
        dying = true;
    }
    // While the player dies only the far-away records are switched off.
    for (int r = 0; r < G.StageHeight; ++r)
        for (int c = 0; c < G.StageWidth; ++c) RunCell(c, r);
    // A heroine whose Life reached 0 during the pass is killed after it, unless she was already
    // dying when the pass started.
    if (!dying && P().Life <= 0) KillPlayer();
    if (std::abs(static_cast<int>(G.PlayerPrevX) - static_cast<int>(G.PlayerX)) > kTrailDistance ||
        std::abs(static_cast<int>(G.PlayerPrevY) - static_cast<int>(G.PlayerY)) > kTrailDistance)
        SpawnEffect(EffectShape::Ring, G.PlayerX, G.PlayerY);
    if (P().State == PlayerState::Dying) {
        // Integer halving: from -15 she moves -7, -7, -6, -6 and so on, then falls faster each
        // frame.
        G.PlayerY += static_cast<float>(P().VerticalSpeed / 2);
        P().VerticalSpeed += 1;
        P().Angle += kDyingSpin;
    }
    UpdateCamera();
    G.PlayerPrevX = G.PlayerX;
    G.PlayerPrevY = G.PlayerY;
    ParkPointer();
}

// The black wipe grows 6 pixels a frame. Once it covers kScreenWidth, progress, stars and the save
// are written and the scene changes, so that branch runs once.
void UpdateStageClearScene()
{
    G.ClearWipe += 6;
    G.DashFlag = G.WingFlag = 0;
    StopAllMusic();
    if (G.ClearWipe >= kScreenWidth) {
        if (G.GameMode == PlayMode::MainGame) {
            G.PlayerX = 320.0f;
            G.CurrentStage += 1;
            // Progress is capped at kLastMainStage. Once CurrentStage reaches kFirstExtraStage,
            // the main game goes to the title and unlocks the extras instead of showing the
            // results.
            int32_t reached = G.CurrentStage > kLastMainStage ? kLastMainStage : G.CurrentStage;
            if (reached > G.SaveData.Progress) G.SaveData.Progress = reached;
            G.GameScene = Scene::Results;
            P().HorizontalSpeed = 0.0f;
            if (G.CurrentStage >= kFirstExtraStage) {
                G.GameScene = Scene::Title;
                SetExtraUnlocked();
            }
        } else {
            PlayStageMusic(0);
            G.GameScene = Scene::StageSelect;
        }
        // Stars are added in both modes before the save is written.
        G.SaveData.TotalStars += G.StageStars;
        if (G.SaveData.TotalStars > kMaxTotalStars) G.SaveData.TotalStars = kMaxTotalStars;  // never saved out of range
        WriteSaveFile();
    }
    // The stage is drawn before the wipe so the wipe covers it, and the title's black copy sits 5
    // pixels down and right of the yellow one as a shadow.
    DrawStageAndHud();
    Eng.DrawRectShape(0, 0, G.ClearWipe, kScreenHeight, Rgb(0, 0, 0), 1);
    Eng.DrawTextWithFont(95, 95, "STAGE CLEAR!", Rgb(0, 0, 0), G.FontHandles[32], 0, 0);
    Eng.DrawTextWithFont(90, 90, "STAGE CLEAR!", Rgb(255, 255, 0), G.FontHandles[32], 0, 0);
}
