// Bosses, their shots and the two hazards. Each behaviour acts on the record
// of the cell the play scene is visiting (CellColumn, CellRow).
#include <cstdlib>

#include "KyGame.h"

namespace {

EnemyRecord& Self() { return G.EnemyGrid[G.CellColumn][G.CellRow]; }
PlayerRecord& P() { return G.Player; }

float Div(int32_t speed, int32_t divisor) { return static_cast<float>(speed / divisor); }

bool Touches(const EnemyRecord& e, float a, float b, float c, float d)
{
    return BoxesOverlap(G.PlayerX, G.PlayerY, a, b, e.PosX, e.PosY, c, d);
}

bool SolidAt(int c, int r) { return InStage(c, r) && G.Grid.SolidFlags[c][r] != 0; }

void HurtPlayer(const EnemyRecord& e)
{
    P().State = 1;
    P().VerticalSpeed = -5;
    G.GroundFlag = 0;
    P().HorizontalSpeed = G.PlayerX > e.PosX ? 6.0f : -6.0f;
    P().Life -= 1;
    P().Invulnerable = 120;
    G.SpeechId = 70 + Eng.RandomUpTo(2);
    G.SpeechTimer = 30;
    PlaySound(kSoundStart);
}

void StompSpeech()
{
    G.SpeechId = 20 + Eng.RandomUpTo(3);
    G.SpeechTimer = 30;
    PlaySound(kSoundAttack);
}

void KillPlayer()
{
    P().State = 8;
    P().VerticalSpeed = -15;
    P().AnimFirst = P().AnimCount = P().AnimPeriod = 1;
    PlaySound(kSoundOut);
}

void ClearStage(EnemyRecord& e)
{
    e.EnemyState = 0;
    G.GameScene = kSceneStageClear;
    G.ClearWipe = 0;
    PlaySound(kSoundGoal);
}

// A target x in the half of 20..620 away from x (or, with ownHalf, in x's own half).
float NewTargetX(float x, bool ownHalf)
{
    float t = static_cast<float>(20 + Eng.RandomUpTo(280));
    if (ownHalf ? x > 320.0f : x < 320.0f) t += 320.0f;
    return t;
}

void CountDownHitTimer(EnemyRecord& e)
{
    if (e.HitTimer > 0) e.HitTimer -= 1;
}

// The defeat of the slam and bomber bosses: hang, blink, explode, clear.
void Explode(EnemyRecord& e, GameSound sound, int32_t step, int32_t end)
{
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
    const int c = static_cast<int>((G.PlayerX + 16.0f) / 32.0f);
    const int row = static_cast<int>(G.PlayerY / 32.0f);
    if (row >= G.StageHeight) return true;
    for (int r = row < 0 ? 0 : row; r < G.StageHeight; ++r)
        if (SolidAt(c, r)) return false;
    return true;
}

void CollideWithStage()
{
    for (G.ScanRow = 0; G.ScanRow < G.StageHeight; ++G.ScanRow)
        for (G.ScanColumn = 0; G.ScanColumn < G.StageWidth; ++G.ScanColumn) CollideEnemyWithCell();
}

// The bump of the jumper and runner bosses: both are thrown apart.
void Bump(EnemyRecord& e)
{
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
    e.EnemyState = 2;
    P().State = 3;
    P().VerticalSpeed = -10;
    G.GroundFlag = 0;
}

// Falling out below the stage costs a hit point; the boss starts again.
void FallOut(EnemyRecord& e, int32_t restartState)
{
    if (e.PosY <= static_cast<float>(G.StageHeight * 32 + 200)) return;
    e.HitPoints -= 1;
    if (e.HitPoints <= 0) return;
    e.PosX = e.TargetX;
    e.PosY = e.TargetY;
    e.SpeedX = 0;
    e.FallSpeed = 0;
    if (restartState) e.EnemyState = restartState;
    PlaySound(kSoundOut);
}

void FireShot(EnemyRecord& boss, bool aimed)
{
    for (int r = 0; r < G.StageHeight; ++r) {
        for (int c = 0; c < G.StageWidth; ++c) {
            EnemyRecord& s = G.EnemyGrid[c][r];
            if (Cell(c, r) != '.' || s.EnemyState != 0) continue;
            s.PosX = boss.PosX;
            s.PosY = boss.PosY + 15.0f;
            s.SpeedX = boss.FacingFlag == 0 ? -30 : 30;
            if (boss.HitPoints <= 2) s.SpeedX = static_cast<int32_t>(static_cast<double>(s.SpeedX) * 1.5);
            s.EnemyType = 6;
            s.EnemyState = 1;
            s.HitPoints = 6;
            s.HitTimer = 0;
            s.SpeedY = 0;
            s.Airborne = 0;
            s.SpinAngle = 0.0f;
            s.FacingFlag = boss.FacingFlag;
            s.Counter = 0;
            s.FallSpeed = 0;
            if (aimed) {
                s.EnemyType = 7;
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

void UpdateSlamBoss()
{
    EnemyRecord& e = Self();
    if (e.HitPoints > 0) {
        e.PosX += Div(e.SpeedX, 4);
        e.PosY += Div(e.SpeedY, 2);
        if (e.EnemyState == 1) {
            if (e.SpeedY > 4) e.EnemyState = 2;
            e.SpeedY += 1;
        } else if (e.EnemyState == 2) {
            if (e.SpeedY < -4) e.EnemyState = 1;
            e.SpeedY -= 1;
        }
        if (e.EnemyState == 1 || e.EnemyState == 2) {
            if (G.PlayerX > e.PosX) {
                e.SpeedX += 1;
                e.FacingFlag = 1;
            }
            if (e.PosX > G.PlayerX) {
                e.SpeedX -= 1;
                e.FacingFlag = 0;
            }
            if (e.HitPoints <= 2 && e.Counter % 20 == 0) {
                SpawnEffect(0, e.PosX, e.PosY);
                e.PosX = static_cast<float>(20 + Eng.RandomUpTo(600));
                e.PosY = static_cast<float>(96 + Eng.RandomUpTo(64));
                if (e.Counter >= 200) e.PosX = G.PlayerX;
                e.SpeedX = 0;
            }
        }
        if (e.SpeedX > 24) e.SpeedX = 24;
        if (e.SpeedX < -24) e.SpeedX = -24;
        e.Counter += 1;
        if (e.Counter > 200 && (e.EnemyState == 1 || e.EnemyState == 2) && G.PlayerY > e.PosY &&
            std::abs(static_cast<int>(e.PosX - G.PlayerX)) < 20) {
            e.EnemyState = 3;
            e.SpeedX = e.SpeedY = 0;
            e.FallSpeed = -30;
        }
        if (e.EnemyState == 3) {
            e.PosY += Div(e.FallSpeed, 10);
            e.FallSpeed += 1;
            if (e.FallSpeed > 0) e.FallSpeed = 100;
            if (e.PosY >= 380.0f) {
                e.PosY = 380.0f;
                e.FallSpeed = 0;
                e.Counter = 0;
                e.EnemyState = 4;
            }
        }
        if (e.EnemyState == 4) {
            e.Counter += 1;
            if (e.Counter > 120) e.PosY -= 3.0f;
            if (e.PosY < 160.0f) {
                e.PosY = 160.0f;
                e.Counter = 0;
                e.EnemyState = 1;
            }
        }
        if (Touches(e, 9, 24, 32, 28) && P().Invulnerable <= 0) {
            if (e.HitTimer <= 0 && e.EnemyState == 4) {
                P().State = 2;
                P().VerticalSpeed = -10;
                G.GroundFlag = 0;
                P().HorizontalSpeed = G.PlayerX > e.PosX ? 4.0f : -4.0f;
                e.HitPoints -= 1;
                e.HitTimer = 120;
                if (e.HitPoints <= 0) e.Counter = 0;
                StompSpeech();
            }
            if (e.EnemyState != 4) HurtPlayer(e);
        }
    }
    CountDownHitTimer(e);
    if (e.HitPoints > 0) return;
    Explode(e, kSoundDash, 5, 300);
}

void UpdateBirdBoss()
{
    EnemyRecord& e = Self();
    e.PosX += Div(e.SpeedX, 4);
    e.PosY += Div(e.SpeedY, 4);
    if (e.HitPoints > 0) {
        e.Counter += 1;
        if (e.EnemyState == 1) {
            e.FacingFlag = e.PosX <= G.PlayerX ? 1 : 0;
            if (e.Counter <= 200) {
                e.SpeedX = static_cast<int32_t>((e.TargetX - e.PosX) / 7.0f);
                if (e.Counter % 40 == 0) e.TargetX = NewTargetX(e.PosX, false);
            } else {
                e.SpeedX = 0;
                e.SpeedY = 16;
                if (e.PosY > 370.0f) {
                    e.SpeedX = e.PosX > G.PlayerX ? -30 : 30;
                    if (e.HitPoints <= 2) e.SpeedX = 4 * e.SpeedX / 3;
                    e.EnemyState = 2;
                    e.PosY = 370.0f;
                    e.SpeedY = 0;
                }
            }
        }
        if (e.PosX > 570.0f) {
            e.PosX = 570.0f;
            e.Counter += 1;
        }
        if (e.PosX < 50.0f) {
            e.PosX = 50.0f;
            e.Counter += 1;
        }
        if (e.Counter > 500) {
            e.EnemyState = 1;
            e.SpeedY = -20;
            if (e.TargetY >= e.PosY) {
                e.PosY = e.TargetY;
                e.Counter = 0;
                e.SpeedY = 0;
            }
        }
        if (Touches(e, 9, 24, 45, 45) && P().Invulnerable <= 0 && e.HitTimer <= 0) {
            e.Counter = 450;
            G.GroundFlag = 0;
            if (e.PosY - 20.0f > G.PlayerY) {
                P().State = 2;
                P().VerticalSpeed = -20;
                P().HorizontalSpeed = e.FacingFlag == 1 ? -6.0f : 6.0f;
                e.HitPoints -= 1;
                e.HitTimer = 120;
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
    if (e.HitPoints <= 0) {
        e.SpeedY += 1;
        e.SpinAngle += 0.1f;
        const int32_t before = e.Counter;
        e.Counter += 1;
        if (before > 200) ClearStage(e);
    }
    CountDownHitTimer(e);
}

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
            if (e.Counter == 210) {
                e.TargetX = e.FacingFlag == 0 ? 600.0f : 40.0f;
                e.TargetY = 350.0f;
            }
        }
        if (e.Counter == 270 || e.Counter == 510) {
            e.EnemyState = 2;
            FireShot(e, e.Counter == 510);
        }
        if (e.Counter == 300) {
            e.EnemyState = 1;
            e.TargetX = NewTargetX(e.PosX, true);
            e.TargetY = static_cast<float>(96 + Eng.RandomUpTo(96));
        }
        if (e.Counter == 570) {
            e.EnemyState = 1;
            e.Counter = 30 * Eng.RandomUpTo(1);
        }
        if (Touches(e, 9, 24, 25, 35) && P().Invulnerable <= 0 && e.HitTimer <= 0) HurtPlayer(e);
        for (int r = 0; r < G.StageHeight; ++r) {
            for (int c = 0; c < G.StageWidth; ++c) {
                const EnemyRecord& s = G.EnemyGrid[c][r];
                if (s.EnemyType != 7 || s.EnemyState != 2 || e.HitTimer > 0) continue;
                if (!BoxesOverlap(s.PosX, s.PosY, 30, 30, e.PosX, e.PosY, 25, 35)) continue;
                e.HitPoints -= 1;
                e.HitTimer = 120;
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

void UpdateBossShot()
{
    EnemyRecord& e = Self();
    e.PosX += Div(e.SpeedX, 4);
    e.PosY += Div(e.SpeedY, 4);
    const bool aimed = e.EnemyType == 7;
    if (!Touches(e, 9, 24, aimed ? 30.0f : 10.0f, 30) || P().Invulnerable > 0) return;
    if (!aimed || P().State != 2) HurtPlayer(e);
    if (aimed && e.EnemyState == 1 && P().State == 2) {
        e.SpeedX = -e.SpeedX;
        e.SpeedY = -e.SpeedY;
        P().HorizontalSpeed = 0.0f;
        e.EnemyState = 2;
        G.SpeechId = 20 + Eng.RandomUpTo(3);
        G.SpeechTimer = 30;
        PlaySound(kSoundShot);
    }
}

void UpdateRisingHazard()
{
    EnemyRecord& e = Self();
    e.PosY -= 1.0f;
    if (e.PosY - G.PlayerY > 400.0f) e.PosY -= 1.0f;
    if (Touches(e, 9, 26, 640, 16)) KillPlayer();
}

void UpdateBouncingHazard()
{
    EnemyRecord& e = Self();
    e.PosX += Div(e.SpeedX, 16);
    e.PosY += Div(e.SpeedY, 16);
    e.SpinAngle += 0.1f;
    e.SpeedY += 1;
    for (int r = 0; r < G.StageHeight; ++r) {
        for (int c = 0; c < G.StageWidth; ++c) {
            if (Cell(c, r) != 'g') continue;
            const float cx = G.Grid.CellPositions[c][r][0], cy = G.Grid.CellPositions[c][r][1] + 32.0f;
            if (BoxesOverlap(e.PosX, e.PosY, 8, 8, cx, cy, 16, 16)) e.SpeedY = -75 - Eng.RandomUpTo(100);
        }
    }
    if (Touches(e, 9, 26, 13, 13)) KillPlayer();
}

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
        e.EnemyState = 1;
    }
    if (e.SpeedX > 6) e.SpeedX -= 1;
    if (e.SpeedX < -6) e.SpeedX += 1;
    if (e.Airborne == 1) {
        e.PosY += Div(e.FallSpeed, 2);
        e.FallSpeed += 1;
    }
    if (PlayerOverPit() && e.Counter % 2 == 1) e.SpeedX += (G.StageWidth * 32) / 2 > e.PosX ? 1 : -1;
    CollideWithStage();
    if (Touches(e, 8, 8, 16, 16)) {
        Bump(e);
        e.Airborne = 1;
        e.FallSpeed = -10;
    }
    FallOut(e, 0);
    if (e.HitPoints <= 0) ClearStage(e);
}

void UpdateFinalBoss()
{
    EnemyRecord& e = Self();
    e.PosX += static_cast<float>(e.SpeedX);
    e.SpeedX += 1;
    e.Counter = (e.Counter + 1) % 300;
    if (e.SpeedX > 9) e.SpeedX = 9;
    if (e.SpeedX < -9) e.SpeedX = -9;
    if (e.Counter % 3 != 0) e.SpeedX += 1;
    if (SolidAt(static_cast<int>((e.PosX + 32.0f) / 32.0f), static_cast<int>((e.PosY + 16.0f) / 32.0f))) {
        e.SpeedX = 0;
        e.Airborne = 1;
        e.FallSpeed = -20;
    }
    if (e.PosX > static_cast<float>(G.StageWidth * 32)) {
        P().Life = 0;
        PlaySound(kSoundOut);
    }
    if (e.Airborne == 1) {
        e.PosY += Div(e.FallSpeed, 2);
        e.FallSpeed += 1;
    }
    CollideWithStage();
    if (!Touches(e, 8, 8, 8, 16)) return;
    PlaySound(kSoundMetalHit);
    if (G.GameMode == 0) {
        StopAllMusic();
        G.CameraX = 0.0f;
        G.CameraY = -160.0f;
        G.PlayerX = 200.0f;
        G.PlayerY = 350.0f;
        const float actors[4] = {350.0f, 300.0f, 168.0f, 382.0f};
        for (int r = 0; r < 4; ++r) {
            G.EnemyGrid[0][r].PosX = actors[r];
            G.EnemyGrid[0][r].PosY = 350.0f;
        }
        G.StoryCounter = 0;
        G.BackgroundIndex = 9;
        G.GameScene = kSceneEnding;
    } else {
        G.GameScene = kSceneStageClear;
        G.ClearWipe = 0;
    }
}

void UpdateRunnerBoss()
{
    EnemyRecord& e = Self();
    e.PosX += Div(e.SpeedX, 2);
    if (e.EnemyState == 1) e.SpeedX += G.PlayerX > e.PosX ? 1 : -1;
    if (e.Airborne == 1) {
        e.PosY += Div(e.FallSpeed, 2);
        e.FallSpeed += 1;
        if (e.EnemyState == 2) e.SpinAngle += e.FacingFlag == 0 ? 0.5f : -0.5f;
        if (e.EnemyState == 1) e.SpinAngle = 0.0f;
    } else {
        e.EnemyState = 1;
        e.SpinAngle = 0.0f;
        if (e.SpeedX > 0) e.FacingFlag = 0;
        if (e.SpeedX < 0) e.FacingFlag = 1;
    }
    if (Touches(e, 100, 100, 16, 16) && e.Airborne == 0) {
        e.Airborne = 1;
        e.FallSpeed = Eng.RandomUpTo(1) == 0 ? -20 : -15;
    }
    if (e.SpeedX > 12) e.SpeedX -= 1;
    if (e.SpeedX < -12) e.SpeedX += 1;
    if (PlayerOverPit()) e.SpeedX += (G.StageWidth * 32) / 2 > e.PosX ? 2 : -2;
    CollideWithStage();
    if (Touches(e, 8, 8, 16, 16)) {
        Bump(e);
        e.FallSpeed = 0;
    }
    FallOut(e, 2);
    if (e.HitPoints <= 0) ClearStage(e);
    if (G.GameMode == 0 && P().Life <= 0) {
        Eng.DrawRectShape(0, 0, 640, 480, Eng.MakeScreenColor(0, 0, 0), 1);
        G.GameScene = kSceneTitle;
        StopAllMusic();
    }
}

void CollideEnemyWithCell()
{
    EnemyRecord& e = Self();
    const int c = G.ScanColumn, r = G.ScanRow;
    const bool solid = G.Grid.SolidFlags[c][r] != 0;
    if (!solid) {
        if (e.Airborne == 0 &&
            BoxesOverlap(e.PosX, e.PosY, 16, 24, static_cast<float>(c * 32), static_cast<float>(r * 32), 16, 16)) {
            e.FallSpeed = 0;
            e.Airborne = 1;
        }
        return;
    }
    const float cx = G.Grid.CellPositions[c][r][0], cy = G.Grid.CellPositions[c][r][1];
    if (!BoxesOverlap(e.PosX, e.PosY, 12, 24, cx, cy, 16, 17)) return;
    if (e.PosX + 12.0f > cx - 16.0f && cx + 16.0f > e.PosX - 12.0f && cy > e.PosY + 24.0f && e.FallSpeed >= 0) {
        e.PosY = cy - 40.0f;
        e.Airborne = 0;
    }
    if (e.PosX + 12.0f > cx - 12.0f && cx + 12.0f > e.PosX - 12.0f && e.PosY - 24.0f > cy && e.FallSpeed <= 0) {
        e.PosY = cy + 48.0f;
        e.FallSpeed = 1;
    }
    if (e.PosY + 16.0f > cy - 16.0f && cy + 16.0f > e.PosY) {
        if (cx > e.PosX) e.PosX = cx - 28.0f;
        else if (e.PosX > cx) e.PosX = cx + 28.0f;
    }
}
