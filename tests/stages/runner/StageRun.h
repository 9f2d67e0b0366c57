#pragma once
// Plays one stage of the real game logic against the fake engine, frame by
// frame, from a track of inputs; saves and restores the play state so that a
// search can try several inputs from one point.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "StageTracks.h"

// Reads every stage file of dir into the fake engine's files; false (and
// the reason) when one is missing.
bool LoadMapdata(const std::string& dir, std::string* error);

// The draw calls become no-ops (the random numbers the drawing asks for are
// still drawn, so a track plays the same with or without them).
void SilenceDrawing();

// The stage index's bosses ('e' with a boss marker) and whether it is one.
bool IsBossStageIndex(int stageIndex);

// A fresh fake engine and game state with the stage files of mapdataDir,
// drawing silenced, and the free-play start of a stage as the stage select's
// decide makes it, with the blink clock and the random numbers at a fixed
// start; false when a stage file is missing.
bool StartStage(int stageIndex, const std::string& mapdataDir, uint32_t seed = kDefaultSeed);
// The same start of a stage whose file is given whole, as the first stage.
void StartStageFile(const std::string& bytes, uint32_t seed = kDefaultSeed);
// Puts the fixed start (blink clock 0, no ground under her, random numbers
// seeded) on the current state; the playthrough uses it at each stage's
// first frame.
void NormaliseStageStart(uint32_t seed = kDefaultSeed);
// Whether the stage just started holds a hazard or boss that draws random
// numbers, so that its play depends on the world's seed.
bool StageDrawsRandomNumbers();
// One frame of the game with the input held.
void StepFrame(uint8_t input);

enum class StageOutcome { Running, Cleared, Died, Lost };
// Where the stage stands: cleared (goal, boss beaten or caught), died (killed,
// or fallen out and put back), lost (the fight restarted or left), running.
StageOutcome CurrentOutcome(int deathsAtStart);

// The play state that one stage's frames change.
struct PlaySnapshot {
    std::vector<unsigned char> bytes;
    std::mt19937 random;
    void Save();
    void Restore() const;
};
