// A drawing through the Direct3D 9 mask screen over GL changes only the
// pixels that the mask allows: with the mask texture, reversed, and with a
// channel of a mask graph, through the fixed-function stages and through
// the mask shaders.
#include <cstring>

#include "D3D9MaskShaderStore.h"
#include "GlD3D9Fixture.h"
#include "d3d9draw/KyD3D9Mask.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphicsMask.h"
#include "image/KyBaseImage.h"

namespace KyTest {
namespace {

constexpr int kWidth = 16, kHeight = 8;
constexpr RECT kPass{4, 2, 12, 6};

class GlMask : public GlD3D9 {
protected:
    // Columns from 8 on forbid drawing, in the mask data and in the alpha
    // and green channels of a mask graph. The graph's handle.
    int PrepareMask()
    {
        MaskState.screenPresent = 1;
        if (BuildMaskScreen(1, 640, 480) != 0) return -1;
        for (int y = 0; y < MaskState.height; ++y) std::memset(MaskState.data + y * MaskState.pitch + 8, 1, 632);
        if (Graphics_D3D9_Mask_UploadImage(nullptr) != 0) return -1;
        BaseImage image{};
        if (BaseImageCreateArgb8(64, 16, &image) != 0) return -1;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64; ++x) BaseImagePixelWrite(&image, x, y, 0, x >= 8 ? 255 : 0, 0, x >= 8 ? 255 : 0);
        const int graph = CreateGraphFromImages(&image, nullptr, 1, nullptr);
        BaseImageRelease(&image);
        return graph;
    }
    struct Case {
        const char* name;
        int reverse;
        int graph;
        int channel;
    };
    // The smallest drawing: a red rectangle over the pass, which the
    // graphics core wraps in a mask pass of its own.
    void Check(const Case& c)
    {
        SCOPED_TRACE(c.name);
        GraphicsState.backgroundRed = 0, GraphicsState.backgroundGreen = 0, GraphicsState.backgroundBlue = 255;
        Gfx_Target_Clear(nullptr);
        MaskState.reverse = c.reverse;
        MaskState.maskGraph = c.graph;
        MaskState.maskGraphChannel = c.channel;
        ASSERT_EQ(EnableMaskScreen(1), 0);
        DrawRectShape(kPass.left, kPass.top, kPass.right, kPass.bottom, MakeScreenColor(255, 0, 0), 1);
        ASSERT_EQ(EnableMaskScreen(0), 0);
        ExpectMaskedRed(kWidth, kHeight, kPass, 8, c.reverse != 0, true);
    }
};

TEST_F(GlMask, FixedFunctionStagesKeepTheForbiddenPixels)
{
    ASSERT_EQ(StartD3D9(), 0);
    ASSERT_EQ(GraphicsState.programmableShaders, 0);
    const int graph = PrepareMask();
    ASSERT_GT(graph, 0);
    for (const Case& c : {Case{"mask texture", 0, 0, 0}, Case{"reversed", 1, 0, 0}, Case{"graph alpha", 0, graph, 0},
                          Case{"graph alpha reversed", 1, graph, 0}})
        Check(c);
    MaskState.maskGraph = 0, MaskState.reverse = 0;
}

TEST_F(GlMask, MaskShadersKeepTheForbiddenPixels)
{
    const D3D9MaskShaderStore store;
    KyPlatform::D3D9Knobs knobs;
    knobs.vertexShaderVersion = D3DVS_VERSION(2, 0);
    knobs.pixelShaderVersion = D3DPS_VERSION(2, 0);
    KyPlatform::D3D9KnobsSet(knobs);
    ASSERT_EQ(StartD3D9(), 0);
    ASSERT_EQ(GraphicsState.programmableShaders, 1);
    const int graph = PrepareMask();
    ASSERT_GT(graph, 0);
    for (const Case& c : {Case{"mask texture", 0, 0, 0}, Case{"reversed", 1, 0, 0}, Case{"graph green", 0, graph, 2},
                          Case{"graph green reversed", 1, graph, 2}})
        Check(c);
    MaskState.maskGraph = 0, MaskState.reverse = 0;
}

}  // namespace
}  // namespace KyTest
