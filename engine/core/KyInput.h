#pragma once
// Input devices: keyboard, mouse, joypads, touch and vibration.
namespace KyLib {
int InputFrontStartUp();
int InputFrontShutDown();

int InputStatesRefresh(int force);
int JoypadVibrationTick();
int JoypadVibrationFlush();
int ReacquireInputDevices();

}  // namespace KyLib
