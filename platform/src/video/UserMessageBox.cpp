// Message boxes, over SDL's: shown where a player sees them, on a real
// display. Without one (no display, or SDL's dummy and offscreen drivers,
// which headless runs and the tests use) nothing is shown and the call
// returns 0 at once, so that no such run ever waits on a box.
#include <SDL2/SDL.h>

#include <cstring>
#include <string>

#include "TextConvert.h"
#include "UserInternal.h"
#include "win/user.h"

using namespace KyPlatform;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    if (!SdlVideoReady() || !OnSdlThread()) return 0;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0) return 0;
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: flags = SDL_MESSAGEBOX_ERROR; break;
    case MB_ICONWARNING: flags = SDL_MESSAGEBOX_WARNING; break;
    default: break;
    }
    SDL_Window* parent = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        if (WindowObject* window = FindWindowObject(owner); window && SdlLive(*window)) parent = window->sdl;
    }
    const std::string title = Utf16ToUtf8(caption ? caption : u"Error");
    const std::string body = Utf16ToUtf8(text ? text : u"");
    return SDL_ShowSimpleMessageBox(flags, title.c_str(), body.c_str(), parent) == 0 ? IDOK : 0;
}
