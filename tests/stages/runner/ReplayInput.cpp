/*
 * Feeds the engine a replay's input, random numbers and clock through free functions that read
 * three file-level pointers. InstallReplayInput sets those pointers and aims the engine table's
 * entries at the functions. Key and Pad read the current frame's bits, and the mouse reports
 * nothing.
 */
#include "ReplayInput.h"

#include "KyGameRules.h"
#include "StageTracks.h"

namespace {

ReplayInputBits gInput = nullptr;
std::mt19937* gRandom = nullptr;
uint32_t* gClock = nullptr;

// With no input source installed, every frame reads as nothing held.
uint8_t Input() { return gInput ? gInput() : 0; }

int Key(int scan)
{
    if (scan == kScanRight) return (Input() & kInRight) ? 1 : 0;
    if (scan == kScanLeft) return (Input() & kInLeft) ? 1 : 0;
    return 0;
}
int Pad(int type) { return type == kPadOneWithKeys && (Input() & kInJump) ? kPadButton1 : 0; }
int NoButtons() { return 0; }
int NoWheel(int) { return 0; }
int PointerAt(int* x, int* y)
{
    *x = *y = 0;
    return 0;
}
int NoPointerSet(int, int) { return 0; }
// The same numbers the stage tools' fake engine draws.
int32_t Random(int32_t n)
{
    const uint64_t r = (*gRandom)();
    // Scales a 32-bit draw into 0..n: for n = 9, r * 10 >> 32 spans 0 to 9.
    return static_cast<int32_t>((r * static_cast<uint64_t>(static_cast<uint32_t>(n) + 1)) >> 32);
}
uint32_t Clock() { return *gClock; }
// Time passes only through the game's sleeps, so a replay runs the same at any real speed.
void Sleep(int ms) { *gClock += static_cast<uint32_t>(ms); }

}  // namespace

void InstallReplayInput(GameEngineApi* api, ReplayInputBits input, std::mt19937* random, uint32_t* clock)
{
    gInput = input, gRandom = random, gClock = clock;
    api->KeyStateQuery = Key;
    api->JoypadStateBitsQuery = Pad;
    api->MouseButtonBitsQuery = NoButtons;
    api->WheelNotchCount = NoWheel;
    api->PointerPositionQuery = PointerAt;
    api->PointerPositionSet = NoPointerSet;
    api->RandomUpTo = Random;
    api->GetMillisecondClock = Clock;
    api->SleepMilliseconds = Sleep;
}
