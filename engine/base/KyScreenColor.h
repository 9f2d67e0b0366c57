#pragma once
// Colour values for the current screen, as drawing calls, typed-text colours
// and the on-screen log take them: 0xFFRRGGBB while the hardware renderer is
// ready, else the software screen's R5G6B5 (16-bit screens) or X8R8G8B8.
#include <cstdint>

namespace KyLib {

uint32_t MakeScreenColor(int r, int g, int b);
int ScreenColorSplit(uint32_t color, int* r, int* g, int* b);
// Set by the graphics core while the hardware renderer is ready.
void ScreenColorHardwareSet(int ready);
// Set by the graphics core with the screen's colour depth; 16 until then.
void ScreenColorBitsSet(int bits);
int ScreenColorBits();

}  // namespace KyLib
