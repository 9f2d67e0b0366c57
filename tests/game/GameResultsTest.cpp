// The results scene.
#include "GameTestUtil.h"

namespace {

void EnterResults()
{
    G.GameScene = kSceneResults;
    G.GameMode = 0;
    G.CurrentStage = 3;
    G.PlayerX = 320.0f;
    G.Player = PlayerTemplate;
    G.StageDeaths = 2;
    G.StageStars = 7;
    G.SaveData.TotalStars = 77;
    G.FontHandles[10] = 510;
}

TEST_F(GameTest, ResultsShowTheNumbers)
{
    EnterResults();
    GameFrame();
    EXPECT_EQ(Fake.CountCalls("DrawFormattedTextWithFont(200,250,4294967295,510,ステージ内死亡回数　:　　2)"), 1);
    EXPECT_EQ(Fake.CountCalls("DrawFormattedTextWithFont(200,310,4294967295,510,スター取得集　　　　:　　7)"), 1);
    EXPECT_EQ(Fake.CountCalls("DrawFormattedTextWithFont(200,330,4294967295,510,合計スター取得集　　:　　77)"), 1);
}

TEST_F(GameTest, ResultsWalkOffLeftToTheTitle)
{
    EnterResults();
    int frames = 0;
    while (G.GameScene == kSceneResults && frames < 300) {
        RunFrames(1, {kKeyLeft});
        frames += 1;
    }
    EXPECT_EQ(G.GameScene, kSceneTitle);
    EXPECT_LT(G.PlayerX, -50.0f);
    EXPECT_EQ(Fake.CountCalls("MusicPlaybackStop"), 17);
}

TEST_F(GameTest, ResultsWalkOffRightIntoTheNextStage)
{
    StageFixture s;
    Fake.files["mapdata\\stage04.txt"] = StageText(s.rows, 2, 5, "four");
    EnterResults();
    G.DecideLatch = 1;
    int frames = 0;
    while (G.GameScene == kSceneResults && frames < 300) {
        RunFrames(1, {kKeyRight});
        frames += 1;
    }
    EXPECT_EQ(G.GameScene, kScenePlay);
    EXPECT_STREQ(G.StageName, "four");
    EXPECT_EQ(G.WipeWidth, 320);
    EXPECT_EQ(G.StageDeaths, 0);
    EXPECT_EQ(G.Countdown, 45);
    EXPECT_EQ(G.PlayerX, 160.0f);  // placed by the stage's start
}

TEST_F(GameTest, ResultsDriftBackToTheMiddle)
{
    EnterResults();
    G.PlayerX = 330.0f;
    RunFrames(10);
    EXPECT_EQ(G.PlayerX, 320.0f);
    G.PlayerX = 300.0f;
    RunFrames(5);
    EXPECT_EQ(G.PlayerX, 305.0f);
}

}  // namespace
