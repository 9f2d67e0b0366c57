// Window manager: no window class or window exists in this layer yet, so
// every query finds nothing.
#include "win/kernel.h"
#include "win/user.h"

BOOL UnregisterClassW(LPCWSTR, HINSTANCE)
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

HWND FindWindowW(LPCWSTR, LPCWSTR) { return nullptr; }

BOOL DestroyWindow(HWND)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
