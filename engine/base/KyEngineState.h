#pragma once
// What every layer may ask of the engine as a whole: whether it is started,
// which services it runs without, and the fatal exit. The life cycle above
// every subsystem owns these; the lower layers only read the flags and call
// the exit.
#include <atomic>
#include <cstdint>

namespace KyLib {

struct EngineSystemFlagsRecord {
    std::atomic<int32_t> initialised{0};
    std::atomic<int32_t> initialising{0};
    int32_t noWindow = 0;
    int32_t noGraphics = 0;
    int32_t noSound = 0;
    int32_t noInput = 0;
};
extern EngineSystemFlagsRecord EngineSystemFlags;

// Logs the message, ends the engine and the process (exit code -1). Returns
// -1 only when the conversion buffer cannot be allocated.
int ExitWithFatalError(const char16_t* message);
[[noreturn]] void FatalShutdownAndExit(const char16_t* message);
// Called by the heap when it finds itself damaged: the fatal exit then skips
// the engine end, which would walk the damaged heap.
void FatalExitMarkHeapBroken();

}  // namespace KyLib
