// The main game from the title: the opening, all 21 stages with their story
// acts (each stage played by its replay), the ending and staff roll, the
// challenger screen and the extra fight, with the save file read back after
// every stage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "FakeEngine.h"
#include "KyGame.h"
#include "StageRun.h"

namespace {

// Frames of the story acts that gave the heroine a line of the story: the
// acts' timelines do, their stand-ins do not.
int ActDialogue = 0;

class Playthrough : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() / ("kystages_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "save");
        std::filesystem::current_path(dir_);
        FakeEngineInstall();
        GameStateReset();
        ASSERT_TRUE(LoadMapdata(SourceMapdataDir(), nullptr));
        SilenceDrawing();
        ActDialogue = 0;
    }
    void TearDown() override
    {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }

    // Frames with the input held until the condition holds; false when it
    // did not within the limit.
    static bool RunUntil(const std::function<bool()>& done, int limit, uint8_t input = 0)
    {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            StepFrame(input);
            if ((G.GameScene == Scene::MidStory || G.GameScene == Scene::LateStory) && G.SpeechId >= 1000)
                ++ActDialogue;
        }
        return done();
    }
    // One press of decide: held for a frame, then released.
    static void PressDecide()
    {
        StepFrame(kInJump);
        StepFrame(0);
    }
    static void ExpectSave(int32_t progress, int32_t stars, bool extra, const std::string& where)
    {
        std::ifstream in("save/SAVE.dat", std::ios::binary);
        char bytes[12] = {};
        in.read(bytes, 12);
        ASSERT_EQ(in.gcount(), 12) << where;
        int32_t v[3];
        std::memcpy(v, bytes, 12);
        EXPECT_EQ(v[0], progress) << where;
        EXPECT_EQ(v[1], stars) << where;
        EXPECT_EQ((v[2] & 0xFF) != 0, extra) << where;
    }
    // Plays the current stage by its replay; the stars it took.
    static int PlayStage(int index)
    {
        EXPECT_EQ(G.GameScene, Scene::Play);
        EXPECT_EQ(G.CurrentStage, index);
        NormaliseStageStart();
        std::vector<uint8_t> track;
        EXPECT_TRUE(DecodeTrack(ReadReplay(index), &track));
        const int deaths = G.StageDeaths;
        StageOutcome out = StageOutcome::Running;
        for (size_t f = 0; f < track.size() && out == StageOutcome::Running; ++f) {
            StepFrame(track[f]);
            out = CurrentOutcome(deaths);
        }
        EXPECT_EQ(out, StageOutcome::Cleared) << StageFileName(index);
        return G.StageStars;
    }

    std::filesystem::path old_, dir_;
};

TEST_F(Playthrough, TitleToStaffRollAndTheChallenger)
{
    ASSERT_EQ(G.GameScene, Scene::Title);
    PressDecide();  // the menu opens
    PressDecide();  // the main game, from the opening
    ASSERT_EQ(G.GameScene, Scene::Opening);

    int32_t total = 0;
    for (int index = 0; index <= 20; ++index) {
        const std::string where = StageFileName(index);
        ASSERT_TRUE(RunUntil([] { return G.GameScene == Scene::Play; }, 20000)) << "no play before " << where;
        const int stars = PlayStage(index);
        if (HasFailure()) return;
        if (index == 20) break;  // the runaway caught: the ending starts at once
        ASSERT_EQ(G.GameScene, Scene::StageClear) << where;
        ASSERT_TRUE(RunUntil([] { return G.GameScene != Scene::StageClear; }, 200)) << where;
        ASSERT_EQ(G.GameScene, Scene::Results) << where;
        total += stars;
        ExpectSave(std::min(index + 1, 20), total, false, where);
        EXPECT_EQ(G.SaveData.TotalStars, total);
        // She rides off to the right into the next stage.
        ASSERT_TRUE(RunUntil([] { return G.GameScene != Scene::Results; }, 400, kInRight)) << where;
    }

    ASSERT_EQ(G.GameScene, Scene::Ending);
    ASSERT_TRUE(RunUntil([] { return G.StoryCounter == 10060; }, 12000)) << "the staff roll did not wait";
    ASSERT_EQ(G.GameScene, Scene::Ending);
    PressDecide();  // on to the challenger screen
    ASSERT_TRUE(RunUntil([] { return G.StoryCounter >= 20130; }, 400));
    EXPECT_EQ(G.GameScene, Scene::Ending);
    StepFrame(kInJump);  // the fight starts on the next frame
    ASSERT_EQ(G.GameScene, Scene::Play);
    PlayStage(21);
    if (HasFailure()) return;
    ASSERT_TRUE(RunUntil([] { return G.GameScene != Scene::StageClear; }, 200));
    EXPECT_EQ(G.GameScene, Scene::Title);
    EXPECT_TRUE(ExtraUnlocked());
    ExpectSave(20, G.SaveData.TotalStars, true, "ex01");
    EXPECT_GE(G.SaveData.TotalStars, total);

    // The story acts are stand-ins until their timelines land.
    if (ActDialogue == 0)
        GTEST_SKIP() << "the story acts are placeholders; the playthrough ran through their stand-ins";
}

}  // namespace
