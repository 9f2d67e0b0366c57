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
