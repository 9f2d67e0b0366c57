// The program's entry. Starts the engine in a 640x480 window, runs frames
// until the engine reports that the program must quit, and ends the engine.
#include <cstring>

#include "core/KySystem.h"
#include "core/KyWindow.h"
#include "win/winmain.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR cmdLine, int)
{
    if (std::strcmp(cmdLine, "-f") != 0) KyLib::ChangeWindowMode(1);
    if (KyLib::StartupEngineLocked() == -1) return -1;
    while (KyLib::PumpMessagesLocked() == 0) {
    }
    KyLib::ShutdownEngineLocked();
    return 0;
}
