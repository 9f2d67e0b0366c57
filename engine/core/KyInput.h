#pragma once
// Input devices: keyboard, mouse, joypads, touch and vibration.
#include <cstdint>

namespace KyLib {

constexpr int kTouchPointsMax = 16;

struct TouchPoint {
    int32_t id0;
    int32_t id1;
    int32_t x;  // draw-screen units
    int32_t y;
};

struct TouchFrame {
    uint64_t time;  // microseconds
    int32_t count;
    TouchPoint points[kTouchPointsMax];
};

int InputFrontStartUp();
int InputFrontShutDown();

int InputStatesRefresh(int force);
int JoypadVibrationTick();
int JoypadVibrationFlush();
int ReacquireInputDevices();
int TouchFrameStore(const TouchFrame* frame);
int PointerPositionQuery(int* x, int* y);
int DirectInputMouseActiveWin();
int TakeMouseWheel(int consume);
// wParam of the private messages 0x46F (index 0) and 0x470 (index 1): 1 sets
// the flag, anything else clears it.
int PrivateInputFlagSet(int index, int value);

}  // namespace KyLib
