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
        dir_ = std::filesystem::temp_directory_path() /
               ("kygame_" + std::to_string(::getpid()) + "_" +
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
