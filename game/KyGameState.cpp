#include "KyGameState.h"

#include <cstring>

GameState G;

const PlayerRecord PlayerTemplate = {
    .State = PlayerState::Falling,
    .JumpSpeed = -20,
    .VerticalSpeed = 0,
    .SpeedLimit = 6,
    .HorizontalSpeed = 0.0f,
    .AnimFirst = 0,
    .AnimCount = 1,
    .StandCount = 1,
    .WalkCount = 3,
    .JumpCount = 4,
    .StandFirst = 0,
    .WalkFirst = 0,
    .JumpFirst = 10,
    .AnimPeriod = 0,
    .StandPeriod = 1,
    .WalkPeriod = 3,
    .JumpPeriod = 16,
    .Facing = 0,
    .Angle = 0.0f,
    .Life = 6,
    .Invulnerable = 0,
    .StateTimer = 20,
};

namespace {

// The fields whose start value is not zero.
void SetStartValues()
{
    G.GameScene = Scene::Title;
    G.PlayerX = G.PlayerPrevX = 10.0f;
    G.PlayerY = G.PlayerPrevY = 950.0f;
    G.CameraX = 0.0f;
    G.CameraY = 784.0f;
    G.Player = PlayerTemplate;
}

// The state is ready before the first frame without anyone calling the
// reset. Static storage starts zero, so only the other values are set: the
// 11 MB of grids stay untouched until a stage is read.
const int kStateReady = (SetStartValues(), 0);

}  // namespace

void GameStateReset()
{
    std::memset(&G, 0, sizeof(G));
    SetStartValues();
}
