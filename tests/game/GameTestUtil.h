#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#include "FakeEngine.h"
#include "KyGame.h"

// Every game test starts from a fresh fake engine and the game's start state.
class GameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeEngineInstall();
        GameStateReset();
    }
};

// A game test that runs inside its own empty working directory (save files).
class GameDirTest : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        old_ = std::filesystem::current_path();
        dir_ =
            std::filesystem::temp_directory_path() / ("kygame_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "save");
        std::filesystem::current_path(dir_);
    }
    void TearDown() override
    {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path old_, dir_;
};

// Loads a stage from rows into the grid, as the scenes start one.
inline void LoadStage(const std::vector<std::string>& rows, int background = 0, int music = 1)
{
    Fake.files["mapdata\\stage01.txt"] = StageText(rows, background, music);
    ReadStageFile("mapdata\\stage01.txt");
    BuildStageObjects();
}

// A 20 x 15 stage with a floor of 'L' in row 13 and the start 'A' at
// column 5 of row 12; extra cells are set with Put before Start.
struct StageFixture {
    std::vector<std::string> rows = std::vector<std::string>(15, std::string(20, '.'));
    StageFixture()
    {
        rows[13] = std::string(20, 'L');
        rows[14] = std::string(20, 'L');
        rows[12][5] = 'A';
    }
    StageFixture& Put(int c, int r, unsigned char ch)
    {
        rows[r][c] = static_cast<char>(ch);
        return *this;
    }
};

// Starts the fixture as the play scene with the countdown over.
inline void StartPlay(const StageFixture& stage, int countdown = -45)
{
    LoadStage(stage.rows);
    G.Player = PlayerTemplate;
    G.Countdown = countdown;
    G.WipeWidth = 0;
    G.GameScene = Scene::Play;
}

// Runs frames of the game with the keys given held.
inline void RunFrames(int n, std::set<int> keys = {}, int padBits = 0)
{
    Fake.keysDown = std::move(keys);
    Fake.padBits = padBits;
    for (int i = 0; i < n; ++i) GameFrame();
    Fake.keysDown.clear();
    Fake.padBits = 0;
}

constexpr int kKeyRight = kScanRight, kKeyLeft = kScanLeft, kKeyUp = kScanUp, kKeyDown = kScanDown,
              kKeySpace = kScanSpace;
constexpr int kPadDecide = kPadButton1;

#include <iconv.h>

#include <fstream>
#include <sstream>

// The game's Shift-JIS text as UTF-8, so that golden logs read as text.
inline std::string Utf8FromShiftJis(const std::string& text)
{
    iconv_t cd = iconv_open("UTF-8", "CP932");
    std::string out(text.size() * 3 + 1, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size(), outLeft = out.size();
    char* dst = out.data();
    iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// Compares the calls recorded so far with a golden call log, one call a
// line; KY_UPDATE_GOLDEN=1 in the environment writes the log instead.
inline void ExpectGolden(const std::string& name)
{
    std::string path = std::string(KY_GAME_GOLDEN_DIR) + "/" + name + ".txt";
    std::string actual;
    for (const std::string& call : Fake.calls) actual += Utf8FromShiftJis(call) + "\n";
    if (const char* update = std::getenv("KY_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "no golden log " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str()) << "golden log " << name;
}
