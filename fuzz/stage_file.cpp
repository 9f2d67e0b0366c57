// Fuzz target: the game's stage files, read through the engine's File-handle
// line reader from a file held in memory, then built: the size lines, the
// rows of cells, background, music and name, then the marker cells turned
// into the player's start, platforms and enemies. The sizes stay in their
// ranges and the name is a terminated string of at most 30 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "KyGame.h"
#include "MemoryFileTable.h"
#include "file/KyFile.h"
#include "handle/KyHandle.h"

// The game's view of the engine: only its file calls are used here.
GameEngineApi Eng{};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        if (!KyLib::FileSystemStartedQuery()) KyLib::FileSystemStartUp();
        Eng.FileHandleOpenPath = KyLib::FileHandleOpenPath;
        Eng.FileHandleAtEndQuery = KyLib::FileHandleAtEndQuery;
        Eng.FileHandleLineRead = KyLib::FileHandleLineRead;
        Eng.HandleDestroyShared = [](int32_t handle) { return KyLib::HandleDestroy(handle); };
        return true;
    }();
    (void)ready;
    if (size > (1u << 20)) return 0;
    KyFuzz::MemoryFile().bytes.assign(reinterpret_cast<const char*>(data), size);
    KyLib::StreamTableSelect(&KyFuzz::kMemoryFileTable);
    GameStateReset();
    if (ReadStageFile("mapdata\\stage01.txt") != 0) __builtin_trap();
    if (G.StageWidth < 20 || G.StageWidth > kStageMaxCells || G.StageHeight < 15 || G.StageHeight > kStageMaxCells)
        __builtin_trap();
    if (std::memchr(G.StageName, 0, sizeof G.StageName) == nullptr) __builtin_trap();
    BuildStageObjects();
    KyLib::StreamTableSelect(nullptr);
    return 0;
}
