// Bosses, their shots and the two hazards. Each behaviour acts on the record
// of the cell the play scene is visiting (CellColumn, CellRow).
#include <cstdlib>

#include "KyGame.h"

namespace {

// After a hit, a boss (or the hurt heroine) is protected this many frames.
constexpr int32_t kProtectedFrames = 120;
// A walking boss that falls this far below the stage loses a hit point.
constexpr int kFallOutDepth = 200;
// The slam boss's floor and the height it climbs back to.
constexpr float kSlamFloor = 380.0f;
// From floor to ceiling is 220 px, which the resting boss climbs at 3 px per frame in about 74
// frames.
constexpr float kSlamCeiling = 160.0f;
// The bird boss dashes along this height, between these walls.
constexpr float kBirdDashHeight = 370.0f;
// These walls clamp x only while the bird has hit points; each frame spent pinned adds one more
// count to its counter.
constexpr float kBirdWallRight = 570.0f;
constexpr float kBirdWallLeft = 50.0f;

// Every Update function here reaches its record only through Self, so CellColumn and CellRow must
// name the cell being updated before any of them runs; P is the single player record.
EnemyRecord& Self() { return G.EnemyGrid[G.CellColumn][G.CellRow]; }
PlayerRecord& P() { return G.Player; }

// The division is done in integers before the float conversion, truncating toward zero: speed 7
// over 4 moves 1 px, -7 moves -1, and a speed smaller than the divisor in size does not move at
// all.
float Div(int32_t speed, int32_t divisor) { return static_cast<float>(speed / divisor); }

// Tests the player's box of size a by b against the enemy's c by d, at their current positions, as
// BoxesOverlap measures them.
bool Touches(const EnemyRecord& e, float a, float b, float c, float d)
{
    return BoxesOverlap(G.PlayerX, G.PlayerY, a, b, e.PosX, e.PosY, c, d);
}

// Cells outside the stage count as open, and InStage is tested first so SolidFlags is read only
// inside the stage.
bool SolidAt(int c, int r) { return InStage(c, r) && G.Grid.SolidFlags[c][r] != 0; }

// Knocks the heroine up at -5 and 6 px per frame away from the enemy, takes one life and protects
// her for 120 frames; she is sent right only when strictly right of it.
void HurtPlayer(const EnemyRecord& e)
{
    P().State = PlayerState::Falling;
    P().VerticalSpeed = -5;
    G.GroundFlag = 0;
    P().HorizontalSpeed = G.PlayerX > e.PosX ? 6.0f : -6.0f;
    P().Life -= 1;
    P().Invulnerable = kProtectedFrames;
    SetSpeech(70 + Eng.RandomUpTo(2), 30);
    PlaySound(kSoundStart);
}

void StompSpeech()
{
    SetSpeech(20 + Eng.RandomUpTo(3), 30);
    PlaySound(kSoundAttack);
}

void ClearStage(EnemyRecord& e)
{
    e.EnemyState = EnemyPhase::Inactive;
    G.GameScene = Scene::StageClear;
    G.ClearWipe = 0;
    PlaySound(kSoundGoal);
}

// A target x in the half of 20..620 away from x (or, with ownHalf, in x's own half).
float NewTargetX(float x, bool ownHalf)
{
    // The random part starts at 20, and 320 is added to put the target in the right half when x is
    // in the left half (ownHalf false) or the right half (ownHalf true). At exactly x 320 neither
    // test holds and the target stays left; x 100 with ownHalf false gives 340 plus the random
    // part.
    float t = static_cast<float>(20 + Eng.RandomUpTo(280));
    if (ownHalf ? x > 320.0f : x < 320.0f) t += 320.0f;
    return t;
}

void CountDownHitTimer(EnemyRecord& e)
{
    // Only positive timers count down, so the -1 that Explode uses as its marker stays.
    if (e.HitTimer > 0) e.HitTimer -= 1;
}

// The defeat of the slam and bomber bosses: hang, blink, explode, clear.
void Explode(EnemyRecord& e, GameSound sound, int32_t step, int32_t end)
{
    // Waits for the hit timer to run out after the killing hit, plays the sound once and marks the
    // timer -1, then adds step to Counter each frame. The killing hit resets Counter to 0, so the
    // slam boss (5, 300) clears after 61 such frames and the bomber (2, 150) after 76.
    e.SpeedX = e.SpeedY = 0;
    if (e.HitTimer == 0) {
        PlaySound(sound);
        e.HitTimer = -1;
    }
    if (e.HitTimer == -1) e.Counter += step;
    if (e.Counter > end) ClearStage(e);
}

// No solid cell in the player's column from her row down: she is over a pit.
bool PlayerOverPit()
{
    // Rows below the stage count as a pit, and so does a column outside it, since SolidAt treats
    // it as open; a row above the stage is clamped to 0 so the scan starts at the top.
    const int c = CellIndexAt(G.PlayerX);
    const int row = static_cast<int>(G.PlayerY / kCellSize);
    if (row >= G.StageHeight) return true;
    for (int r = row < 0 ? 0 : row; r < G.StageHeight; ++r)
        if (SolidAt(c, r)) return false;
    return true;
}

// The middle of the stage, where the walking bosses head over a pit.
int StageMiddleX() { return (G.StageWidth * kCellSize) / 2; }

// Sets the shared G.ScanRow and G.ScanColumn that CollideEnemyWithCell reads, and runs it for
// every cell of the stage, row by row, against Self(); a later cell can override the position an
// earlier one set in the same pass.
void CollideWithStage()
{
    for (G.ScanRow = 0; G.ScanRow < G.StageHeight; ++G.ScanRow)
        for (G.ScanColumn = 0; G.ScanColumn < G.StageWidth; ++G.ScanColumn) CollideEnemyWithCell();
}

// The bump of the jumper and runner bosses: both are thrown apart.
void Bump(EnemyRecord& e)
{
    // By default the heroine is thrown at 3 and the boss at 4, away from each other. If she is
    // lower (greater y) she gets 12 and the boss 3; if the boss is lower it gets 12 and she 3; at
    // equal heights the default stands. She bounces up at -10; the callers set the boss's fall.
    const bool right = G.PlayerX > e.PosX;
    P().HorizontalSpeed = right ? 3.0f : -3.0f;
    e.SpeedX = right ? -4 : 4;
    if (G.PlayerY > e.PosY) {
        P().HorizontalSpeed = right ? 12.0f : -12.0f;
        e.SpeedX = right ? -3 : 3;
    }
    if (e.PosY > G.PlayerY) {
        P().HorizontalSpeed = right ? 3.0f : -3.0f;
        e.SpeedX = right ? -12 : 12;
    }
    e.EnemyState = EnemyPhase::Bumped;
    P().State = PlayerState::Bounced;
    P().VerticalSpeed = -10;
    G.GroundFlag = 0;
}

// Falling out below the stage costs a hit point; the boss starts again at
// its start, in restartPhase (Inactive: in the phase it had).
void FallOut(EnemyRecord& e, EnemyPhase restartPhase)
{
    // The limit is the stage's height in pixels plus 200. On losing the last hit point the boss is
    // left where it is, so the caller's HitPoints check clears the stage; otherwise TargetX and
    // TargetY put it back at its start.
    if (e.PosY <= static_cast<float>(G.StageHeight * kCellSize + kFallOutDepth)) return;
    e.HitPoints -= 1;
    if (e.HitPoints <= 0) return;
    e.PosX = e.TargetX;
    e.PosY = e.TargetY;
    e.SpeedX = 0;
    e.FallSpeed = 0;
    if (restartPhase != EnemyPhase::Inactive) e.EnemyState = restartPhase;
    PlaySound(kSoundOut);
}

// Takes the first '.' cell, scanning row by row, whose record is inactive and turns that record
// into the shot; with none free nothing is fired and no sound plays. Straight shots fly at ±30, or
// ±45 once the boss is down to 2 hit points.
void FireShot(EnemyRecord& boss, bool aimed)
{
    for (int r = 0; r < G.StageHeight; ++r) {
        for (int c = 0; c < G.StageWidth; ++c) {
            EnemyRecord& s = G.EnemyGrid[c][r];
            if (Cell(c, r) != '.' || s.EnemyState != EnemyPhase::Inactive) continue;
            s.PosX = boss.PosX;
            s.PosY = boss.PosY + 15.0f;
            s.SpeedX = boss.FacingFlag == 0 ? -30 : 30;
            if (boss.HitPoints <= 2) s.SpeedX = static_cast<int32_t>(static_cast<double>(s.SpeedX) * 1.5);
            s.EnemyType = EnemyKind::StraightShot;
            s.EnemyState = EnemyPhase::Flight;
            ResetFighter(s);
            s.SpeedY = 0;
            s.FacingFlag = boss.FacingFlag;
            // An aimed shot starts at a sixteenth of the offset to the heroine and doubles until
            // the two speeds add to 32 or more: offset (200, -40) gives (12, -2), then (24, -4),
            // then (48, -8). With the heroine exactly at the boss both stay 0 and the loop ends at
            // its 102-pass cap.
            if (aimed) {
                s.EnemyType = EnemyKind::AimedShot;
                s.SpeedX = static_cast<int32_t>((G.PlayerX - boss.PosX) * 0.0625f);
                s.SpeedY = static_cast<int32_t>((G.PlayerY - boss.PosY) * 0.0625f);
                for (int i = 0; i < 102 && std::abs(s.SpeedX) + std::abs(s.SpeedY) < 32; ++i) {
                    s.SpeedX *= 2;
                    s.SpeedY *= 2;
                }
            }
            PlaySound(aimed ? kSoundHole : kSoundDash);
            return;
        }
    }
}

}  // namespace

// Gives six hit points and clears the timer, air flag, spin, counter and fall speed; position,
// speeds, phase and type keep what the caller set.
void ResetFighter(EnemyRecord& e)
{
    e.HitPoints = 6;
    e.HitTimer = 0;
    e.Airborne = 0;
    e.SpinAngle = 0.0f;
    e.Counter = 0;
    e.FallSpeed = 0;
}

// Moves at a quarter of SpeedX and half of SpeedY; while it hovers, SpeedX leans one unit per
// frame toward the heroine.
void UpdateSlamBoss()
{
    EnemyRecord& e = Self();
    if (e.HitPoints > 0) {
        e.PosX += Div(e.SpeedX, 4);
        e.PosY += Div(e.SpeedY, 2);
        // It bobs: sinking faster and faster, then rising.
        if (e.EnemyState == EnemyPhase::Sinking) {
            // The phase changes before the step, so the swing reaches ±6: Sinking climbs to 5,
            // switches and still adds one to reach 6; Rising falls to -5, switches and ends at -6.
            if (e.SpeedY > 4) e.EnemyState = EnemyPhase::Rising;
            e.SpeedY += 1;
        } else if (e.EnemyState == EnemyPhase::Rising) {
            if (e.SpeedY < -4) e.EnemyState = EnemyPhase::Sinking;
            e.SpeedY -= 1;
        }
        const bool hovering = e.EnemyState == EnemyPhase::Sinking || e.EnemyState == EnemyPhase::Rising;
        if (hovering) {
            if (G.PlayerX > e.PosX) {
                e.SpeedX += 1;
                e.FacingFlag = 1;
            }
            if (e.PosX > G.PlayerX) {
                e.SpeedX -= 1;
                e.FacingFlag = 0;
            }
            // At 2 hit points or fewer it jumps to a random spot near the top every 20 counts,
            // leaving a ring; from count 200 the jump lands straight above the heroine's x.
            if (e.HitPoints <= 2 && e.Counter % 20 == 0) {
                SpawnEffect(EffectShape::Ring, e.PosX, e.PosY);
                e.PosX = static_cast<float>(20 + Eng.RandomUpTo(600));
                e.PosY = static_cast<float>(96 + Eng.RandomUpTo(64));
                if (e.Counter >= 200) e.PosX = G.PlayerX;
                e.SpeedX = 0;
            }
        }
        // Capped at 24, which Div turns into at most 6 px per frame.
        if (e.SpeedX > 24) e.SpeedX = 24;
        if (e.SpeedX < -24) e.SpeedX = -24;
        e.Counter += 1;
        // The slam needs more than 200 counts since the last rest, the heroine below it and within
        // 20 px sideways. FallSpeed -30 first lifts it (Div by 10 gives -3 px); once FallSpeed
        // passes 0 it is set to 100 and stays there, a drop of 10 px per frame.
        if (e.Counter > 200 && (e.EnemyState == EnemyPhase::Sinking || e.EnemyState == EnemyPhase::Rising) &&
            G.PlayerY > e.PosY && std::abs(static_cast<int>(e.PosX - G.PlayerX)) < 20) {
            e.EnemyState = EnemyPhase::Slamming;
            e.SpeedX = e.SpeedY = 0;
            e.FallSpeed = -30;
        }
        if (e.EnemyState == EnemyPhase::Slamming) {
            e.PosY += Div(e.FallSpeed, 10);
            e.FallSpeed += 1;
            if (e.FallSpeed > 0) e.FallSpeed = 100;
            if (e.PosY >= kSlamFloor) {
                e.PosY = kSlamFloor;
                e.FallSpeed = 0;
                e.Counter = 0;
                e.EnemyState = EnemyPhase::Resting;
            }
        }
        if (e.EnemyState == EnemyPhase::Resting) {
            // Counter also rises above, so it goes up 2 per frame here and the climb starts about
            // 61 frames after landing.
            e.Counter += 1;
            if (e.Counter > 120) e.PosY -= 3.0f;
            if (e.PosY < kSlamCeiling) {
                e.PosY = kSlamCeiling;
                e.Counter = 0;
                e.EnemyState = EnemyPhase::Sinking;
            }
        }
        // A resting boss under its hit timer neither hurts nor is hurt. The killing stomp resets
        // Counter so Explode counts from 0.
        if (Touches(e, 9, 24, 32, 28) && P().Invulnerable <= 0) {
            // Only a resting boss can be stomped; touching it otherwise hurts.
            if (e.HitTimer <= 0 && e.EnemyState == EnemyPhase::Resting) {
                P().State = PlayerState::Jumping;
                P().VerticalSpeed = -10;
                G.GroundFlag = 0;
                P().HorizontalSpeed = G.PlayerX > e.PosX ? 4.0f : -4.0f;
                e.HitPoints -= 1;
                e.HitTimer = kProtectedFrames;
                if (e.HitPoints <= 0) e.Counter = 0;
                StompSpeech();
            }
            if (e.EnemyState != EnemyPhase::Resting) HurtPlayer(e);
        }
    }
    // The timer keeps counting after defeat, which Explode waits for.
    CountDownHitTimer(e);
    if (e.HitPoints > 0) return;
    Explode(e, kSoundDash, 5, 300);
}

// The quarter-speed moves come first and also run after defeat, carrying the falling body. While
// hovering it eases toward TargetX, its speed a seventh of the distance, and picks a target in the
// other half every 40 counts; after count 200 it dives at 4 px per frame.
void UpdateBirdBoss()
{
    EnemyRecord& e = Self();
    e.PosX += Div(e.SpeedX, 4);
    e.PosY += Div(e.SpeedY, 4);
    if (e.HitPoints > 0) {
        e.Counter += 1;
        if (e.EnemyState == EnemyPhase::Hovering) {
            e.FacingFlag = e.PosX <= G.PlayerX ? 1 : 0;
            if (e.Counter <= 200) {
                e.SpeedX = static_cast<int32_t>((e.TargetX - e.PosX) / 7.0f);
                if (e.Counter % 40 == 0) e.TargetX = NewTargetX(e.PosX, false);
            } else {
                // The dive, then the dash along the floor.
                e.SpeedX = 0;
                e.SpeedY = 16;
                if (e.PosY > kBirdDashHeight) {
                    // The dash moves 30 / 4 = 7 px per frame; at 2 hit points or fewer 4 * 30 / 3
                    // = 40 gives 10 px.
                    e.SpeedX = e.PosX > G.PlayerX ? -30 : 30;
                    if (e.HitPoints <= 2) e.SpeedX = 4 * e.SpeedX / 3;
                    e.EnemyState = EnemyPhase::Dashing;
                    e.PosY = kBirdDashHeight;
                    e.SpeedY = 0;
                }
            }
        }
        if (e.PosX > kBirdWallRight) {
            e.PosX = kBirdWallRight;
            e.Counter += 1;
        }
        if (e.PosX < kBirdWallLeft) {
            e.PosX = kBirdWallLeft;
            e.Counter += 1;
        }
        // After count 500 it climbs at 5 px per frame back to TargetY, where the counter restarts
        // the cycle.
        if (e.Counter > 500) {
            e.EnemyState = EnemyPhase::Hovering;
            e.SpeedY = -20;
            if (e.TargetY >= e.PosY) {
                e.PosY = e.TargetY;
                e.Counter = 0;
                e.SpeedY = 0;
            }
        }
        // Any contact sets the counter to 450, so the climb back follows within 51 counts. She
        // stomps when the bird is more than 20 px below her, otherwise she is hurt; the killing
        // stomp throws it up at -40 and clears its timer.
        if (Touches(e, 9, 24, 45, 45) && P().Invulnerable <= 0 && e.HitTimer <= 0) {
            e.Counter = 450;
            G.GroundFlag = 0;
            if (e.PosY - 20.0f > G.PlayerY) {
                P().State = PlayerState::Jumping;
                P().VerticalSpeed = -20;
                P().HorizontalSpeed = e.FacingFlag == 1 ? -6.0f : 6.0f;
                e.HitPoints -= 1;
                e.HitTimer = kProtectedFrames;
                if (e.HitPoints <= 0) {
                    e.Counter = 0;
                    e.SpeedX = 0;
                    e.SpeedY = -40;
                    e.HitTimer = 0;
                }
                StompSpeech();
            } else {
                HurtPlayer(e);
            }
        }
    }
    // Defeated, it falls with SpeedY growing by one per frame and spins 0.1 rad per frame; the
    // stage clears on the frame the counter, reset to 0 at defeat, is read above 200.
    if (e.HitPoints <= 0) {
        e.SpeedY += 1;
        e.SpinAngle += 0.1f;
        const int32_t before = e.Counter;
        e.Counter += 1;
        if (before > 200) ClearStage(e);
    }
    CountDownHitTimer(e);
}

// Each frame the speeds are a third of the distance to the target, which Div quarters again. The
// counter drives a cycle: new targets every 30 counts below 240 and from 360 to 479 (48 px higher
// in the second span), a straight shot at 270, a flight into its own half at 300, an aimed shot at
// 510 and a restart at 570.
void UpdateBomberBoss()
{
    EnemyRecord& e = Self();
    e.PosX += Div(e.SpeedX, 4);
    e.PosY += Div(e.SpeedY, 4);
    if (e.HitPoints > 0) {
        e.FacingFlag = e.PosX <= G.PlayerX ? 1 : 0;
        e.Counter += 1;
        e.SpeedX = static_cast<int32_t>((e.TargetX - e.PosX) / 3.0f);
        e.SpeedY = static_cast<int32_t>((e.TargetY - e.PosY) / 3.0f);
        if (e.Counter % 30 == 0 && (e.Counter < 240 || (e.Counter >= 360 && e.Counter < 480))) {
            e.TargetX = NewTargetX(e.PosX, false);
            e.TargetY = static_cast<float>(96 + Eng.RandomUpTo(96));
            if (e.Counter >= 360) e.TargetY -= 48.0f;
            // At 210 the regular retarget runs first and is replaced by a low spot at x 600 when
            // the heroine is to its left and x 40 when she is to its right.
            if (e.Counter == 210) {
                e.TargetX = e.FacingFlag == 0 ? 600.0f : 40.0f;
                e.TargetY = 350.0f;
            }
        }
        if (e.Counter == 270 || e.Counter == 510) {
            e.EnemyState = EnemyPhase::Firing;
            FireShot(e, e.Counter == 510);
        }
        if (e.Counter == 300) {
            e.EnemyState = EnemyPhase::Flying;
            e.TargetX = NewTargetX(e.PosX, true);
            e.TargetY = static_cast<float>(96 + Eng.RandomUpTo(96));
        }
        if (e.Counter == 570) {
            e.EnemyState = EnemyPhase::Flying;
            // The restart value is a multiple of 30, so the retargets stay on their 30-count
            // steps.
            e.Counter = 30 * Eng.RandomUpTo(1);
        }
        if (Touches(e, 9, 24, 25, 35) && P().Invulnerable <= 0 && e.HitTimer <= 0) HurtPlayer(e);
        // Only its own shots, sent back, hurt it.
        for (int r = 0; r < G.StageHeight; ++r) {
            for (int c = 0; c < G.StageWidth; ++c) {
                const EnemyRecord& s = G.EnemyGrid[c][r];
                // Testing HitTimer inside the loop lets only one returned shot count per protected
                // window, even when several overlap the boss.
                if (s.EnemyType != EnemyKind::AimedShot || s.EnemyState != EnemyPhase::Returned || e.HitTimer > 0)
                    continue;
                if (!BoxesOverlap(s.PosX, s.PosY, 30, 30, e.PosX, e.PosY, 25, 35)) continue;
                e.HitPoints -= 1;
                e.HitTimer = kProtectedFrames;
                PlaySound(kSoundAttack);
                if (e.HitPoints <= 0) {
                    e.Counter = 0;
                    e.SpeedX = e.SpeedY = 0;
                }
            }
        }
    }
    CountDownHitTimer(e);
    if (e.HitPoints > 0) return;
    Explode(e, kSoundBomb, 2, 150);
}

// Moves at a quarter speed, with a box 30 wide for aimed shots and 10 for straight ones. A touch
// while she is protected does nothing; a straight shot, or an aimed one she is not jumping into,
// hurts her.
void UpdateBossShot()
{
    EnemyRecord& e = Self();
    e.PosX += Div(e.SpeedX, 4);
    e.PosY += Div(e.SpeedY, 4);
    const bool aimed = e.EnemyType == EnemyKind::AimedShot;
    if (!Touches(e, 9, 24, aimed ? 30.0f : 10.0f, 30) || P().Invulnerable > 0) return;
    // A jump sends an aimed shot back unhurt.
    const bool jumping = P().State == PlayerState::Jumping;
    if (!aimed || !jumping) HurtPlayer(e);
    // A jump into an aimed shot still in Flight reverses it and marks it Returned, which the
    // bomber counts as a hit on itself; a returned shot touched again while jumping does nothing.
    if (aimed && e.EnemyState == EnemyPhase::Flight && jumping) {
        e.SpeedX = -e.SpeedX;
        e.SpeedY = -e.SpeedY;
        P().HorizontalSpeed = 0.0f;
        e.EnemyState = EnemyPhase::Returned;
        SetSpeech(20 + Eng.RandomUpTo(3), 30);
        PlaySound(kSoundShot);
    }
}

// Rises 1 px per frame, 2 while more than 400 px below the heroine, which closes a large gap; its
// box spans the screen's width and touching it kills her.
void UpdateRisingHazard()
{
    EnemyRecord& e = Self();
    e.PosY -= 1.0f;
    if (e.PosY - G.PlayerY > 400.0f) e.PosY -= 1.0f;
    if (Touches(e, 9, 26, kScreenWidth, kHalfCell)) KillPlayer();
}

void UpdateBouncingHazard()
{
    EnemyRecord& e = Self();
    // Speeds are in sixteenths: a bounce speed of -75 moves it 4 px up per frame at first, and
    // gravity adds one each frame.
    e.PosX += Div(e.SpeedX, 16);
    e.PosY += Div(e.SpeedY, 16);
    e.SpinAngle += 0.1f;
    e.SpeedY += 1;
    // It bounces off the cell under every spike cell.
    for (int r = 0; r < G.StageHeight; ++r) {
        for (int c = 0; c < G.StageWidth; ++c) {
            if (Cell(c, r) != 'g') continue;
            // cy is one cell below the 'g' cell; each such cell it overlaps resets SpeedY to -75
            // minus a random part.
            const float cx = G.Grid.CellPositions[c][r][0], cy = G.Grid.CellPositions[c][r][1] + kCellSize;
            if (BoxesOverlap(e.PosX, e.PosY, 8, 8, cx, cy, kHalfCell, kHalfCell)) e.SpeedY = -75 - Eng.RandomUpTo(100);
        }
    }
    if (Touches(e, 9, 26, 13, 13)) KillPlayer();
}

// Moves SpeedX px per frame. The counter wraps at 300; every 5th count, or every 3rd at 2 hit
// points or fewer, the speed leans one toward the heroine. On counts 1, 61, 121 and so on it may
// jump at -20 and returns to Chasing.
void UpdateJumperBoss()
{
    EnemyRecord& e = Self();
    e.PosX += static_cast<float>(e.SpeedX);
    e.FacingFlag = e.SpeedX <= 0 ? 1 : 0;
    e.Counter = (e.Counter + 1) % 300;
    if ((e.Counter % 5 == 1 && e.HitPoints > 2) || (e.Counter % 3 == 1 && e.HitPoints <= 2))
        e.SpeedX += G.PlayerX > e.PosX ? 1 : -1;
    if (e.Counter % 60 == 1) {
        if (Eng.RandomUpTo(1) == 0) {
            e.Airborne = 1;
            e.FallSpeed = -20;
        }
        e.EnemyState = EnemyPhase::Chasing;
    }
    // Beyond ±6 the speed decays by one per frame instead of being cut, so a bump's 12 fades out.
    if (e.SpeedX > 6) e.SpeedX -= 1;
    if (e.SpeedX < -6) e.SpeedX += 1;
    if (e.Airborne == 1) {
        e.PosY += Div(e.FallSpeed, 2);
        e.FallSpeed += 1;
    }
    // With the heroine over a pit it is pulled toward the stage middle on odd counts.
    if (PlayerOverPit() && e.Counter % 2 == 1) e.SpeedX += StageMiddleX() > e.PosX ? 1 : -1;
    CollideWithStage();
    // After the bump it is also thrown up at -10.
    if (Touches(e, 8, 8, 16, 16)) {
        Bump(e);
        e.Airborne = 1;
        e.FallSpeed = -10;
    }
    // Inactive keeps the phase it had on a restart.
    FallOut(e, EnemyPhase::Inactive);
    if (e.HitPoints <= 0) ClearStage(e);
}

// Runs right: SpeedX gains one, is capped at 9, then on two counts in three gains one more, so it
// moves up to 10 px per frame. A solid cell one width ahead at its own row stops it and starts a
// jump at -20.
void UpdateFinalBoss()
{
    EnemyRecord& e = Self();
    e.PosX += static_cast<float>(e.SpeedX);
    e.SpeedX += 1;
    e.Counter = (e.Counter + 1) % 300;
    if (e.SpeedX > 9) e.SpeedX = 9;
    if (e.SpeedX < -9) e.SpeedX = -9;
    if (e.Counter % 3 != 0) e.SpeedX += 1;
    // A wall ahead: it jumps.
    if (SolidAt(static_cast<int>((e.PosX + kCellSize) / kCellSize), CellIndexAt(e.PosY))) {
        e.SpeedX = 0;
        e.Airborne = 1;
        e.FallSpeed = -20;
    }
    // It got away: the heroine loses.
    if (e.PosX > static_cast<float>(G.StageWidth * kCellSize)) {
        P().Life = 0;
        PlaySound(kSoundOut);
    }
    if (e.Airborne == 1) {
        e.PosY += Div(e.FallSpeed, 2);
        e.FallSpeed += 1;
    }
    CollideWithStage();
    // Only contact ends the chase: in the main game it sets the ending's camera, heroine and
    // actors, a counter of 0 that UpdateEndingScene makes 1 on its first call, and backdrop 9; in
    // other modes the stage is cleared.
    if (!Touches(e, 8, 8, 8, 16)) return;
    PlaySound(kSoundMetalHit);
    if (G.GameMode == PlayMode::MainGame) {
        StopAllMusic();
        G.CameraX = 0.0f;
        G.CameraY = -160.0f;
        G.PlayerX = 200.0f;
        G.PlayerY = 350.0f;
        // The ending's actors, in the records of column 0.
        const float actors[4] = {350.0f, 300.0f, 168.0f, 382.0f};
        for (int r = 0; r < 4; ++r) {
            G.EnemyGrid[0][r].PosX = actors[r];
            G.EnemyGrid[0][r].PosY = 350.0f;
        }
        G.StoryCounter = 0;
        G.BackgroundIndex = 9;
        G.GameScene = Scene::Ending;
    } else {
        G.GameScene = Scene::StageClear;
        G.ClearWipe = 0;
    }
}

// Moves at half SpeedX and leans one per frame toward the heroine only while Chasing. In the air
// it spins 0.5 rad per frame while Bumped; on the ground it returns to Chasing, upright, facing
// its motion.
void UpdateRunnerBoss()
{
    EnemyRecord& e = Self();
    e.PosX += Div(e.SpeedX, 2);
    if (e.EnemyState == EnemyPhase::Chasing) e.SpeedX += G.PlayerX > e.PosX ? 1 : -1;
    if (e.Airborne == 1) {
        e.PosY += Div(e.FallSpeed, 2);
        e.FallSpeed += 1;
        if (e.EnemyState == EnemyPhase::Bumped) e.SpinAngle += e.FacingFlag == 0 ? 0.5f : -0.5f;
        if (e.EnemyState == EnemyPhase::Chasing) e.SpinAngle = 0.0f;
    } else {
        e.EnemyState = EnemyPhase::Chasing;
        e.SpinAngle = 0.0f;
        if (e.SpeedX > 0) e.FacingFlag = 0;
        if (e.SpeedX < 0) e.FacingFlag = 1;
    }
    // A grounded runner within the 100 by 100 box of the heroine jumps at -20 or -15.
    if (Touches(e, 100, 100, 16, 16) && e.Airborne == 0) {
        e.Airborne = 1;
        e.FallSpeed = Eng.RandomUpTo(1) == 0 ? -20 : -15;
    }
    // Beyond ±12 it loses one per frame rather than being cut.
    if (e.SpeedX > 12) e.SpeedX -= 1;
    if (e.SpeedX < -12) e.SpeedX += 1;
    // With the heroine over a pit it is pulled 2 per frame toward the stage middle.
    if (PlayerOverPit()) e.SpeedX += StageMiddleX() > e.PosX ? 2 : -2;
    CollideWithStage();
    // The bump clears FallSpeed so the fall starts from rest.
    if (Touches(e, 8, 8, 16, 16)) {
        Bump(e);
        e.FallSpeed = 0;
    }
    // Restarts in Bumped; touching the ground turns it back to Chasing.
    FallOut(e, EnemyPhase::Bumped);
    if (e.HitPoints <= 0) ClearStage(e);
    // In the main game a lost fight ends at the title.
    if (G.GameMode == PlayMode::MainGame && P().Life <= 0) {
        // Blacks the screen with one rectangle before the switch to the title.
        Eng.DrawRectShape(0, 0, kScreenWidth, kScreenHeight, Eng.MakeScreenColor(0, 0, 0), 1);
        G.GameScene = Scene::Title;
        StopAllMusic();
    }
}

// Reads the cell named by ScanColumn and ScanRow, set by CollideWithStage. An open cell
// overlapping a grounded boss starts its fall from rest; a solid cell is tested with a half height
// one px taller than the cell.
void CollideEnemyWithCell()
{
    EnemyRecord& e = Self();
    const int c = G.ScanColumn, r = G.ScanRow;
    const bool solid = G.Grid.SolidFlags[c][r] != 0;
    if (!solid) {
        // Nothing under it: it starts to fall.
        if (e.Airborne == 0 &&
            BoxesOverlap(e.PosX, e.PosY, 16, 24, CellCentre(c), CellCentre(r), kHalfCell, kHalfCell)) {
            e.FallSpeed = 0;
            e.Airborne = 1;
        }
        return;
    }
    const float cx = G.Grid.CellPositions[c][r][0], cy = G.Grid.CellPositions[c][r][1];
    if (!BoxesOverlap(e.PosX, e.PosY, 12, 24, cx, cy, kHalfCell, kHalfCell + 1)) return;
    // Landing, head bump, side push.
    if (e.PosX + 12.0f > cx - kHalfCell && cx + kHalfCell > e.PosX - 12.0f && cy > e.PosY + 24.0f && e.FallSpeed >= 0) {
        // Landing needs the cell's centre more than 24 px below the boss and a fall speed of 0 or
        // more; the boss is set 40 px above that centre and grounded.
        e.PosY = cy - 40.0f;
        e.Airborne = 0;
    }
    // A head bump needs the cell more than 24 px above and a fall speed of 0 or less; the boss
    // goes 48 px below the centre with FallSpeed 1, so it falls from the next frame.
    if (e.PosX + 12.0f > cx - 12.0f && cx + 12.0f > e.PosX - 12.0f && e.PosY - 24.0f > cy && e.FallSpeed <= 0) {
        e.PosY = cy + 48.0f;
        e.FallSpeed = 1;
    }
    // With vertical overlap it is put 28 px to the side away from the cell's centre; a boss at
    // exactly the centre's x stays.
    if (e.PosY + 16.0f > cy - kHalfCell && cy + kHalfCell > e.PosY) {
        if (cx > e.PosX) e.PosX = cx - 28.0f;
        else if (e.PosX > cx) e.PosX = cx + 28.0f;
    }
}
