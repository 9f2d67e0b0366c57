// The committed replays: each plays its stage from the start to the goal (or
// to the boss's defeat) through the real game logic, without a death.
#include <gtest/gtest.h>

#include "KyGame.h"
#include "StageRun.h"

namespace {

class StageReplay : public ::testing::TestWithParam<int> {};

TEST_P(StageReplay, ReachesTheGoalWithoutADeath)
{
    const int index = GetParam();
    std::vector<uint8_t> track;
    ASSERT_TRUE(DecodeTrack(ReadReplay(index), &track)) << StageFileName(index);
    ASSERT_FALSE(track.empty()) << "no replay for " << StageFileName(index);
    ASSERT_TRUE(StartStage(index, SourceMapdataDir()));
    const int deaths = G.StageDeaths;
    StageOutcome out = StageOutcome::Running;
    size_t frame = 0;
    for (; frame < track.size() && out == StageOutcome::Running; ++frame) {
        StepFrame(track[frame]);
        out = CurrentOutcome(deaths);
    }
    EXPECT_EQ(out, StageOutcome::Cleared) << StageFileName(index) << " at frame " << frame << " of " << track.size()
                                          << ", player at " << G.PlayerX << "," << G.PlayerY;
    EXPECT_EQ(frame, track.size()) << "the stage ended before its track";
    EXPECT_EQ(G.StageDeaths, 0);
}

INSTANTIATE_TEST_SUITE_P(AllStages, StageReplay, ::testing::Range(0, kStageCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                             std::string name = StageFileName(info.param);
                             return name.substr(0, name.size() - 4);
                         });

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
