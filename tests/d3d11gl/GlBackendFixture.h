#pragma once
// The Direct3D 11 back end started over the stand-in's GL core.
#include <cstdlib>

#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "graphics/KyGfxDispatch.h"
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

// Base is GraphicsTest or a fixture built on it; its own start is not run.
template <class Base>
class GlBackendOf : public Base {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        ResetLogState();
        LogState.LogNoTimeStamp = 1;
        ASSERT_TRUE(kOffscreen);
        KyPlatform::GpuErrorsWatch(true);
        ASSERT_EQ(D3D11BackendInstall(), 0);
        D3D11BackendOfferForSelection(true);
    }
    void TearDown() override
    {
        GraphicsTest::TearDown();
        GfxBackendInstall(kGfxBackendDirect3D11, nullptr);
        D3D11BackendOfferForSelection(false);
        EXPECT_EQ(KyPlatform::D3D11LiveObjects(), 0);
        for (const std::string& error : KyPlatform::GpuErrorsTake()) ADD_FAILURE() << error;
    }
    int StartD3D11(int bits)
    {
        const int result = this->StartWithWindow(bits);
        if (result == 0 && GraphicsApiType != kGfxBackendDirect3D11) return -1;
        return result;
    }
};
using GlBackend = GlBackendOf<GraphicsTest>;

}  // namespace KyTest
