/*
 * Holds the two process-wide flags as atomics with default ordering, so any thread may set or read
 * them; AsyncLoadDefaultGet reduces any non-zero stored value to 1.
 */
#include "base/KyProcess.h"

namespace KyLib {

constinit std::atomic<int32_t> EndRequestFlag{0};
constinit std::atomic<int32_t> AsyncLoadDefaultFlag{0};

// ---- Flags ----------------------------------------------------------------------------

int EndRequestFlagSet()
{
    EndRequestFlag.store(1);
    return 0;
}

int EndRequestFlagClear()
{
    EndRequestFlag.store(0);
    return 0;
}

int32_t EndRequestFlagGet() { return EndRequestFlag.load(); }

int AsyncLoadDefaultGet() { return AsyncLoadDefaultFlag.load() != 0 ? 1 : 0; }

int AsyncLoadDefaultSet(int32_t value)
{
    AsyncLoadDefaultFlag.store(value);
    return 0;
}

}  // namespace KyLib
