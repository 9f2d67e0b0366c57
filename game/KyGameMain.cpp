// The program's entry. Starts the engine in a 640x480 window (full screen
// with "-f"), pumps the window's messages until the window is closed, and
// ends the engine.
#include <cstring>

#include "system/KySystem.h"
#include "window/KyWindow.h"
#include "win/winmain.h"

namespace {
// Runs before WinMain, so that the window is created with the game's title.
const int kInitWindowTitle = KyLib::WindowTitleSet("トヴレル物語　　～Tovrelle～");
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR cmdLine, int)
{
    (void)kInitWindowTitle;
    if (std::strcmp(cmdLine, "-f") != 0) KyLib::ChangeWindowMode(1);
    if (KyLib::StartupEngineLocked() == -1) return -1;
    while (KyLib::PumpMessagesLocked() == 0) {
    }
    KyLib::ShutdownEngineLocked();
    return 0;
}
