#pragma once
// Input devices: keyboard, mouse, joypads, touch and vibration.
namespace KyLib {
int InputFrontStartUp();
int InputFrontShutDown();
}  // namespace KyLib
