#pragma once
// Asynchronous loading and calls handed from loader threads to the main
// thread.
#include <cstdint>

namespace KyLib {

constexpr int kMainThreadCallArgs = 24;

struct MainThreadCallRecord;
using MainThreadProcedure = int32_t (*)(MainThreadCallRecord* record);

// Lives on the waiting caller's stack; argument words are pointer-sized.
struct MainThreadCallRecord {
    MainThreadProcedure procedure;
    int32_t threadIndex;
    int32_t result;
    intptr_t args[kMainThreadCallArgs];
};

int32_t MainThreadCall(MainThreadCallRecord* record);


int LoaderLockCreate(uint32_t mainThreadId);
int LoaderLockDestroy();
int LoaderPoolStart(int logicalProcessors);
int LoaderPoolStop();
// Runs the calls that loader threads handed to the main thread.
int MainThreadCallPump();

}  // namespace KyLib
