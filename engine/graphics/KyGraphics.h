#pragma once
// The graphics core: start-up and shutdown, screen modes and displays, draw
// targets and SoftImage handles.
#include <cstdint>

#include "window/KyDisplay.h"

namespace KyLib {

// Draw-target values besides graph handles.
constexpr int kDrawTargetBackScreen = -2;
constexpr int kDrawTargetFrontScreen = -4;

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
int DisplayModeCount(int display);
DisplayModeEntry DisplayModeAt(int mode, int display);
int SetScreenMode(int width, int height, int colourBits, int refreshRate);

// What the window layer reads of the graphics core's state.
struct GraphicsStateRecord {
    int32_t hardwareReady;    // a Direct3D device is up
    int32_t emulation320;     // the 320 x 240 screen runs in a 640 x 480 window
    int32_t backgroundSet;    // a background colour was given
    int32_t backgroundRed;
    int32_t backgroundGreen;
    int32_t backgroundBlue;
    int32_t presentGuard;     // a present is running
    int32_t modeChanging;     // a screen-mode change is running
};
extern GraphicsStateRecord GraphicsState;

struct BaseImage;

int ScreenModeInfo(int* width, int* height, int* bits);
int ApplyScreenMode(int width, int height, int colourBits, int force, int refreshRate);
int ChooseFullScreenMode();
int ChosenFullScreenMode(int* width, int* height);
int DesktopToDrawScreenPos(int x, int y, int* outX, int* outY);
int DrawScreenToClientPos(int x, int y, int* outX, int* outY);

int PresentFromWindow();
int Gfx_Staging_SweepIdle();
void Gfx_Device_CheckLost();
int RestartGraphicsDevice();
void Gfx_Device_ReleaseObjects();
int HasGraphicsRestoreCallback();
void* GetVblankDirectDraw();
int Gfx_Device_SetGdiUse(int flag);
int Gfx_Device_GetGdiUse();
int SetVSyncWait(int wait);
int IsVSyncWaitEnabled();
int CurrentDrawTarget();
int IsMaskScreenEnabled();
int EnableMaskScreen(int use);
int SetFilterMode(int mode);

struct GraphicsSettingsSnapshot {
    int32_t hardwareAllowed;
    int32_t reserved;
    int32_t filterMode;
    int32_t vsyncWait;
    int32_t drawTarget;
};
int SaveGraphicsSettings(GraphicsSettingsSnapshot* snapshot);
int RestoreGraphicsSettings(GraphicsSettingsSnapshot* snapshot);

struct GraphCreateSettings {
    int32_t colourBits;
    int32_t alpha;
    int32_t alphaTest;
};
void InitGraphCreateSettings(GraphCreateSettings* settings, int colourBits, int alpha, int alphaTest);
int CreateBlankGraph(const GraphCreateSettings* settings, int width, int height, int flag, int paletteFlag,
                     int paletteCode, int async, void* job);
int CreateGraphFromImages(const BaseImage* colour, const BaseImage* alpha, int setUp, void* job);
int IsGraphHandleValid(int graph);
int GetGraphSize(int graph, int* width, int* height);
int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int graph);
int DrawGraphAt(int x, int y, int graph, int transparent);
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int transparent);
int ReleaseGraph(int graph);

int RegisterSoftImageKind();
int UnregisterSoftImageKind();
int DeleteAllSoftImages();

}  // namespace KyLib
