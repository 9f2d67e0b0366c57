#pragma once
// The Direct3D 9 back end started by the graphics core over the stand-in's
// GL core with d3d11.dll missing, and an end that leaves no object alive.
#include <cstdlib>

#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "d3d9draw/KyD3D9Backend.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraphicsDraw.h"
#include "log/KyLog.h"
#include "win/kygpu.h"

namespace KyTest {

using namespace KyLib;

// SDL's offscreen driver renders GL without a display; the suites' runner
// asks for the dummy driver, which has no GL. Mesa's software GL draws on
// the calling thread rather than on threads of its own for each context, of
// which a suite would start and end hundreds.
inline const bool kOffscreen = setenv("SDL_VIDEODRIVER", "offscreen", 1) == 0 && setenv("LP_NUM_THREADS", "0", 0) == 0;
// Mesa's software GL is the only GL here: the stand-ins offer it as an
// adapter only when asked to.
inline const bool kSoftwareGl = setenv("KY_ALLOW_SOFTWARE_GL", "1", 1) == 0;

class GlD3D9 : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        ResetLogState();
        LogState.LogNoTimeStamp = 1;
        ASSERT_TRUE(kOffscreen);
        KyPlatform::GpuErrorsWatch(true);
        setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
        ASSERT_EQ(D3D9BackendInstall(), 0);
        D3D9BackendOfferForSelection(true);
    }
    void TearDown() override
    {
        GraphicsTest::TearDown();
        unsetenv("KY_PLATFORM_MISSING");
        GfxBackendInstall(kGfxBackendDirect3D9, nullptr);
        D3D9BackendOfferForSelection(false);
        KyPlatform::D3D9KnobsSet(KyPlatform::D3D9Knobs{});
        EXPECT_EQ(KyPlatform::D3D9LiveObjects(), 0);
        for (const std::string& error : KyPlatform::GpuErrorsTake()) ADD_FAILURE() << error;
    }
    // Starts with the window on a black screen: 0, or -1 when another
    // renderer was chosen.
    int StartD3D9(int bits = 32)
    {
        if (StartWithWindow(bits) != 0 || GraphicsApiType != kGfxBackendDirect3D9) return -1;
        GraphicsState.backgroundRed = GraphicsState.backgroundGreen = GraphicsState.backgroundBlue = 0;
        Gfx_Target_Clear(nullptr);
        return 0;
    }
    static uint32_t Pixel(int x, int y) { return static_cast<uint32_t>(ReadDrawTargetPixel(x, y)) & 0xFFFFFF; }
};

}  // namespace KyTest
