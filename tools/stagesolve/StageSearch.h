#pragma once
// A beam search over the game's own deterministic logic: from the current
// play state it tries each input for a few frames at a time, keeps the most
// promising states and returns the first input track that reaches its
// target without a death.
#include <cstdint>
#include <vector>

#include "StageRun.h"

// What the search is after: a star to take (its cell), a cell to be in
// (reach), staying alive for a number of frames, or else the stage's end
// (the goal, the boss beaten, the runaway caught). With keepLife, a life
// point lost ends a try as a death does.
struct SearchTarget {
    int column = -1, row = -1;
    bool reach = false;  // the cell is to be reached, not a star taken there
    int surviveFrames = 0;
    bool keepLife = false;
    bool fallCostsLife = false;  // a fall that costs a life point (no death) ends nothing
    bool IsStar() const { return column >= 0; }
    bool IsSurvival() const { return surviveFrames > 0; }
};

struct SearchOptions {
    int beam = 48;
    int segment = 6;  // frames an input is held before the next choice
    int maxFrames = 60 * 240;
    int patience = 0;      // frames without a better best score that end the search (0: none)
    bool verbose = false;  // progress lines on stderr
};

struct SearchResult {
    bool found = false;
    std::vector<uint8_t> track;  // the frames from the search's start
    std::vector<uint8_t> best;   // the most promising track, when none was found
    long long framesPlayed = 0;  // the game frames the search ran
};

// Where the stage stands, as CurrentOutcome says, except that with
// fallCostsLife a fall out of a fight that cost a life point and no death
// is still running.
StageOutcome OutcomeOf(int deathsAtStart, bool fallCostsLife);

// The inputs the search chooses from.
extern const uint8_t kSearchActions[6];

// Searches from the current play state; deathsAtStart is the stage's death
// count at the stage's start, lifeAtStart the heroine's life points there.
// The play state afterwards is undefined.
SearchResult SearchFromHere(const SearchTarget& target, const SearchOptions& options, int deathsAtStart,
                            int lifeAtStart);

// Starts the stage in the world of seed, plays prefix and searches on from
// there; the result's track holds the prefix too.
SearchResult SearchStage(int stageIndex, const std::string& mapdata, uint32_t seed, const std::vector<uint8_t>& prefix,
                         const SearchTarget& target, const SearchOptions& options);

struct PlayResult {
    StageOutcome outcome = StageOutcome::Running;
    size_t frames = 0;  // frames played until the outcome
    int stars = 0;      // StageStars at the end
};

// Plays a track from a fresh start of the stage until it ends or the stage
// is decided; with taken, the cells of the stars taken on the way.
PlayResult PlayTrack(int stageIndex, const std::string& mapdata, uint32_t seed, const std::vector<uint8_t>& track,
                     std::vector<std::pair<int, int>>* taken = nullptr);

// The star cells of the stage just started, as its file holds them.
std::vector<std::pair<int, int>> StarCells();
