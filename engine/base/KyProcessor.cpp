/*
 * Stores the MMX-usable answer in one relaxed atomic, normalised to 0 or 1.
 */
#include "base/KyProcessor.h"

#include <atomic>

namespace KyLib {

namespace {
constinit std::atomic<int32_t> gMmxUsable{0};
}

int MmxUsableQuery() { return gMmxUsable.load(std::memory_order_relaxed); }
void MmxUsableSet(int usable) { gMmxUsable.store(usable != 0 ? 1 : 0, std::memory_order_relaxed); }

}  // namespace KyLib
