/*
 * Builds an engine service table whose entries do none of the real start-up or end work. Each
 * entry appends its name, with any arguments, to a shared list and returns -1 when that exact name
 * is in the failure set, so a test can check the order of the steps and make any one of them fail.
 * Calls(), Failures() and RecordedDisplayModes() are function-local statics shared by every
 * recorder. gScreenBits carries the depth given to SetScreenMode into later ScreenBitsOrDefault
 * answers. ResetEngineState clears the engine globals and these lists so that one test's calls do
 * not carry into the next.
 */
#include "EngineTestSupport.h"

#include <cstdio>

#include "base/KyLock.h"
#include "system/KySystem.h"
#include "window/KyWindow.h"

namespace KyTest {
namespace {
// Only Record reads this. SetRecordToFile sets it and ResetEngineState turns it off.
bool gRecordToFile = false;
// Starts at 16 and is reset to 16 by each RecordingServices. SetScreenMode overwrites it, so after
// SetScreenMode(640,480,32,60) ScreenBitsOrDefault returns 32.
int gScreenBits = 16;

// Returns -1 when the name is in Failures() and 0 otherwise. A name with arguments must be listed
// exactly as recorded, such as "SetScreenMode(640,480,32,60)" or "SelectDrawTarget(1)".
int Record(const std::string& name)
{
    Calls().push_back(name);
    if (gRecordToFile) {
        // The file is opened in append mode and closed again on every call, so each line is
        // written out before the next step runs, even if the process dies right after.
        if (FILE* file = std::fopen("calls.txt", "a")) {
            std::fprintf(file, "%s\n", name.c_str());
            std::fclose(file);
        }
    }
    return Failures().count(name) ? -1 : 0;
}
}  // namespace

std::vector<std::string>& Calls()
{
    static std::vector<std::string> calls;
    return calls;
}

std::set<std::string>& Failures()
{
    static std::set<std::string> failures;
    return failures;
}

void SetRecordToFile(bool on) { gRecordToFile = on; }

std::vector<KyLib::DisplayModeEntry>& RecordedDisplayModes()
{
    static std::vector<KyLib::DisplayModeEntry> modes;
    return modes;
}

// The unary plus turns the captureless lambda into a plain function pointer for the table field.
// #name makes the recorded name the same as the field's name.
#define KY_RECORD(name) +[]() -> int { return Record(#name); }

KyLib::EngineServiceTable RecordingServices()
{
    // Resetting the depth here means a new table does not inherit the depth from an earlier
    // SetScreenMode.
    gScreenBits = 16;
    // Value-initialised, so any field not assigned below stays null.
    KyLib::EngineServiceTable t{};
    t.InstanceClaimBeforeLog = KY_RECORD(InstanceClaimBeforeLog);
    t.EndRequestFlagClear = KY_RECORD(EndRequestFlagClear);
    t.CodeTablesBuild = KY_RECORD(CodeTablesBuild);
    // This step returns nothing, so naming it in Failures() has no effect, but it is still
    // recorded.
    t.CharSetDefaultsInit = +[] { Record("CharSetDefaultsInit"); };
    t.SystemDllBind = KY_RECORD(SystemDllBind);
    t.BuildYuvToRgbTables = KY_RECORD(BuildYuvToRgbTables);
    t.ArchiveLayerStartUp = KY_RECORD(ArchiveLayerStartUp);
    // Records only whether a table was passed, not which one.
    t.StreamTableSelect = +[](const KyLib::UserStreamFunctionTable* table) -> int {
        return Record(table ? "StreamTableSelect(table)" : "StreamTableSelect(null)");
    };
    // Writes "Z:\" as the current directory, and StreamTableChangeDir later compares against it.
    // The buffer must hold at least four char16_t, and the length argument is ignored.
    t.StreamTableCurrentDir = +[](char16_t* buffer, int) -> int {
        buffer[0] = u'Z', buffer[1] = u':', buffer[2] = u'\\', buffer[3] = 0;
        return Record("StreamTableCurrentDir");
    };
    t.LogFileOpen = KY_RECORD(LogFileOpen);
    t.ScreenBitsOrDefault = +[] {
        Record("ScreenBitsOrDefault");
        return gScreenBits;
    };
    t.MainScreenSize = +[](int* w, int* h) {
        Record("MainScreenSize");
        *w = 640, *h = 480;
    };
    t.ScreenRefreshRate = +[] {
        Record("ScreenRefreshRate");
        return 60;
    };
    t.FullScreenDisplayIndex = +[] {
        Record("FullScreenDisplayIndex");
        return 0;
    };
    // The count and the entries both come from RecordedDisplayModes(). DisplayModeAt uses at(), so
    // a mode index past the end throws std::out_of_range.
    t.DisplayModeCount = +[](int) -> int {
        Record("DisplayModeCount");
        return static_cast<int>(RecordedDisplayModes().size());
    };
    t.DisplayModeAt = +[](int mode, int) {
        Record("DisplayModeAt");
        return RecordedDisplayModes().at(static_cast<size_t>(mode));
    };
    // The depth is stored before recording, so even a SetScreenMode made to fail changes what
    // ScreenBitsOrDefault reports afterwards.
    t.SetScreenMode = +[](int w, int h, int bits, int rate) -> int {
        gScreenBits = bits;
        return Record("SetScreenMode(" + std::to_string(w) + "," + std::to_string(h) + "," + std::to_string(bits) +
                      "," + std::to_string(rate) + ")");
    };
    t.SystemInfoLog = KY_RECORD(SystemInfoLog);
    t.SetGraphicsRestoreCallback = +[](KyLib::GraphicsRestoreCallback callback) -> int {
        return Record(callback ? "SetGraphicsRestoreCallback(fn)" : "SetGraphicsRestoreCallback(null)");
    };
    t.ComStartUp = KY_RECORD(ComStartUp);
    t.WindowSystemStartUp = KY_RECORD(WindowSystemStartUp);
    t.InputFrontStartUp = KY_RECORD(InputFrontStartUp);
    t.SoundConverterSystemStartUp = KY_RECORD(SoundConverterSystemStartUp);
    t.SoundSystemStartUp = KY_RECORD(SoundSystemStartUp);
    t.ImageSystemStartUp = KY_RECORD(ImageSystemStartUp);
    t.RegisterSoftImageKind = KY_RECORD(RegisterSoftImageKind);
    t.MovieSystemStartUp = KY_RECORD(MovieSystemStartUp);
    t.StartGraphicsSystem = KY_RECORD(StartGraphicsSystem);
    t.CharCodeBufferStartUp = KY_RECORD(CharCodeBufferStartUp);
    // Only the topmost argument is recorded, and this step cannot be made to fail.
    t.ForceForegroundWindow =
        +[](HWND, int topmost) { Record("ForceForegroundWindow(" + std::to_string(topmost) + ")"); };
    t.ScreenLogStartUp = KY_RECORD(ScreenLogStartUp);
    t.SelectDrawTarget = +[](int target) -> int { return Record("SelectDrawTarget(" + std::to_string(target) + ")"); };
    t.ModelSystemStartUp = KY_RECORD(ModelSystemStartUp);

    t.DeleteAllSoftImages = KY_RECORD(DeleteAllSoftImages);
    t.ScreenLogShutDown = KY_RECORD(ScreenLogShutDown);
    t.NetworkShutDown = KY_RECORD(NetworkShutDown);
    t.CurrentMusicStop = KY_RECORD(CurrentMusicStop);
    t.ModelSystemShutDown = KY_RECORD(ModelSystemShutDown);
    t.ShutdownGraphicsSystem = KY_RECORD(ShutdownGraphicsSystem);
    t.ImageSystemShutDown = KY_RECORD(ImageSystemShutDown);
    t.UnregisterSoftImageKind = KY_RECORD(UnregisterSoftImageKind);
    t.MovieSystemShutDown = KY_RECORD(MovieSystemShutDown);
    t.InputFrontShutDown = KY_RECORD(InputFrontShutDown);
    t.SoundSystemShutDown = KY_RECORD(SoundSystemShutDown);
    t.SoundConverterSystemShutDown = KY_RECORD(SoundConverterSystemShutDown);
    t.WindowSystemShutDown = KY_RECORD(WindowSystemShutDown);
    t.ComShutDown = KY_RECORD(ComShutDown);
    // The pump reports the quit at once, ending the end's pumping loop.
    t.PumpMessages = +[] {
        Record("PumpMessages");
        return -1;
    };
    // "start" is recorded only for the exact "Z:\" written by StreamTableCurrentDir, and any other
    // path records "?". The path must not be null.
    t.StreamTableChangeDir = +[](const char16_t* path) -> int {
        return Record(std::u16string(path) == u"Z:\\" ? "StreamTableChangeDir(start)" : "StreamTableChangeDir(?)");
    };
    t.ArchiveLayerShutDown = KY_RECORD(ArchiveLayerShutDown);
    // Returns nothing, so it cannot be made to fail.
    t.TrackedAllocDump = +[] { Record("TrackedAllocDump"); };
    t.TrackedHeapsShutDown = KY_RECORD(TrackedHeapsShutDown);
    t.SystemDllUnbind = KY_RECORD(SystemDllUnbind);
    return t;
}

#undef KY_RECORD

// Releases the API lock and the instance claim, clears the start-up flags, and sets the window
// state back to windowed with no window. It also empties all three shared lists. gScreenBits is
// left alone, because RecordingServices resets it.
void ResetEngineState()
{
    KyLib::ApiLockRelease();
    KyLib::InstanceRelease();
    KyLib::EngineSystemFlags.initialised = 0;
    KyLib::EngineSystemFlags.initialising = 0;
    KyLib::MainWindowState.windowMode = 1;
    KyLib::MainWindowState.mainWindow = nullptr;
    KyLib::MainWindowState.quit = 0;
    KyLib::MainWindowState.destroyed = 0;
    KyLib::MainWindowState.ending = 0;
    KyLib::MainWindowState.startDirectory[0] = 0;
    // Restores the default table, so a later test that installs no recorders runs the real
    // services.
    KyLib::EngineServices = KyLib::EngineServicesDefault();
    Calls().clear();
    Failures().clear();
    RecordedDisplayModes().clear();
    gRecordToFile = false;
}

}  // namespace KyTest
