// The results scene.
#include "GameTestUtil.h"

namespace {

// Sets up the results scene with deaths (2), stage stars (7) and total stars (77) all different,
// so each drawn line can be matched to its own value; the player starts at x 320.
void EnterResults()
{
    G.GameScene = Scene::Results;
    G.GameMode = PlayMode::MainGame;
    G.CurrentStage = 3;
    G.PlayerX = 320.0f;
    G.Player = PlayerTemplate;
    G.StageDeaths = 2;
    G.StageStars = 7;
    G.SaveData.TotalStars = 77;
    // Handle 510 in font slot 10 lets the expected draw calls below show which font each result
    // line used.
    G.FontHandles[10] = 510;
}

TEST_F(GameTest, ResultsShowTheNumbers)
{
    EnterResults();
    GameFrame();
    // Each result line must be drawn exactly once in a single frame, at x 200 and at rows y 250,
    // 310 and 330.
    EXPECT_EQ(Fake.CountCalls("DrawFormattedTextWithFont(200,250,4294967295,510,ステージ内死亡回数　:　　2)"), 1);
    EXPECT_EQ(Fake.CountCalls("DrawFormattedTextWithFont(200,310,4294967295,510,スター取得集　　　　:　　7)"), 1);
    EXPECT_EQ(Fake.CountCalls("DrawFormattedTextWithFont(200,330,4294967295,510,合計スター取得集　　:　　77)"), 1);
}

TEST_F(GameTest, ResultsWalkOffLeftToTheTitle)
{
    EnterResults();
    int frames = 0;
    // The 300-frame cap ends the loop if the scene never changes, so a stuck scene fails the
    // checks below instead of hanging the test.
    while (G.GameScene == Scene::Results && frames < 300) {
        RunFrames(1, {kKeyLeft});
        frames += 1;
    }
    EXPECT_EQ(G.GameScene, Scene::Title);
    // An x below -50 shows the player had walked off the left edge before the scene switched to
    // the title.
    EXPECT_LT(G.PlayerX, -50.0f);
    EXPECT_EQ(Fake.CountCalls("MusicPlaybackStop"), 17);
}

TEST_F(GameTest, ResultsWalkOffRightIntoTheNextStage)
{
    StageFixture s;
    // Results after stage index 4 lead to index 5, which StageFilePath maps to stage05.txt; the
    // file's name line is "five", so StageName shows which stage was loaded.
    Fake.files["mapdata\\stage05.txt"] = StageText(s.rows, 2, 5, "five");
    EnterResults();
    G.CurrentStage = 4;  // no story before the fifth stage
    G.DecideLatch = 1;
    int frames = 0;
    while (G.GameScene == Scene::Results && frames < 300) {
        RunFrames(1, {kKeyRight});
        frames += 1;
    }
    EXPECT_EQ(G.GameScene, Scene::Play);
    EXPECT_STREQ(G.StageName, "five");
    // Entering play restarts the stage: the wipe is at 320, the death count is back to 0 and the
    // countdown starts at 45.
    EXPECT_EQ(G.WipeWidth, 320);
    EXPECT_EQ(G.StageDeaths, 0);
    EXPECT_EQ(G.Countdown, 45);
    EXPECT_EQ(G.PlayerX, 160.0f);  // placed by the stage's start
}

// Both checks fit a drift of one pixel a frame toward 320: from 330, ten frames end exactly at
// 320, and from 300, five frames give 305.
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

namespace {

// In each case, -1 in background, counter or x means the value preset below is left untouched;
// stages 1 and 5 go straight to play and keep those presets.
TEST_F(GameTest, StoryEntryByStageIndex)
{
    struct Case {
        int stage;
        Scene scene;
        int background, counter;
        float playerX;
    } cases[] = {
        {0, Scene::Opening, 0, 0, 680.0f},    {1, Scene::Play, -1, -1, -1.0f},
        {2, Scene::MidStory, 0, 0, 150.0f},   {3, Scene::MidStory, 0, -50, 320.0f},
        {7, Scene::MidStory, 4, -50, 800.0f}, {10, Scene::MidStory, 0, 0, 350.0f},
        {11, Scene::MidStory, 6, 0, 3150.0f}, {16, Scene::LateStory, 8, 0, 320.0f},
        {19, Scene::LateStory, 9, 0, 150.0f}, {20, Scene::LateStory, 9, 0, -1080.0f},
        {5, Scene::Play, -1, -1, -1.0f},
    };
    for (const Case& c : cases) {
        // SetUp runs only once per test, so each case reinstalls the fake engine and resets the
        // state to start clean.
        FakeEngineInstall();
        GameStateReset();
        G.GameScene = Scene::Play;
        G.CurrentStage = c.stage;
        G.MusicIndex = 3;
        G.BackgroundIndex = -1;
        G.StoryCounter = -1;
        G.PlayerX = -1.0f;
        EnterStageStory();
        EXPECT_EQ(G.GameScene, c.scene) << c.stage;
        EXPECT_EQ(G.BackgroundIndex, c.background) << c.stage;
        EXPECT_EQ(G.StoryCounter, c.counter) << c.stage;
        EXPECT_EQ(G.PlayerX, c.playerX) << c.stage;
        // Stage 16 loads music08; stages 0 and 19 must show the expected stop count; every other
        // stage loads music03, the MusicIndex preset to 3 above.
        if (c.stage == 16) {
            EXPECT_EQ(Fake.CallsStartingWith("MusicFileLoad"),
                      std::vector<std::string>{"MusicFileLoad(music\\music08.mid)"});
        } else if (c.stage == 0 || c.stage == 19) {
            EXPECT_EQ(Fake.CountCalls("MusicPlaybackStop"), 17);  // silent
        } else {
            EXPECT_EQ(Fake.CallsStartingWith("MusicFileLoad"),
                      std::vector<std::string>{"MusicFileLoad(music\\music03.mid)"});
        }
    }
}

TEST_F(GameTest, StorySkipClosesAndEntersPlay)
{
    struct Case {
        int stage, skipAt, framesToPlay;
    } cases[] = {{0, 10, 51}, {2, 5, 51}, {19, 5, 78}, {20, 1, 51}};  // the skip frame, then 50 (77)
    for (const Case& c : cases) {
        FakeEngineInstall();
        GameStateReset();
        for (int i = 0; i < 26; ++i) {
            char path[32];
            StageFilePath(i, path, sizeof(path));
            Fake.files[path] = StageText(StageFixture().rows, 0, 2, "s");
        }
        G.GameMode = PlayMode::MainGame;
        G.CurrentStage = c.stage;
        G.GameScene = Scene::Play;
        EnterStageStory();
        RunFrames(c.skipAt);
        Fake.mouseButtons = 2;
        GameFrame();
        GameFrame();  // held: no second skip
        Fake.mouseButtons = 0;
        // Starts at 2 so the total counts the press frame and the held frame before the closing
        // runs.
        int frames = 2;
        while (G.GameScene != Scene::Play && frames < 500) {
            GameFrame();
            frames += 1;
        }
        EXPECT_EQ(frames, c.framesToPlay) << c.stage;
        EXPECT_EQ(G.StorySkipped, 0);
        EXPECT_EQ(G.WipeWidth, 320);
        // The enter sound is loaded exactly once for every stage, skipped or not.
        EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\enter.wav"), 1) << c.stage;
    }
}

// With AnimPeriod 0 the act draws AnimFirst directly: handle 300 + 5 = 305; the fixed clock keeps
// any time-based frame choice from changing the result.
TEST_F(GameTest, ActWithoutAnimationRateDrawsItsFirstFrame)
{
    for (int i = 0; i < 14; ++i) G.CharFrames[i] = 300 + i;
    G.Player = PlayerTemplate;  // AnimPeriod 0
    G.Player.AnimFirst = 5;
    G.CurrentStage = 3;
    G.GameScene = Scene::Play;
    EnterStageStory();
    Fake.now = 123456;
    GameFrame();
    EXPECT_EQ(Fake.CountCalls("DrawGraphRotated(320,350,1,0,305,1,0)"), 1);
}

}  // namespace
