#include "log/KyFatalExit.h"

#include <atomic>

#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "win/kernel.h"

namespace KyLib {

constinit FatalExitHookTable FatalExitHooks{};

namespace {
constinit std::atomic<int> gFatalExitRunning{0};
constinit std::atomic<int> gHeapBroken{0};
}  // namespace

void FatalExitMarkHeapBroken() { gHeapBroken = 1; }

int ExitWithFatalError(const char16_t* message)
{
    const int n = CodeStrLength(1200, message) + 16;
    char16_t local[512];
    char16_t* buffer = local;
    if (n > 512) {
        // A damaged heap cannot serve the buffer; the message is already in
        // the engine's wide code (UTF-16) and goes out as it is.
        if (gHeapBroken) FatalShutdownAndExit(message);
        buffer = static_cast<char16_t*>(KY_ALLOC(static_cast<size_t>(n) * 2));
        if (!buffer) return -1;
    }
    if (CodePageSettings.wideCodePage == 0) CharSetDefaultsInit();
    CodeTextConvert(message, 1200, buffer, static_cast<uint32_t>(n) * 2, CodePageSettings.wideCodePage);
    FatalShutdownAndExit(buffer);
}

// The engine end runs only for the first fatal error and with the heap
// intact: a second fatal error during the end would enter the end again, and
// the end would walk a damaged heap.
void FatalShutdownAndExit(const char16_t* message)
{
    const bool first = gFatalExitRunning.exchange(1) == 0;
    LogTextAddDirect(message);
    LogTextAddDirect(u"\n");
    if (first && !gHeapBroken && FatalExitHooks.EngineEnd) FatalExitHooks.EngineEnd();
    ExitProcess(static_cast<UINT>(-1));
}

}  // namespace KyLib
