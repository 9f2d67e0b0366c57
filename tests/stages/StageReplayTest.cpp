// The committed replays: each plays its stage from the start to the goal (or
// to the boss's defeat) through the real game logic, without a death; a
// stage whose hazards or boss draw random numbers is played in every world
// by that world's replay. The star tracks prove more stars can be taken, and
// no leap or dive of hers before the goal strands her past it.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "KyGame.h"
#include "StageRun.h"

namespace {

struct Played {
    StageOutcome outcome = StageOutcome::Running;
    size_t frames = 0;
    std::set<std::pair<int, int>> stars;  // the star cells taken
};

// Called with the frames left of a track; it leaves the play state as it
// found it.
using Trial = std::function<void(size_t ahead)>;

// Plays a track from the stage's start in the world of seed; before each of
// its last trialFrames frames but the last, trial runs.
Played Play(int index, uint32_t seed, const std::vector<uint8_t>& track, size_t trialFrames = 0,
            const Trial& trial = nullptr)
{
    Played p;
    if (!StartStage(index, SourceMapdataDir(), seed)) return p;
    std::vector<std::pair<int, int>> cells;
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r)
            if (Cell(c, r) == 'c') cells.push_back({c, r});
    const int deaths = G.StageDeaths;
    while (p.frames < track.size() && p.outcome == StageOutcome::Running) {
        const size_t ahead = track.size() - p.frames;
        if (trial && ahead <= trialFrames && ahead >= 2) trial(ahead);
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

// A leap at the goal must not carry her past it to where she can neither
// reach it nor die, and with the wings, no more must a dive. From each of
// the last 44 frames before the goal of a track she leaps (right and jump
// held for 20 frames); holding the wings, from each of the last 90 she also
// dives (left held for 6 to 30 frames). Then she steers for the goal for up
// to 600 frames: walking towards its column (dashing she runs on
// regardless), with the wings climbing or sinking towards its row. The
// stage must end, at the goal or in a death.
class GoalTrials {
public:
    static constexpr size_t kFrames = 90;  // the earliest trial, in frames before the goal

    explicit GoalTrials(int index) : index_(index)
    {
        for (int c = 0; c < G.StageWidth; ++c)
            for (int r = 0; r < G.StageHeight; ++r)
                if (Cell(c, r) == 'Z')
                    goalX_ = static_cast<float>(c * kCellSize), goalY_ = static_cast<float>(r * kCellSize);
    }

    // The trials from a point of a track, ahead frames before the goal; the
    // play state is put back after each.
    void From(const std::string& what, size_t ahead) const
    {
        constexpr size_t kBackFrames = 600, kLeapEarliest = 44;
        std::vector<Move> moves;
        if (ahead <= kLeapEarliest) moves.push_back({"a leap", kInRight | kInJump, 20});
        if (G.WingFlag)
            for (size_t frames = 6; frames <= 30; frames += 6) moves.push_back({"a dive", kInLeft, frames});
        const int deaths = G.StageDeaths;
        PlaySnapshot before;
        if (!moves.empty()) before.Save();
        for (const Move& move : moves) {
            StageOutcome outcome = StageOutcome::Running;
            for (size_t f = 0; f < move.frames + kBackFrames && outcome == StageOutcome::Running; ++f) {
                StepFrame(f < move.frames ? move.input : TowardsTheGoal());
                outcome = CurrentOutcome(deaths);
            }
            EXPECT_NE(outcome, StageOutcome::Running)
                << StageFileName(index_) << " " << what << ": " << move.what << " of " << move.frames << " frames "
                << ahead << " frames before the goal leaves her at " << G.PlayerX << "," << G.PlayerY
                << (G.DashFlag ? " with the dash" : "") << (G.WingFlag ? " with the wings" : "");
            before.Restore();
        }
    }

private:
    struct Move {
        const char* what;
        uint8_t input;
        size_t frames;
    };

    uint8_t TowardsTheGoal() const
    {
        if (G.WingFlag) return G.PlayerY < goalY_ ? kInLeft : kInRight;  // left sinks, right climbs
        return G.PlayerX > goalX_ ? kInLeft : kInRight;
    }

    int index_;
    float goalX_ = 0, goalY_ = 0;
};

// The star tracks each finish their stage without a death. Together with
// the replay they take every star of the stage. Each of these tracks is
// played once, for the trials at the goal too.
class StageTracks : public ::testing::TestWithParam<int> {};

TEST_P(StageTracks, FinishTheStageAndNoLeapPastTheGoalStrandsHer)
{
    const int index = GetParam();
    ASSERT_TRUE(StartStage(index, SourceMapdataDir()));
    std::set<std::pair<int, int>> all;
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r)
            if (Cell(c, r) == 'c') all.insert({c, r});
    const GoalTrials trials(index);
    const auto play = [&](const std::string& text, const std::string& what) {
        std::vector<uint8_t> track;
        EXPECT_TRUE(DecodeTrack(text, &track)) << StageFileName(index) << " " << what;
        EXPECT_GT(track.size(), GoalTrials::kFrames) << StageFileName(index) << " " << what;
        if (IsBossStageIndex(index)) return Play(index, kDefaultSeed, track);  // no goal
        return Play(index, kDefaultSeed, track, GoalTrials::kFrames, [&](size_t ahead) { trials.From(what, ahead); });
    };
    std::set<std::pair<int, int>> taken = play(ReadReplay(index), "replay").stars;
    const std::vector<std::string> stars = ReadStarTracks(index);
    for (size_t t = 0; t < stars.size(); ++t) {
        const std::string what = "star track " + std::to_string(t + 1);
        const Played p = play(stars[t], what);
        EXPECT_EQ(p.outcome, StageOutcome::Cleared) << StageFileName(index) << " " << what << " at frame " << p.frames;
        taken.insert(p.stars.begin(), p.stars.end());
    }
    for (auto star : all)
        EXPECT_TRUE(taken.count(star)) << StageFileName(index) << ": no track takes the star at column " << star.first
                                       << " row " << star.second;
}

std::string StageTestName(const ::testing::TestParamInfo<int>& info)
{
    std::string name = StageFileName(info.param);
    return name.substr(0, name.size() - 4);
}

// Each instance is a group of its own, run in a process of its own; the
// tracks of the stages are shared among five that take about as long.
INSTANTIATE_TEST_SUITE_P(AllStages, StageReplay, ::testing::Range(0, kStageCount), StageTestName);
INSTANTIATE_TEST_SUITE_P(Stages01To15, StageTracks, ::testing::Range(0, 15), StageTestName);
INSTANTIATE_TEST_SUITE_P(Stages16To21, StageTracks, ::testing::Range(15, kFirstExtraStage), StageTestName);
INSTANTIATE_TEST_SUITE_P(Extra1And2, StageTracks, ::testing::Range(kFirstExtraStage, kFirstExtraStage + 2),
                         StageTestName);
INSTANTIATE_TEST_SUITE_P(Extra3, StageTracks, ::testing::Values(kFirstExtraStage + 2), StageTestName);
INSTANTIATE_TEST_SUITE_P(Extra4And5, StageTracks, ::testing::Range(kFirstExtraStage + 3, kStageCount), StageTestName);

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
