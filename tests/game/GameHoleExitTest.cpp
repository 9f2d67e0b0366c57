#include "GameTestUtil.h"

// A hole holds the heroine until she jumps: the jump takes her out, 'X'
// straight up, 'Y' with the speed she came in with; falling back in, she is
// caught again.
TEST_F(GameTest, AJumpLeavesAHole)
{
    for (unsigned char hole : {'X', 'Y'}) {
        FakeEngineInstall();
        GameStateReset();
        StageFixture s;
        s.Put(12, 12, hole).Put(12, 13, '.').Put(12, 14, '.');
        StartPlay(s);
        RunFrames(20);
        for (int i = 0; i < 60 && G.Player.State != PlayerState::InHole; ++i) RunFrames(1, {kKeyRight});
        ASSERT_EQ(G.Player.State, PlayerState::InHole) << hole;
        RunFrames(5);
        const float heldY = G.PlayerY;
        RunFrames(1, {}, kPadDecide);
        RunFrames(8);
        EXPECT_EQ(G.Player.State, PlayerState::Jumping) << hole;
        EXPECT_LT(G.PlayerY, heldY - 32.0f) << hole;
        if (hole == 'X') EXPECT_EQ(G.PlayerX, 384.0f);
        else EXPECT_GT(G.PlayerX, 384.0f + 16.0f);
        // Straight up and back down: 'X' catches her again on the way down.
        if (hole == 'X') {
            RunFrames(40);
            EXPECT_EQ(G.Player.State, PlayerState::InHole);
            EXPECT_EQ(G.PlayerY, heldY);
        }
    }
}

// The other side of the same reading: a hole does not catch her while she
// rises, so a jump from below passes up into it, and she is caught once she
// starts to fall.
TEST_F(GameTest, ARisingJumpPassesAHoleAndTheFallIsCaught)
{
    FakeEngineInstall();
    GameStateReset();
    StageFixture s;
    s.Put(5, 9, 'X');
    StartPlay(s);
    RunFrames(20);
    ASSERT_EQ(G.PlayerY, 376.0f);
    RunFrames(1, {}, kPadDecide);
    bool insideRising = false;
    for (int i = 0; i < 40 && G.Player.State != PlayerState::InHole; ++i) {
        RunFrames(1);
        if (G.Player.VerticalSpeed < 0 && G.PlayerY < 320.0f) insideRising = true;
    }
    EXPECT_TRUE(insideRising);
    EXPECT_EQ(G.Player.State, PlayerState::InHole);
    EXPECT_EQ(G.PlayerY, 288.0f);
    EXPECT_EQ(G.Player.VerticalSpeed, 0);
}
