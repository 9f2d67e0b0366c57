#pragma once
// The fatal exit: the message goes to the log, the engine ends when it can,
// and the process ends with exit code -1 (255). Every layer may call it; the
// engine's end belongs to the life cycle above every subsystem, which hands
// it over through FatalExitHooks when the engine starts.

namespace KyLib {

// Logs the message, ends the engine and the process. Returns -1 only when
// the conversion buffer cannot be allocated.
int ExitWithFatalError(const char16_t* message);
// The same for a message already in the engine's wide code.
[[noreturn]] void FatalShutdownAndExit(const char16_t* message);
// Called by the heap when it finds itself damaged: the fatal exit then skips
// the engine end, which would walk the damaged heap.
void FatalExitMarkHeapBroken();

struct FatalExitHookTable {
    // Ends the engine before the process ends: run once, by the first fatal
    // exit, while the heap is intact. Null until the engine starts, when
    // there is nothing to end.
    void (*EngineEnd)();
};
extern FatalExitHookTable FatalExitHooks;

}  // namespace KyLib
