// Reading stage files and building their objects.
#include "GameTestUtil.h"

namespace {

// A row of width cells, all set to fill.
std::string Row(int width, char fill = '.') { return std::string(width, fill); }

// The first two lines give width and height, clamped to 20..400 and 15..400; empty or unreadable
// text gives the minimum, so "5"/"500" becomes 20 x 400 and "999"/"3" becomes 400 x 15.
TEST_F(GameTest, ReaderClampsSizesAndReadsTheTrailingLines)
{
    struct Case {
        std::string head;
        int width, height;
    } cases[] = {
        {"5\r\n500\r\n", 20, 400}, {"\r\n\r\n", 20, 15},      {"25\r\n16\r\n", 25, 16},
        {"999\r\n3\r\n", 400, 15}, {"abc\r\n-4\r\n", 20, 15},
    };
    for (const Case& c : cases) {
        Fake.files["s"] = c.head;
        // A file holding only the size header still reads successfully and returns 0.
        ASSERT_EQ(ReadStageFile("s"), 0);
        EXPECT_EQ(G.StageWidth, c.width) << c.head;
        EXPECT_EQ(G.StageHeight, c.height) << c.head;
    }
    std::vector<std::string> rows(15, Row(20));
    rows[3][4] = 'A';
    // StageText appends background, music and name lines after the rows; the name keeps only the
    // text before the tab.
    Fake.files["s"] = StageText(rows, 7, 12, "Name\tmore");
    ASSERT_EQ(ReadStageFile("s"), 0);
    // Cell takes column then row, so rows[3][4] reads back as Cell(4, 3); BackupCells uses the
    // same [column][row] order.
    EXPECT_EQ(Cell(4, 3), 'A');
    EXPECT_EQ(G.Grid.BackupCells[4][3], 'A');
    EXPECT_EQ(G.BackgroundIndex, 7);
    EXPECT_EQ(G.MusicIndex, 12);
    EXPECT_STREQ(G.StageName, "Name");
}

TEST_F(GameTest, ReaderKeepsValuesAndCellsItDoesNotReach)
{
    Fake.files["s"] = StageText(std::vector<std::string>(15, Row(20, 'H')), 3, 4, "old");
    ReadStageFile("s");
    // A short row and no trailing lines: cells past the row's end and the
    // indices keep what they held; the name is emptied.
    std::string text = "20\r\n15\r\n..\r\n";
    Fake.files["t"] = text;
    ReadStageFile("t");
    EXPECT_EQ(Cell(0, 0), '.');
    EXPECT_EQ(Cell(1, 0), '.');
    for (int c = 2; c < 20; ++c) EXPECT_EQ(Cell(c, 0), 'H') << c;
    EXPECT_EQ(Cell(5, 1), 'H');
    EXPECT_EQ(G.BackgroundIndex, 3);
    EXPECT_EQ(G.MusicIndex, 4);
    EXPECT_STREQ(G.StageName, "");

    // A missing file changes nothing.
    G.StageWidth = 33;
    // A missing file returns -1 before changing any state.
    EXPECT_EQ(ReadStageFile("missing"), -1);
    EXPECT_EQ(G.StageWidth, 33);
}

// The name is cut to 30 bytes, and a multi-byte character that would cross that limit is dropped
// whole; the byte at kStageNameBytes must always end the string.
TEST_F(GameTest, StageNameIsCutToThirtyBytesAndWholeCharacters)
{
    struct Case {
        std::string line, name;
    } cases[] = {
        {std::string(31, 'x'), std::string(30, 'x')},
        {std::string(29, 'x') + "あ", std::string(29, 'x')},  // no half character at the end
        {std::string(28, 'x') + "あい", std::string(28, 'x') + "あ"},
        {"ステージ\tignored", "ステージ"},
        {"\tname", ""},
    };
    for (const Case& c : cases) {
        Fake.files["s"] = StageText(std::vector<std::string>(15, Row(20)), 0, 0, c.line);
        ReadStageFile("s");
        EXPECT_EQ(std::string(G.StageName), c.name) << c.line;
        EXPECT_EQ(G.StageName[kStageNameBytes], 0);
    }
}

// Cells are 32 px: the 'A' at column 5, row 10 gives x 160 and y 320, the checkpoint and previous
// y take the same values, and the camera x sits 256 to the left.
TEST_F(GameTest, BuilderPlacesPlayerAndSolidFlags)
{
    std::vector<std::string> rows(15, Row(20));
    rows[10][5] = 'A';
    rows[11] = "0DEF><hHIJKLBCMNaG.c";
    LoadStage(rows);
    EXPECT_EQ(G.PlayerX, 160.0f);
    EXPECT_EQ(G.PlayerY, 320.0f);
    EXPECT_EQ(G.CheckpointX, 160.0f);
    EXPECT_EQ(G.CheckpointY, 320.0f);
    EXPECT_EQ(G.PlayerPrevY, 320.0f);
    EXPECT_EQ(G.CameraX, 160.0f - 256.0f);
    EXPECT_EQ(G.CameraY, 120.0f);
    EXPECT_EQ(G.Player.Life, 6);
    // In row 11, only the first seven markers set a solid flag; CellPositions[7][11] is (7 × 32,
    // 11 × 32) = (224, 352).
    const char* solid = "1111111000000000000";
    for (int c = 0; c < 19; ++c) EXPECT_EQ(G.Grid.SolidFlags[c][11], solid[c] - '0') << c;
    EXPECT_EQ(G.Grid.CellPositions[7][11][0], 224.0f);
    EXPECT_EQ(G.Grid.CellPositions[7][11][1], 352.0f);
}

TEST_F(GameTest, BuilderDecodesEnemyMarkers)
{
    using K = EnemyKind;
    using P = EnemyPhase;
    // Each case puts marker bytes around an 'e'; when two are present, the lower byte value picks
    // the kind and the other marker stays in the grid.
    struct Case {
        int above, below, right, left;
        EnemyKind type;
        EnemyPhase state;
        bool keepsAbove;
    } cases[] = {
        {0xB3, 0, 0, 0xB1, K::SlamBoss, P::Active, true},  // the lowest marker wins, the other stays
        {0, 0, 0, 0, K::BasicEnemy, P::Walking, false},    // no marker: basic enemy
        {0xB9, 0, 0, 0, K::BasicEnemy, P::Walking, false},    {0, 0xB2, 0, 0, K::BirdBoss, P::Active, false},
        {0, 0, 0xB3, 0, K::BomberBoss, P::Active, false},     {0xB4, 0, 0, 0, K::RisingHazard, P::Active, false},
        {0xB5, 0, 0, 0, K::BouncingHazard, P::Active, false}, {0xB6, 0, 0, 0, K::JumperBoss, P::Active, false},
        {0xB7, 0, 0, 0, K::FinalBoss, P::Active, false},      {0xB8, 0, 0, 0, K::RunnerBoss, P::Bumped, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> rows(15, Row(20));
        rows[5][5] = 'e';
        if (c.above) rows[4][5] = static_cast<char>(c.above);
        if (c.below) rows[6][5] = static_cast<char>(c.below);
        if (c.right) rows[5][6] = static_cast<char>(c.right);
        if (c.left) rows[5][4] = static_cast<char>(c.left);
        LoadStage(rows);
        // EnemyGrid is indexed [column][row]; the enemy stands at (5 × 32, 5 × 32) = (160, 160).
        const EnemyRecord& e = G.EnemyGrid[5][5];
        EXPECT_EQ(e.EnemyType, c.type) << c.above;
        EXPECT_EQ(e.EnemyState, c.state) << c.above;
        EXPECT_EQ(e.PosX, 160.0f);
        EXPECT_EQ(e.PosY, 160.0f);
        // The 'e' cell is cleared to '.', and so is the marker used; only an unused marker stays.
        EXPECT_EQ(Cell(5, 5), '.');
        EXPECT_EQ(Cell(5, 4), c.keepsAbove ? 0xB3 : '.');
        if (c.type >= K::SlamBoss && c.type != K::RisingHazard && c.type != K::BouncingHazard) {
            EXPECT_EQ(e.HitPoints, 6);
        }
        if (c.type == K::JumperBoss || c.type == K::RunnerBoss) {
            EXPECT_EQ(e.FacingFlag, 1);
        }
        if (c.type == K::BirdBoss || c.type == K::BomberBoss || c.type >= K::BouncingHazard) {
            EXPECT_EQ(e.TargetX, 160.0f);
            EXPECT_EQ(e.TargetY, 160.0f);
        }
    }
}

TEST_F(GameTest, MarkersAtTheStageEdgeAreNotReadOutside)
{
    // An 'e' in the first column and row: its outside neighbours are not looked at.
    std::vector<std::string> rows(15, Row(20));
    rows[0][0] = 'e';
    G.Grid.StageCells[0][399] = 0xB1;  // would be "above" through a wrapped index
    LoadStage(rows);
    EXPECT_EQ(G.EnemyGrid[0][0].EnemyType, EnemyKind::BasicEnemy);
    // The cell in the last row of column 0 is never read as the neighbour above row 0, so it keeps
    // its marker and the enemy stays basic.
    EXPECT_EQ(G.Grid.StageCells[0][399], 0xB1);
}

// An 'i' with three 'k' below it makes a downward platform travelling 3 × 32 = 96; a 'j' with two
// 'k' to its right travels 64 sideways; the 'k' track cells remain in both grids.
TEST_F(GameTest, BuilderMakesMovingPlatforms)
{
    std::vector<std::string> rows(15, Row(20));
    rows[2][3] = 'i';
    rows[3][3] = rows[4][3] = rows[5][3] = 'k';
    rows[8][2] = 'j';
    rows[8][3] = rows[8][4] = 'k';
    LoadStage(rows);
    const EnemyRecord& down = G.EnemyGrid[3][2];
    EXPECT_EQ(down.EnemyType, EnemyKind::Platform);
    EXPECT_EQ(down.EnemyState, EnemyPhase::Active);
    EXPECT_EQ(down.Counter, 96);
    EXPECT_EQ(down.SpeedY, 1);
    EXPECT_EQ(down.SpeedX, 0);
    EXPECT_EQ(Cell(3, 2), 'k');
    EXPECT_EQ(G.Grid.BackupCells[3][2], 'k');
    const EnemyRecord& right = G.EnemyGrid[2][8];
    EXPECT_EQ(right.Counter, 64);
    EXPECT_EQ(right.SpeedX, 1);
}

// Both tracks span 399 'k' cells, so each platform's Counter is 399 × 32, and neither walk goes
// past index 399.
TEST_F(GameTest, TrackWalksStopAtTheGridEdge)
{
    // A track from the top row to the last row of a 400 x 400 stage, and one
    // to the last column: the walks stay inside the grid.
    std::string text = "400\r\n400\r\n";
    for (int r = 0; r < 400; ++r) {
        std::string row(400, '.');
        row[399] = r == 0 ? 'i' : 'k';
        if (r == 399) {
            row.assign(400, 'k');
            row[0] = 'j';
        }
        text += row + "\r\n";
    }
    Fake.files["s"] = text;
    ReadStageFile("s");
    BuildStageObjects();
    EXPECT_EQ(G.EnemyGrid[399][0].Counter, 399 * 32);
    EXPECT_EQ(G.EnemyGrid[0][399].Counter, 399 * 32);
}

// Indices 0..20 map to stage01..stage21 and 21..25 map to ex01..ex05, always with a two-digit
// number.
TEST_F(GameTest, StageFilePaths)
{
    char path[32];
    StageFilePath(0, path, sizeof(path));
    EXPECT_STREQ(path, "mapdata\\stage01.txt");
    StageFilePath(20, path, sizeof(path));
    EXPECT_STREQ(path, "mapdata\\stage21.txt");
    StageFilePath(21, path, sizeof(path));
    EXPECT_STREQ(path, "mapdata\\ex01.txt");
    StageFilePath(25, path, sizeof(path));
    EXPECT_STREQ(path, "mapdata\\ex05.txt");
}

}  // namespace
