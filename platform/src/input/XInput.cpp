// The controller interface over the layer's game devices: the controllers in
// the four slots, read in the standard layout, with their two motors.
#include <algorithm>
#include <mutex>

#include "InputInternal.h"
#include "Modules.h"
#include "win/kernel.h"
#include "win/xinput.h"

namespace {

// The packet number of a slot changes whenever the slot's state does.
std::mutex gPacketMutex;
// The last device and pad handed out for a slot, with the packet number that went with them.
struct SlotPacket {
    uint32_t device;
    XINPUT_GAMEPAD pad;
    DWORD number;
};
// A zeroed global, so each slot starts at device 0; a connected slot never has id 0, so the first
// read of a slot always bumps its number to 1.
SlotPacket gPackets[XUSER_MAX_COUNT];

// Covers every field that XInputGetState fills, so a difference in any one counts as a new packet.
bool SamePad(const XINPUT_GAMEPAD& a, const XINPUT_GAMEPAD& b)
{
    return a.wButtons == b.wButtons && a.bLeftTrigger == b.bLeftTrigger && a.bRightTrigger == b.bRightTrigger &&
           a.sThumbLX == b.sThumbLX && a.sThumbLY == b.sThumbLY && a.sThumbRX == b.sThumbRX && a.sThumbRY == b.sThumbRY;
}

}  // namespace

DWORD XInputGetState(DWORD userIndex, XINPUT_STATE* state)
{
    if (!state || userIndex >= XUSER_MAX_COUNT) return ERROR_INVALID_PARAMETER;
    // Devices are refreshed before each read; XInputSetState skips this step.
    KyPlatform::InputDevicesRefresh();
    const uint32_t id = KyPlatform::InputControllerSlotDevice(static_cast<int>(userIndex));
    KyPlatform::GameDevice device;
    // An empty slot (id 0) and a device that is no longer found both report not connected.
    if (id == 0 || !KyPlatform::InputDeviceFind(id, &device)) return ERROR_DEVICE_NOT_CONNECTED;
    XINPUT_GAMEPAD pad{};
    pad.wButtons = device.controllerButtons;
    pad.bLeftTrigger = device.leftTrigger;
    pad.bRightTrigger = device.rightTrigger;
    pad.sThumbLX = device.leftX;
    pad.sThumbLY = device.leftY;
    pad.sThumbRX = device.rightX;
    pad.sThumbRY = device.rightY;
    std::lock_guard<std::mutex> lock(gPacketMutex);
    SlotPacket& packet = gPackets[userIndex];
    // A new device in the slot or any changed field bumps the number: e.g. two reads with the same
    // stick values return the same number, and a read after a button press returns one more.
    if (packet.device != id || !SamePad(packet.pad, pad)) {
        packet.device = id;
        packet.pad = pad;
        ++packet.number;
    }
    state->dwPacketNumber = packet.number;
    state->Gamepad = pad;
    return ERROR_SUCCESS;
}

DWORD XInputSetState(DWORD userIndex, XINPUT_VIBRATION* vibration)
{
    if (!vibration || userIndex >= XUSER_MAX_COUNT) return ERROR_INVALID_PARAMETER;
    const uint32_t id = KyPlatform::InputControllerSlotDevice(static_cast<int>(userIndex));
    if (id == 0 || !KyPlatform::InputDeviceFind(id, nullptr)) return ERROR_DEVICE_NOT_CONNECTED;
    // A controller without motors takes the request and stays still.
    KyPlatform::InputDeviceRumble(id, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed);
    return ERROR_SUCCESS;
}

namespace {
const KyPlatform::ModuleExport kXInputExports[] = {
    KY_EXPORT(XInputGetState),
    KY_EXPORT(XInputSetState),
};
}  // namespace
namespace KyPlatform {
// The same two exports serve under each of the three library names a program may load.
KY_MODULE(kXInput14Module, u"xinput1_4.dll", kXInputExports);
KY_MODULE(kXInput13Module, u"xinput1_3.dll", kXInputExports);
KY_MODULE(kXInput910Module, u"xinput9_1_0.dll", kXInputExports);
}  // namespace KyPlatform
