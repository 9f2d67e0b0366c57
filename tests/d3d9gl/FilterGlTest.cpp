// The graph filters and blends drawn by the Direct3D 9 back end over GL (the
// shader-capable profile, d3d11.dll missing) against the same filters on
// the CPU: every type on random images, whole and at an offset, in place,
// into a Graph that is no draw target and from a split source, within one
// step per channel.
#include <cstdlib>

#include "FilterCompareSupport.h"
#include "LogTestSupport.h"
#include "d3d9draw/KyD3D9Backend.h"
#include "graphics/KyGfxDispatch.h"
#include "log/KyLog.h"
#include "win/kygpu.h"

namespace KyTest {
namespace {

using namespace KyLib;

class GlFilters : public FilterCompareTest {
protected:
    void SetUp() override
    {
        // The software start of the base fixture is not run.
        GraphicsTest::SetUp();
        ResetLogState();
        LogState.LogNoTimeStamp = 1;
        ASSERT_EQ(setenv("SDL_VIDEODRIVER", "offscreen", 1), 0);
        ASSERT_EQ(setenv("KY_ALLOW_SOFTWARE_GL", "1", 1), 0);
        KyPlatform::GpuErrorsWatch(true);
        setenv("KY_PLATFORM_MISSING", "d3d11.dll", 1);
        KyPlatform::D3D9Knobs knobs;
        knobs.vertexShaderVersion = D3DVS_VERSION(3, 0);
        knobs.pixelShaderVersion = D3DPS_VERSION(3, 0);
        KyPlatform::D3D9KnobsSet(knobs);
        ASSERT_EQ(D3D9BackendInstall(), 0);
        D3D9BackendOfferForSelection(true);
        ASSERT_EQ(StartWithWindow(32), 0);
        ASSERT_EQ(GraphicsApiType, kGfxBackendDirect3D9);
        AsyncLoadDefaultSet(0);
        ASSERT_EQ(GraphicsState.programmableShaders, 1);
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
};

// The CPU filters read their sources through the target lock: a graph that
// is no draw target (a managed texture) reads back what was written, as a
// draw target does.
TEST_F(GlFilters, GraphsReadBackWhatWasWritten)
{
    const Img img = RandomImg(kW, kH, 7);
    const int plain = MakeGraph(img), target = MakeTarget(img);
    ASSERT_GT(plain, 0);
    ASSERT_GT(target, 0);
    EXPECT_EQ(Describe(Read(plain), img), "");
    EXPECT_EQ(Describe(Read(target), img), "");
}

TEST_F(GlFilters, EveryTypeMatchesTheCpuWholeAndAtAnOffset) { EveryTypeWholeAndAtAnOffset(); }

TEST_F(GlFilters, InPlaceAndIntoAPlainGraphMatchTheCpu) { InPlaceIntoAPlainGraphAndFromTiles(); }

}  // namespace
}  // namespace KyTest
