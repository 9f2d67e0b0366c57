#pragma once
// What every layer may ask of the engine as a whole: whether it is started
// and which services it runs without. The life cycle above every subsystem
// sets these; the lower layers only read them.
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

}  // namespace KyLib
