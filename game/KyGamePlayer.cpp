// The heroine: steering, jumping, gravity, the dash and wing items and the
// timed states; and her collisions with one cell at a time.
#include <cmath>

#include "KyGame.h"

namespace {

// ---- Movement tunables (pixels and pixels a frame; VerticalSpeed moves the
// ---- heroine by half its value each frame).

// Steering: each held frame changes the speed by one step, up to the limit.
constexpr float kSteerStep = 1.0f;
constexpr int32_t kWalkSpeedLimit = 6;
// The dash item: she runs right on her own at this speed, leaning forward,
// and somersaults through the air until her angle passes one turn and a lean.
constexpr float kDashSpeed = 10.0f;
constexpr int32_t kDashSpeedLimit = 10;
constexpr float kDashLean = 0.5f;
constexpr float kSomersaultStep = 0.3f;
constexpr float kSomersaultEnd = 2 * kPi + kDashLean;
// The wing item: she flies right at this speed; steering climbs and sinks.
constexpr float kWingSpeed = 4.0f;
constexpr int32_t kWingClimbStep = 2;
constexpr int32_t kMaxClimbSpeed = -24;
// Leaning while steering: she leans by this angle against a turn or at full
// speed; her facing follows her speed beyond the turn speed.
constexpr float kLean = 0.15f;
constexpr float kTurnSpeed = 2.0f;
constexpr int kUprightSpeed = 2;  // whole speeds beyond this stand her upright
// Gravity, and the fastest fall.
constexpr int32_t kGravity = 1;
constexpr int32_t kMaxFallSpeed = 24;
// Ground contact is lost from this falling speed on; a top hold needs a
// speed of at most kTopHoldSpeed.
constexpr int32_t kLeaveGroundSpeed = 4;
constexpr int32_t kTopHoldSpeed = 3;
// The walking animation's period by speed: below the walking limit, at it,
// and beyond it.
constexpr int32_t kWalkPeriodSlow = 6;
constexpr int32_t kWalkPeriodFull = 10;
constexpr int32_t kWalkPeriodFast = 14;
// The timed states (launched, respawning) end once StateTimer has passed
// kStateTimerSettled; steering keeps it there.
constexpr int32_t kStateTimerSettled = 20;
// While respawning, the camera eases toward the heroine by a fifth a frame.
constexpr float kRespawnCameraEase = 5.0f;
// Springs and boosters: the throw they give, and how far a spring dips.
constexpr int32_t kSpringSpeed = -25;
constexpr int32_t kBigSpringSpeed = -40;
constexpr float kSpringDip = 15.0f;
constexpr float kBigSpringDip = 20.0f;
constexpr float kBoosterSpeed = 25.0f;
// Ice: the speed grows by this step a frame, and by as much again while
// steering.
constexpr float kIceStep = 0.25f;

// ---- Her body against solid cells: the half size of her box, where she
// ---- stands on a cell, where a ceiling stops her head, and how far from a
// ---- wall's centre she stops.
constexpr float kBodyHalfWidth = 9.0f;
constexpr float kBodyHalfHeight = 24.0f;
constexpr float kStandAbove = kHalfCell + kBodyHalfHeight;  // 40: her centre over a cell's
constexpr float kHeadBelow = 42.0f;
constexpr float kWallGap = kHalfCell + kBodyHalfWidth;  // 25
// A ceiling bump lifts the cell's picture by this much for one frame.
constexpr float kBumpLift = 6.0f;

// ---- Warp pipes: the spin a frame.
constexpr float kWarpSpin = 0.1415925f;

PlayerRecord& P() { return G.Player; }

void UseAnimation(int32_t first, int32_t count, int32_t period)
{
    P().AnimFirst = first;
    P().AnimCount = count;
    P().AnimPeriod = period;
}

// Her state is one of the given ones.
bool StateIs(PlayerState a, PlayerState b) { return P().State == a || P().State == b; }
bool StateIs(PlayerState a, PlayerState b, PlayerState c) { return StateIs(a, b) || P().State == c; }

void Steer()
{
    PlayerRecord& p = P();
    int w = Eng.WheelNotchCount(1);
    if (w > 0 || G.LeftHeld) {
        if (p.HorizontalSpeed > static_cast<float>(-p.SpeedLimit)) {
            p.HorizontalSpeed -= kSteerStep;
            if (p.HorizontalSpeed == 0.0f) p.HorizontalSpeed = -kSteerStep;
        }
        if (G.WingFlag) p.VerticalSpeed += kWingClimbStep;
    }
    if (w < 0 || G.RightHeld) {
        if (static_cast<float>(p.SpeedLimit) > p.HorizontalSpeed) {
            p.HorizontalSpeed += kSteerStep;
            if (p.HorizontalSpeed == 0.0f) p.HorizontalSpeed = kSteerStep;
        }
        if (G.WingFlag) p.VerticalSpeed -= kWingClimbStep;
    }
    const float v = p.HorizontalSpeed;
    const int whole = static_cast<int>(v);
    if ((v == 0.0f || whole > kUprightSpeed || whole < -kUprightSpeed) && !G.DashFlag) p.Angle = 0.0f;
    if (p.State == PlayerState::Standing) {
        if (v > kTurnSpeed) p.Facing = kFacingRight;
        if (v < -kTurnSpeed) p.Facing = kFacingLeft;
    }
    if (!G.DashFlag) {
        if ((v > 0.0f && p.Facing == kFacingLeft) || v == static_cast<float>(p.SpeedLimit)) p.Angle = kLean;
        if ((v < 0.0f && p.Facing == kFacingRight) || v == static_cast<float>(-p.SpeedLimit)) p.Angle = -kLean;
    }
    p.StateTimer = kStateTimerSettled;
}

void Fly()
{
    PlayerRecord& p = P();
    if (!G.DashFlag) p.HorizontalSpeed = kWingSpeed;
    p.Angle = 0.0f;
    p.State = PlayerState::Falling;
    G.GroundFlag = 0;
    // She bounces off the top and the bottom of the stage with half her speed.
    if (G.PlayerY < 0.0f) {
        G.PlayerY = 0.0f;
        p.VerticalSpeed = std::abs(p.VerticalSpeed) / 2;
    }
    const float bottom = static_cast<float>(G.StageHeight * kCellSize);
    if (G.PlayerY > bottom) {
        G.PlayerY = bottom;
        p.VerticalSpeed = -(std::abs(p.VerticalSpeed) / 2);
    }
    if (p.VerticalSpeed < kMaxClimbSpeed) p.VerticalSpeed = kMaxClimbSpeed;
}

void ChooseAnimation()
{
    PlayerRecord& p = P();
    if (p.HorizontalSpeed == 0.0f) {
        UseAnimation(p.StandFirst, p.StandCount, p.StandPeriod);
        return;
    }
    int whole = static_cast<int>(std::fabs(p.HorizontalSpeed));
    UseAnimation(p.WalkFirst, p.WalkCount,
                 whole < kWalkSpeedLimit    ? kWalkPeriodSlow
                 : whole == kWalkSpeedLimit ? kWalkPeriodFull
                                            : kWalkPeriodFast);
}

// A cell's solid flag; outside the stage nothing is solid.
bool SolidAt(int c, int r) { return InStage(c, r) && G.Grid.SolidFlags[c][r] != 0; }

void Kill()
{
    P().State = PlayerState::Dying;
    UseAnimation(1, 1, 1);
    PlaySound(kSoundOut);
}

void SpringSpeech()
{
    G.SpeechId = Eng.RandomUpTo(3) + 20;
    G.SpeechTimer = 30;
}

void TopEffect(float* cellX, float* cellY, bool landing)
{
    unsigned char& cell = Cell(G.CellColumn, G.CellRow);
    PlayerRecord& p = P();
    switch (cell) {
    case 'D':
    case 'E':
        G.PlayerX = *cellX;
        p.State = PlayerState::Falling;
        p.VerticalSpeed = cell == 'D' ? kSpringSpeed : kBigSpringSpeed;
        *cellY -= cell == 'D' ? kSpringDip : kBigSpringDip;
        G.GroundFlag = 0;
        SpawnEffect(EffectShape::Ring, G.PlayerX, G.PlayerY);
        PlaySound(kSoundAttack);
        SpringSpeech();
        break;
    case '>':
    case '<':
        p.HorizontalSpeed = cell == '>' ? kBoosterSpeed : -kBoosterSpeed;
        SpawnEffect(EffectShape::Ring, G.PlayerX, G.PlayerY);
        PlaySound(kSoundDash);
        SpringSpeech();
        break;
    case 'B':
        cell = 'C';
        if (landing) PlaySound(kSoundStart);
        break;
    case 'h':
        if (landing) break;
        if (p.HorizontalSpeed > 0.0f) p.HorizontalSpeed += kIceStep;
        else if (p.HorizontalSpeed < 0.0f) p.HorizontalSpeed -= kIceStep;
        if (G.RightHeld) p.HorizontalSpeed += kIceStep;
        if (G.LeftHeld) p.HorizontalSpeed -= kIceStep;
        break;
    default: break;
    }
}

void CrumbleOnTouch()
{
    unsigned char& cell = Cell(G.CellColumn, G.CellRow);
    if (cell == 'B') {
        cell = 'C';
        PlaySound(kSoundStart);
    }
}

}  // namespace

void UpdatePlayerControl()
{
    PlayerRecord& p = P();
    if (G.WarpState <= WarpPhase::None) {
        if (p.VerticalSpeed >= kLeaveGroundSpeed) G.GroundFlag = 0;
        if (!StateIs(PlayerState::Bounced, PlayerState::Launched) &&
            !StateIs(PlayerState::Respawning, PlayerState::InHole) && G.Countdown <= 0)
            Steer();
        if (G.DashFlag) {
            if (p.State != PlayerState::Launched) p.HorizontalSpeed = kDashSpeed;
            p.SpeedLimit = kDashSpeedLimit;
            if (p.State == PlayerState::Standing) p.Angle = kDashLean;
        } else {
            p.SpeedLimit = kWalkSpeedLimit;
        }
        if (G.WingFlag) Fly();
        ChooseAnimation();
        const float limit = static_cast<float>(p.SpeedLimit);
        if (p.HorizontalSpeed > limit) p.HorizontalSpeed -= kSteerStep;
        if (p.HorizontalSpeed < -limit) p.HorizontalSpeed += kSteerStep;
        // The jump button is held, not pressed: held, she jumps again at
        // every landing.
        if ((G.MouseMiddleHeld || G.DecideHeld) && G.Countdown <= 0 && !G.WingFlag &&
            !StateIs(PlayerState::Jumping, PlayerState::Launched, PlayerState::Respawning)) {
            p.VerticalSpeed = p.JumpSpeed;
            p.State = PlayerState::Jumping;
            G.GroundFlag = 0;
            SpawnEffect(EffectShape::Puff, G.PlayerX, G.PlayerY);
            PlaySound(kSoundJump);
        }
        if (p.State >= PlayerState::Falling) {
            G.PlayerY += static_cast<float>(p.VerticalSpeed / 2);
            if (!StateIs(PlayerState::Launched, PlayerState::Respawning, PlayerState::InHole) && !G.WingFlag)
                p.VerticalSpeed += kGravity;
            if (p.State == PlayerState::Jumping && !G.GroundFlag && !G.DashFlag)
                UseAnimation(p.JumpFirst, p.JumpCount, p.JumpPeriod);
            else if (G.DashFlag && p.Angle < kSomersaultEnd) p.Angle += kSomersaultStep;
        }
        if (StateIs(PlayerState::Launched, PlayerState::Respawning)) {
            int32_t before = p.StateTimer;
            p.StateTimer += 1;
            if (before > kStateTimerSettled) p.State = PlayerState::Bounced;
            else if (p.State == PlayerState::Respawning)
                G.CameraX -= (G.CameraX - (G.PlayerX - kCameraLeadX)) / kRespawnCameraEase;
        }
        if (G.GameScene != Scene::Results) {
            const float right = static_cast<float>(G.StageWidth * kCellSize - kCellSize);
            if (G.PlayerX < 0.0f) {
                G.PlayerX = 0.0f;
                p.HorizontalSpeed = 0.0f;
            }
            if (G.PlayerX > right) {
                G.PlayerX = right;
                p.HorizontalSpeed = 0.0f;
            }
        }
        G.PlayerX += p.HorizontalSpeed;
        if (p.VerticalSpeed >= kMaxFallSpeed) p.VerticalSpeed = kMaxFallSpeed;
        if (G.UpHeld) G.UpLatch = 1;
        if (G.DownHeld) G.DownLatch = 1;
        if (G.RightHeld) G.RightLatch = 1;
        if (G.LeftHeld) G.LeftLatch = 1;
        if (p.Invulnerable > 0) p.Invulnerable -= 1;
    }
    Eng.WheelNotchCount(1);
}

void CollideSolidCell(float* cellX, float* cellY, float* playerY)
{
    PlayerRecord& p = P();
    // Top hold: standing on the cell, she stays on it.
    if (BoxesOverlap(G.PlayerX, *playerY, kBodyHalfWidth, kBodyHalfHeight, *cellX, *cellY - 8.0f, kHalfCell,
                     kHalfCell) &&
        G.WarpState <= WarpPhase::None && *cellY > *playerY + kBodyHalfHeight && G.GroundFlag == 1 &&
        p.VerticalSpeed <= kTopHoldSpeed) {
        *playerY = *cellY - kStandAbove;
        p.State = PlayerState::Standing;
        p.VerticalSpeed = 0;
        TopEffect(cellX, cellY, false);
    }
    if (BoxesOverlap(G.PlayerX, *playerY, kBodyHalfWidth, kBodyHalfHeight, *cellX, *cellY, kHalfCell, kHalfCell) &&
        G.WarpState <= WarpPhase::None) {
        const float hs = p.HorizontalSpeed;
        // Head bump.
        if (G.PlayerX + kBodyHalfWidth - hs > *cellX - kHalfCell &&
            *cellX + kHalfCell > G.PlayerX - kBodyHalfWidth - hs && *playerY > *cellY && p.VerticalSpeed <= 0 &&
            p.State >= PlayerState::Falling) {
            *playerY = *cellY + kHeadBelow;
            *cellY -= kBumpLift;
            p.VerticalSpeed = 0;
            CrumbleOnTouch();
        }
        // Landing.
        if (*cellY > *playerY + 16.0f && p.VerticalSpeed >= 0) {
            G.GroundFlag = 1;
            *playerY = *cellY - kStandAbove;
            p.State = PlayerState::Standing;
            p.VerticalSpeed = 0;
            TopEffect(cellX, cellY, true);
        }
        // Side: she stops at the wall, or steps up onto a block one cell high.
        const float vs = static_cast<float>(p.VerticalSpeed);
        if (*playerY + kBodyHalfHeight - vs > *cellY - kHalfCell &&
            *cellY + kHalfCell > *playerY - kBodyHalfHeight - vs) {
            CrumbleOnTouch();
            bool movingIn = false, beside = true;
            if (*cellX > G.PlayerX) {
                G.PlayerX = *cellX - kWallGap;
                movingIn = p.HorizontalSpeed > 0.0f;
            } else if (G.PlayerX > *cellX) {
                G.PlayerX = *cellX + kWallGap;
                movingIn = p.HorizontalSpeed < 0.0f;
            } else {
                beside = false;
            }
            if (beside) {
                if (movingIn && G.GroundFlag == 1 && *cellY >= *playerY + kBodyHalfHeight)
                    *playerY = *cellY - kCellSize;
                else if (*playerY + kBodyHalfHeight > *cellY - kHalfCell &&
                         *cellY + kHalfCell > *playerY - kBodyHalfHeight)
                    p.HorizontalSpeed = 0.0f;
            }
        }
    }
    // Crush: a cell turned solid around a standing heroine kills her.
    if (BoxesOverlap(G.PlayerX, *playerY, kHalfCell, kHalfCell, *cellX, *cellY, kHalfCell, kHalfCell) &&
        SolidAt(CellIndexAt(G.PlayerX), CellIndexAt(*playerY)) && p.State == PlayerState::Standing)
        Kill();
}

void UpdateCrumbleBlock(float* cellX, float* cellY, float* playerY)
{
    unsigned char& cell = Cell(G.CellColumn, G.CellRow);
    if (!BoxesOverlap(G.PlayerX, *playerY, 8, 16, *cellX, *cellY, kHalfCell + 1, kHalfCell + 1) &&
        G.WarpState <= WarpPhase::None && cell == 'C') {
        cell = 'F';
        PlaySound(kSoundStart);
    }
    if (BoxesOverlap(G.PlayerX, *playerY, 8, 16, *cellX, *cellY, kHalfCell, kHalfCell) &&
        G.WarpState <= WarpPhase::None && cell == 'B' && G.PlayerX + 8.0f > *cellX - 15.0f &&
        *cellX + 15.0f > G.PlayerX - 8.0f && *cellY > *playerY + 16.0f && P().VerticalSpeed >= 0)
        cell = 'C';
}

void EnterWarpCell(float* cellX, float* cellY, float* playerY)
{
    PlayerRecord& p = P();
    switch (G.WarpState) {
    case WarpPhase::None:
        if (BoxesOverlap(G.PlayerX, *playerY, 8, 16, *cellX, *cellY, kHalfCell, kHalfCell) &&
            Cell(G.CellColumn, G.CellRow) == '!') {
            G.PlayerX = *cellX;
            *playerY = *cellY;
            G.WarpState = WarpPhase::Entering;
            G.WarpTimer = kWarpEnterStart;
            p.HorizontalSpeed = 0.0f;
        }
        break;
    case WarpPhase::Entering:
        G.WarpTimer += 1;
        UseAnimation(p.WalkFirst, p.WalkCount, p.WalkPeriod);
        p.Angle += kWarpSpin;
        p.HorizontalSpeed = 0.0f;
        break;
    case WarpPhase::Leaving: p.HorizontalSpeed = 0.0f; break;
    default: break;
    }
}

void ExitWarpCell(float* cellX, float* cellY, float* playerY, unsigned char exitCell)
{
    PlayerRecord& p = P();
    if (G.WarpState == WarpPhase::Entering && G.PlayerX + 8.0f > *cellX - kHalfCell &&
        *cellX + kHalfCell > G.PlayerX - 8.0f && *playerY + 16.0f > *cellY - kCellSize &&
        *cellY + 16.0f > *playerY - 16.0f) {
        int exitColumn = G.CellColumn, exitRow = G.CellRow;
        bool found = false;
        for (int r = 0; r < G.StageHeight && !found; ++r) {
            for (int c = 0; c < G.StageWidth; ++c) {
                if (Cell(c, r) == exitCell && (c != G.CellColumn || r != G.CellRow)) {
                    exitColumn = c;
                    exitRow = r;
                    found = true;
                    break;
                }
            }
        }
        // She comes out one cell above the exit.
        G.WarpState = WarpPhase::Leaving;
        G.PlayerX = CellCentre(exitColumn);
        G.CameraX = G.PlayerX - kCameraLeadX;
        *playerY = static_cast<float>(exitRow * kCellSize - kCellSize);
        G.WarpTimer = kWarpExitStart;
    }
    if (G.WarpState == WarpPhase::Leaving) {
        G.WarpTimer += 1;
        p.Angle += kWarpSpin;
        *playerY += 1.0f;
        p.VerticalSpeed = 0;
        if (G.WarpTimer >= kWarpEnd) {
            G.WarpState = WarpPhase::None;
            G.WarpTimer = 0;
        }
    }
}
