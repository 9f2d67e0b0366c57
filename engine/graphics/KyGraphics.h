#pragma once
// The graphics core: start-up and shutdown, screen modes and displays, draw
// targets and SoftImage handles.
#include <cstdint>

namespace KyLib {

struct DisplayModeEntry {
    int32_t width;
    int32_t height;
    int32_t colourBits;
    int32_t refreshRate;
};

int StartGraphicsSystem();
int ShutdownGraphicsSystem();
using GraphicsRestoreCallback = void (*)();
int SetGraphicsRestoreCallback(GraphicsRestoreCallback callback);
int SelectDrawTarget(int target);

int ScreenBitsOrDefault();
void MainScreenSize(int* width, int* height);
int ScreenRefreshRate();
int FullScreenDisplayIndex();
int DisplayModeCount(int display);
DisplayModeEntry DisplayModeAt(int mode, int display);
int SetScreenMode(int width, int height, int colourBits, int refreshRate);

int RegisterSoftImageKind();
int UnregisterSoftImageKind();
int DeleteAllSoftImages();

}  // namespace KyLib
