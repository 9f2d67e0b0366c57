// The simple transfer (a textured quad from one texture rectangle into a
// target rectangle, drawn with its own state objects and followed by the
// cached state put back) and the frame's present.
#include <algorithm>
#include <cfloat>
#include <cstring>

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11Shaders.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11/KyD3D11SwapChain.h"
#include "d3d11draw/KyD3D11Targets.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraphics.h"
#include "log/KyLog.h"
#include "win/user.h"
#include "window/KyWindow.h"

namespace KyLib {

constinit D3D11SimpleTransferObjectsRecord D3D11SimpleTransferObjects{};

namespace {

// The transfer's four vertices go into a small buffer of its own.
constinit ID3D11Buffer* gTransferVertices = nullptr;
constexpr UINT kTransferBytes = 96;

D3D11_BLEND_DESC TransferBlend(bool alpha)
{
    D3D11_BLEND_DESC d = D3D11BlendDefaults();
    if (alpha)
        d.RenderTarget[0] = D3D11_RENDER_TARGET_BLEND_DESC{TRUE,
                                                           D3D11_BLEND_SRC_ALPHA,
                                                           D3D11_BLEND_INV_SRC_ALPHA,
                                                           D3D11_BLEND_OP_ADD,
                                                           D3D11_BLEND_SRC_ALPHA,
                                                           D3D11_BLEND_INV_SRC_ALPHA,
                                                           D3D11_BLEND_OP_ADD,
                                                           D3D11_COLOR_WRITE_ENABLE_ALL};
    return d;
}

// Only S_OK counts as success. Any other result, including a positive one, logs the message and
// reports failure.
bool Failed(HRESULT result, const char16_t* message)
{
    if (result == S_OK) return false;
    LogFormatAddWide(message);
    return true;
}

// The description starts zeroed, so a null texture reports 0 by 0. Draw relies on this for an
// absent second texture and never divides by that zero.
void TextureSize(ID3D11Texture2D* texture, float* width, float* height)
{
    D3D11_TEXTURE2D_DESC desc{};
    if (texture) D3D11Tex2D_GetDesc(texture, &desc);
    *width = static_cast<float>(desc.Width), *height = static_cast<float>(desc.Height);
}

}  // namespace

// Each state object is made only while its slot is still null, so a second call after a full
// success creates nothing. Any failure logs its message and returns -1 at once.
int Graphics_D3D11_SimpleTransfer_Initialize()
{
    D3D11SimpleTransferObjectsRecord& o = D3D11SimpleTransferObjects;
    LogTextAddWide(u"画像の単純転送処理の初期化... ");
    if (!o.plainBlend) {
        const D3D11_BLEND_DESC plain = TransferBlend(false), alpha = TransferBlend(true);
        if (Failed(D3D11Dev_CreateBlendState(&plain, &o.plainBlend),
                   u"単純転送用の ID3D11BlendState の作成に失敗しました"))
            return -1;
        if (Failed(D3D11Dev_CreateBlendState(&alpha, &o.alphaBlend),
                   u"単純アルファブレンド転送用の ID3D11BlendState の作成に失敗しました"))
            return -1;
    }
    if (!o.nearestSampler) {
        const D3D11_SAMPLER_DESC d = D3D11SamplerDefaults(D3D11_FILTER_MIN_MAG_MIP_POINT);
        if (Failed(D3D11Dev_CreateSamplerState(&d, &o.nearestSampler),
                   u"最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました"))
            return -1;
    }
    if (!o.bilinearSampler) {
        const D3D11_SAMPLER_DESC d = D3D11SamplerDefaults(D3D11_FILTER_MIN_MAG_MIP_LINEAR);
        if (Failed(D3D11Dev_CreateSamplerState(&d, &o.bilinearSampler),
                   u"バイリニア補間単純転送用の ID3D11SamplerState の作成に失敗しました"))
            return -1;
    }
    // Zero-initialised fields leave FrontCounterClockwise off, so clockwise triangles face front.
    // The quad Draw builds (top-left, top-right, bottom-left, bottom-right) is clockwise on screen
    // and survives back-face culling. A destination rectangle with left > right or top > bottom
    // reverses that order, and the quad is culled.
    if (!o.rasterizer) {
        D3D11_RASTERIZER_DESC d{};
        d.FillMode = D3D11_FILL_SOLID;
        d.CullMode = D3D11_CULL_BACK;
        d.DepthClipEnable = TRUE;
        if (Failed(D3D11Dev_CreateRasterizerState(&d, &o.rasterizer),
                   u"単純転送用の ID3D11RasterizerState の作成に失敗しました"))
            return -1;
    }
    // DepthEnable and StencilEnable stay FALSE from the zeroed description. The transfer therefore
    // neither tests nor writes depth or stencil, whatever depth view might be bound.
    if (!o.depthStencil) {
        D3D11_DEPTH_STENCIL_DESC d{};
        d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
        d.DepthFunc = D3D11_COMPARISON_ALWAYS;
        d.StencilReadMask = d.StencilWriteMask = 0xFF;
        d.FrontFace = d.BackFace = D3D11_DEPTH_STENCILOP_DESC{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                                              D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
        if (Failed(D3D11Dev_CreateDepthStencilState(&d, &o.depthStencil),
                   u"単純転送用の ID3D11DepthStencilState の作成に失敗しました"))
            return -1;
    }
    // A default-usage buffer with no CPU access: Draw fills it with UpdateSubresource before each
    // draw instead of mapping it.
    if (!gTransferVertices) {
        const D3D11_BUFFER_DESC d{kTransferBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
        if (Failed(D3D11Dev_CreateBuffer(&d, nullptr, &gTransferVertices),
                   u"単純転送用の頂点バッファの作成に失敗しました"))
            return -1;
    }
    LogTextAddWide(u"成功\n");
    return 0;
}

int Graphics_D3D11_SimpleTransfer_Release()
{
    D3D11SimpleTransferObjectsRecord& o = D3D11SimpleTransferObjects;
    D3D11Drop(o.nearestSampler, D3D11SamplerState_Release);
    D3D11Drop(o.bilinearSampler, D3D11SamplerState_Release);
    D3D11Drop(o.rasterizer, D3D11RasterizerState_Release);
    D3D11Drop(o.depthStencil, D3D11DepthStencilState_Release);
    D3D11Drop(o.plainBlend, D3D11BlendState_Release);
    D3D11Drop(o.alphaBlend, D3D11BlendState_Release);
    D3D11Drop(gTransferVertices, D3D11Buffer_Release);
    return 0;
}

// Maps pixel rectangles onto a four-vertex strip: destination pixels become clip space, and source
// and second-texture pixels become 0..1 texture coordinates. After the draw, the device gets the
// state cache's remembered state back, so later batched drawing is unaffected. A null shader
// argument uses the base set's transfer shader. A null rectangle means the whole of its texture.
int Graphics_D3D11_SimpleTransfer_Draw(ID3D11Texture2D* source, ID3D11ShaderResourceView* sourceView,
                                       const RECT* sourceRect, ID3D11Texture2D* destination,
                                       ID3D11RenderTargetView* destinationView, const RECT* destinationRect,
                                       int bilinear, int blend, ID3D11VertexShader* vertexShader,
                                       ID3D11PixelShader* pixelShader, ID3D11Texture2D* second,
                                       ID3D11ShaderResourceView* secondView, const RECT* secondRect)
{
    // Queued draws go out first, while the device still has their own state and target; the
    // transfer is about to replace both.
    D3D11FlushPendingDraws();
    D3D11SimpleTransferObjectsRecord& o = D3D11SimpleTransferObjects;
    // Without the vertex buffer (Initialize not run or failed) nothing is drawn, yet the call
    // still reports 0.
    if (!gTransferVertices) return 0;
    float sw, sh, dw, dh, w2, h2;
    TextureSize(source, &sw, &sh);
    TextureSize(destination, &dw, &dh);
    TextureSize(second, &w2, &h2);
    const RECT s = sourceRect ? *sourceRect : RECT{0, 0, static_cast<LONG>(sw), static_cast<LONG>(sh)};
    const RECT d = destinationRect ? *destinationRect : RECT{0, 0, static_cast<LONG>(dw), static_cast<LONG>(dh)};
    const RECT t = secondRect ? *secondRect : RECT{0, 0, static_cast<LONG>(w2), static_cast<LONG>(h2)};
    // Each vertex holds six floats: clip x and y, source u and v, and second-texture u and v.
    float vertices[4][6];
    const LONG dx[4] = {d.left, d.right, d.left, d.right}, dy[4] = {d.top, d.top, d.bottom, d.bottom};
    const LONG sx[4] = {s.left, s.right, s.left, s.right}, sy[4] = {s.top, s.top, s.bottom, s.bottom};
    const LONG tx[4] = {t.left, t.right, t.left, t.right}, ty[4] = {t.top, t.top, t.bottom, t.bottom};
    for (int i = 0; i < 4; ++i) {
        // Pixel x maps from 0..dw onto −1..1. For example, with dw = 640, d.left = 160 gives
        // 160/640 × 2 − 1 = −0.5.
        vertices[i][0] = static_cast<float>(dx[i]) / dw * 2.0f - 1.0f;
        // Texture rows grow downward while clip y grows upward, hence the negation. With dh = 480,
        // d.top = 120 gives −(0.25 × 2 − 1) = 0.5.
        vertices[i][1] = -(static_cast<float>(dy[i]) / dh * 2.0f - 1.0f);
        // Source coordinates are normalised by the whole texture size, not the rectangle. For
        // example, s.left = 32 in a 256-wide texture gives u = 0.125.
        vertices[i][2] = static_cast<float>(sx[i]) / sw;
        vertices[i][3] = static_cast<float>(sy[i]) / sh;
        vertices[i][4] = second ? static_cast<float>(tx[i]) / w2 : 0.0f;
        vertices[i][5] = second ? static_cast<float>(ty[i]) / h2 : 0.0f;
    }
    // The box spans the whole 96 bytes: 4 vertices × 6 floats × 4 bytes.
    const D3D11_BOX box{0, 0, 0, kTransferBytes, 1, 1};
    D3D11Ctx_UpdateSubresource_Marshal(gTransferVertices, 0, &box, vertices, 0, 0, 0);

    D3D11Ctx_OMSetRenderTargets(1, &destinationView, nullptr);
    D3D11Ctx_PSSetShaderResources(0, 1, &sourceView);
    // Slot 1 is bound only when a second view is given; otherwise it keeps whatever the cache had
    // there.
    if (secondView) D3D11Ctx_PSSetShaderResources(1, 1, &secondView);
    const D3D11_VIEWPORT viewport{0, 0, dw, dh, 0.0f, 1.0f};
    D3D11Ctx_RSSetViewports(1, &viewport);
    ID3D11SamplerState* sampler = bilinear ? o.bilinearSampler : o.nearestSampler;
    D3D11Ctx_PSSetSamplers(0, 1, &sampler);
    if (second) D3D11Ctx_PSSetSamplers(1, 1, &sampler);
    D3D11Ctx_RSSetState(o.rasterizer);
    D3D11Ctx_OMSetDepthStencilState(o.depthStencil, 0);
    const D3D11StateCacheRecord& c = D3D11StateCache;
    D3D11Ctx_OMSetBlendState(blend ? o.alphaBlend : o.plainBlend, c.blendFactor, 0xFFFFFFFF);
    D3D11Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    D3D11Ctx_IASetInputLayout(D3D11InputLayouts.simpleTransfer);
    D3D11Ctx_PSSetShader(pixelShader ? pixelShader : D3D11BaseShaderSet.SimpleTransferPixelShader, nullptr, 0);
    D3D11Ctx_VSSetShader(vertexShader ? vertexShader : D3D11BaseShaderSet.SimpleTransferVertexShader, nullptr, 0);
    // 24 bytes is one vertex of six floats, matching the layout written above.
    const UINT stride = 24, offset = 0;
    D3D11Ctx_IASetVertexBuffers(0, 1, &gTransferVertices, &stride, &offset);
    D3D11Ctx_Draw(4, 0);

    // The device gets back what the cache remembers.
    const UINT cachedStride = static_cast<UINT>(c.vertexStride);
    // The restore mirrors every setting changed above, in any order, since nothing is drawn until
    // the next batch.
    ID3D11Buffer* vertexBuffer = c.vertexBuffer;
    D3D11Ctx_IASetVertexBuffers(0, 1, &vertexBuffer, &cachedStride, &offset);
    D3D11Ctx_VSSetShader(c.VertexShader, nullptr, 0);
    D3D11Ctx_PSSetShader(c.PixelShader, nullptr, 0);
    D3D11Ctx_IASetInputLayout(c.inputLayout);
    D3D11Ctx_IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(c.primitiveTopology));
    D3D11Ctx_OMSetBlendState(c.blend, c.blendFactor, 0xFFFFFFFF);
    D3D11Ctx_OMSetDepthStencilState(c.depthStencil, 0);
    D3D11Ctx_RSSetState(c.rasterizer);
    D3D11Ctx_PSSetSamplers(0, 1, &c.sampler[0]);
    if (second) D3D11Ctx_PSSetSamplers(1, 1, &c.sampler[1]);
    // Targets go back through the cache's own apply step rather than a single view, so the cached
    // target set is rebound as the cache holds it.
    Graphics_D3D11_StateCache_ApplyTargets();
    D3D11Ctx_RSSetViewports(1, &c.Viewport);
    D3D11Ctx_PSSetShaderResources(0, 1, &c.psShaderResources[0]);
    // Slot 1 is put back only when it was overwritten above.
    if (secondView) D3D11Ctx_PSSetShaderResources(1, 1, &c.psShaderResources[1]);
    return 0;
}

int Graphics_D3D11_Frame_Present()
{
    if (!D3D11Api_HasDevice()) return -1;
    // While inactive the window shows its saved copy of the screen, unless
    // that copy is being drawn now.
    const MainWindowStateRecord& window = MainWindowState;
    // An inactive window that shows its saved image, and does not run while inactive, has nothing
    // presented; the call still succeeds.
    if (!window.active.load() && window.inactiveImage && !window.runWhileInactive) return 0;
    // Slot 0 of the swap-chain table is the main window.
    D3D11SwapChainSlot& main = D3D11SwapChainTable.slots[0];
    const GraphicsStateRecord& g = GraphicsState;
    const bool windowed = WindowedModeQuery() != 0;
    // Full screen with a scaling mode other than 1 draws through the sub back buffer. Create
    // returns at once when one already exists.
    if (!windowed && g.scalingMode != 1) Graphics_D3D11_SubBackBuffer_Create();
    int clientWidth = 0, clientHeight = 0;
    WindowClientSizeQuery(&clientWidth, &clientHeight);
    // A client size of zero on either axis skips the resize. The sub back buffer is created before
    // the swap chain is resized, and Create copies the current back buffer's picture into it.
    if (main.swapChain && clientWidth > 0 && clientHeight > 0 &&
        (static_cast<UINT>(clientWidth) != main.backBufferDesc.Width ||
         static_cast<UINT>(clientHeight) != main.backBufferDesc.Height)) {
        Graphics_D3D11_SubBackBuffer_Create();
        Graphics_D3D11_SwapChain_Resize(0, clientWidth, clientHeight);
    }
    const D3D11SubBackBufferRecord& sub = D3D11SubBackBuffer;
    // A frame whose resize failed has no back buffer to copy into: it is skipped.
    if (sub.texture && main.BackBuffer && main.renderTargetView) {
        RECT source{0, 0, g.screenWidth, g.screenHeight};
        RECT destination = source;
        if (!windowed) {
            // If the scaled rectangle cannot be computed, the picture goes out unscaled.
            if (g.scalingMode != 1 && ComputeScaledScreenRect(&destination) < 0) destination = source;
        } else if (g.emulation320) {
            // The 320×240 screen area is shown doubled, at 640×480.
            source = RECT{0, 0, 320, 240};
            destination = RECT{0, 0, 640, 480};
        } else {
            double sx = 1, sy = 1;
            WindowScaleQuery(&sx, &sy);
            // For example, a 640×480 screen with a window scale of 1.5 by 1.5 gives 960×720.
            const int w = static_cast<int>(g.screenWidth * sx), h = static_cast<int>(g.screenHeight * sy);
            destination = RECT{0, 0, w, h};
            if (ToolbarHeightQuery() > 0)
                destination.top = clientHeight - g.screenHeight, destination.bottom = clientHeight;
        }
        const UINT bw = main.backBufferDesc.Width, bh = main.backBufferDesc.Height;
        if (destination.right > static_cast<LONG>(bw)) {
            // Trims the source in the same ratio as the destination overshoots. For example,
            // destination.right = 1000 with bw = 800 and source.right = 500 removes 200 × 500 /
            // 1000 = 100, leaving source.right = 400.
            source.right -= static_cast<LONG>(static_cast<UINT>(destination.right - static_cast<LONG>(bw)) *
                                              static_cast<UINT>(source.right) / static_cast<UINT>(destination.right));
            destination.right = static_cast<LONG>(bw);
        }
        if (destination.bottom > static_cast<LONG>(bh)) {
            source.bottom -=
                static_cast<LONG>(static_cast<UINT>(destination.bottom - static_cast<LONG>(bh)) *
                                  static_cast<UINT>(source.bottom) / static_cast<UINT>(destination.bottom));
            destination.bottom = static_cast<LONG>(bh);
        }
        // When the back buffer and the sub back buffer differ in size, the transfer may not cover
        // the whole back buffer. It is first filled with the background colour so no stale pixels
        // show around the picture.
        if (bw != static_cast<UINT>(sub.width) || bh != static_cast<UINT>(sub.height)) {
            const float background[4] = {g.backgroundRed / 255.0f, g.backgroundGreen / 255.0f,
                                         g.backgroundBlue / 255.0f, 0.0f};
            D3D11Ctx_ClearRenderTargetView_Marshal(main.renderTargetView, background, 0);
        }
        // Bilinear filtering unless nearest scaling is set, with no blending.
        Graphics_D3D11_SimpleTransfer_Draw(sub.texture, sub.shaderResourceView, &source, main.BackBuffer,
                                           main.renderTargetView, &destination, g.nearestScalingFilter ? 0 : 1, 0,
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // The transfer just queued must reach the device before the picture is presented or read back.
    D3D11FlushPendingDraws();
    if (window.layeredWindowFlags[0] || window.layeredWindowFlags[1]) {
        // The layered window takes the picture read back; nothing is presented.
        if (!g.noVsync && main.output) DXGIOutput_WaitForVBlank(main.output);
        if (LayeredWindowPresentScreen(1, 0) < 0) return -1;
    } else if (main.swapChain) {
        // A minimised window is not presented; with vsync it still waits a vertical blank, so the
        // frame loop keeps its pace.
        if (MainWindowState.minimised.load()) {
            if (!g.noVsync && main.output) DXGIOutput_WaitForVBlank(main.output);
        } else if (DXGISwapChain_Present(main.swapChain, g.noVsync ? 0 : 1, 0) < 0) {
            return -1;
        }
    }
    Gfx_DrawState_ReapplyAfterPresent();
    return 0;
}

int Graphics_D3D11_Frame_SetFrontBufferRefresh(int target)
{
    // Only -4 has an effect here; every call returns 0.
    if (target == -4) RedrawTimerStart();
    return 0;
}

}  // namespace KyLib
