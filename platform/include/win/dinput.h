#pragma once
// The device-input interface: the system keyboard and mouse and the attached
// game controllers as devices with data formats, properties, notification
// events and force-feedback effects. The layer's object is the version 8
// class, made through CoCreateInstance or DirectInput8Create ("dinput8.dll").
#include "com.h"

// ---- Identifiers ---------------------------------------------------------------
inline constexpr CLSID CLSID_DirectInput{0x25E609E0, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr CLSID CLSID_DirectInput8{0x25E609E4, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr IID IID_IDirectInput7W{0x9A4CB685, 0x236D, 0x11D3, {0x8E, 0x9D, 0x00, 0xC0, 0x4F, 0x68, 0x44, 0xAE}};
inline constexpr IID IID_IDirectInput8W{0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
inline constexpr IID IID_IDirectInputDevice7W{
    0x57D7C6BD, 0x2356, 0x11D3, {0x8E, 0x9D, 0x00, 0xC0, 0x4F, 0x68, 0x44, 0xAE}};
inline constexpr IID IID_IDirectInputDevice8W{
    0x54D41081, 0xDC15, 0x4833, {0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79}};
inline constexpr GUID GUID_SysMouse{0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_SysKeyboard{0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_ConstantForce{0x13541C20, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
inline constexpr GUID GUID_Sine{0x13541C23, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};

// ---- Results ---------------------------------------------------------------------
#define DI_OK S_OK
#define DI_NOEFFECT S_FALSE
#define DI_POLLEDDEVICE ((HRESULT)2)
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000Cu)
#define DIERR_INPUTLOST ((HRESULT)0x8007001Eu)
#define DIERR_NOTINITIALIZED ((HRESULT)0x80070015u)
#define DIERR_ACQUIRED ((HRESULT)0x800700AAu)
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_UNSUPPORTED E_NOTIMPL
#define DIERR_DEVICENOTREG REGDB_E_CLASSNOTREG
#define DIERR_OUTOFMEMORY E_OUTOFMEMORY

// ---- Enumeration and cooperation ----------------------------------------------------
#define DIDEVTYPE_JOYSTICK 4u    // version 7: game controllers
#define DI8DEVCLASS_GAMECTRL 4u  // version 8: game controllers
#define DI8DEVTYPE_JOYSTICK 0x14u
#define DI8DEVTYPE_GAMEPAD 0x15u
#define DIEDFL_ATTACHEDONLY 0x1u
#define DIENUM_STOP 0
#define DIENUM_CONTINUE 1

#define DISCL_EXCLUSIVE 0x1u
#define DISCL_NONEXCLUSIVE 0x2u
#define DISCL_FOREGROUND 0x4u
#define DISCL_BACKGROUND 0x8u

struct DIDEVICEINSTANCEW {
    DWORD dwSize;
    GUID guidInstance;  // names the device for CreateDevice
    GUID guidProduct;
    DWORD dwDevType;
    WCHAR tszInstanceName[MAX_PATH];
    WCHAR tszProductName[MAX_PATH];
    GUID guidFFDriver;
    WORD wUsagePage;
    WORD wUsage;
};
typedef BOOL(CALLBACK* LPDIENUMDEVICESCALLBACKW)(const DIDEVICEINSTANCEW* instance, void* reference);

// ---- Data formats and device states -----------------------------------------------------
// The formats are tags that the layer's devices recognise.
struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwKind;  // 1 keyboard, 2 mouse with 8 buttons, 3 joystick
    DWORD dwDataSize;
};
extern const DIDATAFORMAT c_dfDIKeyboard;  // 256 bytes by scan code, bit 7 set = down
extern const DIDATAFORMAT c_dfDIMouse2;    // DIMOUSESTATE2
extern const DIDATAFORMAT c_dfDIJoystick;  // DIJOYSTATE

struct DIMOUSESTATE2 {
    LONG lX;  // movement since the last read
    LONG lY;
    LONG lZ;  // wheel movement, 120 per notch
    BYTE rgbButtons[8];
};

struct DIJOYSTATE {
    LONG lX;
    LONG lY;
    LONG lZ;
    LONG lRx;
    LONG lRy;
    LONG lRz;
    LONG rglSlider[2];
    DWORD rgdwPOV[4];  // hundredths of a degree clockwise from up; 0xFFFFFFFF centred
    BYTE rgbButtons[32];
};
#define DIJOFS_X 0u
#define DIJOFS_Y 4u
#define DIJOFS_Z 8u
#define DIJOFS_RX 12u
#define DIJOFS_RY 16u
#define DIJOFS_RZ 20u

// ---- Properties ------------------------------------------------------------------------------
struct DIPROPHEADER {
    DWORD dwSize;
    DWORD dwHeaderSize;
    DWORD dwObj;  // an object offset with DIPH_BYOFFSET, 0 with DIPH_DEVICE
    DWORD dwHow;
};
struct DIPROPDWORD {
    DIPROPHEADER diph;
    DWORD dwData;
};
struct DIPROPRANGE {
    DIPROPHEADER diph;
    LONG lMin;
    LONG lMax;
};
#define DIPH_DEVICE 0u
#define DIPH_BYOFFSET 1u
// Property keys are small numbers in the place of a GUID pointer.
#define DIPROP_BUFFERSIZE ((const GUID*)(uintptr_t)1)
#define DIPROP_RANGE ((const GUID*)(uintptr_t)4)
#define DIPROP_DEADZONE ((const GUID*)(uintptr_t)5)

// ---- Effects -----------------------------------------------------------------------------------
#define DI_FFNOMINALMAX 10000
#define DI_SECONDS 1000000u
#define DIEB_NOTRIGGER 0xFFFFFFFFu
#define DIEFF_OBJECTOFFSETS 0x02u
#define DIEFF_CARTESIAN 0x10u
#define DIEFF_POLAR 0x20u
#define DIEP_DURATION 0x1u
#define DIEP_GAIN 0x4u
#define DIEP_TRIGGERBUTTON 0x8u
#define DIEP_AXES 0x20u
#define DIEP_DIRECTION 0x40u
#define DIEP_ENVELOPE 0x80u
#define DIEP_TYPESPECIFICPARAMS 0x100u
#define DIEP_START 0x20000000u

struct DIENVELOPE {
    DWORD dwSize;
    DWORD dwAttackLevel;
    DWORD dwAttackTime;  // microseconds
    DWORD dwFadeLevel;
    DWORD dwFadeTime;
};
struct DIPERIODIC {
    DWORD dwMagnitude;  // 0..10000
    LONG lOffset;
    DWORD dwPhase;
    DWORD dwPeriod;  // microseconds
};
struct DICONSTANTFORCE {
    LONG lMagnitude;  // -10000..10000
};
struct DIEFFECT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwDuration;  // microseconds, INFINITE
    DWORD dwSamplePeriod;
    DWORD dwGain;
    DWORD dwTriggerButton;
    DWORD dwTriggerRepeatInterval;
    DWORD cAxes;
    DWORD* rgdwAxes;
    LONG* rglDirection;
    DIENVELOPE* lpEnvelope;
    DWORD cbTypeSpecificParams;
    void* lpvTypeSpecificParams;
    DWORD dwStartDelay;
};

// ---- Interfaces ------------------------------------------------------------------------------
struct IDirectInputEffect : IUnknown {
    virtual HRESULT SetParameters(const DIEFFECT* effect, DWORD flags) = 0;
    virtual HRESULT Start(DWORD iterations, DWORD flags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unload() = 0;

protected:
    ~IDirectInputEffect() = default;
};

// The device methods both versions share.
struct IDirectInputDevice7W : IUnknown {
    virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT SetProperty(const GUID* property, const DIPROPHEADER* header) = 0;
    // DI_OK, or DI_POLLEDDEVICE for a device that sets no event and must be polled.
    virtual HRESULT SetEventNotification(HANDLE event) = 0;
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    virtual HRESULT Poll() = 0;
    virtual HRESULT GetDeviceState(DWORD size, void* data) = 0;
    virtual HRESULT GetDeviceInfo(DIDEVICEINSTANCEW* instance) = 0;
    virtual HRESULT CreateEffect(REFGUID effect, const DIEFFECT* parameters, IDirectInputEffect** out,
                                 IUnknown* outer) = 0;

protected:
    ~IDirectInputDevice7W() = default;
};

struct IDirectInputDevice8W : IDirectInputDevice7W {
protected:
    ~IDirectInputDevice8W() = default;
};

struct IDirectInput7W : IUnknown {
    virtual HRESULT EnumDevices(DWORD deviceType, LPDIENUMDEVICESCALLBACKW callback, void* reference, DWORD flags) = 0;
    virtual HRESULT Initialize(HINSTANCE instance, DWORD version) = 0;
    virtual HRESULT CreateDeviceEx(REFGUID guid, REFIID iid, void** device, IUnknown* outer) = 0;

protected:
    ~IDirectInput7W() = default;
};

struct IDirectInput8W : IUnknown {
    virtual HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8W** device, IUnknown* outer) = 0;
    virtual HRESULT EnumDevices(DWORD deviceType, LPDIENUMDEVICESCALLBACKW callback, void* reference, DWORD flags) = 0;
    virtual HRESULT Initialize(HINSTANCE instance, DWORD version) = 0;

protected:
    ~IDirectInput8W() = default;
};

HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, void** object, IUnknown* outer);
