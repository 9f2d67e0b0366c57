// Bosses, shots and hazards on small arenas with a seeded random source.
#include "GameTestUtil.h"

namespace {

// A 20 x 15 arena with a floor in rows 13 and 14 and an 'e' with the marker
// at column c, row r; the behaviour then runs on that record.
EnemyRecord& Arena(unsigned char marker, int c = 10, int r = 5)
{
    StageFixture s;
    s.Put(c, r, 'e').Put(c, r - 1, marker);
    StartPlay(s);
    // The update functions act on the record chosen by CellColumn and CellRow, so these must point
    // at the boss's cell.
    G.CellColumn = c;
    G.CellRow = r;
    return G.EnemyGrid[c][r];
}

// Rebuilds the collision grid from the stage cells: only 'L' and 'H' are solid, and cell (c,r)
// sits at pixel (32c, 32r).
void Rebuild()
{
    for (int c = 0; c < G.StageWidth; ++c)
        for (int r = 0; r < G.StageHeight; ++r) {
            unsigned char ch = Cell(c, r);
            G.Grid.SolidFlags[c][r] = ch == 'L' || ch == 'H';
            G.Grid.CellPositions[c][r][0] = static_cast<float>(c * 32);
            G.Grid.CellPositions[c][r][1] = static_cast<float>(r * 32);
        }
}

TEST_F(GameTest, SlamBossSlamsRestsAndClimbs)
{
    EnemyRecord& e = Arena(0xB1);
    ASSERT_EQ(e.EnemyType, EnemyKind::SlamBoss);
    G.PlayerX = 2000.0f;  // far away: no touch
    G.PlayerY = 376.0f;
    std::vector<EnemyPhase> phases;
    int frames = 0;
    e.Counter = 201;
    e.PosX = 2000.0f;
    e.PosY = 150.0f;
    // Each frame the player is kept straight under the boss at y 1000, out of reach, and every
    // phase change is recorded. The loop stops once Resting turns into Sinking. The boss must have
    // gone Slamming, Resting, Sinking within 400 frames and end at y 160 (row 5) with its counter
    // at 0.
    while (frames < 400) {
        G.PlayerX = e.PosX;
        G.PlayerY = 1000.0f;  // below the boss, out of touch
        UpdateSlamBoss();
        if (phases.empty() || phases.back() != e.EnemyState) phases.push_back(e.EnemyState);
        frames += 1;
        if (phases.size() >= 3 && phases[phases.size() - 2] == EnemyPhase::Resting &&
            e.EnemyState == EnemyPhase::Sinking)
            break;
    }
    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(phases[phases.size() - 3], EnemyPhase::Slamming);
    EXPECT_EQ(phases[phases.size() - 2], EnemyPhase::Resting);
    EXPECT_EQ(phases.back(), EnemyPhase::Sinking);
    EXPECT_LT(frames, 400);
    EXPECT_EQ(e.PosY, 160.0f);
    EXPECT_EQ(e.Counter, 0);
}

TEST_F(GameTest, SlamBossRestingTouchAndTeleport)
{
    EnemyRecord& e = Arena(0xB1);
    e.EnemyState = EnemyPhase::Resting;
    e.PosX = 300.0f;
    e.PosY = 380.0f;
    // A hit timer of 50 protects the resting boss, so neither side loses life (both stay at 6). At
    // 0, the boss drops to 5, its timer restarts at 119, and the player bounces up with speed -10.
    e.HitTimer = 50;
    G.PlayerX = 300.0f;
    G.PlayerY = 360.0f;
    UpdateSlamBoss();
    EXPECT_EQ(e.HitPoints, 6);
    EXPECT_EQ(G.Player.Life, 6);
    e.HitTimer = 0;
    UpdateSlamBoss();
    EXPECT_EQ(e.HitPoints, 5);
    EXPECT_EQ(e.HitTimer, 119);
    EXPECT_EQ(G.Player.VerticalSpeed, -10);

    // Low hit points: teleports on counter multiples of 20, to the player at 200 or more.
    e.EnemyState = EnemyPhase::Sinking;
    e.HitPoints = 2;
    e.Counter = 200;
    G.PlayerX = 123.0f;
    G.PlayerY = 0.0f;
    UpdateSlamBoss();
    EXPECT_EQ(e.PosX, 123.0f);
    EXPECT_GE(e.PosY, 96.0f);
    EXPECT_EQ(G.EffectSize[0], 1);
}

TEST_F(GameTest, SlamBossDefeatClearsTheStage)
{
    EnemyRecord& e = Arena(0xB1);
    e.HitPoints = 0;
    e.HitTimer = 120;
    G.PlayerX = 5000.0f;
    int frames = 0;
    while (G.GameScene == Scene::Play && frames < 1000) {
        UpdateSlamBoss();
        frames += 1;
    }
    // The boss has no hit points and a full hit timer, and the player is far away. The loop counts
    // update calls until the scene leaves Play.
    EXPECT_EQ(frames, 120 + 60);  // 120 frames of blinking, then the explosion's 61 counts of 5
    EXPECT_EQ(e.EnemyState, EnemyPhase::Inactive);
    EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\goal.wav"), 1);
}

TEST_F(GameTest, BirdBossDashAndStomps)
{
    EnemyRecord& e = Arena(0xB2);
    ASSERT_EQ(e.EnemyType, EnemyKind::BirdBoss);
    // Pinned at the wall while dashing, the counter rises by 2 a frame.
    e.EnemyState = EnemyPhase::Dashing;
    e.Counter = 300;
    e.SpeedX = 40;
    e.PosX = 569.0f;
    e.PosY = 370.0f;
    G.PlayerX = 100.0f;
    G.PlayerY = 100.0f;
    UpdateBirdBoss();
    EXPECT_EQ(e.PosX, 570.0f);
    EXPECT_EQ(e.Counter, 302);

    // Six stomps from above: flung up, and the stage clears 201 frames later.
    for (int i = 0; i < 6; ++i) {
        e.HitTimer = 0;
        G.Player.Invulnerable = 0;
        G.PlayerX = e.PosX;
        G.PlayerY = e.PosY - 40.0f;
        UpdateBirdBoss();
    }
    EXPECT_EQ(e.HitPoints, 0);
    EXPECT_EQ(e.SpeedY, -40 + 1);
    G.PlayerX = 5000.0f;
    // The count starts at 1 to include the frame of the last stomp, so the stage clears 201 frames
    // after it.
    int frames = 1;
    while (G.GameScene == Scene::Play && frames < 1000) {
        UpdateBirdBoss();
        frames += 1;
    }
    EXPECT_EQ(frames, 202);
}

TEST_F(GameTest, BomberShotsAndReflection)
{
    struct Case {
        int hp, facing, speed;
    } straight[] = {{6, 0, -30}, {6, 1, 30}, {2, 0, -45}, {1, 1, 45}};
    for (const Case& c : straight) {
        FakeEngineInstall();
        GameStateReset();
        EnemyRecord& e = Arena(0xB3);
        ASSERT_EQ(e.EnemyType, EnemyKind::BomberBoss);
        e.HitPoints = c.hp;
        e.Counter = 269;
        e.PosX = 300.0f;
        e.PosY = 150.0f;
        e.TargetX = 300.0f;
        e.TargetY = 150.0f;
        G.PlayerX = c.facing ? 600.0f : 10.0f;
        G.PlayerY = 376.0f;
        UpdateBomberBoss();
        EXPECT_EQ(e.EnemyState, EnemyPhase::Firing);
        const EnemyRecord& shot = G.EnemyGrid[0][0];
        EXPECT_EQ(shot.EnemyType, EnemyKind::StraightShot);
        EXPECT_EQ(shot.SpeedX, c.speed);
        EXPECT_EQ(shot.PosY, 165.0f);
    }

    // An aimed shot made with the player on the boss stays still.
    FakeEngineInstall();
    GameStateReset();
    EnemyRecord& e = Arena(0xB3);
    // At counter 509, with the player only (5,5) from the boss, the aimed shot gets no speed. The
    // hole sound is loaded once.
    e.Counter = 509;
    e.PosX = e.TargetX = 300.0f;
    e.PosY = e.TargetY = 150.0f;
    G.PlayerX = 305.0f;
    G.PlayerY = 155.0f;
    G.Player.Invulnerable = 50;
    UpdateBomberBoss();
    const EnemyRecord& aimed = G.EnemyGrid[0][0];
    EXPECT_EQ(aimed.EnemyType, EnemyKind::AimedShot);
    EXPECT_EQ(aimed.SpeedX, 0);
    EXPECT_EQ(aimed.SpeedY, 0);
    EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\hole.wav"), 1);

    // An aimed shot away from the player, returned by a jump, hurts the boss.
    EnemyRecord& shot = G.EnemyGrid[0][0];
    shot.PosX = 100.0f;
    shot.PosY = 300.0f;
    shot.SpeedX = 40;
    shot.SpeedY = 0;
    G.Player.Invulnerable = 0;
    G.Player.State = PlayerState::Jumping;
    G.PlayerX = 110.0f;
    G.PlayerY = 300.0f;
    // The shot's cell (0,0) is chosen first so that UpdateBossShot acts on the shot. A jumping
    // player touching it sends it back at -40 and loses no life. The boss's cell (10,5) is then
    // chosen again.
    G.CellColumn = 0;
    G.CellRow = 0;
    UpdateBossShot();
    EXPECT_EQ(shot.EnemyState, EnemyPhase::Returned);
    EXPECT_EQ(shot.SpeedX, -40);
    EXPECT_EQ(G.Player.Life, 6);
    shot.PosX = 300.0f;
    shot.PosY = 150.0f;
    G.CellColumn = 10;
    G.CellRow = 5;
    G.PlayerX = 5000.0f;
    e.HitTimer = 5;
    UpdateBomberBoss();
    EXPECT_EQ(e.HitPoints, 6);  // protected
    e.HitTimer = 0;
    UpdateBomberBoss();
    EXPECT_EQ(e.HitPoints, 5);
    EXPECT_EQ(e.HitTimer, 119);
}

TEST_F(GameTest, JumperFallsOutSixTimesThenClears)
{
    EnemyRecord& e = Arena(0xB6);
    ASSERT_EQ(e.EnemyType, EnemyKind::JumperBoss);
    G.PlayerX = 5000.0f;
    G.PlayerY = 376.0f;
    for (int i = 0; i < 6; ++i) {
        // 15 * 32 + 201 = 681, which is 201 pixels below the bottom of the 15-row stage. Each fall
        // costs one hit point, and six end the stage.
        e.PosY = static_cast<float>(15 * 32 + 201);
        UpdateJumperBoss();
    }
    EXPECT_EQ(e.HitPoints, 0);
    EXPECT_EQ(G.GameScene, Scene::StageClear);
    EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\out.wav"), 1);

    // Speed above the limit decays one step a frame.
    FakeEngineInstall();
    GameStateReset();
    EnemyRecord& j = Arena(0xB6);
    // The collision grid is rebuilt before the update. A speed of 10 then drops to 9 after one
    // frame.
    j.SpeedX = 10;
    j.Counter = 3;
    G.PlayerX = 5000.0f;
    Rebuild();
    UpdateJumperBoss();
    EXPECT_EQ(j.SpeedX, 9);
}

TEST_F(GameTest, BossScansStayInsideTheGrid)
{
    // The player high above the stage and the runner's pit rule; the final
    // boss past the last column of a 400-wide stage.
    EnemyRecord& e = Arena(0xB8);
    ASSERT_EQ(e.EnemyType, EnemyKind::RunnerBoss);
    // The player far above and left of the stage puts the runner's scans at the grid's edges. The
    // test only needs these five updates to complete.
    G.PlayerX = -500.0f;
    G.PlayerY = -5000.0f;
    for (int i = 0; i < 5; ++i) UpdateRunnerBoss();

    // The stage is 400 columns by 15 rows with floor rows 13 and 14. The final boss is at column
    // 398, row 12, with its marker above it.
    std::string text = "400\r\n15\r\n";
    for (int r = 0; r < 15; ++r) {
        std::string row(400, r >= 13 ? 'L' : '.');
        if (r == 12) row[398] = 'e';
        if (r == 11) row[398] = static_cast<char>(0xB7);
        text += row + "\r\n";
    }
    Fake.files["big"] = text;
    ReadStageFile("big");
    BuildStageObjects();
    G.CellColumn = 398;
    G.CellRow = 12;
    EnemyRecord& f = G.EnemyGrid[398][12];
    ASSERT_EQ(f.EnemyType, EnemyKind::FinalBoss);
    G.PlayerX = 0.0f;
    G.PlayerY = 376.0f;
    Rebuild();
    for (int i = 0; i < 10; ++i) UpdateFinalBoss();
    // After 10 updates the boss is past the last column (400 * 32 = 12800) and the player's life
    // is 0.
    EXPECT_GT(f.PosX, 400.0f * 32.0f);
    EXPECT_EQ(G.Player.Life, 0);
}

TEST_F(GameTest, FinalBossCaught)
{
    struct Case {
        PlayMode mode;
        Scene scene;
        int goalSounds;
    } cases[] = {{PlayMode::MainGame, Scene::Ending, 0}, {PlayMode::FreePlay, Scene::StageClear, 0}};
    for (const Case& c : cases) {
        FakeEngineInstall();
        GameStateReset();
        EnemyRecord& e = Arena(0xB7);
        ASSERT_EQ(e.EnemyType, EnemyKind::FinalBoss);
        G.GameMode = c.mode;
        // The player 10 pixels right of the final boss catches it. In the main game this leads to
        // the ending, with the player at 200, enemy [0][2] at 168, background 9 and 17 music
        // stops. In free play it clears the stage. In neither case is the goal sound loaded.
        G.PlayerX = e.PosX + 10.0f;
        G.PlayerY = e.PosY;
        UpdateFinalBoss();
        EXPECT_EQ(G.GameScene, c.scene);
        EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\metalhit.wav"), 1);
        EXPECT_EQ(Fake.CountCalls("SoundFileLoad(sound\\goal.wav"), c.goalSounds);
        if (c.mode == PlayMode::MainGame) {
            EXPECT_EQ(G.PlayerX, 200.0f);
            EXPECT_EQ(G.EnemyGrid[0][2].PosX, 168.0f);
            EXPECT_EQ(G.BackgroundIndex, 9);
            EXPECT_EQ(Fake.CountCalls("MusicPlaybackStop"), 17);
        }
    }
}

TEST_F(GameTest, HazardsKill)
{
    EnemyRecord& e = Arena(0xB4);
    ASSERT_EQ(e.EnemyType, EnemyKind::RisingHazard);
    // At y 1000 the hazard rises 2 a frame. At 380 it kills a player 600 pixels to its right, but
    // not one 650 pixels to its right.
    e.PosY = 1000.0f;
    G.PlayerX = e.PosX + 600.0f;
    G.PlayerY = 376.0f;
    UpdateRisingHazard();
    EXPECT_EQ(e.PosY, 998.0f);  // far below: two a frame
    e.PosY = 380.0f;
    UpdateRisingHazard();
    EXPECT_EQ(G.Player.State, PlayerState::Dying);
    G.Player.State = PlayerState::Standing;
    G.PlayerX = e.PosX + 649.0f + 1.0f;
    UpdateRisingHazard();
    EXPECT_EQ(G.Player.State, PlayerState::Standing);

    FakeEngineInstall();
    GameStateReset();
    StageFixture s;
    s.Put(10, 5, 'e').Put(10, 4, 0xB5).Put(10, 9, 'g');
    StartPlay(s);
    Rebuild();
    G.CellColumn = 10;
    G.CellRow = 5;
    EnemyRecord& b = G.EnemyGrid[10][5];
    ASSERT_EQ(b.EnemyType, EnemyKind::BouncingHazard);
    // The bounce speed comes from the fake's seeded generator, and each result falls between -175
    // and -75.
    b.PosY = 320.0f;
    G.PlayerX = 5000.0f;
    UpdateBouncingHazard();
    EXPECT_LE(b.SpeedY, -75);
    EXPECT_GE(b.SpeedY, -175);
}

}  // namespace
