#pragma once
// The layer's own extensions: processor identification and hooks that tests
// use to drive the layer (clock overrides). Nothing here has a Windows name.
#include <chrono>
#include <cstdint>

#include "types.h"

namespace KyPlatform {

// cpuid of one leaf into eax, ebx, ecx, edx; false where the processor has
// no cpuid (all four words are then 0).
bool CpuId(uint32_t leaf, uint32_t out[4]);
// The processor's time-stamp counter, or a nanosecond count where there is none.
uint64_t ReadTimeStampCounter();

// Clock overrides for tests. A null function restores the real clock.
using MillisecondSource = DWORD (*)();
using CounterSource = int64_t (*)();
void SetTimeGetTimeSource(MillisecondSource source);
void SetPerformanceCounterSource(CounterSource counter, int64_t frequency);

// SIGINT and SIGTERM become a close of the first window of the thread that
// runs the windows (the program's main window): its message queue receives
// WM_SYSCOMMAND SC_CLOSE at the next message pump. main installs this; video
// start-up installs it again.
void CloseSignalsInstall();
// For programs (main calls it): CloseSignalsInstall, and a close signal then
// always ends the process. When the message loop has not taken the signal
// within the first limit (the main thread is stuck; a loop that finds no
// window to close, none yet or none any more, has taken it), when the
// program has not ended within the second, or at once on a second signal,
// the process ends by the signal's default action after a line on standard
// error.
inline constexpr std::chrono::milliseconds kCloseSignalUntakenLimit{10000};
inline constexpr std::chrono::milliseconds kCloseSignalEndLimit{30000};
void CloseSignalsBound();

// The instance handle that GetModuleHandleW(nullptr) returns.
HINSTANCE ProgramInstance();

}  // namespace KyPlatform
