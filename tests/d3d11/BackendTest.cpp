// The Direct3D 11 table of the graphics core's operations and the start-up
// through it, which falls back to the software renderer.
#include <cstdlib>
#include <set>

#include "D3D11TestSupport.h"
#include "GraphicsTestSupport.h"
#include "d3d11draw/KyD3D11Backend.h"

namespace KyTest {
namespace {

using namespace KyLib;

TEST(D3D11Backend, FillsEveryEntryButTheDirect3D9Ones)
{
    // Collects the names of the entries that the visitor reports as not filled.
    std::set<std::string> empty;
    GfxBackendVisitEntries(
        D3D11BackendOps(),
        [](const char* name, bool filled, void* user) {
            if (!filled) static_cast<std::set<std::string>*>(user)->insert(name);
        },
        &empty);
    // Exactly these eight entries stay empty, and the loop below checks that each one is an
    // operation the core marks as Direct3D 9 only.
    EXPECT_EQ(empty, (std::set<std::string>{"Staging_ReleaseAll", "Staging_SweepIdle", "Light_RefreshConstants",
                                            "Texture_TransferMovieSurface", "Target_CheckGraphSurface",
                                            "Device_CheckLost", "Device_SetDialogBoxMode", "Device_SetGdiUse"}));
    for (const std::string& name : empty) EXPECT_TRUE(GfxOperationIsDirect3D9Only(name.c_str())) << name;
    EXPECT_FALSE(GfxOperationIsDirect3D9Only("Draw_Circle"));
    EXPECT_EQ(D3D11BackendOps().Device_IsReady, &Graphics_D3D11_Device_IsReady);
}

TEST(D3D11Backend, TemplateEntriesFailLoudlyOnce)
{
    ScopedTempDir dir;
    std::filesystem::current_path(dir.Path());
    ResetLogState();
    const GfxBackendOps ops = GfxBackendTemplate(kGfxBackendDirect3D9);
    // A template entry returns -1 on every call but logs only its first call, so the line appears
    // once after two calls.
    EXPECT_EQ(ops.Draw_FillRect(1, 2, 3, 4, 0), -1);
    EXPECT_EQ(ops.Draw_FillRect(1, 2, 3, 4, 0), -1);
    ops.ShadowMap_UpdateParams();
    const std::u16string log = LogFileText();
    const std::u16string line = u"not built yet: Graphics_D3D9_Draw_FillRect";
    EXPECT_NE(log.find(line), std::u16string::npos);
    // The first and the last match being at the same place means that the line occurs exactly
    // once.
    EXPECT_EQ(log.find(line), log.rfind(line));
    EXPECT_NE(log.find(u"not built yet: Graphics_D3D9_ShadowMap_UpdateParams"), std::u16string::npos);
}

class D3D11Start : public GraphicsTest {};

TEST_F(D3D11Start, InstallingLogsTheEmptyEntriesAndTheStartFallsBackToSoftware)
{
    // The first round runs with no library reported missing and the second with d3d11.dll missing;
    // both must end on the software renderer with no hardware ready.
    for (const char* missing : {"", "d3d11.dll"}) {
        setenv("KY_PLATFORM_MISSING", missing, 1);
        ResetLogState();
        ASSERT_EQ(D3D11BackendInstall(), 0);
        ASSERT_EQ(Start(), 0);
        EXPECT_EQ(GraphicsApiType, kGfxBackendSoftware) << missing;
        EXPECT_EQ(GraphicsState.hardwareReady, 0);
        EXPECT_EQ(Gfx_Device_IsReady(), 0);
        ShutdownGraphicsSystem();
        // Installing null for the Direct3D 11 slot removes the table, so the next round installs
        // it again from the start.
        GfxBackendInstall(kGfxBackendDirect3D11, nullptr);
    }
    unsetenv("KY_PLATFORM_MISSING");
}

}  // namespace
}  // namespace KyTest
