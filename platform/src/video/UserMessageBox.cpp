// Message boxes: a window of the layer's own, drawn with its panel drawing
// and user-interface font (which has the Japanese glyphs a server's core
// fonts mostly lack), with its own event loop in the calling thread. Shown
// where a player sees them, on a real display. Without one (no display, or
// SDL's dummy and offscreen drivers, which headless runs and the tests use)
// nothing is shown and the call returns 0 at once, so that no such run ever
// waits on a box. A close signal ends the box (returning 0) and stays
// pending for the program's own windows.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TextConvert.h"
#include "UserChrome.h"
#include "UserInternal.h"
#include "win/user.h"

using namespace KyPlatform;

namespace {

constexpr int kMargin = 12;
constexpr int kLeading = 3;   // between lines of text
constexpr int kTextGap = 16;  // between the text and the button
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kMinTextWidth = 160;
constexpr int kMaxTextWidth = 480;
constexpr Uint32 kWaitMs = 50;

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The text in lines: broken at each line feed, then at the last space that
// keeps a line within the width, or between characters where a run has no
// space (Japanese text).
std::vector<std::u16string> WrapText(const std::u16string& text, int width)
{
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (;;) {
        const size_t feed = text.find(u'\n', start);
        std::u16string rest = text.substr(start, feed == std::u16string::npos ? std::u16string::npos : feed - start);
        if (!rest.empty() && rest.back() == u'\r') rest.pop_back();
        while (TextWidth(rest) > width) {
            // The longest head that fits (at least one character).
            size_t fit = 1;
            while (fit < rest.size() && IsLowSurrogate(rest[fit])) ++fit;
            for (size_t end = fit + 1; end <= rest.size(); ++end) {
                if (end < rest.size() && IsLowSurrogate(rest[end])) continue;
                if (TextWidth(rest.substr(0, end)) > width) break;
                fit = end;
            }
            size_t cut = fit, next = fit;
            if (fit < rest.size() && rest[fit] != u' ') {
                const size_t space = rest.find_last_of(u' ', fit);
                if (space != std::u16string::npos && space > 0) cut = space, next = space + 1;
            }
            while (next < rest.size() && rest[next] == u' ') ++next;
            std::u16string head = rest.substr(0, cut);
            while (!head.empty() && head.back() == u' ') head.pop_back();
            lines.push_back(std::move(head));
            rest.erase(0, next);
        }
        lines.push_back(std::move(rest));
        if (feed == std::u16string::npos) break;
        start = feed + 1;
    }
    return lines;
}

struct Box {
    SDL_Window* window = nullptr;
    Uint32 id = 0;
    std::vector<std::u16string> lines;
    int lineHeight = 16;
    int width = 0, height = 0;
    RECT button{};
    bool pressed = false;  // the mouse went down on the button and is still over it
    bool held = false;     // the mouse went down on the button and is still down
};

void Draw(Box& box)
{
    Panel panel;
    PanelReset(panel, RECT{0, 0, box.width, box.height}, kFaceColour);
    for (size_t i = 0; i < box.lines.size(); ++i)
        PanelText(panel, kMargin, kMargin + static_cast<int>(i) * box.lineHeight, box.lines[i], kTextColour);
    PanelFill(panel, box.button, kFaceColour);
    PanelBevel(panel, box.button, !box.pressed);
    const std::u16string label = u"OK";
    const int shift = box.pressed ? 1 : 0;
    PanelText(panel, (box.button.left + box.button.right - TextWidth(label)) / 2 + shift,
              (box.button.top + box.button.bottom - TextLineHeight()) / 2 + shift, label, kTextColour);

    SDL_Surface* surface = SDL_GetWindowSurface(box.window);
    if (!surface) return;
    const int width = std::min(box.width, surface->w), height = std::min(box.height, surface->h);
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGB888, panel.pixels.data(), box.width * 4,
                      surface->format->format, surface->pixels, surface->pitch);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(box.window);
}

bool OnButton(const Box& box, int x, int y)
{
    return x >= box.button.left && x < box.button.right && y >= box.button.top && y < box.button.bottom;
}

// The window an event is about, 0 when it names none.
Uint32 EventWindow(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_WINDOWEVENT: return event.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return event.key.windowID;
    case SDL_TEXTINPUT: return event.text.windowID;
    case SDL_TEXTEDITING: return event.edit.windowID;
    case SDL_TEXTEDITING_EXT: return event.editExt.windowID;
    case SDL_MOUSEMOTION: return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return event.button.windowID;
    case SDL_MOUSEWHEEL: return event.wheel.windowID;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE: return event.drop.windowID;
    default: return 0;
    }
}

// An event of the box's, or one that names no window while the box has the
// keyboard (a key pressed before the focus was told).
bool OfBox(const Box& box, const SDL_Event& event)
{
    const Uint32 id = EventWindow(event);
    if (id == box.id) return true;
    return id == 0 && (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && SDL_GetKeyboardFocus() == nullptr;
}

void Forget(SDL_Event& event)
{
    if (event.type == SDL_TEXTEDITING_EXT) SDL_free(event.editExt.text);
    if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) SDL_free(event.drop.file);
}

// Handles one event of the box: true when it ends the box.
bool Handle(Box& box, const SDL_Event& event)
{
    switch (event.type) {
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) return true;
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            event.window.event == SDL_WINDOWEVENT_SHOWN)
            Draw(box);
        return false;
    case SDL_KEYDOWN:
        switch (event.key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE:
        case SDLK_ESCAPE: return true;
        default: return false;
        }
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT && OnButton(box, event.button.x, event.button.y)) {
            box.held = box.pressed = true;
            Draw(box);
        }
        return false;
    case SDL_MOUSEMOTION:
        if (box.held && box.pressed != OnButton(box, event.motion.x, event.motion.y)) {
            box.pressed = !box.pressed;
            Draw(box);
        }
        return false;
    case SDL_MOUSEBUTTONUP:
        if (event.button.button != SDL_BUTTON_LEFT || !box.held) return false;
        box.held = box.pressed = false;
        if (OnButton(box, event.button.x, event.button.y)) return true;
        Draw(box);
        return false;
    default: return false;
    }
}

// Lays the box out for the text and makes its window, hidden.
bool MakeBox(Box& box, SDL_Window* owner, const std::u16string& text, const std::string& title)
{
    box.lineHeight = std::max(1, TextLineHeight()) + kLeading;
    int textWidth = kMaxTextWidth;
    SDL_Rect usable{0, 0, 0, 0};
    const int display = owner ? std::max(0, SDL_GetWindowDisplayIndex(owner)) : 0;
    if (SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0)
        textWidth = std::clamp(usable.w - 4 * kMargin, kMinTextWidth, kMaxTextWidth);
    box.lines = WrapText(text, textWidth);
    int widest = kButtonWidth;
    for (const std::u16string& line : box.lines) widest = std::max(widest, TextWidth(line));
    box.width = std::max(widest, kMinTextWidth) + 2 * kMargin;
    const int textHeight = static_cast<int>(box.lines.size()) * box.lineHeight;
    box.height = kMargin + textHeight + kTextGap + kButtonHeight + kMargin;
    const int buttonLeft = (box.width - kButtonWidth) / 2, buttonTop = box.height - kMargin - kButtonHeight;
    box.button = RECT{buttonLeft, buttonTop, buttonLeft + kButtonWidth, buttonTop + kButtonHeight};

    int x = static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display)), y = x;
    if (owner) {
        int ox = 0, oy = 0, ow = 0, oh = 0;
        SDL_GetWindowPosition(owner, &ox, &oy);
        SDL_GetWindowSize(owner, &ow, &oh);
        x = ox + (ow - box.width) / 2, y = oy + (oh - box.height) / 2;
    }
    box.window = SDL_CreateWindow(title.c_str(), x, y, box.width, box.height, SDL_WINDOW_HIDDEN);
    if (!box.window) return false;
    box.id = SDL_GetWindowID(box.window);
    if (owner) SDL_SetWindowModalFor(box.window, owner);
    return true;
}

// The events taken from the queue that were not the box's go back, ahead of
// those that came since, in their order. X events are seen at once, as the
// message pump sees them (their messages live only until the next take).
void TakeAll(const Box& box, std::vector<SDL_Event>& kept)
{
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        if (event.type == SDL_SYSWMEVENT) {
            X11EventNote(*event.syswm.msg);
            ChromeX11Event(*event.syswm.msg);
        } else if (OfBox(box, event)) {
            Forget(event);
        } else {
            kept.push_back(event);
        }
    }
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    static_cast<void>(type);  // one OK button whatever the type; no icon
    if (!SdlVideoReady() || !OnSdlThread()) return 0;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0) return 0;
    SDL_Window* parent = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        if (WindowObject* window = FindWindowObject(owner); window && SdlLive(*window)) parent = window->sdl;
    }
    const std::string title = Utf16ToUtf8(caption ? caption : u"Error");
    Box box;
    if (!MakeBox(box, parent, text ? std::u16string(text) : std::u16string(), title)) return 0;

    // A close can reach the box before it is shown (its window exists, with
    // its title, from here on): the loop below sees every event in order,
    // the box's own among them, so none is taken from the queue before it.
    std::vector<SDL_Event> kept;
    SDL_ShowWindow(box.window);
    SDL_RaiseWindow(box.window);
    Draw(box);
    int result = 0;
    for (;;) {
        if (CloseSignalPending()) break;
        X11ErrorsTake();
        X11ConnectionLossTake();
        if (X11ConnectionLost()) break;
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, kWaitMs) != 1) continue;
        if (event.type == SDL_SYSWMEVENT) {
            X11EventNote(*event.syswm.msg);
            ChromeX11Event(*event.syswm.msg);
        } else if (OfBox(box, event)) {
            const bool ends = Handle(box, event);
            Forget(event);
            if (ends) {
                result = IDOK;
                break;
            }
        } else {
            kept.push_back(event);
        }
    }
    const bool lost = X11ConnectionLost();
    if (!lost) SDL_DestroyWindow(box.window);
    if (!lost) SDL_PumpEvents();
    TakeAll(box, kept);
    if (!kept.empty()) SDL_PeepEvents(kept.data(), static_cast<int>(kept.size()), SDL_ADDEVENT, 0, 0);
    return result;
}
