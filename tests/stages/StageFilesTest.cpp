// Every stage file keeps the rules the game relies on, and the checker
// catches each kind of broken file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "FakeEngine.h"
#include "KyGame.h"
#include "StageCheck.h"
#include "StageReach.h"
#include "StageRun.h"

namespace {

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Join(const std::vector<std::string>& v)
{
    std::string out;
    for (const std::string& s : v) out += s + "; ";
    return out;
}

TEST(StageFiles, EveryFileKeepsTheRules)
{
    for (int i = 0; i < kStageCount; ++i) {
        const std::string bytes = ReadBytes(SourceMapdataDir() + "/" + StageFileName(i));
        ASSERT_FALSE(bytes.empty()) << StageFileName(i);
        EXPECT_EQ(Join(CheckStageFile(bytes, i)), "") << StageFileName(i);
    }
}

// The game reads each file whole: its size, its name, its start, and the
// boss of a boss stage becomes a record.
TEST(StageFiles, TheGameReadsEveryFileWhole)
{
    for (int i = 0; i < kStageCount; ++i) {
        ASSERT_TRUE(StartStage(i, SourceMapdataDir())) << StageFileName(i);
        const std::string bytes = Fake.files["mapdata\\" + StageFileName(i)];
        const int w = std::atoi(bytes.c_str());
        EXPECT_EQ(G.StageWidth, w) << StageFileName(i);
        EXPECT_GT(std::strlen(G.StageName), 0u) << StageFileName(i);
        EXPECT_NE(bytes.find(std::string(G.StageName) + "\r\n"), std::string::npos) << StageFileName(i);
        int bosses = 0;
        for (int c = 0; c < G.StageWidth; ++c)
            for (int r = 0; r < G.StageHeight; ++r) {
                const EnemyRecord& e = G.EnemyGrid[c][r];
                if (IsActive(e) && IsBossKind(e.EnemyType)) ++bosses;
            }
        EXPECT_EQ(bosses, IsBossStageIndex(i) ? 1 : 0) << StageFileName(i);
    }
}

// Enough stars in the main game to open the extra stages' star locks after
// one run and a few replays, and more in every stage than a hurried run takes.
TEST(StageFiles, StarsRewardTheMainGame)
{
    int total = 0;
    for (int i = 0; i <= 20; ++i) {
        const std::string bytes = ReadBytes(SourceMapdataDir() + "/" + StageFileName(i));
        const int stars = static_cast<int>(std::count(bytes.begin(), bytes.end(), 'c'));
        if (!IsBossStageIndex(i) && i != 14) {
            EXPECT_GE(stars, 15) << StageFileName(i);
        }
        total += stars;
    }
    EXPECT_GE(total, 600);
}

// A good 20 x 15 stage; each broken fixture changes one thing in it.
struct Fixture {
    std::vector<std::string> rows = std::vector<std::string>(15, std::string(20, '.'));
    std::string background = "0", music = "1", name = "TEST";
    std::string eol = "\r\n";
    std::string height;  // the height line, when it is not the row count
    Fixture()
    {
        rows[13] = rows[14] = std::string(20, 'L');
        rows[12][2] = 'A';
        rows[12][17] = 'Z';
    }
    std::string Bytes() const
    {
        std::string t =
            std::to_string(rows[0].size()) + eol + (height.empty() ? std::to_string(rows.size()) : height) + eol;
        for (const std::string& r : rows) t += r + eol;
        return t + background + eol + music + eol + name + eol;
    }
};

// The fixture n columns wide, its floor running on to the right.
void Widen(Fixture& f, size_t n)
{
    for (auto& r : f.rows) r.resize(n, '.');
    f.rows[13] = f.rows[14] = std::string(n, 'L');
}

struct BrokenCase {
    const char* what;
    int stage;
    std::function<void(Fixture&)> breakIt;
    const char* expected;
};

TEST(StageCheck, TheGoodFixturePasses)
{
    Fixture f;
    EXPECT_EQ(Join(CheckStageFile(f.Bytes(), 0)), "");
    // A boss arena and the final chase, well made.
    Fixture arena;
    arena.rows[12][17] = '.';
    arena.rows[5][14] = 'e';
    arena.rows[4][14] = static_cast<char>(0xB1);
    EXPECT_EQ(Join(CheckStageFile(arena.Bytes(), 3)), "");
    Fixture chase = arena;
    chase.rows[4][14] = static_cast<char>(0xB7);
    chase.rows[5][14] = '.';
    chase.rows[12][8] = 'e';
    chase.rows[11][8] = static_cast<char>(0xB7);
    chase.rows[4][14] = '.';
    EXPECT_EQ(Join(CheckStageFile(chase.Bytes(), 20)), "");
    // A ball just past the first screen.
    Fixture ball;
    Widen(ball, 32);
    ball.rows[12][17] = '.';
    ball.rows[12][28] = 'Z';
    ball.rows[12][21] = 'g';
    ball.rows[3][21] = 'e';
    ball.rows[2][21] = static_cast<char>(0xB5);
    EXPECT_EQ(Join(CheckStageFile(ball.Bytes(), 0)), "");
}

// Ground whose surface is row top, the start and the goal on it.
void Ground(Fixture& f, int top)
{
    for (int r = 0; r < 15; ++r)
        for (char& ch : f.rows[r]) ch = r >= top ? 'L' : '.';
    f.rows[top - 1][2] = 'A';
    f.rows[top - 1][17] = 'Z';
}

// A pit in the ground, columns c0..c1, down to the bottom row's floor.
void Pit(Fixture& f, int top, int c0, int c1)
{
    for (int r = top; r < 14; ++r)
        for (int c = c0; c <= c1; ++c) f.rows[r][c] = '.';
}

// The goal on top of a wall eight rows high at the right end of a stage 30
// columns wide; three pairs of steps up to it, two rows apart.
void StepsUpAWall(Fixture& f, char step)
{
    Widen(f, 30);
    f.rows[12][17] = '.';
    for (int r = 5; r <= 12; ++r)
        for (int c = 20; c < 30; ++c) f.rows[r][c] = 'L';
    f.rows[4][26] = 'Z';
    for (int k = 0; k < 3; ++k) f.rows[11 - 2 * k][11 + 3 * k] = f.rows[11 - 2 * k][12 + 3 * k] = step;
}

// The dash or the wings on the ground by the start, and the goal five
// columns before the stage's right end; with wall, the columns past the
// goal are solid up to the top.
void GoalPastAnItem(Fixture& f, char item, bool wall)
{
    f.rows[12][4] = item;
    f.rows[12][17] = '.';
    f.rows[12][14] = 'Z';
    for (int r = 0; wall && r <= 12; ++r)
        for (int c = 15; c < 20; ++c) f.rows[r][c] = 'L';
}

// The wings on the ground by the start, then a pit with no bottom
// (columns 6 to 9), then a ledge three rows deep (rows 12 to 14) on to the
// stage's end, the goal on it with a wall behind. With spikes, the pit's
// bottom row is spikes.
void PitBesideALedge(Fixture& f, bool spikes)
{
    f.rows[12][4] = 'm';
    f.rows[12][17] = '.';
    for (int c = 6; c <= 9; ++c) f.rows[13][c] = '.', f.rows[14][c] = spikes ? '^' : '.';
    for (int c = 10; c < 20; ++c) f.rows[12][c] = 'L';
    f.rows[11][15] = 'Z';
    for (int r = 0; r <= 11; ++r)
        for (int c = 16; c < 20; ++c) f.rows[r][c] = 'L';
}

struct TrapCase {
    const char* what;
    std::function<void(Fixture&)> build;
    bool trapped;
};

// No place where she can neither go on nor die: crumbling steps over safe
// ground trap her once one gives way; spikes under them, steps that stay,
// or a pit shallow enough to climb out of do not.
TEST(StageCheck, APlaceSheCannotLeaveAliveIsATrap)
{
    const TrapCase cases[] = {
        {"crumbling steps over ground", [](Fixture& f) { StepsUpAWall(f, 'B'); }, true},
        {"crumbling steps over spikes",
         [](Fixture& f) {
             StepsUpAWall(f, 'B');
             for (int c = 9; c < 20; ++c) f.rows[13][c] = '.', f.rows[14][c] = '^';
         },
         false},
        {"brick steps", [](Fixture& f) { StepsUpAWall(f, 'H'); }, false},
        {"a pit three rows deep",
         [](Fixture& f) {
             Ground(f, 11);
             Pit(f, 11, 8, 10);
         },
         false},
        {"a pit four rows deep",
         [](Fixture& f) {
             Ground(f, 10);
             Pit(f, 10, 8, 10);
         },
         true},
        {"a pit four rows deep with a spring in it",
         [](Fixture& f) {
             Ground(f, 10);
             Pit(f, 10, 8, 10);
             f.rows[14][9] = 'D';
         },
         false},
        {"a pit four rows deep with a launch pad in it",
         [](Fixture& f) {
             Ground(f, 10);
             Pit(f, 10, 8, 10);
             f.rows[13][9] = '8';
         },
         false},
        {"a pit four rows deep with spikes in it",
         [](Fixture& f) {
             Ground(f, 10);
             Pit(f, 10, 8, 10);
             f.rows[13][10] = '^';
         },
         false},
        // Dashing she runs right whatever is steered, and flying with the
        // wings she cannot turn either: past the goal she can only come back
        // to it along a wall right behind it.
        {"a goal she can leap past with the dash", [](Fixture& f) { GoalPastAnItem(f, 'l', false); }, true},
        {"a goal with the dash and a wall behind it", [](Fixture& f) { GoalPastAnItem(f, 'l', true); }, false},
        {"a goal she can fly past with the wings", [](Fixture& f) { GoalPastAnItem(f, 'm', false); }, true},
        {"a goal with the wings and a wall behind it", [](Fixture& f) { GoalPastAnItem(f, 'm', true); }, false},
        // The wings hold her in the stage: sinking to its bottom beside a
        // ledge she can slip under the ledge's lowest row, and fly on under
        // the floor to the stage's end.
        {"a pit she can sink through under a ledge with the wings", [](Fixture& f) { PitBesideALedge(f, false); },
         true},
        {"a pit with spikes at its bottom beside a ledge with the wings", [](Fixture& f) { PitBesideALedge(f, true); },
         false},
        {"a wall four rows high before the goal with the dash",
         [](Fixture& f) {
             GoalPastAnItem(f, 'l', true);
             for (int r = 9; r <= 12; ++r) f.rows[r][8] = 'L';
         },
         true},
        {"a wall three rows high before the goal with the dash",
         [](Fixture& f) {
             GoalPastAnItem(f, 'l', true);
             for (int r = 10; r <= 12; ++r) f.rows[r][8] = 'L';
         },
         false},
    };
    for (const TrapCase& c : cases) {
        Fixture f;
        c.build(f);
        const std::string problems = Join(CheckStageFile(f.Bytes(), 0));
        EXPECT_EQ(problems.find("trapped") != std::string::npos, c.trapped) << c.what << ": " << problems;
    }
}

// The model's flights are the game's: a flight it vouches for ends where the
// game, given the same input, puts her, on the same frame. Up a wall one to
// four rows high from standing beside it: the top is reached up to three.
TEST(StageCheck, TheModelFliesAsTheGameDoes)
{
    for (int height = 1; height <= 4; ++height) {
        Fixture f;
        f.rows[12][2] = '.';
        f.rows[12][7] = 'A';
        f.rows[12][17] = '.';
        for (int r = 13 - height; r <= 12; ++r)
            for (int c = 8; c < 20; ++c) f.rows[r][c] = 'H';
        f.rows[12 - height][17] = 'Z';
        bool onTop = false;
        for (int turnAt : {0, 4, 8, 12, 16, 20}) {
            const Flight flight = FlyFrom(f.rows, 7, 12, true, 0, 1, turnAt);
            if (flight.end != FlightEnd::Stand) continue;
            onTop = onTop || flight.row == 12 - height;
            StartStageFile(f.Bytes());
            while (G.Countdown > 0) StepFrame(0);
            for (int frame = 0; frame < flight.frames; ++frame)
                StepFrame(static_cast<uint8_t>((frame == 0 ? kInJump : 0) | (frame >= turnAt ? kInRight : 0)));
            EXPECT_EQ(G.PlayerX, flight.x) << "height " << height << " turn at " << turnAt;
            EXPECT_EQ(G.PlayerY, flight.y) << "height " << height << " turn at " << turnAt;
            EXPECT_EQ(G.Player.State, PlayerState::Standing) << "height " << height << " turn at " << turnAt;
        }
        EXPECT_EQ(onTop, height <= 3) << "height " << height;
    }
}

// Dashing, she is stopped at a wall and rises along it: a jump at a wall
// three rows high, taken at once or after a few frames' run, ends on top
// where the game puts her, on the same frame.
TEST(StageCheck, TheModelDashesAsTheGameDoes)
{
    Fixture f;
    f.rows[12][2] = '.';
    f.rows[12][7] = 'A';
    f.rows[12][17] = '.';
    for (int r = 10; r <= 12; ++r)
        for (int c = 9; c < 20; ++c) f.rows[r][c] = 'H';
    f.rows[9][17] = 'Z';
    for (int pressAt : {0, 1, 2}) {
        const Flight flight = FlyFrom(f.rows, 7, 12, false, 10, 0, 0, true, pressAt);
        ASSERT_EQ(flight.end, FlightEnd::Stand) << "jump at " << pressAt;
        EXPECT_EQ(flight.row, 9) << "jump at " << pressAt;
        StartStageFile(f.Bytes());
        while (G.Countdown > 0) StepFrame(0);
        G.DashFlag = 1;
        for (int frame = 0; frame < flight.frames; ++frame) StepFrame(frame == pressAt ? kInJump : 0);
        EXPECT_EQ(G.PlayerX, flight.x) << "jump at " << pressAt;
        EXPECT_EQ(G.PlayerY, flight.y) << "jump at " << pressAt;
        EXPECT_EQ(G.Player.State, PlayerState::Standing) << "jump at " << pressAt;
    }
}

// With the wings she sinks to the stage's bottom: each dive down the pit
// beside the ledge that the model vouches for, held on or let be, ends where
// the game puts her, under the ledge's lowest row, on the same frame; there
// she stays, whatever is steered, until the stage's right end.
TEST(StageCheck, TheModelDivesAsTheGameDoes)
{
    Fixture f;
    PitBesideALedge(f, false);
    int under = 0;
    for (int column = 6; column <= 9; ++column)
        for (int row = 0; row <= 11; ++row)
            for (int k : {8, 16, 24, 40})
                for (int steer : {-1, 0}) {
                    const Flight flight = DiveFrom(f.rows, column, row, k, steer);
                    if (flight.end != FlightEnd::Stand) continue;
                    ++under;
                    const std::string what = "a dive from column " + std::to_string(column) + " row " +
                                             std::to_string(row) + " for " + std::to_string(k) + " frames" +
                                             (steer < 0 ? ", held" : "");
                    EXPECT_EQ(flight.row, 15) << what;
                    StartStageFile(f.Bytes());
                    while (G.Countdown > 0) StepFrame(0);
                    G.WingFlag = 1;
                    G.PlayerX = static_cast<float>(column * kCellSize);
                    G.PlayerY = static_cast<float>(row * kCellSize);
                    G.Player.State = PlayerState::Falling;
                    G.Player.VerticalSpeed = 0;
                    for (int frame = 0; frame < flight.frames; ++frame) StepFrame(frame < k || steer < 0 ? kInLeft : 0);
                    EXPECT_EQ(G.PlayerX, flight.x) << what;
                    EXPECT_EQ(G.PlayerY, flight.y) << what;
                    for (int input : {0, int{kInLeft}, int{kInRight}, int{kInJump}})
                        for (int frame = 0; frame < 30; ++frame) StepFrame(static_cast<uint8_t>(input));
                    EXPECT_EQ(G.PlayerY, flight.y) << what;
                    EXPECT_GE(G.PlayerX, static_cast<float>(19 * kCellSize)) << what;
                    EXPECT_EQ(G.GameScene, Scene::Play) << what;
                    EXPECT_EQ(G.Player.State, PlayerState::Falling) << what;
                }
    EXPECT_GT(under, 0);
}

TEST(StageCheck, EachBrokenFixtureFailsWithItsRule)
{
    const auto sjisName = std::string(
        "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8\x82\xa9\x82\xab\x82\xad\x82\xaf\x82\xb1\x82\xb3\x82\xb5\x82\xb7");
    const BrokenCase cases[] = {
        {"lone LF line ends", 0, [](Fixture& f) { f.eol = "\n"; }, "CR LF"},
        {"a lone CR", 0, [](Fixture& f) { f.name = "TE\rST"; }, "CR LF"},
        {"width below 20", 0,
         [](Fixture& f) {
             for (auto& r : f.rows) r.resize(19, '.');
         },
         "width"},
        {"height below 15", 0, [](Fixture& f) { f.rows.erase(f.rows.begin()); }, "height"},
        {"a short row", 0, [](Fixture& f) { f.rows[3].resize(18); }, "row 3"},
        {"a row fewer than the height says", 0, [](Fixture& f) { f.height = "16"; }, "rows"},
        {"background 11", 0, [](Fixture& f) { f.background = "11"; }, "background"},
        {"music 17", 0, [](Fixture& f) { f.music = "17"; }, "music"},
        {"a name too long", 0, [&](Fixture& f) { f.name = sjisName + "\x82\xb9"; }, "name must be"},
        {"half a character", 0, [](Fixture& f) { f.name = "AB\x82"; }, "half"},
        {"a tab in the name", 0, [](Fixture& f) { f.name = "A\tB"; }, "control"},
        {"a lead byte in a row", 0,
         [](Fixture& f) {
             f.rows[2][4] = '\x82';
             f.rows[2][5] = '\xa0';
         },
         "outside ASCII"},
        {"two starts", 0, [](Fixture& f) { f.rows[12][5] = 'A'; }, "one 'A'"},
        {"no start", 0, [](Fixture& f) { f.rows[12][2] = '.'; }, "one 'A'"},
        {"a start over air", 0, [](Fixture& f) { f.rows[13][2] = '.'; }, "floor"},
        {"no goal", 0, [](Fixture& f) { f.rows[12][17] = '.'; }, "no 'Z'"},
        {"a walled-off goal", 0,
         [](Fixture& f) {
             for (int r = 0; r < 13; ++r) f.rows[r][15] = 'H';
         },
         "reached"},
        {"a goal behind spikes", 0,
         [](Fixture& f) {
             for (int r = 0; r < 13; ++r) f.rows[r][15] = '^';
         },
         "reached"},
        {"a goal in the final chase", 20,
         [](Fixture& f) {
             f.rows[12][8] = 'e';
             f.rows[11][8] = '\xb7';
         },
         "must not hold a 'Z'"},
        {"a stray marker", 0, [](Fixture& f) { f.rows[5][5] = '\xb9'; }, "marker"},
        {"a boss in an ordinary stage", 0,
         [](Fixture& f) {
             f.rows[5][5] = 'e';
             f.rows[4][5] = '\xb1';
         },
         "outside the boss stages"},
        {"a boss stage without its boss", 3, [](Fixture& f) { f.rows[12][17] = '.'; }, "its one boss"},
        {"the wrong boss", 7,
         [](Fixture& f) {
             f.rows[5][5] = 'e';
             f.rows[4][5] = '\xb1';
         },
         "its one boss"},
        {"an arena without a floor", 3,
         [](Fixture& f) {
             f.rows[5][5] = 'e';
             f.rows[4][5] = '\xb1';
             f.rows[13][10] = '.';
         },
         "solid floor"},
        {"an arena of the wrong size", 11,
         [](Fixture& f) {
             f.rows[5][5] = 'e';
             f.rows[4][5] = '\xb3';
             for (auto& r : f.rows) r += r.substr(0, 1);
         },
         "20 x 15"},
        {"a jumper arena without pits", 19,
         [](Fixture& f) {
             f.rows[12][12] = 'e';
             f.rows[11][12] = '\xb6';
         },
         "pit"},
        {"a pit in the runaway's road", 20,
         [](Fixture& f) {
             f.rows[12][17] = '.';
             f.rows[12][8] = 'e';
             f.rows[11][8] = '\xb7';
             f.rows[13][12] = f.rows[14][12] = '.';
         },
         "fall into a pit"},
        {"two warps", 0,
         [](Fixture& f) {
             f.rows[12][6] = '!';
             f.rows[13][6] = '#';
             f.rows[12][9] = '!';
             f.rows[13][9] = '#';
             f.rows[5][12] = '#';
         },
         "one warp"},
        {"a warp without its exit", 0,
         [](Fixture& f) {
             f.rows[12][6] = '!';
             f.rows[13][6] = '#';
         },
         "exit"},
        {"an exit without a warp", 0, [](Fixture& f) { f.rows[5][12] = '#'; }, "without a warp"},
        {"a star walled in", 0,
         [](Fixture& f) {
             f.rows[5][5] = 'c';
             f.rows[4][5] = f.rows[6][5] = f.rows[5][4] = f.rows[5][6] = 'H';
         },
         "1 stars cannot be reached"},
        {"dead columns past the goal", 0, [](Fixture& f) { Widen(f, 40); }, "22 dead columns"},
        {"a ball on the first screen", 0,
         [](Fixture& f) {
             f.rows[12][14] = 'g';
             f.rows[3][14] = 'e';
             f.rows[2][14] = '\xb5';
         },
         "a ball at column 14 row 3 on the screen at GO!"},
        {"the rising spikes on the first screen", 0,
         [](Fixture& f) {
             f.rows[14][10] = 'e';
             f.rows[14][11] = '\xb4';
         },
         "the rising spikes at column 10 row 14 on the screen at GO!"},
        {"a repeated slice", 0,
         [](Fixture& f) {
             Widen(f, 60);
             f.rows[12][17] = '.';
             f.rows[12][55] = 'Z';
             f.rows[12][25] = f.rows[12][45] = 'H';
         },
         "columns 6 and 26 start a repeated slice"},
    };
    for (const BrokenCase& c : cases) {
        Fixture f;
        c.breakIt(f);
        const std::string problems = Join(CheckStageFile(f.Bytes(), c.stage));
        EXPECT_NE(problems.find(c.expected), std::string::npos) << c.what << ": " << problems;
    }
}

}  // namespace
