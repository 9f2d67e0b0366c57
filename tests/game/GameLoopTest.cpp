// The entry, the frame regulator and the frame of the scene machine.
#include <unistd.h>

#include "GameTestUtil.h"

namespace {

TEST_F(GameTest, InitWindowTitleGivesTheWindowTheGamesTitle)
{
    InitWindowTitle();
    // Exactly one engine call is expected, so setting the title must not touch the engine in any
    // other way.
    ASSERT_EQ(Fake.calls.size(), 1u);
    // Shift-JIS, as this file's literals are; two full-width spaces between
    // the title and the subtitle.
    EXPECT_EQ(Fake.calls[0], "WindowTitleSet(トヴレル物語\x81\x40\x81\x40～Tovrelle～)");
}

TEST_F(GameTest, CommandLineChoosesWindowOrFullScreen)
{
    // Only the exact string "-f" selects full screen; an empty line, a capital, a trailing space,
    // a slash or an extra letter each leave window mode.
    struct Case {
        const char* line;
        bool window;
    } cases[] = {{"-f", false}, {"", true}, {"-F", true}, {"-f ", true}, {"/f", true}, {"-fx", true}};
    for (const Case& c : cases) {
        FakeEngineInstall();
        GameStateReset();
        // The pump limit is the number of frames the fake lets run; zero ends the loop at once, so
        // only start-up and shutdown are recorded.
        Fake.pumpLimit = 0;
        EXPECT_EQ(GameMain(c.line), 0) << c.line;
        EXPECT_EQ(Fake.CountCalls("ChangeWindowMode(1)"), c.window ? 1 : 0) << c.line;
        EXPECT_EQ(Fake.CountCalls("SetScreenMode(640,480,32,60)"), c.window ? 1 : 0) << c.line;
    }
}

TEST_F(GameTest, StartUpOrderAndFailures)
{
    Fake.pumpLimit = 0;
    ASSERT_EQ(GameMain(""), 0);
    // At least six calls must have been recorded. The first six fix the order: window and screen
    // mode before the engine starts, then the draw target, then the colour key.
    std::vector<std::string> head(Fake.calls.begin(), Fake.calls.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"ChangeWindowMode(1)", "SetScreenMode(640,480,32,60)",
                                              "StartupEngineLocked()", "ClearDrawTargetRect(null)",
                                              "SelectDrawTarget(-2)", "SetColorKey(255,0,255)"}));
    EXPECT_EQ(Fake.calls.back(), "ShutdownEngineLocked()");

    FakeEngineInstall();
    // A failed engine start makes GameMain return -1 before any media work, which shows as no
    // colour-key call.
    Fake.startupResult = -1;
    EXPECT_EQ(GameMain(""), -1);
    EXPECT_EQ(Fake.CountCalls("SetColorKey"), 0);

    // A missing sheet ends the program, and the engine is ended first.
    FakeEngineInstall();
    // Only four sheet loads are seen, with the missing one last, so loading stops at the first
    // failure instead of trying the remaining sheets.
    Fake.missing.insert("media\\boss2.png");
    EXPECT_EQ(GameMain(""), -1);
    EXPECT_EQ(Fake.CountCalls("LoadSpriteSheet"), 4);
    EXPECT_EQ(Fake.calls.back(), "ShutdownEngineLocked()");
}

TEST_F(GameTest, EscapeEndsTheLoopBeforeTheFrame)
{
    Fake.pumpLimit = 10;
    // The key is down from the third frame on, and exactly three presents follow. The key is
    // therefore read at the top of the loop, before a fourth frame can run.
    Fake.onFrame = [](int n) {
        if (n == 3) Fake.keysDown.insert(1);
    };
    ASSERT_EQ(GameMain(""), 0);
    EXPECT_EQ(Fake.CountCalls("PresentFrame"), 3);
}

// Runs the loop over frames whose work takes the given milliseconds and
// returns the sleeps.
std::vector<int> SleepsFor(std::vector<uint32_t> work, uint32_t start = 1000)
{
    FakeEngineInstall();
    GameStateReset();
    Fake.now = start;
    // Each entry is how many milliseconds one frame's work advances the fake clock, with one frame
    // per entry.
    Fake.frameWork = std::move(work);
    Fake.pumpLimit = static_cast<int>(Fake.frameWork.size());
    GameMain("");
    return Fake.sleeps;
}

TEST_F(GameTest, RegulatorSleepsToTheFrameGrid)
{
    // Quick frames sleep up to n x 1000 / 60 after the window's first frame.
    std::vector<int> quick = SleepsFor(std::vector<uint32_t>(5, 0));
    // The marks are floor(n × 1000 / 60): 16, 33, 50, 66 and 83. The sleeps are the steps between
    // them, counted from a window zero read after the first frame's work.
    EXPECT_EQ(quick, (std::vector<int>{16, 17, 17, 16, 17}));

    // A 40 ms frame is caught up by the frames after it: they do not sleep
    // until the window is back on its grid.
    std::vector<int> slow = SleepsFor({0, 40, 0, 0, 0, 0});
    // After the 40 ms of work the clock reads 56, which is past the marks 33 and 50. Two frames
    // skip their sleep, and the next one sleeps 66 − 56 = 10.
    EXPECT_EQ(slow, (std::vector<int>{16, 10, 17, 17}));

    // 61 quick frames: the 61st starts a new window from the clock.
    std::vector<int> windowed = SleepsFor(std::vector<uint32_t>(61, 0));
    ASSERT_EQ(windowed.size(), 61u);
    // Frame 60 sleeps 1000 − 983 = 17 to close the window, and frame 61 starts over at the first
    // mark, 16.
    EXPECT_EQ(windowed[59], 17);
    EXPECT_EQ(windowed[60], 16);
}

TEST_F(GameTest, RegulatorOverAClockWrapSleepsAtMostAFrame)
{
    // The window starts just before the 31-bit clock wraps.
    std::vector<int> sleeps = SleepsFor(std::vector<uint32_t>(6, 5), 0x7FFFFFF0u);
    ASSERT_FALSE(sleeps.empty());
    for (int s : sleeps) {
        EXPECT_GT(s, 0);
        EXPECT_LE(s, 17);
    }
    // With 5 ms of work a frame the sleeps run 16, then 33 − 21 = 12, 50 − 38 = 12 and 66 − 55 =
    // 11. These are the same as far from the wrap, so crossing it changes no sleep.
    EXPECT_EQ(sleeps, (std::vector<int>{16, 12, 12, 11, 12, 12}));
}

TEST_F(GameTest, InputTableGivesHeldFlags)
{
    struct Case {
        int pad, pad1;
        std::set<int> keys;
        uint8_t decide, cancel, right, left, up, down;
    } cases[] = {
        {0, 0, {}, 0, 0, 0, 0, 0, 0},
        {0x10, 0, {}, 1, 0, 0, 0, 0, 0},
        {0, 0x20, {}, 1, 0, 0, 0, 0, 0},
        {0x20, 0, {}, 0, 1, 0, 0, 0, 0},
        {0, 0x40, {}, 0, 1, 0, 0, 0, 0},
        {0, 0, {205}, 0, 0, 1, 0, 0, 0},
        {0, 4, {}, 0, 0, 1, 0, 0, 0},
        {0, 0, {203}, 0, 0, 0, 1, 0, 0},
        {0, 2, {}, 0, 0, 0, 1, 0, 0},
        {0, 0, {200}, 0, 0, 0, 0, 1, 0},
        {0, 8, {}, 0, 0, 0, 0, 1, 0},
        {0, 0, {208}, 0, 0, 0, 0, 0, 1},
        {0, 1, {}, 0, 0, 0, 0, 0, 1},
        {4, 0, {}, 0, 0, 0, 0, 0, 0},                // the keyboard's pad bits are not directions
        {0, 0, {77, 75, 72, 80}, 0, 0, 0, 0, 0, 0},  // numeric-pad cursor codes are not read
    };
    for (const Case& c : cases) {
        FakeEngineInstall();
        GameStateReset();
        // No scene is set, so the held flags below come from this frame's input alone.
        G.GameScene = Scene::None;
        // The two pads are separate bit sets. Decide is 0x10 on the first or 0x20 on the second,
        // and cancel is 0x20 or 0x40. Directions come only from the second pad or from keys.
        Fake.padBits = c.pad;
        Fake.pad1Bits = c.pad1;
        Fake.keysDown = c.keys;
        GameFrame();
        EXPECT_EQ(G.DecideHeld, c.decide) << c.pad << " " << c.pad1;
        EXPECT_EQ(G.CancelHeld, c.cancel) << c.pad << " " << c.pad1;
        EXPECT_EQ(G.RightHeld, c.right);
        EXPECT_EQ(G.LeftHeld, c.left);
        EXPECT_EQ(G.UpHeld, c.up);
        EXPECT_EQ(G.DownHeld, c.down);
    }
    // 5 sets bits 1 and 4, so left and middle are held and right, bit 2, is not.
    Fake.mouseButtons = 5;
    Fake.mouseX = 12;
    Fake.mouseY = 34;
    GameFrame();
    EXPECT_EQ(G.MouseLeftHeld, 1);
    EXPECT_EQ(G.MouseRightHeld, 0);
    EXPECT_EQ(G.MouseMiddleHeld, 1);
    EXPECT_EQ(G.MouseX, 12);
    EXPECT_EQ(G.MouseY, 34);
}

TEST_F(GameTest, F1StopsAllMusicAndGoesToTheTitle)
{
    G.GameScene = Scene::Play;
    // Key 59 sends the play scene to the title with 17 stop calls, the same count StopAllMusic
    // makes.
    Fake.keysDown.insert(59);
    GameFrame();
    EXPECT_EQ(G.GameScene, Scene::Title);
    EXPECT_EQ(Fake.CountCalls("MusicPlaybackStop"), 17);
}

TEST_F(GameTest, ClampsOfTheSaveData)
{
    // Progress is clamped to 0..20, while TotalStars is capped only from above at 9999. So 35
    // becomes 20 and 12000 becomes 9999, but −5 stars stay −5 while −3 progress becomes 0.
    struct Case {
        int32_t progress, stars, wantProgress, wantStars;
    } cases[] = {{35, 12000, 20, 9999}, {-3, -5, 0, -5}, {20, 9999, 20, 9999}, {7, 300, 7, 300}};
    for (const Case& c : cases) {
        G.GameScene = Scene::None;
        G.SaveData.Progress = c.progress;
        G.SaveData.TotalStars = c.stars;
        GameFrame();
        EXPECT_EQ(G.SaveData.Progress, c.wantProgress);
        EXPECT_EQ(G.SaveData.TotalStars, c.wantStars);
    }
}

TEST_F(GameTest, LoadAndSaveMessagesCountTheirFrames)
{
    G.GameScene = Scene::None;
    G.FontHandles[10] = 510;
    // A negative timer counts up to zero under the load message, and a positive one counts down
    // under the save message. Starting from ±120, 120 of the 125 frames show the message.
    G.MessageTimer = -120;
    for (int i = 0; i < 125; ++i) GameFrame();
    EXPECT_EQ(Fake.CountCalls("DrawFormattedTextWithFont(10,10,4278190335,510,ロードしました)"), 120);
    EXPECT_EQ(G.MessageTimer, 0);
    Fake.ClearCalls();
    G.MessageTimer = 120;
    for (int i = 0; i < 125; ++i) GameFrame();
    EXPECT_EQ(Fake.CountCalls("DrawFormattedTextWithFont(10,10,4278190335,510,セーブしました)"), 120);
}

TEST_F(GameTest, CursorHidesOnlyAtTheScreenCentre)
{
    // Only the exact centre (320, 240) hides the cursor; one pixel off on either axis shows it.
    // The cursor call is expected to be the frame's last.
    struct Case {
        int x, y, shown;
    } cases[] = {{320, 240, 0}, {321, 240, 1}, {320, 239, 1}, {0, 0, 1}};
    for (const Case& c : cases) {
        Fake.ClearCalls();
        G.GameScene = Scene::None;
        Fake.mouseX = c.x;
        Fake.mouseY = c.y;
        GameFrame();
        EXPECT_EQ(Fake.calls.back(), "CursorVisibilityApply(" + std::to_string(c.shown) + ")");
    }
}

TEST_F(GameTest, QuitFromAHandlerEndsTheFrameAtOnce)
{
    G.GameScene = Scene::None;
    // A quit request ends the frame before the message-timer and cursor steps, so the timer keeps
    // its 10.
    G.QuitRequested = 1;
    G.MessageTimer = 10;
    GameFrame();
    EXPECT_EQ(Fake.CountCalls("CursorVisibilityApply"), 0);
    EXPECT_EQ(G.MessageTimer, 10);
}

}  // namespace
