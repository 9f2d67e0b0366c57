#pragma once
// The rotated blitter's shortcuts, which draw exactly the bytes of its
// general loops: a call whose computed mapping is a whole-pixel shift of the
// source, in a state whose rules the plain copy shares, is drawn by the
// plain copy; an unturned call that copies texels as they are runs a loop
// that reads one texel row per row. Tests turn them off to compare both.
#include <cstdint>

namespace KyLib {

enum class RotatedShortcut { Shift, Stretch };

// Allows or forbids the shortcuts (allowed at start); returns the previous
// setting.
bool SoftBlitRotatedShortcutSet(bool allowed);
// How many calls a shortcut has drawn since the process started.
uint64_t SoftBlitRotatedShortcutCount(RotatedShortcut kind);

}  // namespace KyLib
