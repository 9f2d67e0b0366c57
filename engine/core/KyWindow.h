#pragma once
// The main window: its state, start-up and shutdown, and the message pump.
#include <atomic>
#include <cstdint>

#include "win/kernel.h"

namespace KyLib {

struct MainWindowStateRecord {
    HINSTANCE instance;
    HWND mainWindow;
    uint32_t mainThreadId;
    int32_t windowMode;  // 1 window, 0 full screen
    std::atomic<int32_t> quit;
    std::atomic<int32_t> destroyed;
    std::atomic<int32_t> ending;
    char16_t className[256];
    char16_t startDirectory[1536];  // 3072 bytes
};
extern MainWindowStateRecord MainWindowState;

int SystemInfoLog();
int ComStartUp();
int ComShutDown();
int WindowSystemStartUp();
int WindowSystemShutDown();
void ForceForegroundWindow(HWND window, int topmost);
int PumpMessages();

}  // namespace KyLib

namespace KyLib {
// 1 selects window mode, 0 full screen.
int ChangeWindowMode(int windowMode);
}  // namespace KyLib
