// A drawing through the Direct3D 11 mask screen over GL changes only the
// pixels of the pass that the mask allows: with the mask texture, reversed,
// and with a channel of a mask graph.
#include <cstring>

#include "GlBackendFixture.h"
#include "GraphicsTestSupport.h"
#include "d3d11/KyD3D11Api.h"
#include "d3d11draw/KyD3D11Mask.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsDraw.h"
#include "graphics/KyGraphicsMask.h"
#include "image/KyBaseImage.h"

namespace KyTest {
namespace {

using namespace KyLib;

constexpr int kWidth = 16, kHeight = 8;
constexpr RECT kPass{4, 2, 12, 6};

TEST_F(GlBackend, MaskedDrawingChangesOnlyAllowedPixels)
{
    ASSERT_EQ(StartD3D11(32), 0);
    ASSERT_EQ(SelectDrawTarget(-2), 0);
    MaskState.screenPresent = 1;
    ASSERT_EQ(BuildMaskScreen(1, 640, 480), 0);
    // Columns from 8 on forbid drawing.
    for (int y = 0; y < MaskState.height; ++y) std::memset(MaskState.data + y * MaskState.pitch + 8, 1, 632);
    ASSERT_EQ(Graphics_D3D11_Mask_UploadImage(nullptr), 0);
    // A graph whose green channel forbids the same columns.
    const int maskGraph = MakeGraph(640, 16, [](int x, int) { return x >= 8 ? 0x00FF00u : 0u; });
    ASSERT_GT(maskGraph, 0);

    struct Case {
        const char* name;
        int reverse;
        int graph;
        bool draw;
    };
    // The last case draws nothing: the mask screen still holds the red of
    // the others, so only a capture of the target keeps the pass blue.
    for (const Case& c :
         {Case{"mask texture", 0, 0, true}, Case{"reversed", 1, 0, true}, Case{"graph green", 0, maskGraph, true},
          Case{"graph green reversed", 1, maskGraph, true}, Case{"capture only", 0, 0, false}}) {
        SCOPED_TRACE(c.name);
        GraphicsState.backgroundRed = 0, GraphicsState.backgroundGreen = 0, GraphicsState.backgroundBlue = 255;
        Gfx_Target_Clear(nullptr);
        MaskState.reverse = c.reverse;
        MaskState.maskGraph = c.graph;
        MaskState.maskGraphChannel = 2;
        ASSERT_EQ(EnableMaskScreen(1), 0);
        // The smallest drawing: the whole mask screen made red inside a pass.
        BeginMaskPass(kPass);
        const float red[4] = {1, 0, 0, 1};
        if (c.draw) D3D11Ctx_ClearRenderTargetView(D3D11MaskObjects.screenRenderTargetView, red);
        EndMaskPass(kPass);
        ASSERT_EQ(EnableMaskScreen(0), 0);
        ExpectMaskedRed(kWidth, kHeight, kPass, 8, c.reverse != 0, c.draw);
    }
    MaskState.maskGraph = 0;
}

}  // namespace
}  // namespace KyTest
