// The program's entry: sets the window title before anything else of the
// engine runs, then hands the command line to the game.
#include "KyGame.h"
#include "win/winmain.h"

namespace {
// Runs before WinMain, so that the window is created with the game's title.
const int kWindowTitleResult = InitWindowTitle();
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR cmdLine, int)
{
    (void)kWindowTitleResult;
    return GameMain(cmdLine);
}
