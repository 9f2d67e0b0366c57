// The Direct3D 11 back end started by the graphics core over GL: graphs
// loaded through the public API read back as their images (16- and 32-bit
// screens, with and without alpha, split into several textures), and a
// start, a restart and an end that keep every graph's pixels and leave no
// object alive.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "GlBackendFixture.h"
#include "GraphicsTestSupport.h"
#include "LogTestSupport.h"
#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11SwapChain.h"
#include "d3d11/KyD3D11Textures.h"
#include "d3d11draw/KyD3D11Backend.h"
#include "d3d11draw/KyD3D11Targets.h"
#include "graphics/KyGraph.h"
#include "image/KyBaseImage.h"
#include "log/KyLog.h"
#include "win/kygpu.h"
#include "window/KyWindow.h"

namespace KyTest {
namespace {

using namespace KyLib;

// Every texture of the graph read back and compared with the image's part
// it holds; channels within the tolerance (the quantisation of 16 bits).
void ExpectGraphHolds(int graph, const BaseImage& image, bool alpha, int tolerance, const char* what)
{
    // The graph must exist and be a hardware one; every texture of its set is read back in turn.
    const GraphRecord* record = LookupGraphRecord(graph, nullptr);
    ASSERT_NE(record, nullptr) << what;
    const GraphTextureSet* set = record->set;
    ASSERT_TRUE(set->request[kReqHardware]) << what;
    int mismatches = 0;
    for (int t = 0; t < set->textureCount; ++t) {
        const GraphTextureEntry& entry = set->textures[t];
        const D3D11TextureObjects* o = D3D11TextureObjectsOf(entry.device);
        ASSERT_NE(o, nullptr);
        // Only each texture's used part is compared, and entry.x and entry.y place it within the
        // source image.
        const RECT used{0, 0, entry.usedWidth, entry.usedHeight};
        BaseImage view{};
        ID3D11Texture2D* staging = nullptr;
        // ReadBack fills view from a staging texture, which it hands back to be released after the
        // comparison.
        ASSERT_EQ(Graphics_D3D11_Target_ReadBack(o->texture, o->shaderResourceView, &used, &view, &staging), 0) << what;
        for (int y = 0; y < entry.usedHeight; ++y)
            for (int x = 0; x < entry.usedWidth; ++x) {
                const auto* p =
                    static_cast<const uint8_t*>(view.pixels) + y * view.pitch + x * view.format.bytesPerPixel;
                int r, g, b, a;
                ColorFormatUnpack(&view.format, LoadPixel(p, view.format.bytesPerPixel), &r, &g, &b, &a);
                const uint32_t want = BaseImagePixelArgb(&image, entry.x + x, entry.y + y);
                // The expected pixel comes back as 0xAARRGGBB.
                const int wr = want >> 16 & 0xFF, wg = want >> 8 & 0xFF, wb = want & 0xFF, wa = want >> 24;
                const bool same = std::abs(r - wr) <= tolerance && std::abs(g - wg) <= tolerance &&
                                  std::abs(b - wb) <= tolerance && (!alpha || std::abs(a - wa) <= tolerance);
                // Mismatches are counted across every texture, but only the first three become
                // separate failures, so a broken graph does not flood the output.
                if (!same && mismatches++ < 3)
                    ADD_FAILURE() << what << " texture " << t << " at " << x << "," << y << ": " << r << "," << g << ","
                                  << b << "," << a << " for " << std::hex << want;
            }
        D3D11Tex2D_Release(staging);
    }
    EXPECT_EQ(mismatches, 0) << what;
}

BaseImage Pattern(int width, int height, bool alpha)
{
    BaseImage image{};
    BaseImageCreateArgb8(width, height, &image);
    // Each channel is a multiple of x and y cut to a byte, and alpha varies only when requested:
    // at (40, 20) it is red 24, green 220, blue 180 and alpha 28, and opaque 255 otherwise.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            BaseImagePixelWrite(&image, x, y, x * 7 & 0xFF, y * 11 & 0xFF, (x + y) * 3 & 0xFF,
                                alpha ? (x * 13 + y) & 0xFF : 255);
    return image;
}

TEST_F(GlBackend, GraphsReadBackAsTheirImages)
{
    // One pass at 32 bits and one at 16 bits, with a fresh system between the two.
    for (int bits : {32, 16}) {
        ASSERT_EQ(StartD3D11(bits), 0) << bits;
        const int deviceLimit = GraphicsState.maxTextureSize;
        for (bool alpha : {false, true}) {
            for (int limit : {0, 64}) {
                // A 64-texel limit forces the 150 x 90 image into several textures, while the
                // device's own limit keeps it in one.
                GraphicsState.maxTextureSize = limit ? limit : deviceLimit;
                BaseImage image = Pattern(150, 90, alpha);
                const int graph = CreateGraphFromImages(&image, nullptr, 1, nullptr);
                ASSERT_GT(graph, 0);
                const int textures = LookupGraphRecord(graph, nullptr)->set->textureCount;
                EXPECT_EQ(textures > 1, limit != 0);
                // 16-bit kinds keep 4 or 5 bits of a channel.
                const int tolerance = bits == 16 ? 18 : 0;
                const std::string what =
                    std::to_string(bits) + (alpha ? " alpha" : " plain") + (limit ? " tiled" : " whole");
                ExpectGraphHolds(graph, image, alpha, tolerance, what.c_str());
                BaseImageRelease(&image);
            }
        }
        // TearDown and SetUp between the passes end the system, so the next StartD3D11 begins
        // again from nothing.
        TearDown();
        SetUp();
    }
}

TEST_F(GlBackend, StartRestartAndEndKeepPixelsAndLeaveNothing)
{
    ASSERT_EQ(StartD3D11(32), 0);
    std::vector<uint32_t> rgb(40 * 30);
    // A multiplicative spread of the index gives each pixel a different 24-bit colour.
    for (int i = 0; i < 40 * 30; ++i) rgb[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    // The pattern is written as a BMP file, so the graph goes through the file-loading path.
    std::ofstream("pattern.bmp", std::ios::binary) << BmpFile(40, 30, rgb);
    const int graph = LoadGraphFromFile(u"pattern.bmp");
    ASSERT_GT(graph, 0);
    BaseImage image{};
    // The expected image is built from the same values that went into the file.
    BaseImageCreateArgb8(40, 30, &image);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint32_t c = rgb[y * 40 + x];
            BaseImagePixelWrite(&image, x, y, c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF, 255);
        }
    ExpectGraphHolds(graph, image, false, 0, "before");
    // The screen cleared to a red background reads back red, alpha reported 255.
    GraphicsState.backgroundRed = 255, GraphicsState.backgroundGreen = 0, GraphicsState.backgroundBlue = 0;
    Gfx_Target_Clear(nullptr);
    // Red with alpha 255 even though only the background's colour was set.
    EXPECT_EQ(static_cast<uint32_t>(Graphics_D3D11_Target_ReadPixel(5, 7)), 0xFFFF0000u);
    GraphicsState.backgroundRed = 0;
    // Sampler objects are cached per description: which ones the state
    // passed through before and after the restart may differ.
    const auto devices = [] { return KyPlatform::D3D11LiveObjects() - D3D11ObjectCounts.SamplerState; };
    const int live = devices();
    // After the restart the hardware must be ready again, with the same number of live objects
    // apart from samplers, and the graph must still hold its pixels.
    ASSERT_EQ(Gfx_Device_Restart(0, -1, -1, -1, -1), 0);
    EXPECT_EQ(GraphicsState.hardwareReady, 1);
    EXPECT_EQ(devices(), live);
    ExpectGraphHolds(graph, image, false, 0, "after");
    BaseImageRelease(&image);
    // The log is reset so that the shutdown lines are the only text searched below.
    ResetLogState();
    LogState.LogNoTimeStamp = 1;
    ShutdownGraphicsSystem();
    // The shutdown log has to report an object total of 0, and the counts of textures, buffers and
    // views have to agree.
    EXPECT_NE(LogFileText().find(u"Direct3D11 のオブジェクト合計数 : 0\r\n"), std::u16string::npos);
    EXPECT_EQ(D3D11ObjectCounts.Texture2D + D3D11ObjectCounts.Buffer + D3D11ObjectCounts.ShaderResourceView, 0);
}

// A picture scaled up into the back buffer: with the nearest-pixel setting
// every screen pixel becomes a block of its own colour; bilinear sampling
// mixes neighbours.
TEST_F(GlBackend, ScaledPresentSamplesByTheScalingSetting)
{
    ASSERT_EQ(StartD3D11(32), 0);
    BaseImage checker{};
    // A one-pixel checker, so any mixing between neighbours shows as grey.
    BaseImageCreateArgb8(32, 32, &checker);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int v = (x + y) % 2 ? 255 : 0;
            BaseImagePixelWrite(&checker, x, y, v, v, v, 255);
        }
    const int graph = CreateGraphFromImages(&checker, nullptr, 1, nullptr);
    BaseImageRelease(&checker);
    ASSERT_GT(graph, 0);
    const D3D11TextureObjects* o = D3D11TextureObjectsOf(LookupGraphRecord(graph, nullptr)->set->textures[0].device);
    // The picture is drawn into the sub back buffer, and the present scales it by 2 into the 64 x
    // 64 back buffer of swap chain slot 0.
    ASSERT_EQ(Graphics_D3D11_SubBackBuffer_Create(), 0);
    const D3D11SubBackBufferRecord& sub = D3D11SubBackBuffer;
    const D3D11SwapChainSlot& main = D3D11SwapChainTable.slots[0];
    ASSERT_NE(sub.texture, nullptr);
    MainWindowState.scaleX = MainWindowState.scaleY = 2.0;
    for (int nearest : {1, 0}) {
        const RECT area{0, 0, 32, 32};
        Graphics_D3D11_SimpleTransfer_Draw(o->texture, o->shaderResourceView, &area, sub.texture, sub.renderTargetView,
                                           &area, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        // The setting is changed before each present, so each pass shows the sampling it asked
        // for.
        GraphicsState.nearestScalingFilter = nearest;
        ASSERT_EQ(Gfx_Frame_Present(), 0);
        BaseImage view{};
        ID3D11Texture2D* staging = nullptr;
        const RECT read{0, 0, 64, 64};
        ASSERT_EQ(Graphics_D3D11_Target_ReadBack(main.BackBuffer, main.shaderResourceView, &read, &view, &staging), 0);
        int blocks = 0, mixed = 0;
        // The outer row and column are skipped; only the 62 x 62 interior is counted.
        for (int y = 1; y < 63; ++y)
            for (int x = 1; x < 63; ++x) {
                const auto* p = static_cast<const uint8_t*>(view.pixels) + y * view.pitch + x * 4;
                // With scaling 2, screen pixel (x, y) shows source pixel (x / 2, y / 2), which
                // gives 2 x 2 blocks.
                const int want = (x / 2 + y / 2) % 2 ? 255 : 0;
                blocks += p[0] == want && p[1] == want && p[2] == want ? 1 : 0;
                mixed += p[0] != 0 && p[0] != 255 ? 1 : 0;
            }
        D3D11Tex2D_Release(staging);
        if (nearest) {
            // With nearest sampling every interior pixel matches its block exactly.
            EXPECT_EQ(blocks, 62 * 62);
        } else {
            // With bilinear sampling more than half of the interior comes out grey, neither 0 nor
            // 255.
            EXPECT_GT(mixed, 62 * 62 / 2);
        }
    }
    // Scale and filter go back to their defaults so later tests are not affected.
    MainWindowState.scaleX = MainWindowState.scaleY = 1.0;
    GraphicsState.nearestScalingFilter = 0;
}

}  // namespace
}  // namespace KyTest
