#pragma once
// Shared state of the layer's input: the table of attached game devices with
// the controllers' slots, the keyboard by scan code, the relative mouse, and
// the input method's bridge to the system's text input.
#include <string>

#include "win/kyinput.h"
#include "win/user.h"

namespace KyPlatform {

// ---- Game devices (InputDevices.cpp) --------------------------------------------
constexpr int kMaxGameDevices = 32;
constexpr int kControllerSlots = 4;

// Re-reads the attached devices from the back end and keeps the controllers
// in their slots: a controller keeps its slot while it stays attached, a new
// one takes the lowest free slot.
void InputDevicesRefresh();
// The devices of the last refresh, in attachment order.
int InputDevicesCopy(GameDevice* devices, int capacity);
bool InputDeviceFind(uint32_t id, GameDevice* device);
// The device id in a controller slot, 0 when the slot is empty.
uint32_t InputControllerSlotDevice(int slot);
// The slot of a device, -1 when it has none.
int InputControllerSlotOf(uint32_t id);
bool InputDeviceRumble(uint32_t id, uint16_t low, uint16_t high);

// The default back end over SDL's joysticks and game controllers.
InputBackEnd& SdlInputBackEndGet();

// Hundredths of a degree clockwise from up for hat bits; -1 when centred.
int32_t HatAngle(uint8_t hat);
// A controller seen as a plain joystick: its ten buttons (A, B, X, Y, the
// shoulders, back, start and the stick buttons) as bits 0-9, its direction
// pad as hat bits, and its triggers as one axis (left positive).
uint32_t ControllerButtonBits(uint16_t controllerButtons);
uint8_t ControllerHat(uint16_t controllerButtons);
int ControllerTriggerAxis(const GameDevice& device);
// An axis turned the other way round: -32768 and 32767 trade places.
int16_t NegatedAxis(int16_t value);

// ---- Keyboard and mouse (InputKeyboard.cpp) ---------------------------------------
// The generic key (VK_SHIFT, VK_CONTROL, VK_MENU) of a left or right modifier,
// else the key itself.
int GenericVirtualKey(int virtualKey);
// A key of the system's keyboard changed (SDL scancode).
void KeyboardScancodeSet(int scancode, bool down);
// The 256-byte scan-code state of the device-input keyboard.
void DirectInputKeyboardRead(uint8_t* state);
// Events set whenever a key changes; null removes the event.
void DirectInputKeyboardEventAdd(HANDLE event);
void DirectInputKeyboardEventRemove(HANDLE event);
// Relative mouse movement and wheel units (120 per notch) since the last take.
void DirectInputMouseMove(int dx, int dy);
void DirectInputMouseWheel(int delta);
void DirectInputMouseTake(int* dx, int* dy, int* wheel);

// ---- Touch (InputTouch.cpp) ---------------------------------------------------------
constexpr int kTouchContactsMax = 32;
// Records a change of one contact of a window and writes every contact of the
// window (the changed one included, with its flags; a lifted one is then
// forgotten) into contacts; returns their count.
int TouchContactsUpdate(HWND window, const TOUCHINPUT& changed, TOUCHINPUT* contacts);

// ---- Input method (Imm.cpp) ---------------------------------------------------------
// The message the layer posts to a window for each composition event; the
// default window procedure turns it into the WM_IME_* messages.
constexpr UINT kImeEventMessage = 0x028A;

// Composition text from the system (UTF-8, cursor in characters); empty text
// ends the composition. Ignored while the window's IME is disabled or closed.
void ImeTextEditing(HWND window, const char* text, int cursorCharacters);
// Committed text: true when it ends a composition and travels as a result
// string, false when it is plain typing (WM_CHAR).
bool ImeTextInput(HWND window, const char* text);
// The default window procedure's part for kImeEventMessage and
// WM_IME_COMPOSITION; *handled is set when the message was one of them.
LRESULT ImeDefaultProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* handled);

}  // namespace KyPlatform
