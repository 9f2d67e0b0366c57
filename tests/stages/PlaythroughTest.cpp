// The main game from the title: the opening, all 21 stages with their story
// acts (each stage played by its replay), the ending and staff roll, the
// challenger screen and the extra fight, with the save file read back after
// every stage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "FakeEngine.h"
#include "KyGame.h"
#include "StageRun.h"

namespace {

// The stages whose story act ran before them, and for each the lines of text
// the act drew (the heroine's balloon and the act's own lines).
std::set<int> ActStages;
std::map<int, std::set<std::string>> ActLines;

bool InStoryAct() { return G.GameScene == Scene::MidStory || G.GameScene == Scene::LateStory; }

int RecordActLine(int, int, uint32_t, int, const char* format, ...)
{
    if (!InStoryAct()) return 0;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ActLines[G.CurrentStage].insert(text);
    return 0;
}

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
        Eng.DrawFormattedTextWithFont = RecordActLine;
        ActStages.clear();
        ActLines.clear();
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
            if (InStoryAct()) ActStages.insert(G.CurrentStage);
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

    // Every story act ran its timeline and told its part of the story.
    const std::set<int> acts = {2, 3, 7, 10, 11, 16, 19, 20};
    EXPECT_EQ(ActStages, acts) << "the stages (indices) with a story act before them";
    // An act that ran no script could still show the one line the heroine was
    // saying as it began.
    for (int stage : acts) EXPECT_GE(ActLines[stage].size(), 2u) << "the act before " << StageFileName(stage);
}

}  // namespace
