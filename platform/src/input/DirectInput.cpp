// The device-input object (version 8): the system keyboard by scan code, the
// system mouse with relative movement and wheel, and every attached game
// device as a polled joystick with ranges, dead zones, hats, buttons and two
// rumble effects (a constant force on the low-frequency motor, a periodic
// effect on the high-frequency one).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "InputInternal.h"
#include "Modules.h"
#include "UserInternal.h"
#include "win/dinput.h"
#include "win/kernel.h"

// Emulates the version-8 device-input interfaces on top of the platform input layer. A factory
// object hands out keyboard, mouse and joystick device objects, and each one reads its state from
// KyPlatform calls when GetDeviceState runs. Callers set a data format before Acquire, and acquire
// before Poll or GetDeviceState; a joystick that disappears drops back to unacquired and reports
// lost input. Joysticks are named by a GUID that carries the platform device id, so CreateDevice
// can turn an enumerated GUID back into its device. Rumble effects hold a reference to their
// device and drive its two motors through MotorSet.
const DIDATAFORMAT c_dfDIKeyboard{sizeof(DIDATAFORMAT), 1, 256};
const DIDATAFORMAT c_dfDIMouse2{sizeof(DIDATAFORMAT), 2, sizeof(DIMOUSESTATE2)};
const DIDATAFORMAT c_dfDIJoystick{sizeof(DIDATAFORMAT), 3, sizeof(DIJOYSTATE)};

namespace {

using KyPlatform::GameDevice;

// Reference counting for the layer's objects.
template <class Interface>
class ComObject : public Interface {
public:
    // The count starts at 1, so whoever creates an object owns one reference and must release it.
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;

    // On an unknown interface, clears *object and returns E_NOINTERFACE. On success, adds a
    // reference for the caller, so a creator that only hands the object out releases its own
    // reference afterwards.
    HRESULT Answer(bool known, void** object)
    {
        if (!object) return E_POINTER;
        *object = known ? this : nullptr;
        if (!known) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
};

// Game devices are named by a GUID that carries their id.
constexpr uint16_t kInstanceMark2 = 0x4B59, kInstanceMark3 = 0x4441;

// Data1 holds the platform id, Data2 and Data3 the two marks, and Data4 a fixed tag; the product
// GUID differs only in that tag.
GUID InstanceGuid(uint32_t id)
{
    return GUID{id, kInstanceMark2, kInstanceMark3, {'G', 'A', 'M', 'E', 'D', 'E', 'V', 0}};
}

GUID ProductGuid(uint32_t id)
{
    return GUID{id, kInstanceMark2, kInstanceMark3, {'P', 'R', 'O', 'D', 'U', 'C', 'T', 0}};
}

// The id of an instance GUID, 0 when the GUID names no game device.
uint32_t InstanceId(const GUID& guid) { return InstanceGuid(guid.Data1) == guid ? guid.Data1 : 0; }

constexpr char16_t kControllerName[] = u"Controller (XBOX 360 For Windows)";

// Stops after MAX_PATH - 1 characters and always writes a terminator, so the destination must hold
// MAX_PATH characters.
void CopyName(WCHAR* to, const char16_t* from)
{
    size_t n = 0;
    while (from[n] && n < MAX_PATH - 1) to[n] = from[n], ++n;
    to[n] = 0;
}

// The whole structure is zeroed first, so fields not set here read as zero. Usage page 1 with
// usage 5 or 4 is the HID generic-desktop game pad or joystick.
void FillInstance(const GameDevice& device, DIDEVICEINSTANCEW* instance)
{
    *instance = DIDEVICEINSTANCEW{};
    instance->dwSize = sizeof(DIDEVICEINSTANCEW);
    instance->guidInstance = InstanceGuid(device.id);
    instance->guidProduct = ProductGuid(device.id);
    instance->dwDevType = device.controller ? DI8DEVTYPE_GAMEPAD : DI8DEVTYPE_JOYSTICK;
    // A controller in a slot is the one the controller interface reads.
    const char16_t* name = KyPlatform::InputControllerSlotOf(device.id) >= 0 ? kControllerName : device.name;
    CopyName(instance->tszInstanceName, name);
    CopyName(instance->tszProductName, name);
    instance->wUsagePage = 1;
    instance->wUsage = device.controller ? 5 : 4;
}

// Axes of the joystick state in order: X, Y, Z, Rx, Ry, Rz, slider 0, slider 1.
constexpr int kStateAxes = 8;

struct AxisSetting {
    // Defaults: range 0..65535 and no dead zone.
    LONG minimum = 0;
    LONG maximum = 65535;
    DWORD deadZone = 0;  // of 10000
};

// The axis of an object offset, -1 when the offset names none.
int AxisOfOffset(DWORD offset)
{
    // Each axis is a 4-byte LONG field, so offset 8 gives axis 2 (Z), while offset 6 (unaligned)
    // or 32 (past the sliders) gives -1.
    return offset % 4 == 0 && offset / 4 < kStateAxes ? static_cast<int>(offset / 4) : -1;
}

LONG ScaleAxis(int raw, const AxisSetting& setting)
{
    // Different divisors for each sign make both -32768 and 32767 reach exactly -1 and 1.
    double n = raw >= 0 ? raw / 32767.0 : raw / 32768.0;
    const double zone = setting.deadZone / 10000.0;
    const double size = std::fabs(n);
    // Inside the dead zone the value becomes 0, and outside it is rescaled so it starts from 0 at
    // the edge of the zone. Example: raw 16384 with dead zone 2000 gives n ≈ 0.5 and zone 0.2, so
    // (0.5 - 0.2) / 0.8 = 0.375; over 0..65535 that is 0.6875 × 65535 ≈ 45055. Raw 0 lands on the
    // midpoint, 32768 after rounding.
    n = size <= zone || zone >= 1.0 ? 0.0 : std::copysign((size - zone) / (1.0 - zone), n);
    const double span = static_cast<double>(setting.maximum) - setting.minimum;
    return static_cast<LONG>(std::lround(setting.minimum + (n + 1.0) / 2.0 * span));
}

// A game device as the joystick data format sees it. Controllers take the
// layout the system gives them: sticks on X, Y, Rx, Ry, the triggers together
// on Z, ten buttons and the direction pad as hat 0.
void FillJoystickState(const GameDevice& device, const AxisSetting* settings, DIJOYSTATE* state)
{
    int raw[kStateAxes] = {};
    bool present[kStateAxes] = {};
    uint8_t hats[KyPlatform::kGameDeviceHats] = {};
    int hatCount = 0;
    uint32_t buttons = 0;
    // Both Y values pass through NegatedAxis, and the trigger value comes from
    // ControllerTriggerAxis. The controller fills axes 0 to 4, so Rz and the sliders stay absent.
    if (device.controller) {
        raw[0] = device.leftX, raw[1] = KyPlatform::NegatedAxis(device.leftY);
        raw[2] = KyPlatform::ControllerTriggerAxis(device);
        raw[3] = device.rightX, raw[4] = KyPlatform::NegatedAxis(device.rightY);
        for (int i : {0, 1, 2, 3, 4}) present[i] = true;
        buttons = KyPlatform::ControllerButtonBits(device.controllerButtons);
        hats[0] = KyPlatform::ControllerHat(device.controllerButtons);
        hatCount = 1;
    } else {
        for (int i = 0; i < device.axisCount && i < kStateAxes; ++i) raw[i] = device.axes[i], present[i] = true;
        hatCount = device.hatCount;
        std::copy(device.hats, device.hats + KyPlatform::kGameDeviceHats, hats);
        buttons = device.buttons;
    }
    *state = DIJOYSTATE{};
    LONG* axes[kStateAxes] = {&state->lX,  &state->lY,  &state->lZ,           &state->lRx,
                              &state->lRy, &state->lRz, &state->rglSlider[0], &state->rglSlider[1]};
    // Absent axes are written as 0, not as the scaled midpoint of their range.
    for (int i = 0; i < kStateAxes; ++i) *axes[i] = present[i] ? ScaleAxis(raw[i], settings[i]) : 0;
    for (int i = 0; i < 4; ++i) {
        // Hats past hatCount get -1, which becomes 0xFFFFFFFF once cast to DWORD.
        const int32_t angle = i < hatCount ? KyPlatform::HatAngle(hats[i]) : -1;
        state->rgdwPOV[i] = static_cast<DWORD>(angle);
    }
    // Bit i of the mask sets button i to 0x80 when pressed; only 32 buttons are reported.
    for (int i = 0; i < 32; ++i) state->rgbButtons[i] = (buttons >> i & 1) ? 0x80 : 0;
}

bool CooperativeFlagsValid(DWORD flags)
{
    // Exactly one flag of each pair must be set. EXCLUSIVE | NONEXCLUSIVE leaves both bits in
    // exclusive, which matches neither and fails.
    const DWORD exclusive = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD ground = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    return (exclusive == DISCL_EXCLUSIVE || exclusive == DISCL_NONEXCLUSIVE) &&
           (ground == DISCL_FOREGROUND || ground == DISCL_BACKGROUND);
}

// One class serves all three kinds. The kind is fixed at construction and must match the kind of
// the data format later set on it.
class Device final : public ComObject<IDirectInputDevice8W> {
public:
    enum Kind : DWORD { kKeyboard = 1, kMouse = 2, kJoystick = 3 };

    Device(Kind kind, uint32_t id) : kind_(kind), id_(id) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        // Answers both the version-8 and version-7 device interfaces with the same object.
        return Answer(iid == IID_IDirectInputDevice8W || iid == IID_IDirectInputDevice7W, object);
    }

    HRESULT SetDataFormat(const DIDATAFORMAT* format) override
    {
        // The remembered size must later equal the size passed to GetDeviceState, and a nonzero
        // size is what lets Acquire succeed.
        if (acquired_) return DIERR_ACQUIRED;
        if (!format || format->dwKind != kind_) return DIERR_INVALIDPARAM;
        dataSize_ = format->dwDataSize;
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(HWND, DWORD flags) override
    {
        return CooperativeFlagsValid(flags) ? DI_OK : DIERR_INVALIDPARAM;
    }

    HRESULT SetProperty(const GUID* property, const DIPROPHEADER* header) override
    {
        if (!header || header->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
        // A buffer size is accepted when well formed, but nothing is stored.
        if (property == DIPROP_BUFFERSIZE) return header->dwSize == sizeof(DIPROPDWORD) ? DI_OK : DIERR_INVALIDPARAM;
        if (kind_ != kJoystick || (property != DIPROP_RANGE && property != DIPROP_DEADZONE)) return DIERR_UNSUPPORTED;
        int first = 0, last = kStateAxes - 1;
        // DIPH_DEVICE applies the value to all eight axes, while DIPH_BYOFFSET applies it to the
        // single axis the offset names.
        if (header->dwHow == DIPH_BYOFFSET) {
            first = last = AxisOfOffset(header->dwObj);
            if (first < 0) return DIERR_INVALIDPARAM;
        } else if (header->dwHow != DIPH_DEVICE) {
            return DIERR_INVALIDPARAM;
        }
        if (property == DIPROP_RANGE) {
            if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
            const auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
            if (range->lMin >= range->lMax) return DIERR_INVALIDPARAM;
            for (int i = first; i <= last; ++i) axes_[i].minimum = range->lMin, axes_[i].maximum = range->lMax;
        } else {
            if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
            const DWORD zone = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
            if (zone > 10000) return DIERR_INVALIDPARAM;
            for (int i = first; i <= last; ++i) axes_[i].deadZone = zone;
        }
        return DI_OK;
    }

    HRESULT SetEventNotification(HANDLE event) override
    {
        if (acquired_) return DIERR_ACQUIRED;
        // Only keyboards register their event with the platform. Replacing the event first removes
        // the previous one, so at most one is registered per device.
        if (kind_ == kKeyboard) {
            if (event_) KyPlatform::DirectInputKeyboardEventRemove(event_);
            if (event) KyPlatform::DirectInputKeyboardEventAdd(event);
        }
        event_ = event;
        // Game devices are read by polling; they never set the event.
        return kind_ == kJoystick && event ? DI_POLLEDDEVICE : DI_OK;
    }

    HRESULT Acquire() override
    {
        // Fails until SetDataFormat has run, since dataSize_ stays 0 until then.
        if (dataSize_ == 0) return DIERR_INVALIDPARAM;
        if (acquired_) return DI_NOEFFECT;
        if (kind_ == kJoystick && !Attached()) return DIERR_INPUTLOST;
        acquired_ = true;
        return DI_OK;
    }

    HRESULT Unacquire() override
    {
        if (!acquired_) return DI_NOEFFECT;
        acquired_ = false;
        return DI_OK;
    }

    HRESULT Poll() override
    {
        if (!acquired_) return DIERR_NOTACQUIRED;
        if (kind_ != kJoystick) return DI_NOEFFECT;
        // Refreshes the device list before checking, so a joystick unplugged since the last poll
        // is noticed here and must be acquired again.
        KyPlatform::InputDevicesRefresh();
        if (Attached()) return DI_OK;
        acquired_ = false;
        return DIERR_INPUTLOST;
    }

    HRESULT GetDeviceState(DWORD size, void* data) override
    {
        if (!acquired_) return DIERR_NOTACQUIRED;
        if (!data || size != dataSize_) return DIERR_INVALIDPARAM;
        if (kind_ == kKeyboard) {
            // The keyboard read writes straight into data; its size was matched to the keyboard
            // format's size.
            KyPlatform::DirectInputKeyboardRead(static_cast<uint8_t*>(data));
        } else if (kind_ == kMouse) {
            DIMOUSESTATE2 state{};
            int dx = 0, dy = 0, wheel = 0;
            // Movement and wheel come from DirectInputMouseTake. The buttons come from the current
            // key state of the left, right and middle buttons, and the rest of rgbButtons stays 0.
            KyPlatform::DirectInputMouseTake(&dx, &dy, &wheel);
            state.lX = dx, state.lY = dy, state.lZ = wheel;
            state.rgbButtons[0] = KyPlatform::KeyStateDown(VK_LBUTTON) ? 0x80 : 0;
            state.rgbButtons[1] = KyPlatform::KeyStateDown(VK_RBUTTON) ? 0x80 : 0;
            state.rgbButtons[2] = KyPlatform::KeyStateDown(VK_MBUTTON) ? 0x80 : 0;
            std::memcpy(data, &state, sizeof state);
        } else {
            GameDevice device;
            // A joystick that has gone drops its acquisition, so the caller must Acquire again
            // after it returns.
            if (!KyPlatform::InputDeviceFind(id_, &device)) {
                acquired_ = false;
                return DIERR_INPUTLOST;
            }
            DIJOYSTATE state;
            FillJoystickState(device, axes_, &state);
            std::memcpy(data, &state, sizeof state);
        }
        return DI_OK;
    }

    HRESULT GetDeviceInfo(DIDEVICEINSTANCEW* instance) override
    {
        if (!instance || instance->dwSize != sizeof(DIDEVICEINSTANCEW)) return DIERR_INVALIDPARAM;
        // Keyboard and mouse report the system GUID as both instance and product, and copy the
        // instance name into the product name.
        if (kind_ != kJoystick) {
            *instance = DIDEVICEINSTANCEW{};
            instance->dwSize = sizeof(DIDEVICEINSTANCEW);
            instance->guidInstance = kind_ == kKeyboard ? GUID_SysKeyboard : GUID_SysMouse;
            instance->guidProduct = instance->guidInstance;
            CopyName(instance->tszInstanceName, kind_ == kKeyboard ? u"Keyboard" : u"Mouse");
            CopyName(instance->tszProductName, instance->tszInstanceName);
            return DI_OK;
        }
        GameDevice device;
        if (!KyPlatform::InputDeviceFind(id_, &device)) return DIERR_INPUTLOST;
        FillInstance(device, instance);
        return DI_OK;
    }

    HRESULT CreateEffect(REFGUID effect, const DIEFFECT* parameters, IDirectInputEffect** out,
                         IUnknown* outer) override;

    // One motor's strength (0..10000, 0 stopped) from its effect.
    void MotorSet(int motor, DWORD strength)
    {
        motors_[motor] = std::min<DWORD>(strength, DI_FFNOMINALMAX);
        KyPlatform::InputDeviceRumble(id_, static_cast<uint16_t>(motors_[0] * 65535 / DI_FFNOMINALMAX),
                                      static_cast<uint16_t>(motors_[1] * 65535 / DI_FFNOMINALMAX));
    }

private:
    ~Device() override
    {
        // Undoes the keyboard event registration made in SetEventNotification.
        if (kind_ == kKeyboard && event_) KyPlatform::DirectInputKeyboardEventRemove(event_);
    }

    // Passes nullptr so the lookup only tests whether the device is present.
    bool Attached() const { return KyPlatform::InputDeviceFind(id_, nullptr); }

    const Kind kind_;
    const uint32_t id_;  // game devices only
    DWORD dataSize_ = 0;
    bool acquired_ = false;
    HANDLE event_ = nullptr;
    AxisSetting axes_[kStateAxes];
    DWORD motors_[2] = {};
};

// Motor 0 is driven by a constant force, motor 1 by a periodic effect.
class Effect final : public ComObject<IDirectInputEffect> {
public:
    // Holds a reference to its device, so the device outlives every effect created on it.
    Effect(Device* device, int motor) : device_(device), motor_(motor) { device_->AddRef(); }

    // Every query is refused, so *object is always cleared and E_NOINTERFACE returned.
    HRESULT QueryInterface(REFIID, void** object) override { return Answer(false, object); }

    HRESULT SetParameters(const DIEFFECT* effect, DWORD flags) override
    {
        if (!effect || effect->dwSize != sizeof(DIEFFECT)) return DIERR_INVALIDPARAM;
        if (flags & DIEP_GAIN) gain_ = std::min<DWORD>(effect->dwGain, DI_FFNOMINALMAX);
        if (flags & DIEP_TYPESPECIFICPARAMS) {
            const void* params = effect->lpvTypeSpecificParams;
            if (motor_ == 0) {
                if (!params || effect->cbTypeSpecificParams != sizeof(DICONSTANTFORCE)) return DIERR_INVALIDPARAM;
                const LONG magnitude = static_cast<const DICONSTANTFORCE*>(params)->lMagnitude;
                // Only the size of the force counts, so -6000 and 6000 drive the motor equally;
                // llabs on long long keeps LONG_MIN from overflowing.
                magnitude_ = static_cast<DWORD>(std::min<long long>(std::llabs(magnitude), DI_FFNOMINALMAX));
            } else {
                if (!params || effect->cbTypeSpecificParams != sizeof(DIPERIODIC)) return DIERR_INVALIDPARAM;
                magnitude_ = std::min<DWORD>(static_cast<const DIPERIODIC*>(params)->dwMagnitude, DI_FFNOMINALMAX);
            }
        }
        // Apply runs on every call, so new gain or magnitude reaches a running motor at once, and
        // a stopped effect writes 0 again.
        if (flags & DIEP_START) running_ = true;
        Apply();
        return DI_OK;
    }

    // Iterations and flags are ignored; the effect runs until Stop or Unload.
    HRESULT Start(DWORD, DWORD) override
    {
        running_ = true;
        Apply();
        return DI_OK;
    }

    HRESULT Stop() override
    {
        running_ = false;
        Apply();
        return DI_OK;
    }

    HRESULT Unload() override { return Stop(); }

private:
    ~Effect() override
    {
        // The motor is stopped before the device is released, because Release may delete the
        // device.
        device_->MotorSet(motor_, 0);
        device_->Release();
    }

    // Example: magnitude 8000 at gain 5000 gives 8000 × 5000 / 10000 = 4000. The product never
    // exceeds 10000 × 10000, which fits in a DWORD.
    void Apply() { device_->MotorSet(motor_, running_ ? magnitude_ * gain_ / DI_FFNOMINALMAX : 0); }

    Device* device_;
    const int motor_;
    DWORD magnitude_ = 0;
    DWORD gain_ = DI_FFNOMINALMAX;
    bool running_ = false;
};

// Clears *out before any check, so a failed call leaves no stale pointer. Aggregation is refused,
// and only present joysticks that report rumble get effects: a constant force drives motor 0, a
// sine drives motor 1, and any other effect type returns DIERR_DEVICENOTREG.
HRESULT Device::CreateEffect(REFGUID effect, const DIEFFECT* parameters, IDirectInputEffect** out, IUnknown* outer)
{
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DIERR_INVALIDPARAM;
    GameDevice device;
    if (kind_ != kJoystick || !KyPlatform::InputDeviceFind(id_, &device) || !device.rumble) return DIERR_UNSUPPORTED;
    int motor;
    if (effect == GUID_ConstantForce) motor = 0;
    else if (effect == GUID_Sine) motor = 1;
    else return DIERR_DEVICENOTREG;
    auto* created = new Effect(this, motor);
    if (parameters) {
        // DIEP_START is not passed, so a new effect starts stopped and its motor is written as 0.
        // On failure, Release destroys the effect, which also stops its motor and releases the
        // device.
        const HRESULT result = created->SetParameters(parameters, DIEP_GAIN | DIEP_TYPESPECIFICPARAMS);
        if (FAILED(result)) {
            created->Release();
            return result;
        }
    }
    *out = created;
    return DI_OK;
}

class DirectInput final : public ComObject<IDirectInput8W> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override { return Answer(iid == IID_IDirectInput8W, object); }

    // Versions below 0x800 are refused. CreateDevice and EnumDevices fail until Initialize
    // succeeds.
    HRESULT Initialize(HINSTANCE, DWORD version) override
    {
        if (version < 0x800) return DIERR_INVALIDPARAM;
        initialised_ = true;
        return DI_OK;
    }

    HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8W** device, IUnknown* outer) override
    {
        if (!device) return DIERR_INVALIDPARAM;
        *device = nullptr;
        if (!initialised_) return DIERR_NOTINITIALIZED;
        if (outer) return DIERR_INVALIDPARAM;
        // A joystick GUID must decode to a nonzero id whose device is present now; anything else
        // leaves *device null and returns DIERR_DEVICENOTREG.
        if (guid == GUID_SysKeyboard) *device = new Device(Device::kKeyboard, 0);
        else if (guid == GUID_SysMouse) *device = new Device(Device::kMouse, 0);
        else if (const uint32_t id = InstanceId(guid); id != 0 && KyPlatform::InputDeviceFind(id, nullptr))
            *device = new Device(Device::kJoystick, id);
        return *device ? DI_OK : DIERR_DEVICENOTREG;
    }

    HRESULT EnumDevices(DWORD deviceType, LPDIENUMDEVICESCALLBACKW callback, void* reference, DWORD) override
    {
        if (!initialised_) return DIERR_NOTINITIALIZED;
        if (!callback) return DIERR_INVALIDPARAM;
        // Only game controllers are listed: keyboard and mouse are never enumerated, and any other
        // class succeeds with no callbacks.
        if (deviceType != 0 && deviceType != DI8DEVCLASS_GAMECTRL) return DI_OK;
        KyPlatform::InputDevicesRefresh();
        GameDevice devices[KyPlatform::kMaxGameDevices];
        // Callbacks run over a copy of the device list, up to kMaxGameDevices entries, taken after
        // the refresh.
        const int count = KyPlatform::InputDevicesCopy(devices, KyPlatform::kMaxGameDevices);
        for (int i = 0; i < count; ++i) {
            DIDEVICEINSTANCEW instance;
            FillInstance(devices[i], &instance);
            if (callback(&instance, reference) == DIENUM_STOP) break;
        }
        return DI_OK;
    }

private:
    bool initialised_ = false;
};

// The class exists while the module is present.
HRESULT DirectInputFactory(REFIID iid, void** object)
{
    // The library is loaded only to test that it exists and is freed at once. The object is not
    // initialised here, so the caller must call Initialize before using it.
    HMODULE module = LoadLibraryW(u"dinput8.dll");
    if (!module) return REGDB_E_CLASSNOTREG;
    FreeLibrary(module);
    auto* created = new DirectInput();
    const HRESULT result = created->QueryInterface(iid, object);
    // QueryInterface added the caller's reference, so releasing the creator's leaves one on
    // success and deletes the object on failure.
    created->Release();
    return result;
}

// Runs during static initialisation, so the class factory is registered before any code in this
// module can request it.
const bool kClassRegistered = [] {
    KyPlatform::RegisterComClass(CLSID_DirectInput8, DirectInputFactory);
    return true;
}();

}  // namespace

// Unlike the factory path, this initialises the object before handing it out. Aggregation is
// refused with E_NOINTERFACE, and *object stays null on any failure.
HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, void** object, IUnknown* outer)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return E_NOINTERFACE;
    auto* created = new DirectInput();
    HRESULT result = created->Initialize(instance, version);
    if (SUCCEEDED(result)) result = created->QueryInterface(iid, object);
    created->Release();
    return result;
}

namespace {
// The export table that the module declaration below pairs with the module name.
const KyPlatform::ModuleExport kDinput8Exports[] = {KY_EXPORT(DirectInput8Create)};
}  // namespace
namespace KyPlatform {
KY_MODULE(kDinput8Module, u"dinput8.dll", kDinput8Exports);
}  // namespace KyPlatform
