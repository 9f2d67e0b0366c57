/*
 * Pretends to be the user by pushing SDL events and then dispatching the calling thread's pending
 * messages, which is when the layer turns the queued events into window input. A click is a
 * button-down and a button-up at the same point. A drop is a begin event, one event per file and a
 * complete event, all pushed before a single pump.
 */
#include "KySdlEvents.h"

#include <SDL2/SDL.h>

#include "win/user.h"

namespace KyTest {

void PumpThreadMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

void Click(int x, int y, int button)
{
    // The press is queued before the release, which is the order the layer has to see them in.
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event event{};
        event.type = type;
        event.button.button = static_cast<Uint8>(button);
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.x = x;
        event.button.y = y;
        SDL_PushEvent(&event);
    }
    PumpThreadMessages();
}

void DropFiles(const std::vector<std::string>& files)
{
    SDL_Event event{};
    event.type = SDL_DROPBEGIN;
    SDL_PushEvent(&event);
    for (const std::string& file : files) {
        // Clearing the event keeps fields from the previous event out of this one.
        event = SDL_Event{};
        event.type = SDL_DROPFILE;
        // SDL's receiver frees the text.
        event.drop.file = SDL_strdup(file.c_str());
        SDL_PushEvent(&event);
    }
    event = SDL_Event{};
    event.type = SDL_DROPCOMPLETE;
    SDL_PushEvent(&event);
    PumpThreadMessages();
}

}  // namespace KyTest
