// The play screen's drawing, against the fake engine's call log.
#include <cstring>

#include "GameTestUtil.h"

namespace {

// Gives each sprite and font array its own handle range (fonts 500 and up, blocks 100, objects
// 200, characters 300, boss 400, backgrounds 900), so the handle in a logged draw call shows which
// picture was drawn.
void Handles()
{
    for (int i = 0; i < kFontCount; ++i) G.FontHandles[i] = 500 + i;
    for (int i = 0; i < 10; ++i) G.BackFrames[i] = 900 + i;
    for (int i = 0; i < 30; ++i) G.BlockFrames[i] = 100 + i;
    for (int i = 0; i < 14; ++i) G.ObjectFrames[i] = 200 + i;
    for (int i = 0; i < 14; ++i) G.CharFrames[i] = 300 + i;
    G.BossFrame[0] = 400;
}

TEST_F(GameTest, ParallaxOffset)
{
    // The background is drawn twice, at 320 - u and 960 - u, with u a quarter of the camera's x
    // wrapped to 0..639. For example, 100 gives 25, 2559 gives 639 (2559 / 4 = 639.75, cut down),
    // and 2560 wraps to 0. A negative camera gives 0. Background 2 uses handle 902.
    struct Case {
        float camera;
        int u;
    } cases[] = {{-16.0f, 0}, {0.0f, 0}, {2559.0f, 639}, {2560.0f, 0}, {100.0f, 25}};
    for (const Case& c : cases) {
        GameStateReset();
        Fake.ClearCalls();
        Handles();
        G.BackgroundIndex = 2;
        G.CameraX = c.camera;
        DrawStageAndHud();
        auto pictures = Fake.CallsStartingWith("DrawGraphRotated");
        ASSERT_GE(pictures.size(), 2u);
        EXPECT_EQ(pictures[0], "DrawGraphRotated(" + std::to_string(320 - c.u) + ",240,2,0,902,1,0)") << c.camera;
        EXPECT_EQ(pictures[1], "DrawGraphRotated(" + std::to_string(960 - c.u) + ",240,2,0,902,1,0)") << c.camera;
    }
}

TEST_F(GameTest, BlinkingBlocksAndBlinkingBosses)
{
    StageFixture s;
    s.Put(3, 3, 'M').Put(4, 3, 'N');
    LoadStage(s.rows);
    Handles();
    G.CameraX = G.CameraY = 0.0f;
    // Cells (3,3) and (4,3) sit at pixels (96,96) and (128,96), 32 per cell. At 0, 60 and 180
    // neither block is drawn. From 1 to 179, M uses block 122 and N uses 124. At 181 they swap to
    // 124 and 123.
    struct Case {
        int blink;
        int m, n;  // picture index, -1 for none
    } cases[] = {{0, -1, -1}, {60, -1, -1}, {1, 122, 124}, {179, 122, 124}, {180, -1, -1}, {181, 124, 123}};
    for (const Case& c : cases) {
        Fake.ClearCalls();
        G.BlinkFrame = c.blink;
        DrawStageAndHud();
        EXPECT_EQ(Fake.CountCalls("DrawGraphRotated(96,96,1,0,"), c.m < 0 ? 0 : 1) << c.blink;
        if (c.m >= 0) {
            EXPECT_EQ(Fake.CountCalls("DrawGraphRotated(96,96,1,0," + std::to_string(c.m) + ","), 1);
            EXPECT_EQ(Fake.CountCalls("DrawGraphRotated(128,96,1,0," + std::to_string(c.n) + ","), 1);
        }
    }

    // A boss with an odd hit timer is not drawn; its bars are.
    StageFixture b;
    // The boss sits at column 10, row 5, which is pixel (320,160), with its marker in the cell
    // above. An odd hit timer (3) hides it and an even one (2) shows it. The bar checks look at
    // segments 50 pixels apart (431 against 381, 61 against 111) to see where each filled row
    // stops.
    b.Put(10, 5, 'e').Put(10, 4, 0xB1);
    LoadStage(b.rows);
    Handles();
    G.CameraX = G.CameraY = 0.0f;
    G.EnemyGrid[10][5].HitTimer = 3;
    G.EnemyGrid[10][5].HitPoints = 4;
    G.Player.Life = 2;
    Fake.ClearCalls();
    DrawStageAndHud();
    EXPECT_EQ(Fake.CountCalls("DrawGraphRotated(320,160,1,0,400"), 0);
    EXPECT_EQ(Fake.CountCalls("DrawFormattedTextWithFont(580,45,4278190335,510,ENEMY)"), 1);
    EXPECT_EQ(Fake.CountCalls("DrawRectShape(581"), 1);
    EXPECT_EQ(Fake.CountCalls("DrawRectShape(431,11,479,39"), 1);
    EXPECT_EQ(Fake.CountCalls("DrawRectShape(381,11"), 0);
    EXPECT_EQ(Fake.CountCalls("DrawRectShape(61,11,109,39"), 1);
    EXPECT_EQ(Fake.CountCalls("DrawRectShape(111,11"), 0);
    G.EnemyGrid[10][5].HitTimer = 2;
    Fake.ClearCalls();
    DrawStageAndHud();
    EXPECT_EQ(Fake.CountCalls("DrawGraphRotated(320,160,1,0,400,1,0)"), 1);
}

TEST_F(GameTest, SpeechBalloonColoursAndTimer)
{
    // Backgrounds 1, 5 and 9 get a grey shadow under white text. Backgrounds 0 and 10 get a mid
    // grey shadow under black text.
    struct Case {
        int background;
        uint32_t shadow, text;
    } cases[] = {{1, 0xFF7F7F7F, 0xFFFFFFFF},
                 {5, 0xFF7F7F7F, 0xFFFFFFFF},
                 {9, 0xFF7F7F7F, 0xFFFFFFFF},
                 {0, 0xFF808080, 0xFF000000},
                 {10, 0xFF808080, 0xFF000000}};
    for (const Case& c : cases) {
        Fake.ClearCalls();
        G.FontHandles[10] = 510;
        G.BackgroundIndex = c.background;
        G.PlayerX = 100.0f;
        G.PlayerY = 200.0f;
        G.CameraX = 10.0f;
        G.CameraY = 20.0f;
        // The balloon's shadow sits at player minus camera, (100 - 10, 200 - 20 - 60) = (90,120),
        // and the text 2 pixels up and left of it. With the timer at 1, both calls still draw, and
        // after the second the id is back to 0.
        G.SpeechId = 13;
        G.SpeechTimer = 1;
        DrawSpeechBalloon();
        DrawSpeechBalloon();
        auto texts = Fake.CallsStartingWith("DrawFormattedTextWithFont");
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], "DrawFormattedTextWithFont(90,120," + std::to_string(c.shadow) + ",510,ﾁｪｯｸﾎﾟｲﾝｯ)");
        EXPECT_EQ(texts[1], "DrawFormattedTextWithFont(88,118," + std::to_string(c.text) + ",510,ﾁｪｯｸﾎﾟｲﾝｯ)");
        EXPECT_EQ(G.SpeechId, 0);
    }
    // Unused ids such as 5 give a null pointer. The loop checks every id from 1 to 1041 that has a
    // line.
    EXPECT_STREQ(SpeechLine(52), "(´・ω・`)");
    EXPECT_EQ(SpeechLine(5), nullptr);
    // The longest line fits the balloon's buffer.
    for (int id = 1; id <= 1041; ++id) {
        if (SpeechLine(id)) {
            EXPECT_LT(std::strlen(SpeechLine(id)), 100u);
        }
    }
}

TEST_F(GameTest, MouseHintBlinksWhileTheMouseMoves)
{
    G.FontHandles[10] = 510;
    G.FontHandles[15] = 515;
    std::string shown;
    G.MouseX = 0;
    G.MouseY = 0;
    // The mouse is held still at (0,0) for 100 frames. The hint is hidden for frames 0 to 18,
    // shown for 19 to 79 (61 frames), and hidden again from 80.
    for (int i = 0; i < 100; ++i) {
        Fake.ClearCalls();
        DrawStageAndHud();
        shown += Fake.CountCalls("DrawTextWithFont(10,10,") ? '1' : '0';
    }
    EXPECT_EQ(shown.substr(0, 19), std::string(19, '0'));
    EXPECT_EQ(shown.substr(19, 61), std::string(61, '1'));
    EXPECT_EQ(shown.substr(80, 19), std::string(19, '0'));
    // Paused: never shown, the timer kept.
    G.PauseState = PausePhase::Paused;
    G.HintTimer = 30;
    Fake.ClearCalls();
    DrawStageAndHud();
    EXPECT_EQ(Fake.CountCalls("DrawTextWithFont(10,10,"), 0);
    EXPECT_EQ(G.HintTimer, 30);
    EXPECT_EQ(Fake.CountCalls("DrawFormattedTextWithFont(280,180,4294967295,515,PAUSE)"), 1);
}

TEST_F(GameTest, EffectsGrowAndFree)
{
    G.GameMode = PlayMode::FreePlay;
    SpawnEffect(EffectShape::Ring, 50.0f, 60.0f);
    SpawnEffect(EffectShape::Puff, 50.0f, 60.0f);
    int ringFrames = 0, puffFrames = 0;
    // The ring's slot stays non-zero for 14 frames and the puff's for 29. A freed slot's x is set
    // to -1000.
    for (int i = 0; i < 40; ++i) {
        DrawStageAndHud();
        if (G.EffectSize[0] > 0) ringFrames += 1;
        if (G.EffectSize[1] > 0) puffFrames += 1;
    }
    EXPECT_EQ(ringFrames, 14);  // the 15th frame frees the slot
    EXPECT_EQ(puffFrames, 29);
    EXPECT_EQ(G.EffectPos[0][0], -1000.0f);
    EXPECT_GT(
        Fake.CountCalls("DrawCircleShape(50,-724,8,4294901760,0,1)") + Fake.CountCalls("DrawCircleShape(50,-724,8,"),
        0);
}

TEST_F(GameTest, PlayFrameWithBossGolden)
{
    StageFixture s;
    s.Put(10, 5, 'e').Put(10, 4, 0xB1).Put(7, 12, 'c').Put(12, 12, 'X').Put(2, 10, 'G').Put(15, 11, 'M');
    LoadStage(s.rows, 3);
    Handles();
    G.Player = PlayerTemplate;
    G.Player.Life = 4;
    G.EnemyGrid[10][5].HitPoints = 3;
    G.Countdown = -45;
    G.WipeWidth = 0;
    G.GameScene = Scene::Play;
    G.BlinkFrame = 33;
    G.SpeechId = 1015;
    G.SpeechTimer = 100;
    Fake.now = 12345;
    Fake.mouseX = 320;
    Fake.mouseY = 240;
    GameFrame();
    ExpectGolden("play_frame_boss");
}

}  // namespace
