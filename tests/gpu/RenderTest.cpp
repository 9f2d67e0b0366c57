// Pixels drawn through the Direct3D 11 stand-in and the GPU core: clears and
// the present into a window, rasterisation rules, culling, multisampling.
#include "GpuTestSupport.h"

namespace KyTest {
namespace {

class Render : public GpuTest {
protected:
    // A swap chain of the test's window with buffers of the given size, its
    // buffer and a render-target view of it.
    void MakeSwapChain(UINT width, UINT height, IDXGISwapChain** swapChain, ID3D11Texture2D** buffer,
                       ID3D11RenderTargetView** view)
    {
        IDXGIFactory* factory = nullptr;
        ASSERT_EQ(CreateDXGIFactory(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)), S_OK);
        owned_.push_back(factory);
        DXGI_SWAP_CHAIN_DESC desc{};
        desc.BufferDesc = {width,
                           height,
                           {60, 1},
                           DXGI_FORMAT_R8G8B8A8_UNORM,
                           DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED,
                           DXGI_MODE_SCALING_UNSPECIFIED};
        desc.SampleDesc = {1, 0};
        desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT | DXGI_USAGE_SHADER_INPUT;
        desc.BufferCount = 2;
        desc.OutputWindow = window_;
        desc.Windowed = TRUE;
        ASSERT_EQ(factory->CreateSwapChain(device_, &desc, swapChain), S_OK);
        ASSERT_EQ((*swapChain)->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(buffer)), S_OK);
        ASSERT_EQ(device_->CreateRenderTargetView(*buffer, nullptr, view), S_OK);
    }
};

Vertex2D V(float x, float y, uint8_t r, uint8_t g = 0, uint8_t b = 0, uint8_t a = 255)
{
    return Vertex2D{x, y, 0.5f, 1.0f, r, g, b, a};
}

const uint8_t* Pixel(const std::vector<uint8_t>& pixels, UINT pitch, int x, int y)
{
    return pixels.data() + static_cast<size_t>(pitch) * y + 4 * x;
}

TEST_F(Render, ClearedSwapChainBufferShowsRedInTheWindow)
{
    Com<IDXGISwapChain> swapChain;
    Com<ID3D11Texture2D> buffer;
    Com<ID3D11RenderTargetView> view;
    MakeSwapChain(32, 24, &swapChain, &buffer, &view);
    const float red[4] = {1, 0, 0, 1};
    context_->ClearRenderTargetView(view, red);
    // The 32 x 24 buffer is shown scaled into the 64 x 48 client area.
    ASSERT_EQ(swapChain->Present(0, 0), S_OK);
    std::vector<uint8_t> shown(64 * 48 * 4);
    ASSERT_TRUE(KyPlatform::D3D11WindowRead(window_, 64, 48, shown.data()));
    for (size_t i = 0; i < shown.size(); i += 4) {
        ASSERT_EQ(shown[i], 255) << i / 4;
        ASSERT_EQ(shown[i + 1], 0) << i / 4;
        ASSERT_EQ(shown[i + 2], 0) << i / 4;
    }
    // A resize gives new buffers only once the old one is let go.
    EXPECT_EQ(swapChain->ResizeBuffers(2, 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 0), DXGI_ERROR_INVALID_CALL);
    view->Release();
    view.p = nullptr;
    buffer->Release();
    buffer.p = nullptr;
    EXPECT_EQ(swapChain->ResizeBuffers(2, 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 0), S_OK);
    DXGI_SWAP_CHAIN_DESC after{};
    swapChain->GetDesc(&after);
    EXPECT_EQ(after.BufferDesc.Width, 16u);
}

TEST_F(Render, PresentTurnsTheTopRowUpward)
{
    Com<IDXGISwapChain> swapChain;
    Com<ID3D11Texture2D> buffer;
    Com<ID3D11RenderTargetView> view;
    MakeSwapChain(64, 48, &swapChain, &buffer, &view);
    context_->OMSetRenderTargets(1, &view.p, nullptr);
    D3D11_VIEWPORT viewport{0, 0, 64, 48, 0, 1};
    context_->RSSetViewports(1, &viewport);
    Use2D(64, 48);
    // Green over the top 8 rows of the buffer.
    Draw({V(0, 0, 0, 255), V(64, 0, 0, 255), V(0, 8, 0, 255), V(64, 8, 0, 255), V(0, 8, 0, 255), V(64, 0, 0, 255)});
    ASSERT_EQ(swapChain->Present(1, 0), S_OK);
    std::vector<uint8_t> shown(64 * 48 * 4);
    ASSERT_TRUE(KyPlatform::D3D11WindowRead(window_, 64, 48, shown.data()));
    EXPECT_EQ(shown[1], 255);                      // top-left of the window
    EXPECT_EQ(shown[(64 * 7 + 63) * 4 + 1], 255);  // last green row
    EXPECT_EQ(shown[(64 * 8) * 4 + 1], 0);
    EXPECT_EQ(shown[(64 * 47) * 4 + 1], 0);
}

TEST_F(Render, TrianglesSharingADiagonalCoverEveryPixelOnce)
{
    Com<ID3D11Texture2D> target;
    Com<ID3D11RenderTargetView> view;
    MakeTarget(32, 32, 1, &target, &view);
    Use2D(32, 32, true);
    // Each triangle adds 64: a pixel covered twice reads 128, one missed 0.
    // The diagonal runs through pixel corners and, off them, centres.
    Draw({V(0, 0, 64), V(32, 0, 64), V(0, 32, 64), V(32, 32, 64), V(0, 32, 64), V(32, 0, 64)});
    Draw({V(0, 3, 64), V(32, 11, 64), V(32, 32, 64)});
    Draw({V(0, 3, 64), V(32, 32, 64), V(0, 32, 64)});
    Draw({V(0, 0, 64), V(32, 0, 64), V(32, 11, 64), V(0, 0, 64), V(32, 11, 64), V(0, 3, 64)});
    UINT pitch = 0;
    const auto pixels = Read(target, &pitch);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(Pixel(pixels, pitch, x, y)[0], 128) << x << "," << y;
}

TEST_F(Render, FilledRectangleCoversExactlyItsColumnsAndRows)
{
    Com<ID3D11Texture2D> target;
    Com<ID3D11RenderTargetView> view;
    MakeTarget(64, 80, 1, &target, &view);
    Use2D(64, 80);
    Draw({V(10, 20, 255), V(40, 20, 255), V(10, 60, 255), V(40, 60, 255), V(10, 60, 255), V(40, 20, 255)});
    UINT pitch = 0;
    const auto pixels = Read(target, &pitch);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool inside = x >= 10 && x < 40 && y >= 20 && y < 60;
            ASSERT_EQ(Pixel(pixels, pitch, x, y)[0], inside ? 255 : 0) << x << "," << y;
        }
}

// The last device's end keeps the GL context: a device made again (a
// full-screen window activated again) draws with the programs compiled for
// the one before.
TEST_F(Render, ADeviceMadeAgainFindsItsProgramsCompiled)
{
    const auto drawRectangle = [this] {
        Com<ID3D11Texture2D> target;
        Com<ID3D11RenderTargetView> view;
        MakeTarget(16, 16, 1, &target, &view);
        Use2D(16, 16);
        Draw({V(0, 0, 255), V(8, 0, 255), V(0, 8, 255), V(8, 8, 255), V(0, 8, 255), V(8, 0, 255)});
        UINT pitch = 0;
        const auto pixels = Read(target, &pitch);
        EXPECT_EQ(Pixel(pixels, pitch, 4, 4)[0], 255);
        EXPECT_EQ(Pixel(pixels, pitch, 12, 12)[0], 0);
    };
    drawRectangle();
    const int builds = KyPlatform::GpuProgramBuilds();
    TearDown();
    SetUp();
    drawRectangle();
    EXPECT_EQ(KyPlatform::GpuProgramBuilds(), builds);
}

// A buffer written after draws have read it gets new storage: the bytes
// outside the written box must come along, from a read-back at its first such
// write and from the stand-in's own copy after that.
TEST_F(Render, BufferWrittenAfterADrawKeepsItsOtherBytes)
{
    Com<ID3D11Texture2D> target;
    Com<ID3D11RenderTargetView> view;
    MakeTarget(64, 8, 1, &target, &view);
    Use2D(64, 8);
    auto quad = [](float left, uint8_t value) {
        const float right = left + 16;
        return std::vector<Vertex2D>{V(left, 0, value),  V(right, 0, value), V(left, 8, value),
                                     V(right, 8, value), V(left, 8, value),  V(right, 0, value)};
    };
    constexpr UINT kQuadBytes = 6 * sizeof(Vertex2D);
    D3D11_BUFFER_DESC desc{4 * kQuadBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    Com<ID3D11Buffer> buffer;
    ASSERT_EQ(device_->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    auto writeFirstQuad = [&](float left, uint8_t value) {
        const D3D11_BOX box{0, 0, 0, kQuadBytes, 1, 1};
        context_->UpdateSubresource(buffer, 0, &box, quad(left, value).data(), 0, 0);
    };
    const D3D11_BOX second{kQuadBytes, 0, 0, 2 * kQuadBytes, 1, 1};
    context_->UpdateSubresource(buffer, 0, &second, quad(32, 255).data(), 0, 0);
    writeFirstQuad(0, 255);
    const UINT stride = sizeof(Vertex2D), offset = 0;
    ID3D11Buffer* buffers[] = {buffer};
    context_->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
    context_->Draw(12, 0);
    writeFirstQuad(16, 128);  // read back, then new storage
    context_->Draw(12, 0);
    const float clear[4] = {0, 0, 0, 0};
    context_->ClearRenderTargetView(view, clear);
    writeFirstQuad(48, 64);  // new storage from the stand-in's copy
    context_->Draw(12, 0);
    UINT pitch = 0;
    const auto pixels = Read(target, &pitch);
    for (int x = 0; x < 64; ++x) {
        const int expected = x < 32 ? 0 : x < 48 ? 255 : 64;
        ASSERT_EQ(Pixel(pixels, pitch, x, 4)[0], expected) << x;
    }
}

// The 2D batch's pattern: the start of one large buffer written and drawn
// again and again. Each part is written in place (no new storage for the
// whole buffer at each batch), and every draw still shows its own quad.
TEST_F(Render, PartsWrittenBetweenDrawsGoInPlaceAndEachDrawKeepsItsBytes)
{
    Com<ID3D11Texture2D> target;
    Com<ID3D11RenderTargetView> view;
    MakeTarget(64, 8, 1, &target, &view);
    Use2D(64, 8);
    D3D11_BUFFER_DESC desc{65536, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    Com<ID3D11Buffer> buffer;
    ASSERT_EQ(device_->CreateBuffer(&desc, nullptr, &buffer), S_OK);
    const UINT stride = sizeof(Vertex2D), offset = 0;
    ID3D11Buffer* buffers[] = {buffer};
    context_->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
    const uint64_t storages = KyPlatform::GpuBufferStorageCount();
    for (int i = 0; i < 4; ++i) {
        const float left = 16.0f * static_cast<float>(i), right = left + 16;
        const auto value = static_cast<uint8_t>(40 + 60 * i);
        const Vertex2D quad[6] = {V(left, 0, value),  V(right, 0, value), V(left, 8, value),
                                  V(right, 8, value), V(left, 8, value),  V(right, 0, value)};
        const D3D11_BOX box{0, 0, 0, sizeof quad, 1, 1};
        context_->UpdateSubresource(buffer, 0, &box, quad, 0, 0);
        context_->Draw(6, 0);
    }
    EXPECT_EQ(KyPlatform::GpuBufferStorageCount(), storages);
    UINT pitch = 0;
    const auto pixels = Read(target, &pitch);
    for (int x = 0; x < 64; ++x) ASSERT_EQ(Pixel(pixels, pitch, x, 4)[0], 40 + 60 * (x / 16)) << x;
}

TEST_F(Render, ClearsIgnoreTheScissorAndTheWriteMask)
{
    Com<ID3D11Texture2D> target;
    Com<ID3D11RenderTargetView> view;
    MakeTarget(16, 16, 1, &target, &view);
    Use2D(16, 16);
    // A scissor of one pixel and a blend state that writes nothing, sent to
    // GL by a draw.
    D3D11_RASTERIZER_DESC raster{D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, TRUE, FALSE, FALSE};
    Com<ID3D11RasterizerState> scissored;
    ASSERT_EQ(device_->CreateRasterizerState(&raster, &scissored), S_OK);
    context_->RSSetState(scissored);
    const D3D11_RECT scissor{2, 2, 3, 3};
    context_->RSSetScissorRects(1, &scissor);
    D3D11_BLEND_DESC blend{};
    blend.RenderTarget[0].RenderTargetWriteMask = 0;
    Com<ID3D11BlendState> writesNothing;
    ASSERT_EQ(device_->CreateBlendState(&blend, &writesNothing), S_OK);
    context_->OMSetBlendState(writesNothing, nullptr, D3D11_DEFAULT_SAMPLE_MASK);
    Draw({V(0, 0, 255), V(16, 0, 255), V(0, 16, 255)});
    const float colour[4] = {0, 1, 0, 1};
    context_->ClearRenderTargetView(view, colour);
    UINT pitch = 0;
    const auto pixels = Read(target, &pitch);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            ASSERT_EQ(Pixel(pixels, pitch, x, y)[0], 0) << x << "," << y;
            ASSERT_EQ(Pixel(pixels, pitch, x, y)[1], 255) << x << "," << y;
        }
    // The draw state holds again for the next draw: only the scissored
    // pixel changes once writing is on.
    context_->OMSetBlendState(nullptr, nullptr, D3D11_DEFAULT_SAMPLE_MASK);
    Draw({V(0, 0, 255), V(16, 0, 255), V(0, 16, 255)});
    const auto after = Read(target, &pitch);
    EXPECT_EQ(Pixel(after, pitch, 2, 2)[0], 255);
    EXPECT_EQ(Pixel(after, pitch, 1, 1)[0], 0);
}

TEST_F(Render, ClockwiseTrianglesAreFrontFaces)
{
    Com<ID3D11Texture2D> target;
    Com<ID3D11RenderTargetView> view;
    MakeTarget(16, 16, 1, &target, &view);
    Use2D(16, 16);
    D3D11_RASTERIZER_DESC raster{D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
    Com<ID3D11RasterizerState> cullBack;
    ASSERT_EQ(device_->CreateRasterizerState(&raster, &cullBack), S_OK);
    context_->RSSetState(cullBack);
    // Clockwise on the screen (y down): drawn; the same counter-clockwise:
    // culled.
    Draw({V(0, 0, 255), V(8, 0, 255), V(0, 8, 255)});
    Draw({V(16, 16, 0, 255), V(16, 8, 0, 255), V(8, 16, 0, 255)});
    UINT pitch = 0;
    const auto pixels = Read(target, &pitch);
    EXPECT_EQ(Pixel(pixels, pitch, 1, 1)[0], 255);
    EXPECT_EQ(Pixel(pixels, pitch, 15, 15)[1], 0);
}

TEST_F(Render, MultisampledRenderResolvesToTheSingleSampledOne)
{
    UINT levels = 0;
    ASSERT_EQ(device_->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, &levels), S_OK);
    ASSERT_GT(levels, 0u);
    // Colours of one plane (red 10 + 8x, green 20 + 6y), so that samples on
    // either side of the diagonal read the same field.
    const std::vector<Vertex2D> shape = {V(3, 5, 34, 50, 100),     V(29, 5, 242, 50, 100), V(3, 27, 34, 182, 100),
                                         V(29, 27, 242, 182, 100), V(3, 27, 34, 182, 100), V(29, 5, 242, 50, 100)};
    Com<ID3D11Texture2D> single;
    Com<ID3D11RenderTargetView> singleView;
    MakeTarget(32, 32, 1, &single, &singleView);
    Use2D(32, 32);
    Draw(shape);
    Com<ID3D11Texture2D> multi;
    Com<ID3D11RenderTargetView> multiView;
    MakeTarget(32, 32, 4, &multi, &multiView);
    Draw(shape);
    D3D11_TEXTURE2D_DESC desc{};
    single->GetDesc(&desc);
    Com<ID3D11Texture2D> resolved;
    ASSERT_EQ(device_->CreateTexture2D(&desc, nullptr, &resolved), S_OK);
    context_->ResolveSubresource(resolved, 0, multi, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
    UINT pitchA = 0, pitchB = 0;
    const auto a = Read(single, &pitchA);
    const auto b = Read(resolved, &pitchB);
    ASSERT_EQ(a.size(), b.size());
    int lit = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i], b[i], 1) << i;
        lit += a[i] != 0;
    }
    EXPECT_GT(lit, 26 * 22);
}

}  // namespace
}  // namespace KyTest
