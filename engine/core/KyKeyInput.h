#pragma once
// Typed text, the IME and input strings.
#include <cstdint>

#include "win/types.h"

namespace KyLib {
int CharCodeBufferStartUp();

int KeyInputEditTick();
int InputStringHandlesDeleteAll();
// 0; -1 when the typed-character ring is full.
int TypedCharPush(char16_t unit);
// The window procedure's result for the IME messages.
intptr_t ImeMessageHandle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// On activation: when the IME is enabled for the window and was last known
// open, the editor restarts its IME steps.
int ImeActivationStep();

}  // namespace KyLib
