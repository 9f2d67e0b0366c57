/*
 * Builds and tears down the Direct3D 9 test environment around the recording double. SetUp
 * switches to a temporary directory, resets logging and the back end's globals, sets a 640x480
 * 32-bit windowed screen, installs the recording back end as the Direct3D 9 one, hooks the model
 * flush to a counter and switches the double on. A test that needs a device calls SetUpDevice;
 * Teardown releases what it made in reverse order, and TearDown then requires that no double
 * objects remain alive. The call helpers filter the double's record by prefix, and ClearCalls
 * resets both records and the flush count together.
 */
#include "D3D9TestSupport.h"

#include <filesystem>

#include "log/KyLog.h"

namespace KyTest {

namespace {

// Each flush of the back end's pending drawing ends with the model draw hook.
constinit int gFlushes = 0;
// Returns 0 so the back end sees a successful flush; the count is what tests read through Flushes.
int CountFlush()
{
    ++gFlushes;
    return 0;
}

}  // namespace

void D3D9Test::SetUp()
{
    // Files the code writes during a test, such as the log that LogFileText reads, land in this
    // test's own temporary directory.
    std::filesystem::current_path(dir_.Path());
    ResetLogState();
    // Without time stamps the log lines can be compared with fixed texts.
    KyLib::LogState.LogNoTimeStamp = 1;
    KyLib::D3D9GlobalObjects = {};
    KyLib::D3D9StateCache = {};
    KyLib::D3D9ForceReapply = 0;
    KyLib::D3D9InScene = 0;
    KyLib::Graphics_D3D9_ConstCache_Reset(&KyLib::D3D9ConstCache);
    KyLib::GfxDevice = {};
    // The handle is only a number; the double takes it as it is.
    KyLib::MainWindowState.mainWindow = reinterpret_cast<HWND>(0x1230);
    KyLib::MainWindowState.windowMode = 1;
    KyLib::GraphicsState.screenWidth = 640;
    KyLib::GraphicsState.screenHeight = 480;
    KyLib::GraphicsState.colourBits = 32;
    KyLib::GraphicsState.programmableShaders = 0;
    KyLib::GfxBackendInstall(KyLib::kGfxBackendDirect3D9, RecordingBackend());
    KyLib::GraphicsApiType = KyLib::kGfxBackendDirect3D9;
    KyLib::GraphicsHooks.ModelDeferredDrawFlush = CountFlush;
    BackendCalls().clear();
    gFlushes = 0;
    // Enabled last, with the default knobs_; a test that changes knobs_ calls Enable again.
    Enable();
}

void D3D9Test::TearDown()
{
    // Releasing before disabling the double lets the live-object check below see zero.
    Teardown();
    KyPlatform::D3D9DoubleDisable();
    EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
    KyLib::GraphicsApiType = KyLib::kGfxBackendSoftware;
    KyLib::GraphicsHooks.ModelDeferredDrawFlush = nullptr;
    KyLib::GfxBackendInstall(KyLib::kGfxBackendDirect3D9, nullptr);
    KyLib::MainWindowState.mainWindow = nullptr;
    KyLib::D3D9GlobalObjects = {};
    KyLib::D3D9StateCache = {};
    KyLib::GfxDevice = {};
    KyLib::GraphicsState.programmableShaders = 0;
}

void D3D9Test::Enable() { KyPlatform::D3D9DoubleEnable(knobs_); }

int D3D9Test::SetUpDevice()
{
    // A failed library load returns -1 without trying to create a device; otherwise the device
    // step's own result is returned.
    if (KyLib::D3D9Api_LoadLibrary() < 0) return -1;
    return KyLib::Graphics_D3D9_Device_CreateAndSetup();
}

void D3D9Test::Teardown()
{
    KyLib::D3D9GlobalObjectsRecord& o = KyLib::D3D9GlobalObjects;
    // Released in the reverse order of creation: the back buffer, then the device, then the
    // Direct3D object, then the library.
    KyLib::ComObject_Release(o.BackBuffer);
    o.BackBuffer = nullptr;
    KyLib::D3D9Api_ReleaseDevice();
    KyLib::D3D9Api_ReleaseDirect3D();
    KyLib::D3D9Api_FreeLibrary();
}

int D3D9Test::CallCount(const std::string& prefix) const { return static_cast<int>(Calls(prefix).size()); }

std::vector<std::string> D3D9Test::Calls(const std::string& prefix) const
{
    std::vector<std::string> found;
    // rfind at position 0 is a starts-with test, so "IDirect3DDevice9::" matches every device
    // call.
    for (const std::string& call : KyPlatform::D3D9DoubleCalls())
        if (call.rfind(prefix, 0) == 0) found.push_back(call);
    return found;
}

void D3D9Test::ClearCalls()
{
    KyPlatform::D3D9DoubleCalls().clear();
    BackendCalls().clear();
    gFlushes = 0;
}

int D3D9Test::Flushes() const { return gFlushes; }

}  // namespace KyTest
