// The bridge to SDL's video: starting it, and turning its events into the
// window messages of the windows they belong to.
#include <SDL2/SDL.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "InputInternal.h"
#include "TextConvert.h"
#include "UserInternal.h"
#include "win/kernel.h"

namespace KyPlatform {
namespace {

// Guards the one attempt at starting SDL video. The lambda returns normally even when the start
// fails, so the flag counts as done, the start is not retried, and later calls keep returning
// false.
std::once_flag gVideoOnce;
// True only after SDL_InitSubSystem succeeded. It is written after gVideoThread, so a reader that
// sees true also sees the thread id.
std::atomic<bool> gVideoReady{false};
// Id of the thread that started video; OnSdlThread compares against it.
std::atomic<DWORD> gVideoThread{0};

// SDL scancode -> virtual key, positional (US layout names).
struct KeyPair {
    SDL_Scancode scancode;
    int vk;
};
// Holds the scancodes that fall outside the contiguous letter, digit, function and keypad-digit
// runs handled in VirtualKeyFromScancode. The search is linear and the first match wins. Several
// scancodes share a virtual key (RETURN and KP_ENTER both give VK_RETURN), so the mapping cannot
// be reversed.
const KeyPair kKeys[] = {
    {SDL_SCANCODE_RETURN, VK_RETURN},     {SDL_SCANCODE_ESCAPE, VK_ESCAPE},
    {SDL_SCANCODE_BACKSPACE, VK_BACK},    {SDL_SCANCODE_TAB, VK_TAB},
    {SDL_SCANCODE_SPACE, VK_SPACE},       {SDL_SCANCODE_MINUS, VK_OEM_MINUS},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS},   {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6}, {SDL_SCANCODE_BACKSLASH, VK_OEM_5},
    {SDL_SCANCODE_NONUSHASH, VK_OEM_5},   {SDL_SCANCODE_SEMICOLON, VK_OEM_1},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7},  {SDL_SCANCODE_GRAVE, VK_OEM_3},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA},   {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD},
    {SDL_SCANCODE_SLASH, VK_OEM_2},       {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT}, {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL},
    {SDL_SCANCODE_PAUSE, VK_PAUSE},       {SDL_SCANCODE_INSERT, VK_INSERT},
    {SDL_SCANCODE_HOME, VK_HOME},         {SDL_SCANCODE_PAGEUP, VK_PRIOR},
    {SDL_SCANCODE_DELETE, VK_DELETE},     {SDL_SCANCODE_END, VK_END},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT},     {SDL_SCANCODE_RIGHT, VK_RIGHT},
    {SDL_SCANCODE_LEFT, VK_LEFT},         {SDL_SCANCODE_DOWN, VK_DOWN},
    {SDL_SCANCODE_UP, VK_UP},             {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE},  {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT}, {SDL_SCANCODE_KP_PLUS, VK_ADD},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN},   {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL},
    {SDL_SCANCODE_KP_0, VK_NUMPAD0},      {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102},
    {SDL_SCANCODE_APPLICATION, VK_APPS},  {SDL_SCANCODE_LCTRL, VK_LCONTROL},
    {SDL_SCANCODE_LSHIFT, VK_LSHIFT},     {SDL_SCANCODE_LALT, VK_LMENU},
    {SDL_SCANCODE_LGUI, VK_LWIN},         {SDL_SCANCODE_RCTRL, VK_RCONTROL},
    {SDL_SCANCODE_RSHIFT, VK_RSHIFT},     {SDL_SCANCODE_RALT, VK_RMENU},
    {SDL_SCANCODE_RGUI, VK_RWIN},         {SDL_SCANCODE_INTERNATIONAL1, VK_OEM_102},
    {SDL_SCANCODE_INTERNATIONAL2, VK_KANA}, {SDL_SCANCODE_INTERNATIONAL3, VK_OEM_5},
    {SDL_SCANCODE_INTERNATIONAL4, VK_CONVERT}, {SDL_SCANCODE_INTERNATIONAL5, VK_NONCONVERT},
    {SDL_SCANCODE_LANG1, VK_KANA},        {SDL_SCANCODE_LANG2, VK_KANJI},
};

// Builds the MK_ flags of mouse messages from the tracked key state. A button event must update
// that state first for its own button to appear.
WPARAM MouseKeyFlags()
{
    WPARAM flags = 0;
    if (KeyStateDown(VK_LBUTTON)) flags |= MK_LBUTTON;
    if (KeyStateDown(VK_RBUTTON)) flags |= MK_RBUTTON;
    if (KeyStateDown(VK_MBUTTON)) flags |= MK_MBUTTON;
    if (KeyStateDown(VK_SHIFT)) flags |= MK_SHIFT;
    if (KeyStateDown(VK_CONTROL)) flags |= MK_CONTROL;
    return flags;
}

// Looks up the window by SDL id under UserMutex and falls back to the active window when no window
// has that id; returns null when neither exists. The client geometry is read under the same lock
// and is written only when a window is found.
HWND WindowOfId(uint32_t id, RECT* client = nullptr)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowBySdlId(id);
    if (!window) window = FindWindowObject(GetActiveWindow());
    if (!window) return nullptr;
    if (client) ClientGeometry(*window, client);
    return window->handle;
}

void TranslateWindowEvent(const SDL_WindowEvent& event)
{
    RECT client;
    HWND window = WindowOfId(event.windowID, &client);
    if (!window) return;
    switch (event.event) {
    // Invalidates the whole client area without erasing, so the next paint redraws it.
    case SDL_WINDOWEVENT_EXPOSED: InvalidateRect(window, nullptr, FALSE); break;
    case SDL_WINDOWEVENT_MOVED: WindowMovedBySystem(window, event.data1, event.data2); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // data1 and data2 are the new client width and height. When they already equal the current
        // client size, nothing is applied.
        if (event.data1 != client.right - client.left || event.data2 != client.bottom - client.top) {
            RECT rect;
            GetWindowRect(window, &rect);
            // The outer rectangle grows by the client difference, which keeps the frame: a 640x480
            // client reported as 800x600 moves right by 160 and bottom by 120.
            rect.right += event.data1 - (client.right - client.left);
            rect.bottom += event.data2 - (client.bottom - client.top);
            WindowRectApply(window, rect, true);
        }
        break;
    case SDL_WINDOWEVENT_MINIMIZED: WindowMinimisedSet(window, true); break;
    case SDL_WINDOWEVENT_MAXIMIZED: WindowMaximisedSet(window, true); break;
    case SDL_WINDOWEVENT_RESTORED:
        // Restoring clears both the minimised and the maximised state.
        WindowMinimisedSet(window, false);
        WindowMaximisedSet(window, false);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: WindowActivationSet(window, true); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: WindowActivationSet(window, false); break;
    // Closing is posted as SC_CLOSE, so the window procedure decides whether the window goes.
    case SDL_WINDOWEVENT_CLOSE: PostToWindow(window, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    default: break;
    }
}

void TranslateKey(const SDL_KeyboardEvent& event)
{
    // Unmapped scancodes give 0, but their press state is still recorded before the early return.
    const int vk = VirtualKeyFromScancode(event.keysym.scancode);
    const bool down = event.type == SDL_KEYDOWN;
    // Read before KeyboardScancodeSet runs, so it holds the state from before this event.
    const bool wasDown = vk != 0 && KeyStateDown(vk);
    KeyboardScancodeSet(event.keysym.scancode, down);
    if (vk == 0) return;
    HWND window = WindowOfId(event.windowID);
    const int generic = GenericVirtualKey(vk);
    if (!window) return;
    // Read after the new state is recorded, so pressing Alt itself already counts.
    const bool alt = KeyStateDown(VK_MENU);
    // Alt held without Ctrl gives system key messages, and so does Alt itself; Ctrl+Alt
    // combinations stay plain key messages.
    const bool system = (alt && !KeyStateDown(VK_CONTROL)) || generic == VK_MENU;
    UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    // Repeat count is 1. Bit 29 marks Alt, bit 30 the previous state (always set on release) and
    // bit 31 a release. A held A key repeating gives 0x40000001, and its release gives 0xC0000001.
    LPARAM lParam = 1;
    if (alt) lParam |= LPARAM(1) << 29;
    if (down ? wasDown : true) lParam |= LPARAM(1) << 30;
    if (!down) lParam |= LPARAM(1) << 31;
    PostToWindow(window, message, static_cast<WPARAM>(generic), lParam);
}

void TranslateText(const SDL_TextInputEvent& event)
{
    HWND window = WindowOfId(event.windowID);
    // The input method gets the text first; when it takes the text, no WM_CHAR is posted.
    if (!window || ImeTextInput(window, event.text)) return;
    // Each UTF-16 unit is its own WM_CHAR, so a character outside the basic plane arrives as two
    // surrogate messages. Control units below 32, and 127, are dropped.
    for (char16_t unit : Utf8ToUtf16(event.text))
        if (unit >= 32 && unit != 127) PostToWindow(window, WM_CHAR, unit, 1);
}

void TranslateMouse(const SDL_Event& event)
{
    RECT client;
    // The window id sits in a different union member for each event type.
    const uint32_t id = event.type == SDL_MOUSEMOTION ? event.motion.windowID
                        : event.type == SDL_MOUSEWHEEL ? event.wheel.windowID
                                                       : event.button.windowID;
    HWND window = WindowOfId(id, &client);
    if (!window) return;
    if (event.type == SDL_MOUSEMOTION) {
        // Relative motion feeds DirectInput. The absolute position plus the client origin becomes
        // the tracked cursor position.
        DirectInputMouseMove(event.motion.xrel, event.motion.yrel);
        CursorPositionTrack(client.left + event.motion.x, client.top + event.motion.y);
        // WM_SETCURSOR is sent synchronously, with HTCLIENT as the hit test, before the move is
        // posted.
        CallProcedure(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELONG(HTCLIENT, WM_MOUSEMOVE));
        PostToWindow(window, WM_MOUSEMOVE, MouseKeyFlags(), MAKELONG(event.motion.x, event.motion.y));
        return;
    }
    if (event.type == SDL_MOUSEWHEEL) {
        float amount = event.wheel.preciseY;
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) amount = -amount;
        // preciseY carries fractional scroll. Scaled by WHEEL_DELTA, 0.5 becomes 60, and an amount
        // under 1/240 rounds to 0 and is dropped.
        const int delta = static_cast<int>(std::lround(amount * WHEEL_DELTA));
        if (delta == 0) return;
        DirectInputMouseWheel(delta);
        POINT point{};
        GetCursorPos(&point);
        // Wheel messages carry the cursor's screen position in lParam, unlike the client
        // coordinates of move and button messages.
        PostToWindow(window, WM_MOUSEWHEEL, MAKELONG(MouseKeyFlags(), delta), MAKELONG(point.x, point.y));
        return;
    }
    const bool down = event.type == SDL_MOUSEBUTTONDOWN;
    int vk = 0;
    UINT message = 0;
    switch (event.button.button) {
    case SDL_BUTTON_LEFT: vk = VK_LBUTTON, message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
    case SDL_BUTTON_RIGHT: vk = VK_RBUTTON, message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
    case SDL_BUTTON_MIDDLE: vk = VK_MBUTTON, message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
    // Buttons other than left, right and middle are ignored.
    default: return;
    }
    // Recorded before MouseKeyFlags runs, so a press carries its own button flag and a release no
    // longer does.
    KeyStateSet(vk, down);
    CursorPositionTrack(client.left + event.button.x, client.top + event.button.y);
    PostToWindow(window, message, MouseKeyFlags(), MAKELONG(event.button.x, event.button.y));
}

void TranslateFinger(const SDL_TouchFingerEvent& event)
{
    RECT client;
    HWND window = WindowOfId(event.windowID, &client);
    if (!window) return;
    {
        // The lock is scoped so it is released before the touch contacts are updated and the
        // message is posted.
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* object = FindWindowObject(window);
        // Windows without the touch flag get no touch messages.
        if (!object || !object->touch) return;
    }
    TOUCHINPUT input{};
    // SDL finger coordinates are fractions of the window. They become client pixels offset by the
    // client origin, in hundredths: left 100, width 800 and x 0.25 give 300, stored as 30000.
    input.x = static_cast<LONG>(std::lround((client.left + event.x * (client.right - client.left)) * 100.0));
    input.y = static_cast<LONG>(std::lround((client.top + event.y * (client.bottom - client.top)) * 100.0));
    input.dwID = static_cast<DWORD>(event.fingerId);
    // Anything other than a finger down or up, meaning motion, becomes TOUCHEVENTF_MOVE.
    input.dwFlags = event.type == SDL_FINGERDOWN ? TOUCHEVENTF_DOWN
                    : event.type == SDL_FINGERUP ? TOUCHEVENTF_UP
                                                 : TOUCHEVENTF_MOVE;
    input.dwTime = event.timestamp;
    // Each message carries every contact of the window, as the system's do.
    TOUCHINPUT contacts[kTouchContactsMax];
    const int count = TouchContactsUpdate(window, input, contacts);
    PostToWindow(window, WM_TOUCH, static_cast<WPARAM>(count),
                 reinterpret_cast<LPARAM>(TouchInputHandleCreate(contacts, static_cast<UINT>(count))));
}

}  // namespace

bool SdlVideoReady()
{
    std::call_once(gVideoOnce, [] {
        // Hints are set before SDL_InitSubSystem so they apply to this start. SDL installs no
        // signal handlers of its own.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The screen saver runs unless the program switches it off.
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        // Closing the last window does not make SDL quit; closing goes through SC_CLOSE instead.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        // Compositions longer than one plain editing event arrive whole.
        SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            // Stored before gVideoReady, so OnSdlThread never pairs a true flag with a stale id.
            gVideoThread = GetCurrentThreadId();
            gVideoReady = true;
            // SDL ends with the process, whatever ends it, and before the
            // leak check that runs at exit: what SDL holds is given back.
            std::atexit(SDL_Quit);
        }
    });
    return gVideoReady;
}

// True only on the thread that started video; surface work on any other thread is skipped.
bool OnSdlThread() { return gVideoReady && gVideoThread == GetCurrentThreadId(); }

void SdlPumpEvents()
{
    SDL_Event event;
    // Drains every queued event on each call.
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_WINDOWEVENT: TranslateWindowEvent(event.window); break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: TranslateKey(event.key); break;
        case SDL_TEXTINPUT: TranslateText(event.text); break;
        case SDL_TEXTEDITING:
            ImeTextEditing(WindowOfId(event.edit.windowID), event.edit.text, event.edit.start);
            break;
        case SDL_TEXTEDITING_EXT:
            ImeTextEditing(WindowOfId(event.editExt.windowID), event.editExt.text, event.editExt.start);
            // The extended event's text is allocated by SDL and must be freed by the receiver once
            // used.
            SDL_free(event.editExt.text);
            break;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL: TranslateMouse(event); break;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION: TranslateFinger(event.tfinger); break;
        default: break;
        }
    }
}

// The ranges follow SDL's contiguous scancode runs. SDL_SCANCODE_0 comes after SDL_SCANCODE_9
// there, so it is checked alone. SDL_SCANCODE_C gives 'C', F3 gives VK_F3 and KP_1 gives
// VK_NUMPAD1; keypad 0 comes from kKeys.
int VirtualKeyFromScancode(int scancode)
{
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return 'A' + (scancode - SDL_SCANCODE_A);
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return '1' + (scancode - SDL_SCANCODE_1);
    if (scancode == SDL_SCANCODE_0) return '0';
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return VK_F1 + (scancode - SDL_SCANCODE_F1);
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
        return VK_NUMPAD0 + 1 + (scancode - SDL_SCANCODE_KP_1);
    for (const auto& pair : kKeys)
        if (pair.scancode == scancode) return pair.vk;
    return 0;
}

void WindowSurfaceFill(HWND handle, const RECT& rect, uint32_t colourRgb)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    // Works only on the SDL thread and only for windows that have an SDL window; otherwise it
    // silently does nothing.
    if (!window || !window->sdl || !OnSdlThread()) return;
    SDL_Surface* surface = SDL_GetWindowSurface(window->sdl);
    if (!surface) return;
    // Empty or inverted rectangles are skipped.
    SDL_Rect area{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
    if (area.w <= 0 || area.h <= 0) return;
    // colourRgb keeps red in the low byte, green in the next and blue in the third: 0x0000FF fills
    // red.
    SDL_FillRect(surface, &area,
                 SDL_MapRGB(surface->format, colourRgb & 0xFF, (colourRgb >> 8) & 0xFF, (colourRgb >> 16) & 0xFF));
    // Marks the surface for WindowSurfacePresent.
    window->surfaceDirty = true;
}

void WindowSurfacePresent(HWND handle)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    // Copies the surface to the screen only when a fill happened since the last present; the flag
    // is cleared first.
    if (!window || !window->sdl || !window->surfaceDirty || !OnSdlThread()) return;
    window->surfaceDirty = false;
    SDL_UpdateWindowSurface(window->sdl);
}

}  // namespace KyPlatform
