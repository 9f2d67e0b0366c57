#pragma once
// The stage files' names, the replays and star tracks beside the tests, and
// the text form of an input track: what the stage tools share with the
// tests without the fake engine.
#include <cstdint>
#include <string>
#include <vector>

// One frame's input: bits of right, left and jump (decide on the pad).
enum : uint8_t { kInRight = 1, kInLeft = 2, kInJump = 4 };

// The stage files' names in stage-index order (stage01 .. stage21, ex01 .. ex05).
constexpr int kStageCount = 26;
std::string StageFileName(int stageIndex);

// The mapdata folder of the source tree.
std::string SourceMapdataDir();
// The random worlds a stage is proven in: the seeds of the fake engine's
// random numbers. A stage whose hazards or boss draw random numbers has a
// replay for each seed; any other stage plays the same in every world and
// has one replay.
constexpr uint32_t kDefaultSeed = 1;
constexpr int kWorldCount = 10;
// The committed replay of a stage in the world of seed ("" when there is
// none), its file name, and the folder of the replays. A stage's replay in
// world s is "<stage>.seedNN.txt" when that file exists, else "<stage>.txt".
std::string ReplayDir();
std::string ReplayFileName(int stageIndex, uint32_t seed);
std::string ReadReplay(int stageIndex, uint32_t seed = kDefaultSeed);
// The star tracks of a stage ("<stage>.stars.txt" beside the replays): each
// takes at least one star that the replay misses and then finishes the
// stage, in the default world; one after another, a blank line between two.
std::string StarTrackFileName(int stageIndex);
std::vector<std::string> ReadStarTracks(int stageIndex);

// A whole file's bytes; ok tells whether it could be opened.
std::string ReadFileBytes(const std::string& path, bool* ok);

// Tracks are written as runs: "<count><code>" with code 'a' + input bits.
std::string EncodeTrack(const std::vector<uint8_t>& frames);
bool DecodeTrack(const std::string& text, std::vector<uint8_t>* frames);
