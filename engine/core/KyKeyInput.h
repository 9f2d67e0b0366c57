#pragma once
// Typed text, the IME and input strings.
namespace KyLib {
int CharCodeBufferStartUp();

int KeyInputEditTick();
int InputStringHandlesDeleteAll();

}  // namespace KyLib
