#pragma once
// KY_NOT_BUILT() marks a function whose real body a later piece of work
// builds: it logs one line the first time the function runs, and the function
// then returns its failure value (or the value its callers need). List what is
// still missing with: grep -rn KY_NOT_BUILT engine
#include <atomic>

namespace KyLib {
void NotBuiltReport(const char* function, const char* file, int line);
}

#define KY_NOT_BUILT()                                                   \
    do {                                                                 \
        static std::atomic<bool> kyNotBuiltReported{false};              \
        if (!kyNotBuiltReported.exchange(true, std::memory_order_relaxed)) \
            ::KyLib::NotBuiltReport(__func__, __FILE__, __LINE__);       \
    } while (0)
