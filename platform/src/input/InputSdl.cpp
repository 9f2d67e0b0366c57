// The default source of game devices: SDL's joysticks, with the standard
// layout and the rumble of those SDL knows as game controllers. SDL's device
// events are not used; the devices are re-read at most once per millisecond.
#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "InputInternal.h"
#include "TextConvert.h"
#include "win/xinput.h"

namespace KyPlatform {
namespace {

using Clock = std::chrono::steady_clock;

// SDL limits one rumble request; a lasting vibration is renewed before it ends.
constexpr uint32_t kRumbleMilliseconds = 0xFFFF;
// Renewal happens inside Update, so vibration goes on only while devices are read again within the
// 65535 ms that one request lasts.
constexpr auto kRumbleRenewal = std::chrono::seconds(30);

// One opened SDL device. low and high are the last requested rumble strengths, and rumbleSent is
// when they were last sent, used for renewal.
struct OpenDevice {
    SDL_JoystickID sdlId;
    SDL_Joystick* joystick;
    SDL_GameController* controller;  // null for a plain joystick
    uint16_t low, high;
    Clock::time_point rumbleSent;
};

class SdlInputBackEnd final : public InputBackEnd {
public:
    int DeviceList(GameDevice* devices, int capacity) override
    {
        // Stays 0 when SDL's subsystem could not start.
        if (!Ready()) return 0;
        const auto now = Clock::now();
        // Re-reads SDL at most once per millisecond; between reads, the states of the last update
        // are returned.
        if (!updated_ || now - lastUpdate_ >= std::chrono::milliseconds(1)) {
            updated_ = true;
            lastUpdate_ = now;
            Update(now);
        }
        const int n = std::min(capacity, static_cast<int>(open_.size()));
        for (int i = 0; i < n; ++i) Fill(open_[i], &devices[i]);
        // The total open count may exceed capacity; only capacity entries are written, and the
        // caller clamps.
        return static_cast<int>(open_.size());
    }

    bool Rumble(uint32_t id, uint16_t low, uint16_t high) override
    {
        for (OpenDevice& device : open_) {
            // Layer ids are SDL instance ids plus one.
            if (static_cast<uint32_t>(device.sdlId) + 1 != id) continue;
            // Stored for renewal; zero strengths stop later renewals.
            device.low = low, device.high = high;
            device.rumbleSent = Clock::now();
            return SDL_JoystickRumble(device.joystick, low, high, kRumbleMilliseconds) == 0;
        }
        return false;
    }

private:
    bool Ready()
    {
        // Initialisation is tried once, and a failure is kept rather than retried.
        if (!tried_) {
            tried_ = true;
            // Lets joysticks report input while the application's window is not focused.
            SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
            ready_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
            if (ready_) {
                // The layer reads the devices itself; events would only pile up.
                SDL_JoystickEventState(SDL_IGNORE);
                SDL_GameControllerEventState(SDL_IGNORE);
            }
        }
        return ready_;
    }

    void Update(Clock::time_point now)
    {
        // With events ignored, this call brings the joysticks' state up to date before it is read.
        SDL_JoystickUpdate();
        for (auto it = open_.begin(); it != open_.end();) {
            if (SDL_JoystickGetAttached(it->joystick)) {
                ++it;
                continue;
            }
            // A controller owns its joystick, so it is closed through the controller handle.
            if (it->controller) SDL_GameControllerClose(it->controller);
            else SDL_JoystickClose(it->joystick);
            it = open_.erase(it);
        }
        const int count = SDL_NumJoysticks();
        for (int i = 0; i < count && static_cast<int>(open_.size()) < kMaxGameDevices; ++i) {
            const SDL_JoystickID sdlId = SDL_JoystickGetDeviceInstanceID(i);
            // Devices already open are skipped by instance id; opening stops at kMaxGameDevices.
            if (sdlId < 0 ||
                std::any_of(open_.begin(), open_.end(), [&](const OpenDevice& d) { return d.sdlId == sdlId; }))
                continue;
            OpenDevice device{sdlId, nullptr, nullptr, 0, 0, now};
            if (SDL_IsGameController(i)) {
                device.controller = SDL_GameControllerOpen(i);
                if (device.controller) device.joystick = SDL_GameControllerGetJoystick(device.controller);
            } else {
                device.joystick = SDL_JoystickOpen(i);
            }
            // A device that failed to open is tried again on the next update.
            if (device.joystick) open_.push_back(device);
        }
        for (OpenDevice& device : open_) {
            // Only devices with a nonzero strength whose last send is at least kRumbleRenewal old
            // are renewed.
            if ((device.low || device.high) && now - device.rumbleSent >= kRumbleRenewal) {
                device.rumbleSent = now;
                SDL_JoystickRumble(device.joystick, device.low, device.high, kRumbleMilliseconds);
            }
        }
    }

    static void Fill(const OpenDevice& open, GameDevice* device)
    {
        *device = GameDevice{};
        // Instance 0 becomes id 1, leaving 0 to mean no device.
        device->id = static_cast<uint32_t>(open.sdlId) + 1;
        const char* name = open.controller ? SDL_GameControllerName(open.controller) : SDL_JoystickName(open.joystick);
        const std::u16string wide = Utf8ToUtf16(name ? name : "");
        // One unit is kept back so the zeroed name stays terminated.
        const size_t units = std::min(wide.size(), static_cast<size_t>(kGameDeviceNameUnits - 1));
        std::copy(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(units), device->name);
        device->rumble = SDL_JoystickHasRumble(open.joystick) == SDL_TRUE;

        SDL_Joystick* joystick = open.joystick;
        // Counts are capped at the sizes of GameDevice's arrays; extra axes, hats and buttons go
        // unreported.
        device->axisCount = std::min(SDL_JoystickNumAxes(joystick), kGameDeviceAxes);
        for (int i = 0; i < device->axisCount; ++i) device->axes[i] = SDL_JoystickGetAxis(joystick, i);
        device->hatCount = std::min(SDL_JoystickNumHats(joystick), kGameDeviceHats);
        for (int i = 0; i < device->hatCount; ++i) device->hats[i] = SDL_JoystickGetHat(joystick, i);
        device->buttonCount = std::min(SDL_JoystickNumButtons(joystick), kGameDeviceButtons);
        for (int i = 0; i < device->buttonCount; ++i)
            if (SDL_JoystickGetButton(joystick, i)) device->buttons |= 1u << i;

        SDL_GameController* controller = open.controller;
        if (!controller) return;
        device->controller = true;
        struct ButtonBit {
            SDL_GameControllerButton button;
            uint16_t bit;
        };
        static const ButtonBit kButtons[] = {
            {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
            {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
            {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
            {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
            {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
            {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
            {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
            {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB},
            {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
            {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
            {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
            {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
            {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X},
            {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
        };
        for (const ButtonBit& b : kButtons)
            if (SDL_GameControllerGetButton(controller, b.button)) device->controllerButtons |= b.bit;
        // SDL's triggers run 0..32767.
        auto trigger = [&](SDL_GameControllerAxis axis) {
            const int value = std::max<int>(0, SDL_GameControllerGetAxis(controller, axis));
            // Negative readings clamp to 0; 32767 gives 255 and 16384 gives 127.
            return static_cast<uint8_t>(value * 255 / 32767);
        };
        device->leftTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
        device->rightTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
        // SDL's sticks are down positive; the controller layout is up positive.
        device->leftX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
        // Example: the stick held fully up reads -32768 and is reported as 32767.
        device->leftY = NegatedAxis(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
        device->rightX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
        device->rightY = NegatedAxis(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY));
    }

    // tried_ and ready_ record the single initialisation attempt; updated_ and lastUpdate_
    // throttle Update.
    bool tried_ = false;
    bool ready_ = false;
    bool updated_ = false;
    Clock::time_point lastUpdate_{};
    // Open devices in the order they were opened; the device list follows this order.
    std::vector<OpenDevice> open_;
};

}  // namespace

InputBackEnd& SdlInputBackEndGet()
{
    // One instance, created on the first call.
    static auto* backEnd = new SdlInputBackEnd();  // lives until the process ends
    return *backEnd;
}

}  // namespace KyPlatform
