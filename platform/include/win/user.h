#pragma once
// Window manager services.
#include "types.h"

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
BOOL DestroyWindow(HWND window);
