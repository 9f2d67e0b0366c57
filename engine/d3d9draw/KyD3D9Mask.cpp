// The Direct3D 9 mask screen: its textures, the upload of the mask values,
// the capture of a rectangle of the draw target, the composition back
// through the mask, the choice of render target while the mask is in
// effect, and growth.
#include "d3d9draw/KyD3D9Mask.h"

#include <cstring>

#include "base/KyMath.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9Device.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9Shaders.h"
#include "d3d9/KyD3D9StageBlend.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9/KyD3D9Textures.h"
#include "d3d9draw/KyD3D9Targets.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsMask.h"
#include "log/KyFatalExit.h"
#include "log/KyLog.h"

namespace KyLib {

constinit D3D9MaskObjectsRecord D3D9MaskObjects{};

namespace {

// Whether the missing colour-channel composition was logged already.
constinit bool gChannelFallbackLogged = false;

void ReleaseTextures(D3D9MaskTextures& t)
{
    D3D9ReleaseInto(t.ScreenSurface);
    D3D9ReleaseInto(t.ScreenTexture);
    D3D9ReleaseInto(t.Texture);
}

// Wherever the state cache binds one mask screen (as a render target or a
// stage's texture), another takes its place (null: nothing), so that no
// released object stays bound; the viewport stays as it was. Whether a
// render target was replaced.
bool Rebind(const D3D9MaskTextures& from, IDirect3DSurface9* toSurface, IDirect3DTexture9* toTexture)
{
    if (!from.ScreenSurface || !D3D9Api_HasDevice()) return false;
    D3D9StateCacheRecord& c = D3D9StateCache;
    const D3DVIEWPORT9 viewport = c.Viewport;
    bool replaced = false;
    for (int slot = 0; slot < 8; ++slot)
        if (c.RenderTargets[slot] == from.ScreenSurface) {
            Graphics_D3D9_StateCache_SetRenderTarget(toSurface, slot);
            replaced = true;
        }
    if (replaced) Graphics_D3D9_StateCache_SetViewport(&viewport);
    const auto asBase = [](IDirect3DTexture9* t) {
        return reinterpret_cast<intptr_t>(static_cast<IDirect3DBaseTexture9*>(t));
    };
    for (DWORD stage = 0; stage < 16; ++stage) {
        D3D9StageSetup& s = c.Stages[stage];
        if (!s.texture || (s.texture != asBase(from.ScreenTexture) && s.texture != asBase(from.Texture))) continue;
        IDirect3DTexture9* to = s.texture == asBase(from.ScreenTexture) ? toTexture : nullptr;
        D3D9Dev_SetTexture(stage, to);
        s.texture = asBase(to);
    }
    return replaced;
}

// The mask texture, cleared row by row (a dynamic texture starts with
// whatever the driver left in it), then filled from the mask data.
void CreateMaskTexture(int32_t width, int32_t height, D3DFORMAT format)
{
    D3D9MaskObjectsRecord& o = D3D9MaskObjects;
    if (D3D9Dev_CreateTexture_Marshal(static_cast<UINT>(width), static_cast<UINT>(height), 1, D3DUSAGE_DYNAMIC, format,
                                      D3DPOOL_DEFAULT, &o.Texture, nullptr, 0) != D3D_OK) {
        o.Texture = nullptr;
        FatalShutdownAndExit(u"マスク用イメージテクスチャの作成に失敗しました");
    }
    const ColorFormatDesc* layout = Graphics_D3D9_Format_ToColorFormat(format);
    const int32_t bytes = layout ? layout->bytesPerPixel : 4;
    D3DLOCKED_RECT locked{};
    if (D3D9Tex_LockRect_Marshal(o.Texture, 0, &locked, nullptr, 0, 0) == 0) {
        for (int32_t y = 0; y < height; ++y)
            std::memset(static_cast<uint8_t*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch, 0,
                        static_cast<size_t>(width) * bytes);
        D3D9Tex_UnlockRect_Marshal(o.Texture, 0, 0);
    }
    if (MaskState.data) Graphics_D3D9_Mask_UploadImage(nullptr);
}

}  // namespace

bool Graphics_D3D9_Mask_ScreenInUse() { return MaskInEffect() && D3D9MaskObjects.ScreenSurface; }

// The process ends when the device has no format for either texture or
// cannot make one of them.
int Graphics_D3D9_Mask_CreateTextures(int width, int height)
{
    if (!D3D9Api_HasDevice()) return -1;
    const D3DFORMAT colour = D3D9GlobalObjects.FormatTable[36], alpha = D3D9GlobalObjects.FormatTable[37];
    MaskRequireTextureFormats(colour != D3DFMT_UNKNOWN, alpha != D3DFMT_UNKNOWN);
    D3D9MaskObjectsRecord& o = D3D9MaskObjects;
    const int32_t w = MaskTextureSize(width), h = MaskTextureSize(height);
    o.Width = w, o.Height = h;
    if (!o.Texture) CreateMaskTexture(w, h, alpha);
    if (!o.ScreenTexture) {
        if (D3D9Dev_CreateTexture_Marshal(static_cast<UINT>(w), static_cast<UINT>(h), 1, D3DUSAGE_RENDERTARGET, colour,
                                          D3DPOOL_DEFAULT, &o.ScreenTexture, nullptr, 0) != D3D_OK) {
            o.ScreenTexture = nullptr;
            FatalShutdownAndExit(u"マスク用スクリーンテクスチャの作成に失敗しました");
        }
        if (D3D9Tex_GetSurfaceLevel_Marshal(o.ScreenTexture, 0, &o.ScreenSurface, 0) != D3D_OK) {
            o.ScreenSurface = nullptr;
            FatalShutdownAndExit(u"マスク用スクリーンテクスチャの作成に失敗しました");
        }
    }
    return 0;
}

int Graphics_D3D9_Mask_StashTextures()
{
    StashMaskObjects(D3D9MaskObjects, ReleaseTextures);
    return 0;
}

// The old screen is copied into the new one and replaced wherever the
// state cache still binds it before it is released.
int Graphics_D3D9_Mask_RefillTextures(int oldWidth, int oldHeight)
{
    D3D9MaskObjectsRecord& o = D3D9MaskObjects;
    if (!D3D9Api_HasDevice() || !o.Texture || !o.ScreenSurface) return -1;
    const RECT old{0, 0, oldWidth, oldHeight};
    Graphics_D3D9_Mask_UploadImage(&old);
    const D3D9MaskTextures& aside = o.SetAside;
    if (aside.ScreenSurface && oldWidth > 0 && oldHeight > 0) {
        D3D9FlushPendingDraws();
        Graphics_D3D9_Scene_EndIfActive();
        D3D9Dev_StretchRect(aside.ScreenSurface, &old, o.ScreenSurface, &old, D3DTEXF_NONE);
    }
    Rebind(aside, o.ScreenSurface, o.ScreenTexture);
    ReleaseTextures(o.SetAside);
    o.SetAsideWidth = o.SetAsideHeight = 0;
    return 0;
}

// A non-zero value sets the whole alpha of the pixel: a 16-bit texture's one
// or four alpha bits would miss small values in the high byte.
int Graphics_D3D9_Mask_UploadImage(const RECT* rect)
{
    const MaskStateRecord& m = MaskState;
    D3D9MaskObjectsRecord& o = D3D9MaskObjects;
    if (!D3D9Api_HasDevice() || !o.Texture || !m.data) return -1;
    RECT r{};
    if (!MaskUploadArea(rect, o.Width, o.Height, &r)) return 0;
    const ColorFormatDesc* layout = Graphics_D3D9_Format_ToColorFormat(D3D9GlobalObjects.FormatTable[37]);
    const int32_t bytes = layout ? layout->bytesPerPixel : 0;
    if (bytes != 2 && bytes != 4) return -1;
    D3DLOCKED_RECT locked{};
    if (D3D9Tex_LockRect_Marshal(o.Texture, 0, &locked, &r, 0, 0) != 0) return -1;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t* from = m.data + static_cast<size_t>(y) * m.pitch + r.left;
        uint8_t* to = static_cast<uint8_t*>(locked.pBits) + static_cast<ptrdiff_t>(y - r.top) * locked.Pitch;
        for (int32_t x = 0; x < r.right - r.left; ++x) {
            if (bytes == 4) {
                const uint32_t pixel = static_cast<uint32_t>(from[x]) << 24;
                std::memcpy(to + 4 * x, &pixel, 4);
            } else {
                const uint16_t pixel = from[x] ? 0xFF00 : 0;
                std::memcpy(to + 2 * x, &pixel, 2);
            }
        }
    }
    D3D9Tex_UnlockRect_Marshal(o.Texture, 0, 0);
    return 0;
}

int Graphics_D3D9_Mask_CaptureRect(const RECT* rect)
{
    const D3D9MaskObjectsRecord& o = D3D9MaskObjects;
    RECT r{};
    if (!MaskPassArea(rect, Graphics_D3D9_Mask_ScreenInUse(), &r) || !D3D9Api_HasDevice()) return 0;
    IDirect3DSurface9* target = Graphics_D3D9_Target_CurrentSurface();
    if (!target) return -1;
    D3D9FlushPendingDraws();
    Graphics_D3D9_Scene_EndIfActive();
    return D3D9Dev_StretchRect(target, &r, o.ScreenSurface, &r, D3DTEXF_NONE) == D3D_OK ? 0 : -1;
}

namespace {

// What the composition reads the mask from: a texture, its size and the mask
// shader (null: fixed-function stages with the alpha test).
struct MaskSource {
    IDirect3DTexture9* texture;
    float width, height;
    IDirect3DPixelShader9* shader;
};

MaskSource ChooseSource()
{
    const D3D9MaskObjectsRecord& o = D3D9MaskObjects;
    const MaskStateRecord& m = MaskState;
    const D3D9BaseShaderSetRecord& s = D3D9BaseShaderSet;
    const bool shaders = GraphicsState.programmableShaders != 0;
    MaskSource source{o.Texture, static_cast<float>(o.Width), static_cast<float>(o.Height), shaders ? s.mask : nullptr};
    const GraphTextureEntry* entry = MaskGraphTexture();
    if (!entry) return source;
    const D3D9TextureObjects* objects = D3D9TextureObjectsOf(entry->device);
    if (!objects || !objects->texture) return source;
    IDirect3DPixelShader9* shader =
        shaders ? (m.reverse ? s.reverseChannelMask : s.channelMask)[m.maskGraphChannel] : nullptr;
    // Without a channel shader only the alpha channel serves, through the
    // alpha test; a colour channel falls back to the mask texture.
    if (!shader && m.maskGraphChannel != 0) {
        if (!gChannelFallbackLogged)
            LogTextAddWide(u"マスク用グラフィックの色チャンネルはピクセルシェーダーが無いため使用できません\n");
        gChannelFallbackLogged = true;
        return source;
    }
    source.texture = static_cast<IDirect3DTexture9*>(objects->texture);
    source.width = static_cast<float>(entry->textureWidth);
    source.height = static_cast<float>(entry->textureHeight);
    source.shader = shader;
    return source;
}

D3D9StageBlendDesc CompositeStages(const MaskSource& source, bool channelShader)
{
    const D3D9MaskObjectsRecord& o = D3D9MaskObjects;
    D3D9StageBlendDesc desc{};
    // The mask's alpha is 0 where drawing is allowed (the other way round
    // when reversed); a channel shader discards by itself.
    desc.alphaTestEnable = channelShader ? 0 : 1;
    desc.alphaRef = 0;
    desc.alphaFunc = MaskState.reverse ? D3DCMP_NOTEQUAL : D3DCMP_EQUAL;
    desc.textureFactor = 0xFFFFFFFF;
    // The alpha that carried the mask to the test is not the picture's: the
    // target keeps its own alpha (the mask screen has none to give).
    desc.alphaBlendEnable = desc.separateAlphaBlendEnable = channelShader ? 0 : 1;
    desc.srcBlend = D3DBLEND_ONE, desc.destBlend = D3DBLEND_ZERO, desc.blendOp = D3DBLENDOP_ADD;
    desc.srcBlendAlpha = D3DBLEND_ZERO, desc.destBlendAlpha = D3DBLEND_ONE, desc.blendOpAlpha = D3DBLENDOP_ADD;
    desc.stageCount = 3;
    const auto texture = [](IDirect3DTexture9* t) {
        return reinterpret_cast<intptr_t>(static_cast<IDirect3DBaseTexture9*>(t));
    };
    desc.stages[0] = D3D9StageSetup{
        texture(o.ScreenTexture), 0, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE,
        D3DTOP_SELECTARG1};
    desc.stages[1] = D3D9StageSetup{
        texture(source.texture), 1, 0, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_TEXTURE,
        D3DTOP_SELECTARG1};
    desc.stages[2] = D3D9StageSetup{
        0, 2, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE};
    return desc;
}

}  // namespace

// The quad goes into the real target with depth off and both textures
// sampled at their own pixels; afterwards the mask screen is the render
// target again and the 2D draw state rebuilds its own set-up.
int Graphics_D3D9_Mask_Composite(const RECT* rect)
{
    const D3D9MaskObjectsRecord& o = D3D9MaskObjects;
    RECT r{};
    if (!MaskPassArea(rect, Graphics_D3D9_Mask_ScreenInUse(), &r) || !D3D9Api_HasDevice()) return 0;
    IDirect3DSurface9* target = Graphics_D3D9_Target_CurrentSurface();
    const MaskSource source = ChooseSource();
    if (!target || !source.texture || !o.ScreenTexture) return -1;
    D3D9FlushPendingDraws();
    D3D9StateCacheRecord& c = D3D9StateCache;
    const D3DVIEWPORT9 viewport = c.Viewport;
    const int32_t zEnable = c.ZEnable;
    const int32_t filter = c.FilterMode;
    Graphics_D3D9_StateCache_SetRenderTarget(target, 0);
    Graphics_D3D9_StateCache_SetZEnable(0);
    Graphics_D3D9_StateCache_SetFilterMode(0);
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_SetStreamSource(nullptr, 0);
    Graphics_D3D9_StateCache_SetIndices(nullptr);
    const bool channelShader = source.shader && source.shader != D3D9BaseShaderSet.mask;
    const D3D9StageBlendDesc desc = CompositeStages(source, channelShader);
    Graphics_D3D9_StateCache_SetStageBlend(&desc, 0, 0, source.shader ? 1 : 0);
    if (source.shader) Graphics_D3D9_StateCache_SetPixelShader(source.shader, 1);
    Graphics_D3D9_StateCache_SetFVF(kD3D9BatchFvf[2]);
    Graphics_D3D9_Scene_BeginOnce();
    const float sw = static_cast<float>(o.Width), sh = static_cast<float>(o.Height);
    const float l = static_cast<float>(r.left), t = static_cast<float>(r.top);
    const float rr = static_cast<float>(r.right), b = static_cast<float>(r.bottom);
    const auto vertex = [&](float x, float y) {
        return D3D9BatchVertex2{x - 0.5f,         y - 0.5f,         0, 1, 0xFFFFFFFF, 0, x / sw, y / sh,
                                x / source.width, y / source.height};
    };
    const D3D9BatchVertex2 quad[4] = {vertex(l, t), vertex(rr, t), vertex(l, b), vertex(rr, b)};
    D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
    Graphics_D3D9_Scene_EndIfActive();
    if (source.shader) Graphics_D3D9_StateCache_ResetPixelShader(0);
    Graphics_D3D9_StateCache_SetFilterMode(filter);
    Graphics_D3D9_StateCache_SetZEnable(zEnable);
    Graphics_D3D9_StateCache_SetRenderTarget(o.ScreenSurface, 0);
    D3D9ForceReapply = 1;
    Graphics_D3D9_StateCache_SetViewport(&viewport);
    D3D9ForceReapply = 0;
    DrawStateDirty = 1;
    return 0;
}

int Graphics_D3D9_Mask_SelectTarget()
{
    if (!D3D9Api_HasDevice()) return -1;
    D3D9FlushPendingDraws();
    Graphics_D3D9_Scene_EndIfActive();
    IDirect3DSurface9* surface =
        Graphics_D3D9_Mask_ScreenInUse() ? D3D9MaskObjects.ScreenSurface : Graphics_D3D9_Target_CurrentSurface();
    Graphics_D3D9_StateCache_SetRenderTarget(surface, 0);
    ApplyDepthBufferForTarget();
    const RECT& area = DrawSettings.drawArea;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    return 0;
}

// The real target takes the mask screen's place first wherever it is bound.
int Graphics_D3D9_Mask_ReleaseTextures()
{
    IDirect3DSurface9* real = D3D9Api_HasDevice() ? Graphics_D3D9_Target_CurrentSurface() : nullptr;
    const bool rebound = ReleaseMaskObjects(
        D3D9MaskObjects, [&](const D3D9MaskTextures& from) { return Rebind(from, real, nullptr); }, ReleaseTextures);
    if (rebound) ApplyDepthBufferForTarget();
    return 0;
}

}  // namespace KyLib
