#pragma once
// Process-wide flags: the request to end the program and the default of
// asynchronous loading.
#include <atomic>
#include <cstdint>

namespace KyLib {

// 1 once the program is to end.
extern std::atomic<int32_t> EndRequestFlag;
int EndRequestFlagSet();
int EndRequestFlagClear();
int32_t EndRequestFlagGet();

// The asynchronous-load setting that loaders use when the caller did not
// choose; non-zero loads on the loader threads.
extern std::atomic<int32_t> AsyncLoadDefaultFlag;
int AsyncLoadDefaultGet();
int AsyncLoadDefaultSet(int32_t value);

}  // namespace KyLib
