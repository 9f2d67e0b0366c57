// The committed replays: each plays its stage from the start to the goal (or
// to the boss's defeat) through the real game logic, without a death; a
// stage whose hazards or boss draw random numbers is played in every world
// by that world's replay. The star tracks prove more stars can be taken.
#include <gtest/gtest.h>

#include <set>

#include "KyGame.h"
#include "StageRun.h"

namespace {

struct Played {
    StageOutcome outcome = StageOutcome::Running;
    size_t frames = 0;
    std::set<std::pair<int, int>> stars;  // the star cells taken
};

// Plays a track from the stage's start in the world of seed.
Played Play(int index, uint32_t seed, const std::vector<uint8_t>& track)
{
    Played p;
    if (!StartStage(index, SourceMapdataDir(), seed)) return p;
    std::vector<std::pair<int, int>> cells;
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r)
            if (Cell(c, r) == 'c') cells.push_back({c, r});
    const int deaths = G.StageDeaths;
    while (p.frames < track.size() && p.outcome == StageOutcome::Running) {
        StepFrame(track[p.frames++]);
        p.outcome = CurrentOutcome(deaths);
    }
    for (auto cell : cells)
        if (Cell(cell.first, cell.second) != 'c') p.stars.insert(cell);
    EXPECT_EQ(G.StageDeaths, deaths);
    return p;
}

bool HasOwnReplay(int index, uint32_t seed)
{
    bool ok = false;
    ReadFileBytes(ReplayDir() + "/" + ReplayFileName(index, seed), &ok);
    return ok;
}

class StageReplay : public ::testing::TestWithParam<int> {};

TEST_P(StageReplay, ReachesTheGoalWithoutADeath)
{
    const int index = GetParam();
    ASSERT_TRUE(StartStage(index, SourceMapdataDir()));
    const bool random = StageDrawsRandomNumbers();
    const uint32_t worlds = random ? kWorldCount : 1;
    for (uint32_t seed = kDefaultSeed; seed < kDefaultSeed + worlds; ++seed) {
        if (random) {
            EXPECT_TRUE(HasOwnReplay(index, seed)) << StageFileName(index) << " has no replay for world " << seed;
        }
        std::vector<uint8_t> track;
        ASSERT_TRUE(DecodeTrack(ReadReplay(index, seed), &track)) << StageFileName(index);
        ASSERT_FALSE(track.empty()) << "no replay for " << StageFileName(index);
        const Played p = Play(index, seed, track);
        EXPECT_EQ(p.outcome, StageOutcome::Cleared)
            << StageFileName(index) << " world " << seed << " at frame " << p.frames << " of " << track.size()
            << ", player at " << G.PlayerX << "," << G.PlayerY;
        EXPECT_EQ(p.frames, track.size()) << "the stage ended before its track, world " << seed;
    }
}

// The star tracks each finish their stage without a death. Together with
// the replay they take every star of the stage.
TEST_P(StageReplay, TheStarTracksFinishTheStage)
{
    const int index = GetParam();
    ASSERT_TRUE(StartStage(index, SourceMapdataDir()));
    std::set<std::pair<int, int>> all;
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r)
            if (Cell(c, r) == 'c') all.insert({c, r});
    std::vector<uint8_t> track;
    ASSERT_TRUE(DecodeTrack(ReadReplay(index), &track));
    std::set<std::pair<int, int>> taken = Play(index, kDefaultSeed, track).stars;
    for (const std::string& text : ReadStarTracks(index)) {
        ASSERT_TRUE(DecodeTrack(text, &track)) << StageFileName(index);
        const Played p = Play(index, kDefaultSeed, track);
        EXPECT_EQ(p.outcome, StageOutcome::Cleared) << StageFileName(index) << " star track at frame " << p.frames;
        taken.insert(p.stars.begin(), p.stars.end());
    }
    for (auto star : all)
        EXPECT_TRUE(taken.count(star)) << StageFileName(index) << ": no track takes the star at column " << star.first
                                       << " row " << star.second;
}

// A leap at the goal must not carry her past it to where she can neither
// reach it nor die, and with the wings, no more must a dive. From each of
// the last 44 frames before the goal of the replay and of every star track
// she leaps (right and jump held for 20 frames); holding the wings, from each
// of the last 90 she also dives (left held for 6 to 30 frames). Then she
// steers for the goal for up to 600 frames: walking towards its column
// (dashing she runs on regardless), with the wings climbing or sinking
// towards its row. The stage must end, at the goal or in a death.
class PastTheGoal : public ::testing::TestWithParam<int> {};

TEST_P(PastTheGoal, NoLeapCarriesHerThereForGood)
{
    const int index = GetParam();
    if (IsBossStageIndex(index)) GTEST_SKIP() << "no goal";
    ASSERT_TRUE(StartStage(index, SourceMapdataDir()));
    float goalX = 0, goalY = 0;
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r)
            if (Cell(c, r) == 'Z') goalX = static_cast<float>(c * kCellSize), goalY = static_cast<float>(r * kCellSize);
    const auto towardsTheGoal = [&]() -> uint8_t {
        if (G.WingFlag) return G.PlayerY < goalY ? kInLeft : kInRight;  // left sinks, right climbs
        return G.PlayerX > goalX ? kInLeft : kInRight;
    };
    std::vector<std::string> tracks = ReadStarTracks(index);
    tracks.insert(tracks.begin(), ReadReplay(index));
    constexpr size_t kBackFrames = 600, kLeapEarliest = 44, kDiveEarliest = 90;
    struct Move {
        const char* what;
        uint8_t input;
        size_t frames;
    };
    const Move leap = {"a leap", kInRight | kInJump, 20};
    std::vector<Move> dives;
    for (size_t frames = 6; frames <= 30; frames += 6) dives.push_back({"a dive", kInLeft, frames});
    for (size_t t = 0; t < tracks.size(); ++t) {
        std::vector<uint8_t> track;
        ASSERT_TRUE(DecodeTrack(tracks[t], &track));
        ASSERT_GT(track.size(), kDiveEarliest);
        ASSERT_TRUE(StartStage(index, SourceMapdataDir()));
        const int deaths = G.StageDeaths;
        size_t played = 0;
        PlaySnapshot before;
        for (size_t ahead = kDiveEarliest; ahead >= 2; --ahead) {
            while (played < track.size() - ahead) StepFrame(track[played++]);
            std::vector<Move> moves;
            if (ahead <= kLeapEarliest) moves.push_back(leap);
            if (G.WingFlag) moves.insert(moves.end(), dives.begin(), dives.end());
            if (!moves.empty()) before.Save();
            for (const Move& move : moves) {
                StageOutcome outcome = StageOutcome::Running;
                for (size_t f = 0; f < move.frames + kBackFrames && outcome == StageOutcome::Running; ++f) {
                    StepFrame(f < move.frames ? move.input : towardsTheGoal());
                    outcome = CurrentOutcome(deaths);
                }
                EXPECT_NE(outcome, StageOutcome::Running)
                    << StageFileName(index) << (t == 0 ? " replay" : " star track " + std::to_string(t)) << ": "
                    << move.what << " of " << move.frames << " frames " << ahead
                    << " frames before the goal leaves her at " << G.PlayerX << "," << G.PlayerY
                    << (G.DashFlag ? " with the dash" : "") << (G.WingFlag ? " with the wings" : "");
                before.Restore();
            }
        }
    }
}

std::string StageTestName(const ::testing::TestParamInfo<int>& info)
{
    std::string name = StageFileName(info.param);
    return name.substr(0, name.size() - 4);
}

INSTANTIATE_TEST_SUITE_P(AllStages, StageReplay, ::testing::Range(0, kStageCount), StageTestName);
INSTANTIATE_TEST_SUITE_P(AllStages, PastTheGoal, ::testing::Range(0, kStageCount), StageTestName);

TEST(ReplayTrack, RunsRoundTripAndBadTextFails)
{
    const std::vector<uint8_t> frames = {0, 0, 1, 1, 1, 5, 4, 0, 2, 2};
    std::vector<uint8_t> back;
    ASSERT_TRUE(DecodeTrack(EncodeTrack(frames), &back));
    EXPECT_EQ(back, frames);
    EXPECT_EQ(EncodeTrack(frames), "2a 3b 1f 1e 1a 2c\n");
    for (const char* bad : {"3", "b", "3z", "2a3", "12 a", "99999999a"}) EXPECT_FALSE(DecodeTrack(bad, &back)) << bad;
    EXPECT_TRUE(DecodeTrack("", &back));
    EXPECT_TRUE(back.empty());
}

}  // namespace
