// The table of attached game devices that the controller, device-input and
// multimedia joystick functions read, with the controller slots.
#include <algorithm>
#include <mutex>

#include "InputInternal.h"

namespace KyPlatform {
namespace {

// Guards the back-end pointer, the device table and the slots.
std::mutex gDeviceMutex;
InputBackEnd* gBackEnd = nullptr;  // null: SDL
// Filled directly by the back end on each refresh; only the first gDeviceCount entries are valid.
GameDevice gDevices[kMaxGameDevices];
int gDeviceCount = 0;
// Device ids held by controller slots; 0 marks a free slot.
uint32_t gSlots[kControllerSlots];

InputBackEnd& BackEnd() { return gBackEnd ? *gBackEnd : SdlInputBackEndGet(); }

const GameDevice* FindLocked(uint32_t id)
{
    for (int i = 0; i < gDeviceCount; ++i)
        if (gDevices[i].id == id) return &gDevices[i];
    return nullptr;
}

void SlotsUpdateLocked()
{
    // First frees slots whose device is gone or no longer a controller, then gives each unslotted
    // controller, in table order, the lowest free slot. Example: with controllers in slots 0 and
    // 1, removing the first frees slot 0 for the next new one, while the other stays in 1. Once
    // every slot is full, further controllers get none.
    for (uint32_t& slot : gSlots) {
        const GameDevice* device = slot ? FindLocked(slot) : nullptr;
        if (!device || !device->controller) slot = 0;
    }
    for (int i = 0; i < gDeviceCount; ++i) {
        const GameDevice& device = gDevices[i];
        if (!device.controller || std::find(std::begin(gSlots), std::end(gSlots), device.id) != std::end(gSlots))
            continue;
        uint32_t* free = std::find(std::begin(gSlots), std::end(gSlots), 0u);
        if (free == std::end(gSlots)) break;
        *free = device.id;
    }
}

}  // namespace

void SetInputBackEnd(InputBackEnd* backEnd)
{
    std::lock_guard<std::mutex> lock(gDeviceMutex);
    gBackEnd = backEnd;
    // Entries read from the previous back end are forgotten; the next refresh reads the new one.
    gDeviceCount = 0;
    std::fill(std::begin(gSlots), std::end(gSlots), 0u);
}

void InputDevicesRefresh()
{
    std::lock_guard<std::mutex> lock(gDeviceMutex);
    const int count = BackEnd().DeviceList(gDevices, kMaxGameDevices);
    // The back end returns its total count, which may exceed the table's capacity or be negative.
    gDeviceCount = std::clamp(count, 0, kMaxGameDevices);
    SlotsUpdateLocked();
}

int InputDevicesCopy(GameDevice* devices, int capacity)
{
    std::lock_guard<std::mutex> lock(gDeviceMutex);
    const int n = std::min(capacity, gDeviceCount);
    std::copy(gDevices, gDevices + n, devices);
    return n;
}

bool InputDeviceFind(uint32_t id, GameDevice* device)
{
    std::lock_guard<std::mutex> lock(gDeviceMutex);
    const GameDevice* found = FindLocked(id);
    if (found && device) *device = *found;
    return found != nullptr;
}

uint32_t InputControllerSlotDevice(int slot)
{
    if (slot < 0 || slot >= kControllerSlots) return 0;
    std::lock_guard<std::mutex> lock(gDeviceMutex);
    return gSlots[slot];
}

int InputControllerSlotOf(uint32_t id)
{
    std::lock_guard<std::mutex> lock(gDeviceMutex);
    for (int slot = 0; slot < kControllerSlots; ++slot)
        if (id != 0 && gSlots[slot] == id) return slot;
    return -1;
}

bool InputDeviceRumble(uint32_t id, uint16_t low, uint16_t high)
{
    std::lock_guard<std::mutex> lock(gDeviceMutex);
    const GameDevice* device = FindLocked(id);
    if (!device || !device->rumble) return false;
    // Called with gDeviceMutex held, and only for a device of the last refresh that reports
    // rumble.
    return BackEnd().Rumble(id, low, high);
}

uint32_t ControllerButtonBits(uint16_t controllerButtons)
{
    // Bit i of the result is set when kOrder[i] is set in the input: 0x1000 alone gives 1, 0x0100
    // alone gives 16.
    static const uint16_t kOrder[] = {0x1000, 0x2000, 0x4000, 0x8000, 0x0100, 0x0200, 0x0020, 0x0010, 0x0040, 0x0080};
    uint32_t bits = 0;
    for (int i = 0; i < 10; ++i)
        if (controllerButtons & kOrder[i]) bits |= 1u << i;
    return bits;
}

uint8_t ControllerHat(uint16_t controllerButtons)
{
    uint8_t hat = 0;
    // Each of the four low input bits sets one hat bit; 0x1 | 0x8 gives kHatUp | kHatRight, which
    // HatAngle turns into 4500.
    if (controllerButtons & 0x1) hat |= kHatUp;
    if (controllerButtons & 0x2) hat |= kHatDown;
    if (controllerButtons & 0x4) hat |= kHatLeft;
    if (controllerButtons & 0x8) hat |= kHatRight;
    return hat;
}

int ControllerTriggerAxis(const GameDevice& device)
{
    const int difference = device.leftTrigger - device.rightTrigger;
    // Each sign has its own scale to reach the full range: left 255 and right 0 gives 32767, left
    // 0 and right 255 gives -32768, and equal triggers give 0.
    return difference * (difference >= 0 ? 32767 : 32768) / 255;
}

// Bitwise not is -value - 1, which never overflows: 0 gives -1 and -32768 gives 32767.
int16_t NegatedAxis(int16_t value) { return static_cast<int16_t>(~value); }

int32_t HatAngle(uint8_t hat)
{
    // Only the low four bits count; opposite directions or three bits fall through to -1.
    switch (hat & 0xF) {
    case kHatUp: return 0;
    case kHatUp | kHatRight: return 4500;
    case kHatRight: return 9000;
    case kHatDown | kHatRight: return 13500;
    case kHatDown: return 18000;
    case kHatDown | kHatLeft: return 22500;
    case kHatLeft: return 27000;
    case kHatUp | kHatLeft: return 31500;
    default: return -1;
    }
}

}  // namespace KyPlatform
