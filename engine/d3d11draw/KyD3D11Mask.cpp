// The Direct3D 11 mask screen: its textures, the capture of a rectangle of
// the draw target, the composition back through the mask shaders, the
// choice of render target while the mask is in effect, and growth.
#include "d3d11draw/KyD3D11Mask.h"

#include <cstring>

#include "base/KyMath.h"
#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11Device.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11Shaders.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11/KyD3D11Textures.h"
#include "d3d11draw/KyD3D11Targets.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsMask.h"
#include "log/KyFatalExit.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

// This record holds the mask texture and its view, the screen texture with both views, their size,
// and a set-aside set of textures kept while the mask grows.
constinit D3D11MaskObjectsRecord D3D11MaskObjects{};

namespace {

void ReleaseTextures(D3D11MaskTextures& t)
{
    D3D11Drop(t.shaderResourceView, D3D11ShaderResourceView_Release);
    D3D11Drop(t.texture, D3D11Tex2D_Release);
    D3D11Drop(t.screenRenderTargetView, D3D11RenderTargetView_Release);
    D3D11Drop(t.screenShaderResourceView, D3D11ShaderResourceView_Release);
    D3D11Drop(t.screenTexture, D3D11Tex2D_Release);
}

// Wherever the state cache binds one mask screen, another takes its place
// (null: nothing), so that no released view stays bound; the viewport stays
// as it was. Whether a render target was replaced.
bool Rebind(const D3D11MaskTextures& from, const D3D11MaskTextures& to)
{
    // Nothing is rebound without a device or when the screen being replaced has no texture.
    if (!from.screenTexture || !D3D11Api_HasDevice()) return false;
    D3D11StateCacheRecord& c = D3D11StateCache;
    // The viewport is saved first and set again after any target is replaced, so changing the
    // render target leaves it as it was.
    const D3D11_VIEWPORT viewport = c.Viewport;
    bool replaced = false;
    for (int slot = 0; slot < kD3D11RenderTargets; ++slot)
        if (c.renderTargetTexture[slot] == from.screenTexture) {
            Graphics_D3D11_StateCache_SetRenderTarget(to.screenTexture, to.screenRenderTargetView, slot);
            replaced = true;
        }
    if (replaced) Graphics_D3D11_StateCache_SetViewport(&viewport);
    for (int slot = 0; slot < kD3D11ShaderResourceSlots; ++slot)
        if (c.psShaderResources[slot] && c.psShaderResources[slot] == from.screenShaderResourceView) {
            ID3D11ShaderResourceView* view = to.screenShaderResourceView;
            Graphics_D3D11_StateCache_SetPSShaderResources(slot, 1, &view);
        }
    return replaced;
}

// Each texture has one mip level and one array slice, no multisampling, default usage and no CPU
// access.
D3D11_TEXTURE2D_DESC TextureDesc(int32_t width, int32_t height, int32_t format, UINT bind)
{
    return D3D11_TEXTURE2D_DESC{static_cast<UINT>(width),
                                static_cast<UINT>(height),
                                1,
                                1,
                                static_cast<DXGI_FORMAT>(format),
                                {1, 0},
                                D3D11_USAGE_DEFAULT,
                                bind,
                                0,
                                0};
}

D3D11_SHADER_RESOURCE_VIEW_DESC ResourceViewDesc(int32_t format)
{
    D3D11_SHADER_RESOURCE_VIEW_DESC d{};
    d.Format = static_cast<DXGI_FORMAT>(format);
    d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    // The view starts at mip 0 and covers one mip level.
    d.Texture2D = {0, 1};
    return d;
}

// The mask texture starts from the mask values; the part of the texture
// beyond the mask data starts at 0.
int CreateMaskTexture(int32_t width, int32_t height, int32_t format)
{
    D3D11MaskObjectsRecord& o = D3D11MaskObjects;
    const MaskStateRecord& m = MaskState;
    // The initial data has one byte per texel with a row pitch of width.
    auto* values = static_cast<uint8_t*>(KY_ALLOC_ZEROED(static_cast<size_t>(width) * height));
    if (!values) return -1;
    // Only the overlap of the mask and the texture is copied, row by row, using the mask's pitch.
    // For example, a 300×200 mask in a 512×256 texture fills rows 0–199 with 300 bytes each, and
    // everything else stays 0.
    if (m.data)
        for (int32_t y = 0; y < m.height && y < height; ++y)
            std::memcpy(values + static_cast<size_t>(y) * width, m.data + static_cast<size_t>(y) * m.pitch,
                        static_cast<size_t>(m.width < width ? m.width : width));
    const D3D11_TEXTURE2D_DESC desc = TextureDesc(width, height, format, D3D11_BIND_SHADER_RESOURCE);
    const D3D11_SUBRESOURCE_DATA data{values, static_cast<UINT>(width), 0};
    const HRESULT made = D3D11Dev_CreateTexture2D_Marshal(&desc, &data, &o.texture, 0);
    // The initial data is freed whatever the result, because it is needed only while the texture
    // is being created.
    KY_FREE(values);
    if (made < 0) FatalShutdownAndExit(u"マスクイメージ用テクスチャの作成に失敗しました");
    const D3D11_SHADER_RESOURCE_VIEW_DESC view = ResourceViewDesc(format);
    if (D3D11Dev_CreateShaderResourceView_Marshal(o.texture, &view, &o.shaderResourceView, 0) < 0)
        FatalShutdownAndExit(u"マスクイメージテクスチャ用シェーダーリソースビューの作成に失敗しました");
    return 0;
}

int CreateScreenTexture(int32_t width, int32_t height, int32_t format)
{
    D3D11MaskObjectsRecord& o = D3D11MaskObjects;
    const D3D11_TEXTURE2D_DESC desc =
        TextureDesc(width, height, format, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    // A failed screen texture only logs and returns -1. A failed view on it ends the process.
    if (D3D11Dev_CreateTexture2D_Marshal(&desc, nullptr, &o.screenTexture, 0) < 0) {
        LogFormatAddWide(u"マスク用スクリーンテクスチャの作成に失敗しました\n");
        return -1;
    }
    const D3D11_SHADER_RESOURCE_VIEW_DESC view = ResourceViewDesc(format);
    if (D3D11Dev_CreateShaderResourceView_Marshal(o.screenTexture, &view, &o.screenShaderResourceView, 0) < 0)
        FatalShutdownAndExit(u"マスクスクリーンテクスチャ用シェーダーリソースビューの作成に失敗しました");
    D3D11_RENDER_TARGET_VIEW_DESC target{};
    target.Format = static_cast<DXGI_FORMAT>(format);
    target.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    if (D3D11Dev_CreateRenderTargetView_Marshal(o.screenTexture, &target, &o.screenRenderTargetView, 0) < 0)
        FatalShutdownAndExit(u"マスクスクリーンテクスチャ用レンダーターゲットビューの作成に失敗しました");
    return 0;
}

}  // namespace

bool Graphics_D3D11_Mask_ScreenInUse()
{
    // The screen is used only while the mask is in effect and both the screen texture and its
    // render-target view exist.
    return MaskInEffect() && D3D11MaskObjects.screenTexture && D3D11MaskObjects.screenRenderTargetView;
}

// The process ends when the device has no format for either texture or
// cannot make the mask texture or a view; only a failed screen texture is a
// plain failure.
int Graphics_D3D11_Mask_CreateTextures(int width, int height)
{
    if (!D3D11Api_HasDevice()) return -1;
    // A zero entry in the format table means the device has no format for that texture.
    const int32_t colour = D3D11FormatTable.texture[36], alpha = D3D11FormatTable.texture[37];
    MaskRequireTextureFormats(colour != 0, alpha != 0);
    D3D11MaskObjectsRecord& o = D3D11MaskObjects;
    // The size is recorded before any creation, and only missing textures are made. When both
    // textures exist, the call only updates Width and Height.
    const int32_t w = MaskTextureSize(width), h = MaskTextureSize(height);
    o.Width = w, o.Height = h;
    if (!o.texture && CreateMaskTexture(w, h, alpha) < 0) return -1;
    if (!o.screenTexture && CreateScreenTexture(w, h, colour) < 0) return -1;
    return 0;
}

int Graphics_D3D11_Mask_StashTextures()
{
    StashMaskObjects(D3D11MaskObjects, ReleaseTextures);
    return 0;
}

// The old screen's view stays until here: the copy reads through it, and
// the state cache may still bind the old screen, which is replaced before
// anything is released.
int Graphics_D3D11_Mask_RefillTextures(int oldWidth, int oldHeight)
{
    D3D11MaskObjectsRecord& o = D3D11MaskObjects;
    if (!D3D11Api_HasDevice() || !o.texture || !o.screenTexture) return -1;
    const RECT old{0, 0, oldWidth, oldHeight};
    // The old area of the mask image is uploaded into the current mask texture.
    Graphics_D3D11_Mask_UploadImage(&old);
    const D3D11MaskTextures& aside = o.SetAside;
    // The old screen's contents are copied into the same rectangle of the new screen. This happens
    // only when the set-aside screen and its view exist and the old area is not empty.
    if (aside.screenTexture && aside.screenShaderResourceView && oldWidth > 0 && oldHeight > 0)
        Graphics_D3D11_SimpleTransfer_Draw(aside.screenTexture, aside.screenShaderResourceView, &old, o.screenTexture,
                                           o.screenRenderTargetView, &old, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                           nullptr);
    // Rebinding comes before the release, so no set-aside view is still bound when it is freed.
    Rebind(aside, o);
    ReleaseTextures(o.SetAside);
    o.SetAsideWidth = o.SetAsideHeight = 0;
    return 0;
}

int Graphics_D3D11_Mask_UploadImage(const RECT* rect)
{
    const MaskStateRecord& m = MaskState;
    D3D11MaskObjectsRecord& o = D3D11MaskObjects;
    if (!D3D11Api_HasDevice() || !o.texture || !m.data) return -1;
    RECT r{};
    // An empty upload area counts as success with nothing written.
    if (!MaskUploadArea(rect, o.Width, o.Height, &r)) return 0;
    // The box's right and bottom edges are exclusive, in texels of the one-byte-per-texel mask
    // texture.
    const D3D11_BOX box{static_cast<UINT>(r.left),  static_cast<UINT>(r.top),    0,
                        static_cast<UINT>(r.right), static_cast<UINT>(r.bottom), 1};
    // The source starts at the area's first byte, and the mask's pitch is used as the row pitch.
    const uint8_t* from = m.data + static_cast<size_t>(r.top) * m.pitch + r.left;
    D3D11Ctx_UpdateSubresource_Marshal(o.texture, 0, &box, from, static_cast<UINT>(m.pitch), 0, 0);
    return 0;
}

int Graphics_D3D11_Mask_CaptureRect(const RECT* rect)
{
    const D3D11MaskObjectsRecord& o = D3D11MaskObjects;
    RECT r{};
    // When there is no area or no device, the call returns 0 and draws nothing. It returns -1 only
    // when the current target has no shader-resource view.
    if (!MaskPassArea(rect, Graphics_D3D11_Mask_ScreenInUse(), &r) || !D3D11Api_HasDevice()) return 0;
    D3D11TargetViews target{};
    if (Graphics_D3D11_Target_CurrentViews(&target) < 0 || !target.shaderResourceView) return -1;
    // A multisampled graph is read through its resolved texture.
    if (target.objects && target.objects->multisampleTexture)
        Graphics_D3D11_Target_ResolveMultisample(target.objects, 0, target.format);
    // The rectangle of the current target is copied into the same rectangle of the mask screen.
    Graphics_D3D11_SimpleTransfer_Draw(target.texture, target.shaderResourceView, &r, o.screenTexture,
                                       o.screenRenderTargetView, &r, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    return 0;
}

// The mask is the mask texture, or one channel (alpha, red, green, blue) of
// the chosen mask graph; reversed, the other shader of the pair.
int Graphics_D3D11_Mask_Composite(const RECT* rect)
{
    const D3D11MaskObjectsRecord& o = D3D11MaskObjects;
    const MaskStateRecord& m = MaskState;
    RECT r{};
    if (!MaskPassArea(rect, Graphics_D3D11_Mask_ScreenInUse(), &r) || !D3D11Api_HasDevice()) return 0;
    D3D11TargetViews target{};
    if (Graphics_D3D11_Target_CurrentViews(&target) < 0 || !target.renderTargetView) return -1;
    const D3D11BaseShaderSetRecord& s = D3D11BaseShaderSet;
    ID3D11Texture2D* mask = o.texture;
    ID3D11ShaderResourceView* maskView = o.shaderResourceView;
    ID3D11PixelShader* shader = m.reverse ? s.ReverseMaskPixelShader : s.MaskPixelShader;
    const GraphTextureEntry* entry = MaskGraphTexture();
    // When the chosen mask graph has a shader-resource view, its texture replaces the mask
    // texture. The channel number indexes the four-entry shader arrays.
    const D3D11TextureObjects* graphTexture = entry ? D3D11TextureObjectsOf(entry->device) : nullptr;
    if (graphTexture && graphTexture->shaderResourceView) {
        mask = graphTexture->texture;
        maskView = graphTexture->shaderResourceView;
        shader = (m.reverse ? s.ReverseGraphMaskPixelShaders : s.GraphMaskPixelShaders)[m.maskGraphChannel];
    }
    // If any of these is missing, the call returns -1 without drawing.
    if (!mask || !maskView || !shader) return -1;
    // The mask screen is drawn back into the same rectangle of the real target, with the mask as
    // the second texture and the chosen shader.
    Graphics_D3D11_SimpleTransfer_Draw(o.screenTexture, o.screenShaderResourceView, &r, target.texture,
                                       target.renderTargetView, &r, 0, 0, nullptr, shader, mask, maskView, &r);
    return 0;
}

int Graphics_D3D11_Mask_SelectTarget()
{
    if (!D3D11Api_HasDevice()) return -1;
    // Pending draws are flushed before the switch, so they land on the target that was bound when
    // they were queued.
    D3D11FlushPendingDraws();
    // Slot 0 gets the mask screen while it is in use; otherwise it gets the current target.
    if (Graphics_D3D11_Mask_ScreenInUse()) {
        Graphics_D3D11_StateCache_SetRenderTarget(D3D11MaskObjects.screenTexture,
                                                  D3D11MaskObjects.screenRenderTargetView, 0);
    } else {
        D3D11TargetViews target{};
        Graphics_D3D11_Target_CurrentViews(&target);
        Graphics_D3D11_StateCache_SetRenderTarget(target.texture, target.renderTargetView, 0);
    }
    // The depth buffer for the target is applied first, then the viewport is set to the draw area.
    ApplyDepthBufferForTarget();
    const RECT& area = DrawSettings.drawArea;
    Graphics_D3D11_StateCache_SetViewportRect(static_cast<float>(area.left), static_cast<float>(area.top),
                                              static_cast<float>(area.right), static_cast<float>(area.bottom));
    return 0;
}

// The real target takes the mask screen's place first wherever it is bound.
int Graphics_D3D11_Mask_ReleaseTextures()
{
    // Without a device, `real` stays empty, so any binding of the mask screen is replaced with
    // nothing.
    D3D11MaskTextures real{};
    if (D3D11Api_HasDevice()) {
        D3D11TargetViews target{};
        Graphics_D3D11_Target_CurrentViews(&target);
        real.screenTexture = target.texture;
        real.screenRenderTargetView = target.renderTargetView;
    }
    const bool rebound = ReleaseMaskObjects(
        D3D11MaskObjects, [&](const D3D11MaskTextures& from) { return Rebind(from, real); }, ReleaseTextures);
    // The real target's depth buffer comes back with it.
    if (rebound) Graphics_D3D11_Target_ApplyDepthBuffer();
    return 0;
}

}  // namespace KyLib
