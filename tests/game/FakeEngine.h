#pragma once
// A recording stand-in for the engine behind the game's engine table: every
// draw, sound and music call is logged with its arguments; input is scripted
// per frame; the clock is set by the test and advanced by sleeps; random
// numbers come from a seeded generator; stage files live in memory.
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

struct FakeEngine {
    // What the game called, in order: "Name(arg,arg,...)".
    std::vector<std::string> calls;

    // Input.
    std::set<int> keysDown;
    int padBits = 0;   // JoypadStateBitsQuery(0x1001)
    int pad1Bits = 0;  // JoypadStateBitsQuery(1)
    int mouseButtons = 0;
    int mouseX = 0, mouseY = 0;
    int wheelNotches = 0;

    // Clock: now, and the milliseconds each frame's work takes (added at
    // ClearDrawTarget, indexed by frame; missing entries take workMs).
    uint32_t now = 1000;
    uint32_t workMs = 0;
    std::vector<uint32_t> frameWork;
    int frame = 0;
    std::vector<int> sleeps;

    // The loop: PumpMessagesLocked returns -1 once this many pumps ran;
    // onFrame runs at each pump with the pump's number (input scripting).
    int pumpLimit = 1;
    int pumps = 0;
    std::function<void(int)> onFrame;
    int startupResult = 0;

    std::mt19937 random{12345};

    // Files by the game's path ("mapdata\\stage01.txt").
    std::map<std::string, std::string> files;
    std::set<std::string> missing;  // sheets, sounds and music that fail to load

    // Loaded sounds and music, and the music handles playing.
    std::set<int> musicPlaying;
    std::vector<std::string> notBuilt;
    // The next handles the loaders give out.
    int nextGraph = 1000, nextSound = 200, nextMusic = 300;

    // Recorded calls whose text starts with prefix.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    int CountCalls(const std::string& prefix) const;
    void ClearCalls() { calls.clear(); }
};

extern FakeEngine Fake;

// Puts the fake back to its start state and points the game's table at it.
void FakeEngineInstall();

// A stage file from its rows (CR LF line ends added), with the lines after
// the rows.
std::string StageText(const std::vector<std::string>& rows, int background = 0, int music = 1,
                      const std::string& name = "TEST");
