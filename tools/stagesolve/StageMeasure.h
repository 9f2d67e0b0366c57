#pragma once
// Figures of how hard a stage is, measured on its replay and on the search:
// the route's length, the search effort, the hazards on the map, and the
// slips along the route that a player cannot recover from.
#include <cstdint>
#include <string>
#include <vector>

struct StageFigures {
    size_t frames = 0;      // the replay's length
    int stars = 0;          // stars the replay takes
    int starsInStage = 0;   // stars the stage holds
    int beam = 0;           // the smallest beam of the ladder that finds a route; 0: none did
    long long effort = 0;   // game frames the search played at that beam
    double hazards = 0;     // hazard groups per screen of the map
    int slipPoints = 0;     // the tenths of a second where a slip was tried
    double fatalSlips = 0;  // slips that kill whatever follows, in whole slip points
    double hurtSlips = 0;   // slips that cost a life point whatever follows
    double lead = -1;       // the least time the rising spikes stayed below her once away, s; -1: none
    // Under a chase a slip kills nothing at once but eats into her lead: a
    // wrong input held for a slip's time costs up to twice that (the step
    // away and the step back). The chase is what the slips along the route
    // cost together, in whole leads: slipPoints * 2 * slip time / lead.
    double chase = 0;
    // The risk: the slips that cost a life, a life point counting as a
    // sixth of one, and the chase.
    double Risk() const { return fatalSlips + hurtSlips / 6.0 + chase; }
    // Timing: the jumps a player whose presses come a little early or late
    // misses along the route. Each press of the jump that sets her jumping
    // is moved d frames (press and release together), d from -4 to 4 with
    // the weights of a normal spread of timingSpread frames, the rest of
    // the replay as it was; a moved press after which she does not come
    // down on her feet alive, steering on as the replay does, counts its
    // weight. The sum is the expected missed jumps of one run.
    // Window: the same for a player who aims at the middle of each press's
    // window (the take-off frames, the replay's among them, from which she
    // comes down alive), rather than at the replay's take-off: she misses
    // when her error passes half the window.
    int presses = 0;
    double timing = 0;
    double window = 0;
};

struct MeasureOptions {
    bool effort = true;  // run the beam ladder (the slowest figure)
    bool slips = true;
    int slipFrames = 6;      // how long a slip holds a wrong input
    int recoverFrames = 90;  // how long she must then survive
    int recoverBeam = 6;     // the beam of the search for a way to survive
    bool timing = true;
    double timingSpread = 2.0;  // frames: the spread of her presses about the replay's
    int timingReach = 4;        // the largest shift weighed, in frames
    int windowReach = 8;        // the widest a window is looked for on either side, in frames
    bool verbose = false;       // each costly slip on stderr
};

// Measures a stage with its replay in the world of seed; false when the
// stage or its replay is missing or the replay does not finish it.
bool MeasureStage(int stageIndex, const std::string& mapdata, uint32_t seed, const std::vector<uint8_t>& replay,
                  const MeasureOptions& options, StageFigures* figures);
