// The desktop window handle.
#include "win/user.h"

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(static_cast<intptr_t>(0x10010)); }
