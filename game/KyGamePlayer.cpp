// The heroine: steering, jumping, gravity, the dash and wing items and the
// timed states; and her collisions with one cell at a time.
#include <cmath>

#include "KyGame.h"

namespace {

constexpr float kTwoPiPlusHalf = 6.783185005187988f;
constexpr float kWarpSpin = 0.1415925f;

PlayerRecord& P() { return G.Player; }

void UseAnimation(int32_t first, int32_t count, int32_t period)
{
    P().AnimFirst = first;
    P().AnimCount = count;
    P().AnimPeriod = period;
}

void Steer()
{
    PlayerRecord& p = P();
    int w = Eng.WheelNotchCount(1);
    if (w > 0 || G.LeftHeld) {
        if (p.HorizontalSpeed > static_cast<float>(-p.SpeedLimit)) {
            p.HorizontalSpeed -= 1.0f;
            if (p.HorizontalSpeed == 0.0f) p.HorizontalSpeed = -1.0f;
        }
        if (G.WingFlag) p.VerticalSpeed += 2;
    }
    if (w < 0 || G.RightHeld) {
        if (static_cast<float>(p.SpeedLimit) > p.HorizontalSpeed) {
            p.HorizontalSpeed += 1.0f;
            if (p.HorizontalSpeed == 0.0f) p.HorizontalSpeed = 1.0f;
        }
        if (G.WingFlag) p.VerticalSpeed -= 2;
    }
    const float v = p.HorizontalSpeed;
    const int whole = static_cast<int>(v);
    if ((v == 0.0f || whole > 2 || whole < -2) && !G.DashFlag) p.Angle = 0.0f;
    if (p.State == 0) {
        if (v > 2.0f) p.Facing = 0;
        if (v < -2.0f) p.Facing = 1;
    }
    if (!G.DashFlag) {
        if ((v > 0.0f && p.Facing == 1) || v == static_cast<float>(p.SpeedLimit)) p.Angle = 0.15f;
        if ((v < 0.0f && p.Facing == 0) || v == static_cast<float>(-p.SpeedLimit)) p.Angle = -0.15f;
    }
    p.StateTimer = 20;
}

void Fly()
{
    PlayerRecord& p = P();
    if (!G.DashFlag) p.HorizontalSpeed = 4.0f;
    p.Angle = 0.0f;
    p.State = 1;
    G.GroundFlag = 0;
    if (G.PlayerY < 0.0f) {
        G.PlayerY = 0.0f;
        p.VerticalSpeed = std::abs(p.VerticalSpeed) / 2;
    }
    const float bottom = static_cast<float>(G.StageHeight * 32);
    if (G.PlayerY > bottom) {
        G.PlayerY = bottom;
        p.VerticalSpeed = -(std::abs(p.VerticalSpeed) / 2);
    }
    if (p.VerticalSpeed < -24) p.VerticalSpeed = -24;
}

void ChooseAnimation()
{
    PlayerRecord& p = P();
    if (p.HorizontalSpeed == 0.0f) {
        UseAnimation(p.StandFirst, p.StandCount, p.StandPeriod);
        return;
    }
    int whole = static_cast<int>(std::fabs(p.HorizontalSpeed));
    UseAnimation(p.WalkFirst, p.WalkCount, whole < 6 ? 6 : whole == 6 ? 10 : 14);
}

// A cell's solid flag; outside the stage nothing is solid.
bool SolidAt(int c, int r) { return InStage(c, r) && G.Grid.SolidFlags[c][r] != 0; }

void Kill()
{
    P().State = 8;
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
        p.State = 1;
        p.VerticalSpeed = cell == 'D' ? -25 : -40;
        *cellY -= cell == 'D' ? 15.0f : 20.0f;
        G.GroundFlag = 0;
        SpawnEffect(0, G.PlayerX, G.PlayerY);
        PlaySound(kSoundAttack);
        SpringSpeech();
        break;
    case '>':
    case '<':
        p.HorizontalSpeed = cell == '>' ? 25.0f : -25.0f;
        SpawnEffect(0, G.PlayerX, G.PlayerY);
        PlaySound(kSoundDash);
        SpringSpeech();
        break;
    case 'B':
        cell = 'C';
        if (landing) PlaySound(kSoundStart);
        break;
    case 'h':
        if (landing) break;
        if (p.HorizontalSpeed > 0.0f) p.HorizontalSpeed += 0.25f;
        else if (p.HorizontalSpeed < 0.0f) p.HorizontalSpeed -= 0.25f;
        if (G.RightHeld) p.HorizontalSpeed += 0.25f;
        if (G.LeftHeld) p.HorizontalSpeed -= 0.25f;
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
    if (G.WarpState <= 0) {
        if (p.VerticalSpeed >= 4) G.GroundFlag = 0;
        if (p.State != 3 && p.State != 4 && p.State != 5 && p.State != 6 && G.Countdown <= 0) Steer();
        if (G.DashFlag) {
            if (p.State != 4) p.HorizontalSpeed = 10.0f;
            p.SpeedLimit = 10;
            if (p.State == 0) p.Angle = 0.5f;
        } else {
            p.SpeedLimit = 6;
        }
        if (G.WingFlag) Fly();
        ChooseAnimation();
        const float limit = static_cast<float>(p.SpeedLimit);
        if (p.HorizontalSpeed > limit) p.HorizontalSpeed -= 1.0f;
        if (p.HorizontalSpeed < -limit) p.HorizontalSpeed += 1.0f;
        if ((G.MouseMiddleHeld || G.DecideHeld) && G.Countdown <= 0 && !G.WingFlag && p.State != 2 && p.State != 4 &&
            p.State != 5) {
            p.VerticalSpeed = p.JumpSpeed;
            p.State = 2;
            G.GroundFlag = 0;
            SpawnEffect(1, G.PlayerX, G.PlayerY);
            PlaySound(kSoundJump);
        }
        if (p.State >= 1) {
            G.PlayerY += static_cast<float>(p.VerticalSpeed / 2);
            if (p.State != 4 && p.State != 5 && p.State != 6 && !G.WingFlag) p.VerticalSpeed += 1;
            if (p.State == 2 && !G.GroundFlag && !G.DashFlag) UseAnimation(p.JumpFirst, p.JumpCount, p.JumpPeriod);
            else if (G.DashFlag && p.Angle < kTwoPiPlusHalf) p.Angle += 0.3f;
        }
        if (p.State == 4 || p.State == 5) {
            int32_t before = p.StateTimer;
            p.StateTimer += 1;
            if (before > 20) p.State = 3;
            else if (p.State == 5) G.CameraX -= (G.CameraX - (G.PlayerX - 256.0f)) / 5.0f;
        }
        if (G.GameScene != kSceneResults) {
            const float right = static_cast<float>(G.StageWidth * 32 - 32);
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
        if (p.VerticalSpeed >= 24) p.VerticalSpeed = 24;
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
    if (BoxesOverlap(G.PlayerX, *playerY, 9, 24, *cellX, *cellY - 8.0f, 16, 16) && G.WarpState <= 0 &&
        *cellY > *playerY + 24.0f && G.GroundFlag == 1 && p.VerticalSpeed <= 3) {
        *playerY = *cellY - 40.0f;
        p.State = 0;
        p.VerticalSpeed = 0;
        TopEffect(cellX, cellY, false);
    }
    if (BoxesOverlap(G.PlayerX, *playerY, 9, 24, *cellX, *cellY, 16, 16) && G.WarpState <= 0) {
        const float hs = p.HorizontalSpeed;
        if (G.PlayerX + 9.0f - hs > *cellX - 16.0f && *cellX + 16.0f > G.PlayerX - 9.0f - hs && *playerY > *cellY &&
            p.VerticalSpeed <= 0 && p.State >= 1) {
            *playerY = *cellY + 42.0f;
            *cellY -= 6.0f;
            p.VerticalSpeed = 0;
            CrumbleOnTouch();
        }
        if (*cellY > *playerY + 16.0f && p.VerticalSpeed >= 0) {
            G.GroundFlag = 1;
            *playerY = *cellY - 40.0f;
            p.State = 0;
            p.VerticalSpeed = 0;
            TopEffect(cellX, cellY, true);
        }
        const float vs = static_cast<float>(p.VerticalSpeed);
        if (*playerY + 24.0f - vs > *cellY - 16.0f && *cellY + 16.0f > *playerY - 24.0f - vs) {
            CrumbleOnTouch();
            bool movingIn = false, beside = true;
            if (*cellX > G.PlayerX) {
                G.PlayerX = *cellX - 25.0f;
                movingIn = p.HorizontalSpeed > 0.0f;
            } else if (G.PlayerX > *cellX) {
                G.PlayerX = *cellX + 25.0f;
                movingIn = p.HorizontalSpeed < 0.0f;
            } else {
                beside = false;
            }
            if (beside) {
                if (movingIn && G.GroundFlag == 1 && *cellY >= *playerY + 24.0f) *playerY = *cellY - 32.0f;
                else if (*playerY + 24.0f > *cellY - 16.0f && *cellY + 16.0f > *playerY - 24.0f)
                    p.HorizontalSpeed = 0.0f;
            }
        }
    }
    if (BoxesOverlap(G.PlayerX, *playerY, 16, 16, *cellX, *cellY, 16, 16) &&
        SolidAt(static_cast<int>((G.PlayerX + 16.0f) / 32.0f), static_cast<int>((*playerY + 16.0f) / 32.0f)) &&
        p.State == 0)
        Kill();
}

void UpdateCrumbleBlock(float* cellX, float* cellY, float* playerY)
{
    unsigned char& cell = Cell(G.CellColumn, G.CellRow);
    if (!BoxesOverlap(G.PlayerX, *playerY, 8, 16, *cellX, *cellY, 17, 17) && G.WarpState <= 0 && cell == 'C') {
        cell = 'F';
        PlaySound(kSoundStart);
    }
    if (BoxesOverlap(G.PlayerX, *playerY, 8, 16, *cellX, *cellY, 16, 16) && G.WarpState <= 0 && cell == 'B' &&
        G.PlayerX + 8.0f > *cellX - 15.0f && *cellX + 15.0f > G.PlayerX - 8.0f && *cellY > *playerY + 16.0f &&
        P().VerticalSpeed >= 0)
        cell = 'C';
}

void EnterWarpCell(float* cellX, float* cellY, float* playerY)
{
    PlayerRecord& p = P();
    switch (G.WarpState) {
    case 0:
        if (BoxesOverlap(G.PlayerX, *playerY, 8, 16, *cellX, *cellY, 16, 16) && Cell(G.CellColumn, G.CellRow) == '!') {
            G.PlayerX = *cellX;
            *playerY = *cellY;
            G.WarpState = 1;
            G.WarpTimer = -32;
            p.HorizontalSpeed = 0.0f;
        }
        break;
    case 1:
        G.WarpTimer += 1;
        UseAnimation(p.WalkFirst, p.WalkCount, p.WalkPeriod);
        p.Angle += kWarpSpin;
        p.HorizontalSpeed = 0.0f;
        break;
    case 2: p.HorizontalSpeed = 0.0f; break;
    default: break;
    }
}

void ExitWarpCell(float* cellX, float* cellY, float* playerY, unsigned char exitCell)
{
    PlayerRecord& p = P();
    if (G.WarpState == 1 && G.PlayerX + 8.0f > *cellX - 16.0f && *cellX + 16.0f > G.PlayerX - 8.0f &&
        *playerY + 16.0f > *cellY - 32.0f && *cellY + 16.0f > *playerY - 16.0f) {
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
        G.WarpState = 2;
        G.PlayerX = static_cast<float>(exitColumn * 32);
        G.CameraX = G.PlayerX - 256.0f;
        *playerY = static_cast<float>(exitRow * 32 - 32);
        G.WarpTimer = 32;
    }
    if (G.WarpState == 2) {
        G.WarpTimer += 1;
        p.Angle += kWarpSpin;
        *playerY += 1.0f;
        p.VerticalSpeed = 0;
        if (G.WarpTimer >= 96) {
            G.WarpState = 0;
            G.WarpTimer = 0;
        }
    }
}
