#pragma once
// The services that the engine's start-up and end call, in one table. The
// table holds the real functions; tests replace entries to record the order
// of the sequences and to inject failures.
#include "graphics/KyGraphics.h"
#include "win/types.h"

namespace KyLib {

struct UserStreamFunctionTable;

struct EngineServiceTable {
    // Start-up, in order.
    int (*InstanceClaimBeforeLog)();
    int (*EndRequestFlagClear)();
    int (*CodeTablesBuild)();
    void (*CharSetDefaultsInit)();
    int (*SystemDllBind)();
    int (*BuildYuvToRgbTables)();
    int (*ArchiveLayerStartUp)();
    int (*StreamTableSelect)(const UserStreamFunctionTable* table);
    int (*StreamTableCurrentDir)(char16_t* buffer, int bytes);
    int (*LogFileOpen)();
    int (*ScreenBitsOrDefault)();
    void (*MainScreenSize)(int* width, int* height);
    int (*ScreenRefreshRate)();
    int (*FullScreenDisplayIndex)();
    int (*DisplayModeCount)(int display);
    DisplayModeEntry (*DisplayModeAt)(int mode, int display);
    int (*SetScreenMode)(int width, int height, int colourBits, int refreshRate);
    int (*SystemInfoLog)();
    int (*SetGraphicsRestoreCallback)(GraphicsRestoreCallback callback);
    int (*ComStartUp)();
    int (*WindowSystemStartUp)();
    int (*InputFrontStartUp)();
    int (*SoundConverterSystemStartUp)();
    int (*SoundSystemStartUp)();
    int (*ImageSystemStartUp)();
    int (*RegisterSoftImageKind)();
    int (*MovieSystemStartUp)();
    int (*StartGraphicsSystem)();
    int (*CharCodeBufferStartUp)();
    void (*ForceForegroundWindow)(HWND window, int topmost);
    int (*ScreenLogStartUp)();
    int (*SelectDrawTarget)(int target);
    int (*ModelSystemStartUp)();

    // End, in order.
    int (*DeleteAllSoftImages)();
    int (*ScreenLogShutDown)();
    int (*NetworkShutDown)();
    int (*CurrentMusicStop)();
    int (*ModelSystemShutDown)();
    int (*ShutdownGraphicsSystem)();
    int (*ImageSystemShutDown)();
    int (*UnregisterSoftImageKind)();
    int (*MovieSystemShutDown)();
    int (*InputFrontShutDown)();
    int (*SoundSystemShutDown)();
    int (*SoundConverterSystemShutDown)();
    int (*WindowSystemShutDown)();
    int (*ComShutDown)();
    int (*PumpMessages)();
    int (*StreamTableChangeDir)(const char16_t* path);
    int (*ArchiveLayerShutDown)();
    void (*TrackedAllocDump)();
    int (*TrackedHeapsShutDown)();
    int (*SystemDllUnbind)();
};

extern EngineServiceTable EngineServices;
// The table of the real functions.
EngineServiceTable EngineServicesDefault();

}  // namespace KyLib
