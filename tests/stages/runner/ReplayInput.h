#pragma once
// A replay's input, clock and random numbers put in place of the real
// engine's: the arrow keys and the pad's first button from one frame's input
// bits, no mouse, the random numbers of the stage tools' worlds, and a clock
// that moves only by the game's sleeps.
#include <cstdint>
#include <random>

#include "KyGameEngine.h"

// The game's current frame's input bits (kInRight, kInLeft, kInJump).
using ReplayInputBits = uint8_t (*)();

// Points the engine table's input, clock, sleep and random-number entries
// at the replay's: input gives each frame's bits, random draws the numbers
// and clock counts milliseconds (both stay the caller's, and must outlive
// the replay).
void InstallReplayInput(GameEngineApi* api, ReplayInputBits input, std::mt19937* random, uint32_t* clock);
