// Fuzz target: the game's save file. Whatever bytes lie in save\SAVE.dat
// load into progress within its ranges; that progress, written back through
// the temporary file and its rename, loads again as the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "KyGame.h"

GameEngineApi Eng{};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A folder of its own, in memory where the system has it (every run
    // writes and syncs files); the game names the save relative to the
    // working folder, which is changed only around each run, since the
    // fuzzer's own paths are relative to the starting one.
    static const std::filesystem::path dir = [] {
        const std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        const std::filesystem::path made = base / ("ky_fuzz_save_" + std::to_string(getpid()));
        std::filesystem::create_directories(made / "save");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
        return made;
    }();
    if (size > 4096) return 0;
    const std::filesystem::path start = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    if (FILE* file = std::fopen("save/SAVE.dat", "wb")) {
        if (size > 0) std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    GameStateReset();
    if (LoadSaveFile() == 0) __builtin_trap();  // a regular file always loads
    const auto loaded = G.SaveData;
    if (loaded.Progress < 0 || loaded.Progress > kLastMainStage || loaded.TotalStars > kMaxTotalStars) __builtin_trap();
    if (WriteSaveFile() != 0) __builtin_trap();
    GameStateReset();
    LoadSaveFile();
    if (G.SaveData.Progress != loaded.Progress || G.SaveData.TotalStars != loaded.TotalStars ||
        G.SaveData.ExtraFlag != loaded.ExtraFlag)
        __builtin_trap();
    std::filesystem::current_path(start);
    return 0;
}
