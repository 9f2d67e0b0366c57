#pragma once
// Placeholders for functions whose real body a later piece of work builds.
// Each logs one line "not built yet: <function>" the first time it runs.
//   KY_NOT_BUILT()       the function then returns its failure value.
//   KY_NOT_BUILT_STEP()  a step that the start and end sequences, the pump or
//                        the window cannot go on without: the function does
//                        the least that lets them go on and returns success.
// List what is still missing with: grep -rn KY_NOT_BUILT engine
#include <atomic>

namespace KyLib {
void NotBuiltReport(const char* function);
}

#define KY_NOT_BUILT_REPORT_ONCE()                                                                            \
    do {                                                                                                      \
        static std::atomic<bool> kyNotBuiltReported{false};                                                   \
        if (!kyNotBuiltReported.exchange(true, std::memory_order_relaxed)) ::KyLib::NotBuiltReport(__func__); \
    } while (0)

#define KY_NOT_BUILT() KY_NOT_BUILT_REPORT_ONCE()
#define KY_NOT_BUILT_STEP() KY_NOT_BUILT_REPORT_ONCE()
