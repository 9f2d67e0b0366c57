// The play scene: checkpoints and respawn, pause, pads, holes, the restart
// of a lost boss fight, the countdown banner and the stage clear.
#include "GameTestUtil.h"

namespace {

// Drops the player out of the stage at the next frame.
void FallOut() { G.PlayerY = static_cast<float>((G.StageHeight + 3) * 32); }

TEST_F(GameTest, CheckpointKeepsEarlierStarsAndRestoresLaterCells)
{
    StageFixture s;
    s.Put(7, 12, 'c').Put(9, 12, 'd').Put(11, 12, 'c');
    // rows is indexed row then column, the reverse of Put. This makes cell 13 of floor row 13 a
    // crumbling 'B'.
    s.rows[13][13] = 'B';
    StartPlay(s);
    RunFrames(60, {kKeyRight});
    ASSERT_GE(G.PlayerX, 13 * 32.0f);
    // The stars at columns 7 and 11 are both taken. Only the one left of the checkpoint at column
    // 9 (9 × 32 = 288) is kept by it.
    EXPECT_EQ(G.StageStars, 2);
    EXPECT_EQ(G.CheckpointStars, 1);
    EXPECT_EQ(G.CheckpointX, 288.0f);
    EXPECT_EQ(Cell(13, 13), 'F');
    EXPECT_GE(G.SpeechId, 10);

    // A fall out of the stage restores the checkpoint's star count and every cell that changed
    // after it.
    FallOut();
    RunFrames(1);
    EXPECT_EQ(G.StageDeaths, 1);
    EXPECT_EQ(G.StageStars, 1);
    EXPECT_EQ(Cell(7, 12), '.');   // taken before the checkpoint
    EXPECT_EQ(Cell(11, 12), 'c');  // taken after it: back
    EXPECT_EQ(Cell(13, 13), 'B');  // crumbled after it: back
    EXPECT_EQ(Cell(9, 12), '.');   // the checkpoint stays used
    EXPECT_EQ(G.Player.State, PlayerState::Respawning);
    EXPECT_EQ(G.PlayerX, 288.0f);
    EXPECT_GE(G.SpeechId, 40);
    EXPECT_LE(G.SpeechId, 43);
    // Life is refilled to 6 on respawn.
    EXPECT_EQ(G.Player.Life, 6);
}

TEST_F(GameTest, PauseMachine)
{
    StartPlay(StageFixture());
    RunFrames(20);
    // Space toggles on release. While it is held the phase is the pressed one, and the next frame
    // without it completes the switch.
    struct Step {
        std::set<int> keys;
        int pad;
        PausePhase state;
    } steps[] = {
        {{kKeySpace}, 0, PausePhase::PausePressed},
        {{kKeySpace}, 0, PausePhase::PausePressed},
        {{}, 0, PausePhase::Paused},
        {{}, 0, PausePhase::Paused},
        {{kKeySpace}, 0, PausePhase::ResumePressed},
        {{kKeySpace}, 0, PausePhase::ResumePressed},
        {{}, 0, PausePhase::Running},
    };
    for (const Step& st : steps) {
        float x = G.PlayerX;
        RunFrames(1, st.keys, st.pad);
        EXPECT_EQ(G.PauseState, st.state);
        (void)x;
    }
    // Across both presses the cancel sound is loaded only once.
    EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\cancel.wav"), 1);

    // Paused, nothing moves; decide on "つづける" resumes.
    RunFrames(1, {kKeySpace});
    RunFrames(1);
    ASSERT_EQ(G.PauseState, PausePhase::Paused);
    float y = G.PlayerY;
    int blink = G.BlinkFrame;
    RunFrames(5);
    // While paused, the blink counter and the player both stand still.
    EXPECT_EQ(G.BlinkFrame, blink);
    EXPECT_EQ(G.PlayerY, y);
    // Decide with the cursor on the first item resumes play.
    RunFrames(1, {}, kPadDecide);
    EXPECT_EQ(G.PauseState, PausePhase::Running);
    EXPECT_EQ(G.GameScene, Scene::Play);

    // Down to "おわる" and decide: the title, all music stopped. The pointer,
    // put back to the screen centre by every play frame, rests on
    // "つづける" and does not overrule the keys while it stays there.
    RunFrames(1, {kKeySpace});
    RunFrames(1);
    ASSERT_EQ(Fake.mouseX, 320);
    ASSERT_EQ(Fake.mouseY, 240);
    RunFrames(1, {kKeyDown});
    EXPECT_EQ(G.PauseCursor, 1);
    RunFrames(2);
    // Two idle frames keep the cursor at 1, even though the pointer rests on the first item.
    EXPECT_EQ(G.PauseCursor, 1);
    Fake.ClearCalls();
    RunFrames(1, {}, kPadDecide);
    EXPECT_EQ(G.GameScene, Scene::Title);
    EXPECT_EQ(Fake.CountCalls("MusicPlaybackStop"), 17);

    // Both mouse buttons toggle too; the mouse chooses the item under it.
    GameStateReset();
    StartPlay(StageFixture());
    G.ClickLatch = 1;
    // 3 is left and right together, just as 5 is left and middle in the input test.
    Fake.mouseButtons = 3;
    GameFrame();
    EXPECT_EQ(G.PauseState, PausePhase::PausePressed);
    Fake.mouseButtons = 0;
    // Moving the pointer off the centre onto the second item selects it.
    Fake.mouseX = 300;
    Fake.mouseY = 260;
    GameFrame();
    EXPECT_EQ(G.PauseCursor, 1);
}

TEST_F(GameTest, LaunchPadCooldown)
{
    StageFixture s;
    s.Put(5, 12, '.').Put(3, 12, 'A').Put(6, 12, '8');
    StartPlay(s);
    RunFrames(20);
    int launches = 0;
    for (int i = 0; i < 120; ++i) {
        RunFrames(1, {kKeyRight});
        // Counting frames whose StateTimer is 1 counts each launch once. Over 120 frames on the
        // pad at most two launches are expected.
        if (G.Player.State == PlayerState::Launched && G.Player.StateTimer == 1) launches += 1;
        if (G.PlayerX > 6 * 32) G.PlayerX = 6 * 32;  // stay over the pad
    }
    // The '8' cell appears as an EnemyGrid entry whose hit timer has been started.
    EXPECT_EQ(G.EnemyGrid[6][12].HitTimer >= 0, true);
    EXPECT_GE(launches, 1);
    EXPECT_LE(launches, 2);
    EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\shot.wav"), 1);
}

TEST_F(GameTest, HolesHoldThePlayer)
{
    // 'X' stops her horizontal speed and holds her at 12 × 32 = 384, while 'Y' keeps her top
    // running speed of 6.
    struct Case {
        unsigned char hole;
        float speed;
    } cases[] = {{'X', 0.0f}, {'Y', 6.0f}};
    for (const Case& c : cases) {
        FakeEngineInstall();
        GameStateReset();
        StageFixture s;
        s.Put(12, 12, c.hole).Put(12, 13, '.').Put(12, 14, '.');
        StartPlay(s);
        RunFrames(20);
        for (int i = 0; i < 60 && G.Player.State != PlayerState::InHole; ++i) RunFrames(1, {kKeyRight});
        ASSERT_EQ(G.Player.State, PlayerState::InHole) << c.hole;
        EXPECT_EQ(G.Player.HorizontalSpeed, c.speed) << c.hole;
        // Holding right for ten more frames does not pull her out.
        RunFrames(10, {kKeyRight});
        EXPECT_EQ(G.Player.State, PlayerState::InHole);
        if (c.hole == 'X') {
            EXPECT_EQ(G.PlayerX, 384.0f);
        }
    }
}

TEST_F(GameTest, LostBossFightRestartsFromTheFile)
{
    StageFixture s;
    s.Put(15, 12, 'e').Put(15, 11, 0xB6);
    // CurrentStage counts from 0: index 19 reads stage20.txt, as index 4 shows "STAGE 5" in the
    // banner test.
    Fake.files["mapdata\\stage20.txt"] = StageText(s.rows);
    ReadStageFile("mapdata\\stage20.txt");
    BuildStageObjects();
    G.Player = PlayerTemplate;
    G.Countdown = -45;
    G.WipeWidth = 0;
    G.GameScene = Scene::Play;
    G.GameMode = PlayMode::MainGame;
    G.CurrentStage = 19;
    ASSERT_EQ(G.EnemyGrid[15][12].EnemyType, EnemyKind::JumperBoss);
    // With one life point left, the first fall takes that point instead of counting a death.
    G.Player.Life = 1;
    RunFrames(3);
    FallOut();
    RunFrames(1);
    // The fall costs the living boss's opponent a life point, not a death.
    EXPECT_EQ(G.StageDeaths, 0);
    EXPECT_EQ(G.Player.Life, 0);
    int frames = 1;
    // She falls again each frame until the countdown is back at 45, which takes 32 frames in all.
    while (G.Countdown != 45 && frames < 100) {
        FallOut();
        RunFrames(1);
        frames += 1;
    }
    EXPECT_EQ(frames, 32);
    EXPECT_EQ(G.Player.Life, 6);
    EXPECT_EQ(G.StageDeaths, 1);
    // The boss returns from the file in its chasing phase.
    EXPECT_EQ(G.EnemyGrid[15][12].EnemyType, EnemyKind::JumperBoss);
    EXPECT_EQ(G.EnemyGrid[15][12].EnemyState, EnemyPhase::Chasing);
    EXPECT_EQ(G.GameScene, Scene::Play);
    // The closing curtain, one pair a frame (the screen fills are 640 wide).
    EXPECT_EQ(Fake.CountCalls("DrawRectShape(0,0,") - Fake.CountCalls("DrawRectShape(0,0,640,480,") -
                  Fake.CountCalls("DrawRectShape(0,0,0,480,"),
              frames);
}

TEST_F(GameTest, CountdownBannerAndHints)
{
    StartPlay(StageFixture(), 45);
    G.FontHandles[37] = 537;
    G.GameMode = PlayMode::MainGame;
    G.CurrentStage = 4;
    // The first countdown frame sets speech 1013 for 120 frames. It draws the stage title twice,
    // the first copy 3 px right of and below the second.
    RunFrames(1);
    EXPECT_EQ(G.SpeechId, 1013);
    EXPECT_EQ(G.SpeechTimer, 120);
    auto texts = Fake.CallsStartingWith("DrawFormattedTextWithFont");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "DrawFormattedTextWithFont(180,100,4278190080,537,STAGE 5)");
    EXPECT_EQ(texts[1], "DrawFormattedTextWithFont(177,97,4278190335,537,STAGE 5)");
    EXPECT_EQ(Fake.CountCalls("DrawTextWithFont(220,200,Ready...,4278190080,537,0,0)"), 1);
    // After 44 frames in all the countdown reads 1. The next frame shows the go text and drops
    // Ready.
    RunFrames(43);
    EXPECT_EQ(G.Countdown, 1);
    Fake.ClearCalls();
    RunFrames(1);
    EXPECT_EQ(Fake.CountCalls("SoundPlaybackStart"), 2);  // once in each pass
    int go = 0;
    for (const std::string& call : Fake.CallsStartingWith("DrawTextWithFont("))
        go += call.find("ＧＯ！") != std::string::npos;
    EXPECT_EQ(go, 2);
    EXPECT_EQ(Fake.CountCalls("DrawTextWithFont(220,200,Ready"), 0);

    // Free play of an extra stage.
    GameStateReset();
    StartPlay(StageFixture(), 45);
    // Free play names stage 23 an extra stage and picks speech 1 to 4 instead of 1013.
    G.GameMode = PlayMode::FreePlay;
    G.SelectedStage = 23;
    Fake.ClearCalls();
    RunFrames(1);
    EXPECT_EQ(Fake.CountCalls("DrawTextWithFont(120,100,EXTRA STAGE"), 1);
    EXPECT_GE(G.SpeechId, 1);
    EXPECT_LE(G.SpeechId, 4);
}

// One stage clear: the mode, stage and stars played, and the scene, stage, saved progress and
// ExtraFlag expected after it.
struct ClearCase {
    PlayMode mode;
    int stage, stars;
    Scene scene;
    int wantStage, wantProgress;
    int extra;
};

// Uses the game-folder fixture so that the clear's save can be written.
class StageClearTest : public GameDirTest {};

TEST_F(StageClearTest, ClearRecordsProgressAndSaves)
{
    // Main game stage 4 raises progress to 5 and goes to results. Stage 20's 21 is clamped to 20,
    // unlocks the extra flag and goes to the title. Free play keeps the stage and progress and
    // returns to stage select.
    const ClearCase cases[] = {
        {PlayMode::MainGame, 4, 12, Scene::Results, 5, 5, 0},
        {PlayMode::MainGame, 20, 3, Scene::Title, 21, 20, 1},
        {PlayMode::FreePlay, 7, 9, Scene::StageSelect, 7, 2, 0},
    };
    for (const ClearCase& c : cases) {
        GameStateReset();
        FakeEngineInstall();
        G.SaveData = {2, 100, 0};
        G.GameMode = c.mode;
        G.CurrentStage = c.stage;
        G.StageStars = c.stars;
        G.GameScene = Scene::StageClear;
        int frames = 0;
        while (G.GameScene == Scene::StageClear && frames < 200) {
            GameFrame();
            frames += 1;
        }
        // The clear scene lasts 107 frames in every mode.
        EXPECT_EQ(frames, 107);
        EXPECT_EQ(G.GameScene, c.scene);
        EXPECT_EQ(G.CurrentStage, c.wantStage);
        EXPECT_EQ(G.SaveData.Progress, c.wantProgress);
        EXPECT_EQ(G.SaveData.TotalStars, 100 + c.stars);
        EXPECT_EQ(G.SaveData.ExtraFlag, c.extra);
        EXPECT_EQ(G.MessageTimer, 119);  // set to 120, one frame of the message shown
        // All music is stopped on each of the 107 frames.
        EXPECT_EQ(Fake.CountCalls("MusicPlaybackStop"), 17 * 107);
        // Only free play loads the title music on its way back.
        EXPECT_EQ(Fake.CountCalls("MusicFileLoad(music\\title.mid)"), c.mode == PlayMode::FreePlay ? 1 : 0);
    }
}

TEST_F(GameTest, ScriptedRunFromStartToGoal)
{
    StageFixture s;
    // A wall 'H' at column 10 stands between the start and the goal 'Z' at column 18.
    s.Put(10, 12, 'H').Put(18, 12, 'Z');
    StartPlay(s, 45);
    int frames = 0;
    while (G.GameScene == Scene::Play && frames < 600) {
        // Run right, and jump while the block is ahead.
        bool jump = G.PlayerX > 240.0f && G.PlayerX < 300.0f;
        // The jump window 240..300 covers 295, where the wall test shows her stopped against this
        // block.
        RunFrames(1, {kKeyRight}, jump ? kPadDecide : 0);
        frames += 1;
    }
    EXPECT_EQ(G.GameScene, Scene::StageClear);
    EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\goal.wav"), 1);
    // She reaches the goal in under 200 of the 600 allowed frames, so the run does not stall at
    // the wall.
    EXPECT_LT(frames, 200);
}

}  // namespace
