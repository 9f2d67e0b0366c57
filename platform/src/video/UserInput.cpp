// The cursor and its display counter, the key state the messages report,
// touch-input records, and the system parameters the engine changes.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <vector>

#include "Modules.h"
#include "UserInternal.h"
#include "win/display.h"
#include "win/gdi_dib.h"
#include "win/kernel.h"

namespace KyPlatform {
namespace {

std::mutex gInputMutex;
int gShowCount = 0;
HCURSOR gCursor = nullptr;
bool gCursorInitialised = false;
POINT gCursorPosition{};
std::atomic<uint8_t> gKeyState[256];
// A key pressed and released before any read of the keyboard state saw it
// down (in a long frame, in a device restart as the window comes back)
// would be lost: it reads as down through the next kUnseenPressReads reads.
// A program reads its input more than once a frame (the engine: its pump's
// own read, then the game's query), and once inside a device restart.
constexpr uint8_t kUnseenPressReads = 4;
std::atomic<bool> gKeySeen[256];            // the current press was read down
std::atomic<uint8_t> gKeyUnseenPress[256];  // reads left for an unseen press

std::map<HTOUCHINPUT, std::vector<TOUCHINPUT>>& TouchInputs()
{
    static auto* inputs = new std::map<HTOUCHINPUT, std::vector<TOUCHINPUT>>();
    return *inputs;
}
uintptr_t gNextTouchHandle = 1;

std::atomic<DWORD> gForegroundLockTimeout{200000};
std::atomic<bool> gScreenSaverActive{true};

// The system cursor shows while the counter is 0 or more and a cursor is set.
void CursorApply()
{
    if (!gCursorInitialised) {
        gCursor = LoadCursorW(nullptr, IDC_ARROW);
        gCursorInitialised = true;
    }
    if (OnSdlThread()) SDL_ShowCursor(gShowCount >= 0 && gCursor != nullptr ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace

void KeyStateSet(int virtualKey, bool down)
{
    if (virtualKey <= 0 || virtualKey > 255) return;
    const uint8_t was = gKeyState[virtualKey].exchange(down ? 0x80 : 0);
    if (down && !was) gKeySeen[virtualKey] = false;
    if (!down && was && !gKeySeen[virtualKey]) gKeyUnseenPress[virtualKey] = kUnseenPressReads;
}

void KeyStatesClear()
{
    for (int i = 0; i < 256; ++i) {
        gKeyState[i] = 0;
        gKeySeen[i] = false;
        gKeyUnseenPress[i] = 0;
    }
}

bool KeyStateDown(int virtualKey)
{
    if (virtualKey <= 0 || virtualKey > 255) return false;
    return (gKeyState[virtualKey].load() & 0x80) != 0;
}

void CursorPositionTrack(int x, int y)
{
    std::lock_guard<std::mutex> lock(gInputMutex);
    gCursorPosition = POINT{x, y};
}

HTOUCHINPUT TouchInputHandleCreate(const TOUCHINPUT* inputs, UINT count)
{
    std::lock_guard<std::mutex> lock(gInputMutex);
    auto handle = reinterpret_cast<HTOUCHINPUT>((gNextTouchHandle++) << 4);
    TouchInputs()[handle] = std::vector<TOUCHINPUT>(inputs, inputs + count);
    return handle;
}

}  // namespace KyPlatform

using namespace KyPlatform;

HCURSOR SetCursor(HCURSOR cursor)
{
    std::lock_guard<std::mutex> lock(gInputMutex);
    if (!gCursorInitialised) CursorApply();
    const HCURSOR previous = gCursor;
    gCursor = cursor;
    CursorApply();
    return previous;
}

int ShowCursor(BOOL show)
{
    std::lock_guard<std::mutex> lock(gInputMutex);
    gShowCount += show ? 1 : -1;
    CursorApply();
    return gShowCount;
}

BOOL GetCursorPos(POINT* point)
{
    if (!point) return FALSE;
    std::lock_guard<std::mutex> lock(gInputMutex);
    *point = gCursorPosition;
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    std::lock_guard<std::mutex> lock(gInputMutex);
    gCursorPosition = POINT{x, y};
    if (OnSdlThread()) SDL_WarpMouseGlobal(x, y);
    return TRUE;
}

BOOL GetKeyboardState(BYTE* state)
{
    if (!state) return FALSE;
    for (int i = 0; i < 256; ++i) {
        state[i] = gKeyState[i].load();
        if (state[i]) gKeySeen[i] = true;
        if (const uint8_t left = gKeyUnseenPress[i].load()) {
            state[i] = 0x80;
            gKeyUnseenPress[i] = static_cast<uint8_t>(left - 1);
        }
    }
    return TRUE;
}

SHORT GetKeyState(int virtualKey) { return KeyStateDown(virtualKey) ? static_cast<SHORT>(0x8000) : 0; }

BOOL GetTouchInputInfo(HTOUCHINPUT input, UINT count, TOUCHINPUT* inputs, int size)
{
    if (!inputs || size != static_cast<int>(sizeof(TOUCHINPUT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(gInputMutex);
    auto found = TouchInputs().find(input);
    if (found == TouchInputs().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const UINT n = std::min<UINT>(count, static_cast<UINT>(found->second.size()));
    std::memcpy(inputs, found->second.data(), n * sizeof(TOUCHINPUT));
    return TRUE;
}

BOOL CloseTouchInputHandle(HTOUCHINPUT input)
{
    std::lock_guard<std::mutex> lock(gInputMutex);
    return TouchInputs().erase(input) != 0 ? TRUE : FALSE;
}

BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* pvParam, UINT)
{
    switch (action) {
    case SPI_GETSCREENSAVEACTIVE:
        if (!pvParam) return FALSE;
        *static_cast<BOOL*>(pvParam) = gScreenSaverActive ? TRUE : FALSE;
        return TRUE;
    case SPI_SETSCREENSAVEACTIVE:
        gScreenSaverActive = uiParam != 0;
        if (OnSdlThread()) {
            if (uiParam) SDL_EnableScreenSaver();
            else SDL_DisableScreenSaver();
        }
        return TRUE;
    case SPI_GETFOREGROUNDLOCKTIMEOUT:
        if (!pvParam) return FALSE;
        *static_cast<DWORD*>(pvParam) = gForegroundLockTimeout;
        return TRUE;
    case SPI_SETFOREGROUNDLOCKTIMEOUT:
        // The value travels in the pointer argument.
        gForegroundLockTimeout = static_cast<DWORD>(reinterpret_cast<uintptr_t>(pvParam));
        return TRUE;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
}

namespace {
const KyPlatform::ModuleExport kUser32Exports[] = {
    KY_EXPORT(CreateWindowExW),       KY_EXPORT(WINNLSEnableIME),     KY_EXPORT(RegisterTouchWindow),
    KY_EXPORT(UnregisterTouchWindow), KY_EXPORT(IsTouchWindow),       KY_EXPORT(GetTouchInputInfo),
    KY_EXPORT(CloseTouchInputHandle), KY_EXPORT(EnumDisplayDevicesW), KY_EXPORT(UpdateLayeredWindow),
};
}  // namespace
namespace KyPlatform {
KY_MODULE(kUser32Module, u"User32.dll", kUser32Exports);
}  // namespace KyPlatform
