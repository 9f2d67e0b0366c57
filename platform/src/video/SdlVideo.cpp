// The bridge to SDL's video: starting it, and turning its events into the
// window messages of the windows they belong to.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "InputInternal.h"
#include "TextConvert.h"
#include "UserInternal.h"
#include "win/kernel.h"
#include "win/kyplatform.h"

namespace KyPlatform {
namespace {

// The setup runs once per process. The recorded thread is the only one that may pump events.
std::once_flag gVideoOnce;
std::atomic<bool> gVideoReady{false};
std::atomic<DWORD> gVideoThread{0};
// SDL scancode -> virtual key, positional (US layout names).
struct KeyPair {
    SDL_Scancode scancode;
    int vk;
};
// Searched in order by VirtualKeyFromScancode after the ranges it computes. Several scancodes here
// map to the same virtual key.
const KeyPair kKeys[] = {
    {SDL_SCANCODE_RETURN, VK_RETURN},
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE},
    {SDL_SCANCODE_BACKSPACE, VK_BACK},
    {SDL_SCANCODE_TAB, VK_TAB},
    {SDL_SCANCODE_SPACE, VK_SPACE},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5},
    {SDL_SCANCODE_NONUSHASH, VK_OEM_5},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7},
    {SDL_SCANCODE_GRAVE, VK_OEM_3},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD},
    {SDL_SCANCODE_SLASH, VK_OEM_2},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL},
    {SDL_SCANCODE_PAUSE, VK_PAUSE},
    {SDL_SCANCODE_INSERT, VK_INSERT},
    {SDL_SCANCODE_HOME, VK_HOME},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR},
    {SDL_SCANCODE_DELETE, VK_DELETE},
    {SDL_SCANCODE_END, VK_END},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT},
    {SDL_SCANCODE_RIGHT, VK_RIGHT},
    {SDL_SCANCODE_LEFT, VK_LEFT},
    {SDL_SCANCODE_DOWN, VK_DOWN},
    {SDL_SCANCODE_UP, VK_UP},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT},
    {SDL_SCANCODE_KP_PLUS, VK_ADD},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL},
    {SDL_SCANCODE_KP_0, VK_NUMPAD0},
    {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102},
    {SDL_SCANCODE_APPLICATION, VK_APPS},
    {SDL_SCANCODE_LCTRL, VK_LCONTROL},
    {SDL_SCANCODE_LSHIFT, VK_LSHIFT},
    {SDL_SCANCODE_LALT, VK_LMENU},
    {SDL_SCANCODE_LGUI, VK_LWIN},
    {SDL_SCANCODE_RCTRL, VK_RCONTROL},
    {SDL_SCANCODE_RSHIFT, VK_RSHIFT},
    {SDL_SCANCODE_RALT, VK_RMENU},
    {SDL_SCANCODE_RGUI, VK_RWIN},
    {SDL_SCANCODE_INTERNATIONAL1, VK_OEM_102},
    {SDL_SCANCODE_INTERNATIONAL2, VK_KANA},
    {SDL_SCANCODE_INTERNATIONAL3, VK_OEM_5},
    {SDL_SCANCODE_INTERNATIONAL4, VK_CONVERT},
    {SDL_SCANCODE_INTERNATIONAL5, VK_NONCONVERT},
    {SDL_SCANCODE_LANG1, VK_KANA},
    {SDL_SCANCODE_LANG2, VK_KANJI},
};

// Reads the tracked key state, so a button changed by KeyStateSet just before posting is already
// reflected.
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

// The window of an SDL window, with the SDL window's rectangle on the screen
// and the rows at its top above the client area. Input without a window of
// its own goes to the active window; window events name their window
// (exact), and one of an SDL window that is gone (made again GL-capable)
// belongs to no window.
HWND WindowOfId(uint32_t id, RECT* sdl = nullptr, int* above = nullptr, bool exact = false)
{
    // The geometry and menu rows are read under the same lock as the lookup, so they belong to the
    // window returned.
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowBySdlId(id);
    if (!window && !exact) window = FindWindowObject(GetActiveWindow());
    // What SDL still reports of a window that X destroyed changes nothing.
    if (!window || window->gone) return nullptr;
    if (sdl) SdlGeometry(*window, sdl);
    if (above) *above = MenuBarRowsAbove(*window);
    return window->handle;
}

// Handles only events that name a known, live window; the active window is never used here.
void TranslateWindowEvent(const SDL_WindowEvent& event)
{
    RECT client;
    HWND window = WindowOfId(event.windowID, &client, nullptr, true);
    if (!window) return;
    switch (event.event) {
    case SDL_WINDOWEVENT_EXPOSED: InvalidateRect(window, nullptr, FALSE); break;
    case SDL_WINDOWEVENT_MOVED: WindowMovedBySystem(window, event.data1, event.data2); break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // Applied only when the size differs from the current SDL geometry. The window rectangle
        // grows by the same difference, so frame and menu rows keep their size; for example, a
        // client 640 wide resized to 700 adds 60 to rect.right.
        if (event.data1 != client.right - client.left || event.data2 != client.bottom - client.top) {
            RECT rect;
            GetWindowRect(window, &rect);
            rect.right += event.data1 - (client.right - client.left);
            rect.bottom += event.data2 - (client.bottom - client.top);
            WindowRectApply(window, rect, true);
        }
        break;
    case SDL_WINDOWEVENT_MINIMIZED: WindowMinimisedSet(window, true); break;
    case SDL_WINDOWEVENT_MAXIMIZED: WindowMaximisedSet(window, true); break;
    case SDL_WINDOWEVENT_RESTORED:
        WindowMinimisedSet(window, false);
        WindowMaximisedSet(window, false);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: WindowActivationSet(window, true); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: WindowActivationSet(window, false); break;
    // Closing goes through the system-command path instead of destroying the window directly.
    case SDL_WINDOWEVENT_CLOSE: PostToWindow(window, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    default: break;
    }
}

void TranslateKey(const SDL_KeyboardEvent& event)
{
    const int vk = VirtualKeyFromScancode(event.keysym.scancode);
    const bool down = event.type == SDL_KEYDOWN;
    // Read before the new state is recorded, so a key-down that finds the key already down is a
    // repeat.
    const bool wasDown = vk != 0 && KeyStateDown(vk);
    // The scancode state is recorded even for keys with no virtual key or no window.
    KeyboardScancodeSet(event.keysym.scancode, down);
    if (vk == 0) return;
    HWND window = WindowOfId(event.windowID);
    const int generic = GenericVirtualKey(vk);
    if (!window) return;
    const bool alt = KeyStateDown(VK_MENU);
    // Alt without Ctrl, or the Alt key itself, gives the system key messages.
    const bool system = (alt && !KeyStateDown(VK_CONTROL)) || generic == VK_MENU;
    UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    // The lParam carries a repeat count of 1, bit 29 when Alt is down, bit 30 for the previous
    // state (set on repeats and on every key-up) and bit 31 for a release.
    LPARAM lParam = 1;
    if (alt) lParam |= LPARAM(1) << 29;
    if (down ? wasDown : true) lParam |= LPARAM(1) << 30;
    if (!down) lParam |= LPARAM(1) << 31;
    PostToWindow(window, message, static_cast<WPARAM>(generic), lParam);
}

// Text goes to the IME handler first. When it is not taken, each UTF-16 unit becomes a WM_CHAR, so
// a character outside the BMP posts two messages; control units below 32 and 127 are dropped.
void TranslateText(const SDL_TextInputEvent& event)
{
    HWND window = WindowOfId(event.windowID);
    if (!window || ImeTextInput(window, event.text)) return;
    for (char16_t unit : Utf8ToUtf16(event.text))
        if (unit >= 32 && unit != 127) PostToWindow(window, WM_CHAR, unit, 1);
}

void TranslateMouse(const SDL_Event& event)
{
    RECT client;
    int above = 0;
    const uint32_t id = event.type == SDL_MOUSEMOTION  ? event.motion.windowID
                        : event.type == SDL_MOUSEWHEEL ? event.wheel.windowID
                                                       : event.button.windowID;
    HWND window = WindowOfId(id, &client, &above);
    if (!window) return;
    if (event.type == SDL_MOUSEMOTION) {
        DirectInputMouseMove(event.motion.xrel, event.motion.yrel);
        // Screen position is the SDL window's screen origin plus the event's offset within it.
        CursorPositionTrack(client.left + event.motion.x, client.top + event.motion.y);
        // Over a menu bar above the client area the window hears nothing.
        if (event.motion.y < above) return;
        // The cursor query is sent synchronously before the move is queued.
        CallProcedure(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELONG(HTCLIENT, WM_MOUSEMOVE));
        // The y coordinate is made client-relative by subtracting the menu rows.
        PostToWindow(window, WM_MOUSEMOVE, MouseKeyFlags(), MAKELONG(event.motion.x, event.motion.y - above));
        return;
    }
    if (event.type == SDL_MOUSEWHEEL) {
        // preciseY counts notches, so one notch gives WHEEL_DELTA and half a notch rounds to 60.
        // Deltas that round to 0 are dropped before reaching DirectInput or the window.
        float amount = event.wheel.preciseY;
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) amount = -amount;
        const int delta = static_cast<int>(std::lround(amount * WHEEL_DELTA));
        if (delta == 0) return;
        DirectInputMouseWheel(delta);
        POINT point{};
        GetCursorPos(&point);
        // Wheel messages carry the cursor's screen position, unlike the client coordinates of
        // button messages.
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
    // Any other button is ignored.
    default: return;
    }
    // Set before any message is built, so MouseKeyFlags includes this button on a press and leaves
    // it out on a release.
    KeyStateSet(vk, down);
    CursorPositionTrack(client.left + event.button.x, client.top + event.button.y);
    // The key state and cursor are already updated even when ChromeMouse returns true or the click
    // lands in the rows above the client area and nothing is posted.
    if (ChromeMouse(window, down, event.button.button, event.button.x, event.button.y) || event.button.y < above)
        return;
    PostToWindow(window, message, MouseKeyFlags(), MAKELONG(event.button.x, event.button.y - above));
}

void TranslateFinger(const SDL_TouchFingerEvent& event)
{
    RECT client;
    HWND window = WindowOfId(event.windowID, &client);
    if (!window) return;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* object = FindWindowObject(window);
        // Only windows with their touch flag set receive WM_TOUCH.
        if (!object || !object->touch) return;
    }
    TOUCHINPUT input{};
    // TOUCHINPUT positions are in hundredths of a pixel. SDL's 0..1 finger position is scaled by
    // the SDL window size; for example, x 0.5 in an 800-wide window at left 100 gives (100 + 400)
    // × 100 = 50000.
    input.x = static_cast<LONG>(std::lround((client.left + event.x * (client.right - client.left)) * 100.0));
    input.y = static_cast<LONG>(std::lround((client.top + event.y * (client.bottom - client.top)) * 100.0));
    input.dwID = static_cast<DWORD>(event.fingerId);
    input.dwFlags = event.type == SDL_FINGERDOWN ? TOUCHEVENTF_DOWN
                    : event.type == SDL_FINGERUP ? TOUCHEVENTF_UP
                                                 : TOUCHEVENTF_MOVE;
    // SDL's event timestamp is passed on unchanged.
    input.dwTime = event.timestamp;
    // Each message carries every contact of the window, as the system's do.
    TOUCHINPUT contacts[kTouchContactsMax];
    const int count = TouchContactsUpdate(window, input, contacts);
    PostToWindow(window, WM_TOUCH, static_cast<WPARAM>(count),
                 reinterpret_cast<LPARAM>(TouchInputHandleCreate(contacts, static_cast<UINT>(count))));
}

// SDL's end, but for its video when the connection to the display is lost:
// that would only wait on the dead connection, and what it holds stays held
// (and reachable) to the end.
void SdlQuitAtExit()
{
    if (!X11ConnectionLost()) return SDL_Quit();
    // Every subsystem other than video and events still ends normally.
    SDL_QuitSubSystem(SDL_WasInit(SDL_INIT_EVERYTHING) & ~(SDL_INIT_VIDEO | SDL_INIT_EVENTS));
}

}  // namespace

// Starts SDL video at most once. A failed start is not retried, so every later call returns false.
bool SdlVideoReady()
{
    std::call_once(gVideoOnce, [] {
        // SDL installs no signal handlers; the program's own close signals are installed instead.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        CloseSignalsInstall();
        // SDL's X11 driver puts back at its end the error handler it found
        // at its start, and puts its own in between: ours comes first and
        // last.
        XErrorHandlerInstall();
        // A window keeps its X window for life: a GL-backed window surface
        // would make the X window anew on the first present, and a destroy
        // from outside just before would go unnoticed. The surface goes to
        // the server through shared memory instead.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // The screen saver runs unless the program switches it off.
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        // Closing the last window does not queue a quit event.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        // Compositions longer than one plain editing event arrive whole.
        SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            // The starting thread is recorded before the ready flag is set, so a thread that sees
            // ready also sees the owner.
            gVideoThread = GetCurrentThreadId();
            gVideoReady = true;
            XErrorHandlerInstall();
            // The server's notifications of the windows, read for destroys.
            SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
            // SDL ends with the process, whatever ends it, and before the
            // leak check that runs at exit: what SDL holds is given back.
            std::atexit(SdlQuitAtExit);
        }
    });
    return gVideoReady;
}

// False on every thread once the display connection is lost, including the owner.
bool OnSdlThread() { return gVideoReady && gVideoThread == GetCurrentThreadId() && !X11ConnectionLost(); }

DWORD SdlVideoThread() { return gVideoThread; }

// Does nothing off the video thread or once the connection is lost. Window-system events are
// handled while the queue is drained; all other events are translated only after the X errors and
// losses noted during the drain have been taken.
void SdlPumpEvents()
{
    if (!gVideoReady || gVideoThread != GetCurrentThreadId()) return;
    CloseSignalDeliver();
    // A loss met anywhere since the last pump (a present, a window call).
    X11ConnectionLossTake();
    if (X11ConnectionLost()) return;
    // The pending events are taken first, so that a window that X destroyed
    // is known gone before any event about it turns into a message.
    SDL_PumpEvents();
    std::vector<SDL_Event> events;
    SDL_Event event;
    // SDL_GETEVENT removes each event from the queue, so each is seen once.
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        if (event.type == SDL_SYSWMEVENT) {
            X11EventNote(*event.syswm.msg);
            ChromeX11Event(*event.syswm.msg);
        } else {
            events.push_back(event);
        }
    }
    X11ErrorsTake();
    X11ConnectionLossTake();
    for (SDL_Event& event : events) {
        switch (event.type) {
        case SDL_WINDOWEVENT: TranslateWindowEvent(event.window); break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: TranslateKey(event.key); break;
        case SDL_TEXTINPUT: TranslateText(event.text); break;
        // An unknown window passes null to ImeTextEditing.
        case SDL_TEXTEDITING: ImeTextEditing(WindowOfId(event.edit.windowID), event.edit.text, event.edit.start); break;
        case SDL_TEXTEDITING_EXT:
            ImeTextEditing(WindowOfId(event.editExt.windowID), event.editExt.text, event.editExt.start);
            // The extended event's text was allocated by SDL and is freed once used.
            SDL_free(event.editExt.text);
            break;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL: TranslateMouse(event); break;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION: TranslateFinger(event.tfinger); break;
        case SDL_DROPBEGIN:
        case SDL_DROPFILE:
        case SDL_DROPTEXT:
        case SDL_DROPCOMPLETE: DropEventTake(event); break;
        default: break;
        }
    }
}

// Letters, digits, F1 to F12 and keypad 1 to 9 come from contiguous scancode ranges; for example,
// SDL_SCANCODE_C gives 'C' and keypad 3 gives VK_NUMPAD0 + 3. Everything else is looked up in
// kKeys, with 0 when absent.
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
    if (!window || !SdlLive(*window)) return;
    SDL_Surface* surface = SDL_GetWindowSurface(window->sdl);
    if (!surface) return;
    const int above = MenuBarRowsAbove(*window);
    // Client coordinates are shifted below the menu rows. A negative top is clamped to 0 and the
    // height shrinks to match, while the left edge is left to SDL's clipping.
    SDL_Rect area{rect.left, std::max<int>(rect.top, 0) + above, rect.right - rect.left,
                  rect.bottom - std::max<int>(rect.top, 0)};
    if (area.w <= 0 || area.h <= 0) return;
    SDL_FillRect(surface, &area,
                 SDL_MapRGB(surface->format, colourRgb & 0xFF, (colourRgb >> 8) & 0xFF, (colourRgb >> 16) & 0xFF));
    // Marks the surface for upload on the next present.
    window->surfaceDirty = true;
}

namespace {

// The rows of one source row, converted to 0x00RRGGBB with the 5-6-5 and
// 8-8-8 layouts taken directly.
void ConvertRow(const DibView& dib, int y, int x0, int count, uint32_t* out)
{
    const bool rgb565 =
        dib.bitCount == 16 && dib.masks[0] == 0xF800 && dib.masks[1] == 0x07E0 && dib.masks[2] == 0x001F;
    const bool rgb888 =
        dib.bitCount == 32 && dib.masks[0] == 0xFF0000 && dib.masks[1] == 0xFF00 && dib.masks[2] == 0xFF;
    // A bottom-up image stores row y at height - 1 - y.
    const uint8_t* row = dib.bits + static_cast<size_t>(dib.bottomUp ? dib.height - 1 - y : y) * dib.rowBytes;
    if (rgb565) {
        // Built once on first use with 65536 entries. Each 5- or 6-bit channel is widened by
        // repeating its top bits, so 31 and 63 both become 255.
        static const std::vector<uint32_t> table = [] {
            std::vector<uint32_t> t(65536);
            for (uint32_t v = 0; v < 65536; ++v) {
                const uint32_t r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
                t[v] = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
            }
            return t;
        }();
        for (int i = 0; i < count; ++i) {
            const uint8_t* p = row + 2 * (x0 + i);
            out[i] = table[static_cast<uint32_t>(p[0] | p[1] << 8)];
        }
    } else if (rgb888) {
        std::memcpy(out, row + 4 * x0, 4 * static_cast<size_t>(count));
        // The top byte is cleared, so alpha or padding never reaches the output.
        for (int i = 0; i < count; ++i) out[i] &= 0xFFFFFF;
    } else {
        // Every other layout goes pixel by pixel through DibPixelRgb.
        for (int i = 0; i < count; ++i) out[i] = DibPixelRgb(dib, x0 + i, y);
    }
}

}  // namespace

// Nearest-neighbour scaling of the source rectangle into dest, clipped to the surface below the
// menu rows. Returns true even when everything is clipped, and false only when the window or
// surface is missing.
bool WindowSurfaceDraw(HWND handle, const RECT& dest, int xSrc, int ySrc, int srcWidth, int srcHeight,
                       const DibView& dib)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window || !SdlLive(*window)) return false;
    SDL_Surface* surface = SDL_GetWindowSurface(window->sdl);
    if (!surface) return false;
    // The client area starts below the rows the layer draws at the top.
    const int above = MenuBarRowsAbove(*window);
    const int destWidth = dest.right - dest.left, destHeight = dest.bottom - dest.top;
    const int x0 = std::max<int>(dest.left, 0), x1 = std::min<int>(dest.right, surface->w);
    const int y0 = std::max<int>(dest.top, 0), y1 = std::min<int>(dest.bottom, surface->h - above);
    if (x0 >= x1 || y0 >= y1) return true;
    const SDL_PixelFormat* f = surface->format;
    const bool direct = f->BytesPerPixel == 4 && f->Rmask == 0xFF0000 && f->Gmask == 0xFF00 && f->Bmask == 0xFF;
    std::vector<uint32_t> source(static_cast<size_t>(srcWidth));
    std::vector<int> columns(static_cast<size_t>(x1 - x0));
    // Source column for each visible destination column. For example, with dest.left 0, a 200-wide
    // dest and a 100-pixel source, dest x 0 and 1 both read source column 0.
    for (int x = x0; x < x1; ++x)
        columns[x - x0] = static_cast<int>(static_cast<int64_t>(x - dest.left) * srcWidth / destWidth);
    // When the widths match, columns[0] equals x0 - dest.left, so a row can be copied straight
    // from that offset.
    const bool unscaled = destWidth == srcWidth;
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    int lastRow = -1;
    for (int y = y0; y < y1; ++y) {
        const int sy = static_cast<int>(static_cast<int64_t>(y - dest.top) * srcHeight / destHeight);
        // A source row is converted once and reused while consecutive dest rows map to it, as in
        // vertical upscaling.
        if (sy != lastRow) {
            ConvertRow(dib, ySrc + sy, xSrc, srcWidth, source.data());
            lastRow = sy;
        }
        auto* out = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y + above) * surface->pitch;
        if (direct && unscaled) {
            std::memcpy(out + 4 * x0, source.data() + columns[0], 4 * static_cast<size_t>(x1 - x0));
            continue;
        }
        for (int x = x0; x < x1; ++x) {
            const uint32_t rgb = source[columns[x - x0]];
            if (direct) {
                std::memcpy(out + 4 * x, &rgb, 4);
            } else {
                // Surfaces in other formats get each pixel mapped through SDL and written at their
                // own pixel size.
                const uint32_t value = SDL_MapRGB(f, rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
                std::memcpy(out + static_cast<size_t>(x) * f->BytesPerPixel, &value, f->BytesPerPixel);
            }
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    window->surfaceDirty = true;
    return true;
}

// Returns the client part of the surface, below the menu rows, as 0x00RRGGBB pixels. The menu rows
// are capped at the surface height so the reported height is never negative.
bool WindowSurfaceRead(HWND handle, int* width, int* height, std::vector<uint32_t>* pixels)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window || !SdlLive(*window)) return false;
    SDL_Surface* surface = SDL_GetWindowSurface(window->sdl);
    if (!surface) return false;
    const int above = std::min(MenuBarRowsAbove(*window), surface->h);
    *width = surface->w, *height = surface->h - above;
    pixels->assign(static_cast<size_t>(surface->w) * *height, 0);
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    for (int y = 0; y < *height; ++y) {
        const auto* row =
            static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y + above) * surface->pitch;
        for (int x = 0; x < surface->w; ++x) {
            uint32_t value = 0;
            std::memcpy(&value, row + static_cast<size_t>(x) * surface->format->BytesPerPixel,
                        surface->format->BytesPerPixel);
            uint8_t r, g, b;
            SDL_GetRGB(value, surface->format, &r, &g, &b);
            (*pixels)[static_cast<size_t>(y) * surface->w + x] = static_cast<uint32_t>(r) << 16 | g << 8 | b;
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    return true;
}

// Uploads only when something drew since the last present; the flag is cleared before the upload.
void WindowSurfacePresent(HWND handle)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* window = FindWindowObject(handle);
    if (!window || !SdlLive(*window) || !window->surfaceDirty) return;
    window->surfaceDirty = false;
    SDL_UpdateWindowSurface(window->sdl);
}

}  // namespace KyPlatform
