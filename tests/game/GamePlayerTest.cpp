// The heroine's movement and her collisions with the cells.
#include "GameTestUtil.h"

namespace {

// Lets the player fall onto the floor and stand.
void Settle()
{
    RunFrames(20);
    ASSERT_EQ(G.Player.State, PlayerState::Standing);
    // The floor's top is 13 × 32 = 416, and a standing player's Y is 40 above it.
    ASSERT_EQ(G.PlayerY, 416.0f - 40.0f);
}

TEST_F(GameTest, RunningRightReachesTheLimitInSixFrames)
{
    StartPlay(StageFixture());
    Settle();
    std::vector<float> speeds;
    for (int i = 0; i < 8; ++i) {
        RunFrames(1, {kKeyRight});
        speeds.push_back(G.Player.HorizontalSpeed);
    }
    // Speed grows by 1 a frame up to a cap of 6.
    EXPECT_EQ(speeds, (std::vector<float>{1, 2, 3, 4, 5, 6, 6, 6}));
    EXPECT_EQ(G.Player.Facing, 0);
    EXPECT_EQ(G.Player.Angle, 0.15f);
    EXPECT_EQ(G.Player.AnimPeriod, 10);
    EXPECT_EQ(G.RightLatch, 1);
    // Letting go keeps the speed: there is no friction.
    RunFrames(3);
    EXPECT_EQ(G.Player.HorizontalSpeed, 6.0f);
}

TEST_F(GameTest, SteeringWaitsForTheCountdown)
{
    StartPlay(StageFixture(), 45);
    // All 30 frames fall inside the 45-frame countdown, so both running and jumping are ignored.
    RunFrames(30, {kKeyRight}, kPadDecide);
    EXPECT_EQ(G.Player.HorizontalSpeed, 0.0f);
    EXPECT_EQ(G.Player.State, PlayerState::Standing);
}

TEST_F(GameTest, JumpRisesAHundredPixelsInTwentyFrames)
{
    StartPlay(StageFixture());
    Settle();
    const float ground = G.PlayerY;
    RunFrames(1, {}, kPadDecide);
    // The numbers fit a start speed of −20 that gains 1 a frame and moves by half of it,
    // truncated: 10 + 2 × (9 + … + 1) = 100.
    EXPECT_EQ(G.PlayerY, ground - 10.0f);
    float top = G.PlayerY;
    int topFrame = 1, frame = 1;
    while (G.Player.State != PlayerState::Standing && frame < 100) {
        RunFrames(1);
        frame += 1;
        if (G.PlayerY < top) {
            top = G.PlayerY;
            topFrame = frame;
        }
    }
    EXPECT_EQ(ground - top, 100.0f);
    EXPECT_EQ(topFrame, 19);  // the 20th frame's half speed (-1 / 2) moves nothing
    EXPECT_EQ(G.PlayerY, ground);
    EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\jump.wav"), 1);
}

TEST_F(GameTest, FallSpeedIsCapped)
{
    StageFixture s;
    s.rows[13] = s.rows[14] = std::string(20, '.');
    StartPlay(s);
    G.CameraY = 10000.0f;  // keep the player on screen
    int most = 0;
    for (int i = 0; i < 40; ++i) {
        RunFrames(1);
        G.CameraY = 10000.0f;
        most = std::max(most, G.Player.VerticalSpeed);
    }
    // The falling speed stops growing at 24.
    EXPECT_EQ(most, 24);
}

TEST_F(GameTest, WallStopsThePlayerBesideIt)
{
    StartPlay(StageFixture().Put(10, 12, 'H'));
    Settle();
    RunFrames(30, {kKeyRight});
    // The wall's left edge is 10 × 32 = 320. She stops 25 px short of it with no speed left.
    EXPECT_EQ(G.PlayerX, 320.0f - 25.0f);
    EXPECT_EQ(G.Player.HorizontalSpeed, 0.0f);
}

TEST_F(GameTest, SpringsAndBoostersOnLanding)
{
    // On landing, 'D' and 'E' rise 15 or 20 px and throw her up at −25 or −40, while '>' and '<'
    // push her sideways at ±25.
    struct Case {
        unsigned char cell;
        int vertical;
        float lift, horizontal;
    } cases[] = {{'D', -25, 15.0f, 0.0f}, {'E', -40, 20.0f, 0.0f}, {'>', 0, 0.0f, 25.0f}, {'<', 0, 0.0f, -25.0f}};
    for (const Case& c : cases) {
        FakeEngineInstall();
        GameStateReset();
        StartPlay(StageFixture().Put(5, 13, c.cell));
        // The loop stops once the cell has moved or she has gained horizontal speed, after at most
        // 20 frames.
        for (int i = 0; i < 20 && G.Grid.CellPositions[5][13][1] == 416.0f && G.Player.HorizontalSpeed == 0.0f; ++i)
            RunFrames(1);
        EXPECT_EQ(416.0f - G.Grid.CellPositions[5][13][1], c.lift) << c.cell;
        if (c.vertical != 0) {
            EXPECT_EQ(G.Player.VerticalSpeed, c.vertical) << c.cell;
        }
        EXPECT_GE(G.SpeechId, 20);
        EXPECT_LE(G.SpeechId, 23);
        if (c.horizontal != 0.0f) {
            EXPECT_EQ(G.Player.HorizontalSpeed, c.horizontal) << c.cell;
        }
    }
}

TEST_F(GameTest, CrumblingBlockFallsOnceLandedOn)
{
    StageFixture s;
    s.rows[13][5] = 'B';
    s.rows[14][5] = '.';
    StartPlay(s);
    for (int i = 0; i < 20 && Cell(5, 13) == 'B'; ++i) RunFrames(1);
    // Landing turns 'B' into the falling 'F' within 20 frames.
    EXPECT_EQ(Cell(5, 13), 'F');
    EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\start.wav"), 1);
}

TEST_F(GameTest, IceKeepsSpeedGrowing)
{
    StageFixture s;
    s.rows[13] = std::string(20, 'h');
    StartPlay(s);
    Settle();
    RunFrames(1, {kKeyRight});
    float before = G.Player.HorizontalSpeed;
    RunFrames(1);
    // On ice the speed keeps growing by 0.25 a frame with no key held.
    EXPECT_EQ(G.Player.HorizontalSpeed, before + 0.25f);
    // Standing still on ice stays still.
    FakeEngineInstall();
    GameStateReset();
    StartPlay(s);
    RunFrames(30);
    // With no starting speed, ice adds nothing.
    EXPECT_EQ(G.Player.HorizontalSpeed, 0.0f);
}

TEST_F(GameTest, DashAndWingItems)
{
    StartPlay(StageFixture().Put(7, 12, 'l'));
    Settle();
    RunFrames(12, {kKeyRight});
    EXPECT_EQ(G.DashFlag, 1);
    EXPECT_EQ(Cell(7, 12), '.');
    RunFrames(2);
    // Picking up 'l' clears its cell and sets the dash flag, and two frames later her speed is 10.
    EXPECT_EQ(G.Player.HorizontalSpeed, 10.0f);
    EXPECT_GE(G.SpeechId, 30);
    EXPECT_LE(G.SpeechId, 33);

    FakeEngineInstall();
    GameStateReset();
    StartPlay(StageFixture().Put(7, 12, 'm'));
    Settle();
    RunFrames(12, {kKeyRight});
    ASSERT_EQ(G.WingFlag, 1);
    RunFrames(1);
    EXPECT_EQ(G.Player.HorizontalSpeed, 4.0f);
    float y = G.PlayerY;
    int vs = G.Player.VerticalSpeed;
    RunFrames(1, {kKeyRight});
    // With the wing her speed drops to 4, and each frame of holding right lowers her vertical
    // speed by 2, lifting her.
    EXPECT_EQ(G.Player.VerticalSpeed, vs - 2);
    EXPECT_LE(G.PlayerY, y);
}

TEST_F(GameTest, WarpSpinsThenSinksOutOfTheExit)
{
    StageFixture s;
    // The '!' sits on a '#' at column 5; the other '#' is at column 15, row 10.
    s.Put(5, 12, '!').Put(5, 13, '#').Put(15, 10, '#');
    s.rows[12][5] = '!';
    s.Put(3, 12, 'A');
    StartPlay(s);
    Settle();
    RunFrames(3, {kKeyRight});
    int frames = 0;
    while (G.WarpState == WarpPhase::None && frames < 30) {
        RunFrames(1);
        frames += 1;
    }
    ASSERT_EQ(G.WarpState, WarpPhase::Entering);
    int spin = 0;
    while (G.WarpState == WarpPhase::Entering && spin < 200) {
        RunFrames(1);
        spin += 1;
    }
    EXPECT_EQ(spin, 64);
    EXPECT_EQ(G.WarpState, WarpPhase::Leaving);
    // The spin lasts 64 frames and leaves her at the other '#' column, 15 × 32 = 480.
    EXPECT_EQ(G.PlayerX, 480.0f);
    int sink = 0;
    while (G.WarpState == WarpPhase::Leaving && sink < 200) {
        RunFrames(1);
        sink += 1;
    }
    EXPECT_EQ(sink, 32);  // two '#' cells: two steps a frame
    EXPECT_EQ(G.WarpTimer, 0);
}

TEST_F(GameTest, CrushOutsideTheStageReadsNotSolid)
{
    // A standing player at the stage's left edge: the crush probe column is
    // computed from her centre and stays inside the grid or reads nothing.
    StageFixture s;
    s.Put(5, 12, '.').Put(0, 12, 'A');
    StartPlay(s);
    G.PlayerX = -15.0f;
    RunFrames(5);
    EXPECT_NE(G.Player.State, PlayerState::Dying);
}

}  // namespace
