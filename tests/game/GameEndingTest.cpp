// The ending, the staff roll and the challenger screen.
#include "GameTestUtil.h"

namespace {

// Puts the game at the start of the main-game ending: counter 0, background 9, fixed camera and
// player spots, and fonts with handles 500 and up.
void EnterEnding()
{
    G.GameScene = Scene::Ending;
    G.GameMode = PlayMode::MainGame;
    G.StoryCounter = 0;
    G.BackgroundIndex = 9;
    G.CameraX = 0.0f;
    G.CameraY = -160.0f;
    G.PlayerX = 200.0f;
    G.PlayerY = 350.0f;
    for (int i = 0; i < kFontCount; ++i) G.FontHandles[i] = 500 + i;
}

// Holds the given button bits for exactly one frame and then releases them, so the next call is
// again a fresh press.
void Click(int buttons = 1)
{
    Fake.mouseButtons = buttons;
    GameFrame();
    Fake.mouseButtons = 0;
}

TEST_F(GameTest, SkipJumpsToTheStaffRollInTheSameFrame)
{
    EnterEnding();
    RunFrames(100);
    Fake.ClearCalls();
    // Button bits 2 jump the counter to 8390 and set the skip flag. In the same frame the title
    // music is loaded and the staff roll text is drawn. No later frame draws the full-screen
    // rectangle of the second part.
    Click(2);
    EXPECT_EQ(G.StoryCounter, 8390);
    EXPECT_EQ(G.StorySkipped, 1);
    EXPECT_EQ(Fake.CountCalls("MusicFileLoad(music\\title.mid)"), 1);
    EXPECT_EQ(Fake.CountCalls("DrawTextWithFont(130,530,トヴレル物語"), 1);
    // The second part never runs.
    Fake.ClearCalls();
    RunFrames(10);
    EXPECT_EQ(Fake.CountCalls("DrawRectShape(0,0,640,480,4285562944"), 0);
}

TEST_F(GameTest, NarrationSetsTheSecondPartStart)
{
    EnterEnding();
    // Counter 4800 sets up the second part: camera at 5000, player at 5230 facing 1, enemy [0][2]
    // at 5380 and background 0. At 5280 all 17 music stops are made and the player has moved 2
    // pixels left.
    G.StoryCounter = 4800;
    RunFrames(1);
    EXPECT_EQ(G.CameraX, 5000.0f);
    EXPECT_EQ(G.PlayerX, 5230.0f);
    EXPECT_EQ(G.Player.Facing, 1);
    EXPECT_EQ(G.EnemyGrid[0][2].PosX, 5380.0f);
    EXPECT_EQ(G.BackgroundIndex, 0);
    G.StoryCounter = 5280;
    RunFrames(1);  // the talk starts and stops all music
    EXPECT_EQ(Fake.CountCalls("MusicPlaybackStop"), 17);
    EXPECT_EQ(G.PlayerX, 5228.0f);
}

struct RollCase {
    int32_t extra;
    Scene scene;
    int32_t counter;
};

TEST_F(GameTest, StaffRollWaitsForANewClick)
{
    const RollCase cases[] = {{0, Scene::Ending, 19880}, {1, Scene::Title, 10060}, {2, Scene::Title, 10060}};
    for (const RollCase& c : cases) {
        FakeEngineInstall();
        GameStateReset();
        EnterEnding();
        G.SaveData.ExtraFlag = c.extra;
        G.StoryCounter = 10050;
        // The latch, together with a button already held, means the held press is ignored. The
        // counter stops at 10060 to wait, and the prompt is drawn in 22 of the 31 frames. After a
        // release frame, a new click goes to the challenger start (19880) when the extra flag is
        // 0. For 1 or 2 it goes back to the title.
        G.ClickLatch = 1;
        Fake.mouseButtons = 1;  // held since before: does not count
        RunFrames(30);
        Fake.mouseButtons = 1;
        GameFrame();
        Fake.mouseButtons = 0;
        EXPECT_EQ(G.StoryCounter, 10060);
        EXPECT_EQ(Fake.CountCalls("DrawTextWithFont(140,230,クリックしてください"), 31 - 9);  // from 10060 on
        GameFrame();
        Click();
        EXPECT_EQ(G.GameScene, c.scene) << c.extra;
        EXPECT_EQ(G.StoryCounter, c.counter) << c.extra;
    }
}

TEST_F(GameTest, ChallengerScreenLeadsToTheFirstExtraStage)
{
    StageFixture s;
    Fake.files["mapdata\\ex01.txt"] = StageText(s.rows, 3, 9, "EX");
    EnterEnding();
    for (int i = 0; i < 10; ++i) G.BackFrames[i] = 900 + i;
    for (int i = 0; i < 8; ++i) G.JKFrames[i] = 700 + i;
    G.StoryCounter = 19880;
    // 120 frames from 19880 reach 20000. The loop clicks on every other frame until 20120, and
    // none of those clicks leaves the ending.
    RunFrames(120);
    ASSERT_EQ(G.StoryCounter, 20000);
    while (G.StoryCounter < 20120) {
        Click();  // ignored until the text slides in
        GameFrame();
    }
    EXPECT_EQ(G.GameScene, Scene::Ending);
    EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\shot.wav"), 1);
    EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\dash.wav"), 1);
    // Six shots and one dash: the shot's handle was the first sound loaded.
    int shots = 0;
    // The fake gives sound handles from 200 up, so handle 200 is the shot sound, the first one
    // loaded.
    for (const std::string& call : Fake.CallsStartingWith("SoundPlaybackStart(200,")) shots += !call.empty();
    EXPECT_EQ(shots, 6);
    G.StoryCounter = 20139;
    Fake.ClearCalls();
    GameFrame();
    ExpectGolden("challenger_screen");
    // A click after the frame at 20139 starts play on stage 21, read from the ex01 file (name EX),
    // with the countdown at 45.
    Click();
    EXPECT_EQ(G.GameScene, Scene::Play);
    EXPECT_EQ(G.CurrentStage, 21);
    EXPECT_STREQ(G.StageName, "EX");
    EXPECT_EQ(G.Countdown, 45);
}

}  // namespace
