/*
 * Fixtures for the Direct3D 11 tests. D3D11Test runs each test in its own temporary directory,
 * with a log that has no time stamps, zeroed back-end globals, a 640 x 480 window and the
 * recording double switched on. D3D11EngineTest places the same back end under the graphics-core
 * fixture, installed and offered for selection. Both teardowns release what was made, expect the
 * double to report no live objects, and zero the globals again, so no back-end state carries over
 * into the next test.
 */
#include "D3D11TestSupport.h"

#include <filesystem>

#include "d3d11draw/KyD3D11Backend.h"
#include "d3d11draw/KyD3D11Mask.h"
#include "log/KyLog.h"

namespace KyTest {

void ResetDirect3D11State()
{
    // Assigning {} to each global clears every pointer, counter and table that the back end keeps
    // between calls.
    KyLib::D3D11GlobalObjects = {};
    KyLib::D3D11ObjectCounts = {};
    KyLib::D3D11AdapterTable = {};
    KyLib::D3D11FormatTable = {};
    KyLib::D3D11SwapChainTable = {};
    KyLib::D3D11StateCache = {};
    KyLib::D3D11MaskObjects = {};
    KyLib::GfxDevice = {};
}

void ResetLog()
{
    ResetLogState();
    // Lines without time stamps can be matched whole by LogHas.
    KyLib::LogState.LogNoTimeStamp = 1;
}

bool LogHas(const std::u16string& text) { return LogFileText().find(text) != std::u16string::npos; }

void D3D11Test::SetUp()
{
    // The log goes to the current directory, so each test writes and reads its own Log.txt.
    std::filesystem::current_path(dir_.Path());
    ResetLog();
    ResetDirect3D11State();
    KyLib::MainWindowState.mainWindow = reinterpret_cast<HWND>(0x1230);
    KyLib::MainWindowState.windowMode = 1;
    KyLib::GraphicsState.screenWidth = 640;
    KyLib::GraphicsState.screenHeight = 480;
    KyLib::GraphicsState.colourBits = 32;
    KyLib::GraphicsState.refreshRate = 0;
    // Enable runs here with the default knobs; a test that changes knobs_ must call it again.
    Enable();
}

void D3D11Test::TearDown()
{
    Teardown();
    KyPlatform::D3D11DoubleDisable();
    // The live-object check comes after Teardown, so any interface that the test left unreleased
    // makes this test fail.
    EXPECT_EQ(KyPlatform::D3D11LiveObjects(), 0);
    KyLib::MainWindowState.mainWindow = nullptr;
    ResetDirect3D11State();
}

void D3D11Test::Enable() { KyPlatform::D3D11DoubleEnable(knobs_); }

int D3D11Test::SetUpDevice()
{
    // Both libraries must load before the device set-up, d3d11.dll first; either failure returns
    // -1 with no set-up.
    if (KyLib::D3D11Api_LoadLibrary() < 0 || KyLib::DXGIApi_LoadLibrary() < 0) return -1;
    return KyLib::Graphics_D3D11_Device_Setup();
}

void D3D11Test::Teardown()
{
    // Only the slots in use are released, by index, with no window passed.
    for (int i = 0; i < KyLib::kD3D11SwapChainSlots; ++i)
        if (KyLib::D3D11SwapChainTable.slots[i].used) KyLib::Graphics_D3D11_SwapChain_Release(nullptr, i);
    KyLib::D3D11Api_ReleaseDevice();
    KyLib::DXGIApi_FreeLibrary();
    KyLib::D3D11Api_FreeLibrary();
}

// rfind(prefix, 0) == 0 is a starts-with test, so each call is counted once whatever follows the
// prefix.
int D3D11Test::CallCount(const std::string& prefix) const
{
    const auto& calls = KyPlatform::D3D11DoubleCalls();
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

void D3D11EngineTest::SetUp()
{
    GraphicsTest::SetUp();
    // The back-end globals and the log are reset after the core fixture's set-up, so they start
    // empty whatever that set-up did.
    ResetDirect3D11State();
    ResetLog();
    KyLib::MainWindowState.mainWindow = reinterpret_cast<HWND>(0x1230);
    KyLib::MainWindowState.windowMode = 1;
    KyPlatform::D3D11DoubleEnable(knobs_);
    ASSERT_EQ(KyLib::D3D11BackendInstall(), 0);
    KyLib::D3D11BackendOfferForSelection(true);
}

void D3D11EngineTest::TearDown()
{
    // The core shuts down first, while the table is still installed; then the table is removed and
    // the offer withdrawn before the live-object check.
    GraphicsTest::TearDown();
    KyLib::GfxBackendInstall(KyLib::kGfxBackendDirect3D11, nullptr);
    KyLib::D3D11BackendOfferForSelection(false);
    EXPECT_EQ(KyPlatform::D3D11LiveObjects(), 0);
    KyPlatform::D3D11DoubleDisable();
    KyLib::MainWindowState.mainWindow = nullptr;
    ResetDirect3D11State();
}

}  // namespace KyTest
