// Graphics start-up and shutdown, and the choice of the back end.
#include <cstdlib>

#include "GraphicsTestSupport.h"
#include "KyTrackedBaseline.h"
#include "base/KyScreenColor.h"
#include "handle/KyHandle.h"
#include "soft/KySoftDrawTarget.h"
#include "soft/KySoftRender.h"

namespace {

using namespace KyLib;
using KyTest::BackendCalls;

class Startup : public KyTest::GraphicsTest {};

TEST_F(Startup, SoftwareRendererWith640x480x16WhenNoHardwareBackEndStarts)
{
    // With the width cleared, the start falls back to a 640 x 480, 16-bit software screen and
    // makes that screen the software draw target.
    KyLib::GraphicsState.screenWidth = 0;
    ASSERT_EQ(StartGraphicsSystem(), 0);
    EXPECT_EQ(GraphicsApiType, kGfxBackendSoftware);
    EXPECT_EQ(GraphicsState.hardwareReady, 0);
    EXPECT_EQ(GraphicsState.screenWidth, 640);
    EXPECT_EQ(GraphicsState.screenHeight, 480);
    EXPECT_EQ(GraphicsState.colourBits, 16);
    EXPECT_EQ(SoftRenderState.defaultFormatIndex, 0);
    EXPECT_EQ(GraphicsState.screen.store->formatIndex, kMemImgFormat16);
    EXPECT_EQ(SoftDrawTarget, &GraphicsState.screen);
    // Every graphics handle kind is initialised, and graphs can have up to 32768 handles.
    for (HandleKind kind : {HandleKindGraph, HandleKindShader, HandleKindShaderConstantBuffer, HandleKindVertexBuffer,
                            HandleKindIndexBuffer, HandleKindShadowMap})
        EXPECT_EQ(HandleManagers[kind].initialised.load(), 1) << kind;
    EXPECT_EQ(HandleManagers[HandleKindGraph].maxCount, 32768);

    // The draw settings after the reset.
    EXPECT_EQ(CurrentDrawTarget(), -4);
    EXPECT_EQ(DrawSettings.drawArea.right, 640);
    EXPECT_EQ(DrawSettings.drawArea.bottom, 480);
    EXPECT_EQ(DrawSettings.brightness, 0x00FFFFFFu);
    EXPECT_EQ(DrawSettings.blendMode, 0);
    EXPECT_EQ(DrawSettings.blendGraph, -1);
    EXPECT_EQ(DrawSettings.alphaTestMode, -1);
    EXPECT_EQ(DrawSettings.fogMode, 3);
    EXPECT_EQ(DrawSettings.fogColour, 0xFFFFFFFFu);
    EXPECT_EQ(DrawSettings.fogEnd, 1500.0f);
    // The start also creates a default light, whose handle is of the light kind.
    EXPECT_GE(DefaultLightHandle, 0);
    EXPECT_EQ(HandleValueKind(DefaultLightHandle), HandleKindLight);

    // A second start changes nothing.
    MEMIMG* screen = SoftDrawTarget;
    // A second start returns 0 and keeps the same screen object.
    EXPECT_EQ(StartGraphicsSystem(), 0);
    EXPECT_EQ(SoftDrawTarget, screen);
}

TEST_F(Startup, ThirtyTwoBitScreenUsesTheThirtyTwoBitFormat)
{
    ASSERT_EQ(Start(32), 0);
    EXPECT_EQ(GraphicsState.screen.store->formatIndex, kMemImgFormat32);
    // The rectangle covers only the bottom-right pixel. The mask drops the top byte, and reading
    // past the right edge returns -1.
    DrawFilledRect(639, 479, 640, 480, MakeScreenColor(1, 2, 3));
    EXPECT_EQ(ReadDrawTargetPixel(639, 479) & 0xFFFFFF, 0x010203);
    EXPECT_EQ(ReadDrawTargetPixel(640, 0), -1);
}

TEST_F(Startup, ShutdownReleasesEverythingAndWithoutStartStillEndsFonts)
{
    // The counter is static so that the capture-free lambda can reach it, and it is reset for each
    // run.
    static int fontEnds = 0;
    fontEnds = 0;
    const GraphicsHookTable kept = GraphicsHooks;
    GraphicsHooks.FontSystemShutDown = [] { return ++fontEnds, 0; };
    // A shutdown with no start still ends the font system once.
    EXPECT_EQ(ShutdownGraphicsSystem(), 0);
    EXPECT_EQ(fontEnds, 1);
    {
        KyTest::TrackedBaseline baseline;
        ASSERT_EQ(Start(), 0);
        KyTest::MakeBlankGraph(16, 16);
        EXPECT_EQ(ShutdownGraphicsSystem(), 0);
        // After a real start, the shutdown uninitialises the graph handles and the graphics state
        // and drops the vertical blank object. It ends fonts once more, bringing the count to 2.
        EXPECT_EQ(HandleManagers[HandleKindGraph].initialised.load(), 0);
        EXPECT_EQ(GraphicsState.initialised, 0);
        EXPECT_EQ(GetVblankDirectDraw(), nullptr);
    }
    EXPECT_EQ(fontEnds, 2);
    GraphicsHooks = kept;
}

TEST_F(Startup, WithoutTheVerticalBlankObjectTheStartFails)
{
    setenv("KY_PLATFORM_MISSING", "ddraw.dll", 1);
    // With the variable set, the start returns -1 and leaves nothing initialised. The variable is
    // unset right away so that later tests start normally.
    EXPECT_EQ(Start(), -1);
    unsetenv("KY_PLATFORM_MISSING");
    EXPECT_EQ(GraphicsState.initialised, 0);
    EXPECT_EQ(HandleManagers[HandleKindGraph].initialised.load(), 0);
}

// Direct3D 11 first, then Direct3D 9, then the software renderer; a
// forbidden hardware never asks either.
TEST_F(Startup, SelectionTriesEleventhenNineThenSoftware)
{
    // Both slots get the recording back end. With a result of -1 both initialisations fail, so two
    // calls are logged and the software renderer is chosen.
    GfxBackendInstall(1, KyTest::RecordingBackend());
    GfxBackendInstall(2, KyTest::RecordingBackend());
    KyTest::BackendResult() = -1;
    EXPECT_EQ(Gfx_Backend_Initialize(), 0);
    EXPECT_EQ(GraphicsApiType, kGfxBackendSoftware);
    EXPECT_EQ(BackendCalls(), (std::vector<std::string>{"Backend_Initialize()", "Backend_Initialize()"}));
    Gfx_Backend_Terminate();

    BackendCalls().clear();
    KyTest::BackendResult() = 0;
    // With a result of 0, the first back end tried succeeds, so Direct3D 11 is chosen after a
    // single call.
    EXPECT_EQ(Gfx_Backend_Initialize(), 0);
    EXPECT_EQ(GraphicsApiType, kGfxBackendDirect3D11);
    EXPECT_EQ(BackendCalls().size(), 1u);

    BackendCalls().clear();
    // The API type is reset before the third try. With hardware forbidden, no back end is asked
    // and the software renderer is used.
    GraphicsApiType = kGfxBackendSoftware;
    EXPECT_EQ(SetHardwareAllowed(0), 0);
    EXPECT_EQ(IsHardwareAllowed(), 0);
    EXPECT_EQ(Gfx_Backend_Initialize(), 0);
    EXPECT_EQ(GraphicsApiType, kGfxBackendSoftware);
    EXPECT_TRUE(BackendCalls().empty());
    Gfx_Backend_Terminate();
}

}  // namespace
