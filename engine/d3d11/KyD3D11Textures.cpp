// The device objects of graph textures, their release and fill, the
// compressed-format test, the CPU colour formats and the lookup volume.
#include "d3d11/KyD3D11Textures.h"

#include <cstring>

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11Device.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11StateCache.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "image/KyBaseImage.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

// Creates and releases the Direct3D 11 objects behind each texture entry of a graph's texture set.
// It also clears draw-target textures to a colour, decides whether compressed image data must be
// expanded, maps DXGI formats to CPU colour-format descriptions, and builds the 128×128×128 lookup
// volume. CreateForGraph fills a zeroed D3D11TextureObjects block per entry and creates only the
// objects still null, so a repeated call after a partial failure continues where it stopped.
// ReleaseGraph unbinds whatever the state cache still holds before releasing, then frees the
// block. Device and context calls mostly go through the _Marshal wrappers with the caller's
// loaderThread flag.
constinit D3D11MaxLumVolumeRecord D3D11MaxLumVolume{};

namespace {

// The formats the CPU fills, in the order of their table.
constexpr int kCpuFormats[14] = {
    DXGI_FORMAT_B5G6R5_UNORM,       DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_B8G8R8X8_UNORM,
    DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT,
    DXGI_FORMAT_R8_UNORM,           DXGI_FORMAT_R16_UNORM,          DXGI_FORMAT_R16_FLOAT,
    DXGI_FORMAT_R32_FLOAT,          DXGI_FORMAT_R8G8_UNORM,         DXGI_FORMAT_R16G16_UNORM,
    DXGI_FORMAT_R16G16_FLOAT,       DXGI_FORMAT_R32G32_FLOAT};
// Filled lazily by BuildCpuFormats on the first ToColorFormat call; entry i describes
// kCpuFormats[i].
constinit ColorFormatDesc gCpuFormats[14]{};
constinit int32_t gCpuFormatsBuilt = 0;

// Entries 0–2 are packed formats given as a bit width plus red, green, blue and alpha masks; for
// example, B5G6R5 is 16 bits with red in 0xF800. Entries 3–13 pass zero masks and three trailing
// values. These vary across the table as channel count, channel width and float-versus-unorm vary
// in kCpuFormats; for example, R16G16_FLOAT gets 2, 16, 1. The order here must match kCpuFormats
// one to one.
void BuildCpuFormats()
{
    ColorFormatDesc* f = gCpuFormats;
    MakeColorFormat(&f[0], 16, 0xF800, 0x07E0, 0x001F, 0);
    MakeColorFormat(&f[1], 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
    MakeColorFormat(&f[2], 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    MakeColorFormat(&f[3], 0, 0, 0, 0, 0, 4, 16, 0);
    MakeColorFormat(&f[4], 0, 0, 0, 0, 0, 4, 16, 1);
    MakeColorFormat(&f[5], 0, 0, 0, 0, 0, 4, 32, 1);
    MakeColorFormat(&f[6], 0, 0, 0, 0, 0, 1, 8, 0);
    MakeColorFormat(&f[7], 0, 0, 0, 0, 0, 1, 16, 0);
    MakeColorFormat(&f[8], 0, 0, 0, 0, 0, 1, 16, 1);
    MakeColorFormat(&f[9], 0, 0, 0, 0, 0, 1, 32, 1);
    MakeColorFormat(&f[10], 0, 0, 0, 0, 0, 2, 8, 0);
    MakeColorFormat(&f[11], 0, 0, 0, 0, 0, 2, 16, 0);
    MakeColorFormat(&f[12], 0, 0, 0, 0, 0, 2, 16, 1);
    MakeColorFormat(&f[13], 0, 0, 0, 0, 0, 2, 32, 1);
    gCpuFormatsBuilt = 1;
}

bool IsDrawTarget(const GraphTextureSet* set) { return set->request[kReqDrawTarget] != 0; }
bool IsCube(const GraphTextureSet* set) { return set->request[kReqCube] != 0; }

}  // namespace

// Only a cast: an entry's device pointer is the zeroed block CreateForGraph allocates, and null
// stays null, so callers check the result.
D3D11TextureObjects* D3D11TextureObjectsOf(void* device) { return static_cast<D3D11TextureObjects*>(device); }

// Linear search of the 14 CPU formats. It returns null for any other DXGI format, including 0 when
// a set has no usable format, and callers must handle that.
const ColorFormatDesc* Graphics_D3D11_Format_ToColorFormat(int format)
{
    if (!gCpuFormatsBuilt) BuildCpuFormats();
    for (int i = 0; i < 14; ++i)
        if (kCpuFormats[i] == format) return &gCpuFormats[i];
    return nullptr;
}

// Returns -1 without a device and 0 for sets that do not ask for hardware textures. Otherwise, per
// entry, it makes the texture, a multisample twin when the sample count is above 1, render-target
// views and an optional own depth buffer for draw targets, and a shader-resource view. It then
// clears draw targets. A failure logs and returns -1, leaving objects already made in the block
// for ReleaseGraph or a later retry.
int Graphics_D3D11_Texture_CreateForGraph(GraphTextureSet* set, int loaderThread)
{
    if (!D3D11Api_HasDevice()) return -1;
    if (!set->request[kReqHardware]) return 0;
    // A formatIndex outside the table maps to 0, which is treated below as no creatable format.
    const int format =
        set->formatIndex >= 0 && set->formatIndex < kD3D11TextureKinds ? D3D11FormatTable.texture[set->formatIndex] : 0;
    if (format == 0) {
        LogTextAddWide(u"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    const auto dxgi = static_cast<DXGI_FORMAT>(format);
    UINT count = 1, quality = 0;
    // Multisampling is used only for non-cube textures on feature level 10.0 or higher; the
    // requested count and quality are adjusted in place for this format by FitMultiSample.
    if (set->request[kReqMultisampleCount] != 0 && !IsCube(set) &&
        D3D11GlobalObjects.featureLevel >= D3D_FEATURE_LEVEL_10_0) {
        count = set->request[kReqMultisampleCount];
        quality = set->request[kReqMultisampleQuality];
        D3D11Dev_FitMultiSample_Marshal(dxgi, &count, &quality, 0, loaderThread);
    }
    const bool cube = IsCube(set), target = IsDrawTarget(set);
    const UINT mips = static_cast<UINT>(set->mipLevels < 1 ? 1 : set->mipLevels);
    for (int i = 0; i < set->textureCount; ++i) {
        GraphTextureEntry& entry = set->textures[i];
        set->request[kReqManaged] = 0;
        // The block is allocated zeroed so every object pointer starts null; each create-if-null
        // check below relies on that.
        if (!entry.device) entry.device = KY_ALLOC_ZEROED(sizeof(D3D11TextureObjects));
        D3D11TextureObjects* o = D3D11TextureObjectsOf(entry.device);
        if (!o) return -1;
        // Array size 6 together with the TEXTURECUBE flag makes a cube; draw targets are also
        // bound as render targets.
        D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(entry.textureWidth),
                                  static_cast<UINT>(entry.textureHeight),
                                  mips,
                                  cube ? 6u : 1u,
                                  dxgi,
                                  {count, quality},
                                  D3D11_USAGE_DEFAULT,
                                  D3D11_BIND_SHADER_RESOURCE | (target ? D3D11_BIND_RENDER_TARGET : 0u),
                                  0,
                                  cube ? static_cast<UINT>(D3D11_RESOURCE_MISC_TEXTURECUBE) : 0u};
        // The multisample twin is what rendering goes into when it exists; SampleDesc is reset to
        // {1, 0} before the plain texture is made, and the shader-resource view below is made on
        // that plain texture.
        if (count > 1 && !o->multisampleTexture &&
            D3D11Dev_CreateTexture2D_Marshal(&desc, nullptr, &o->multisampleTexture, loaderThread) != S_OK) {
            LogTextAddWide(u"マルチサンプルテクスチャの作成に失敗しました\n");
            return -1;
        }
        desc.SampleDesc = {1, 0};
        if (!o->texture && D3D11Dev_CreateTexture2D_Marshal(&desc, nullptr, &o->texture, loaderThread) != S_OK) {
            LogTextAddWide(u"テクスチャの作成に失敗しました\n");
            return -1;
        }
        if (target) {
            // A cube gets one view per face, each a one-slice array view starting at that face. A
            // cube never has a multisample twin, because multisampling was skipped for cubes
            // above.
            for (int face = 0; face < (cube ? 6 : 1); ++face) {
                if (o->renderTargetViews[face]) continue;
                D3D11_RENDER_TARGET_VIEW_DESC view{};
                view.Format = dxgi;
                if (cube) {
                    view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
                    view.Texture2DArray = {0, static_cast<UINT>(face), 1};
                } else {
                    // The view dimension follows the sample count of the texture it is made on,
                    // which is the twin when count > 1.
                    view.ViewDimension = count > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
                }
                ID3D11Texture2D* on = o->multisampleTexture ? o->multisampleTexture : o->texture;
                if (D3D11Dev_CreateRenderTargetView_Marshal(on, &view, &o->renderTargetViews[face], loaderThread) !=
                    S_OK) {
                    LogFormatAddWide(
                        u"テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                        format, entry.textureWidth, entry.textureHeight);
                    return -1;
                }
            }
            const int screenSamples = GfxDevice.MultiSampleCount;
            // An own depth buffer is made when the texture's sampling differs from the screen's in
            // kind, or when the set asks for one. For example, a screen with 4 samples and a
            // single-sample texture gets one; a single-sample screen and texture without
            // depthBuffer get none.
            const bool ownDepth =
                (screenSamples == 1 && count > 1) || (screenSamples >= 2 && count == 1) || set->depthBuffer != 0;
            // Earlier depth objects are dropped first so that a repeat call rebuilds them with the
            // current size and sample settings, even when no new ones are wanted.
            D3D11Drop(o->depthStencilView, D3D11DepthStencilView_Release);
            D3D11Drop(o->depthTexture, D3D11Tex2D_Release);
            if (ownDepth) {
                // A depthFormat outside 0–2 falls back to row 0 of both depth tables.
                const int row = set->depthFormat >= 0 && set->depthFormat < 3 ? set->depthFormat : 0;
                const D3D11_TEXTURE2D_DESC depth{desc.Width,
                                                 desc.Height,
                                                 1,
                                                 1,
                                                 static_cast<DXGI_FORMAT>(D3D11FormatTable.depthTexture[row]),
                                                 {count, quality},
                                                 D3D11_USAGE_DEFAULT,
                                                 D3D11_BIND_DEPTH_STENCIL,
                                                 0,
                                                 0};
                if (D3D11Dev_CreateTexture2D_Marshal(&depth, nullptr, &o->depthTexture, loaderThread) != S_OK) {
                    LogTextAddWide(u"書き込み専用マルチサンプル深度テクスチャの作成に失敗しました\n");
                    return -1;
                }
                D3D11_DEPTH_STENCIL_VIEW_DESC view{};
                view.Format = static_cast<DXGI_FORMAT>(D3D11FormatTable.depthView[row]);
                view.ViewDimension = count > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
                if (D3D11Dev_CreateDepthStencilView_Marshal(o->depthTexture, &view, &o->depthStencilView,
                                                            loaderThread) != S_OK) {
                    LogTextAddWide(u"深度バッファ用深度ステンシルビューの作成に失敗しました\n");
                    return -1;
                }
            }
        }
        // The cube view covers only the top mip level, while the 2D view covers all mips levels of
        // the plain texture.
        if (!o->shaderResourceView) {
            D3D11_SHADER_RESOURCE_VIEW_DESC view{};
            view.Format = dxgi;
            if (cube) {
                view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
                view.TextureCube = {0, 1};
            } else {
                view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
                view.Texture2D = {0, mips};
            }
            if (D3D11Dev_CreateShaderResourceView_Marshal(o->texture, &view, &o->shaderResourceView, loaderThread) !=
                S_OK) {
                LogFormatAddWide(
                    u"テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ", format,
                    entry.textureWidth, entry.textureHeight);
                return -1;
            }
        }
        // New draw targets are cleared to transparent black, and their own depth to 1.0, so first
        // reads see defined contents.
        if (target) {
            const float clear[4] = {0, 0, 0, 0};
            for (ID3D11RenderTargetView* view : o->renderTargetViews)
                if (view) D3D11Ctx_ClearRenderTargetView_Marshal(view, clear, loaderThread);
            if (o->depthStencilView)
                D3D11Ctx_ClearDepthStencilView_Marshal(o->depthStencilView, D3D11_CLEAR_DEPTH, 1.0f, 0, loaderThread);
        }
    }
    return 0;
}

// Non-hardware sets own no device objects. Per entry, each object is unbound from the state cache
// before release, then the block is freed and the entry's pointer set to null so a later
// CreateForGraph allocates a fresh one.
int Graphics_D3D11_Texture_ReleaseGraph(GraphTextureSet* set)
{
    if (!set->request[kReqHardware]) return 0;
    for (int i = 0; i < set->textureCount; ++i) {
        GraphTextureEntry& entry = set->textures[i];
        D3D11TextureObjects* o = D3D11TextureObjectsOf(entry.device);
        if (!o) continue;
        for (ID3D11RenderTargetView*& view : o->renderTargetViews) {
            // A view still bound as a target is unbound first (the device
            // would keep the texture alive and draw into it).
            for (int slot = 0; slot < kD3D11RenderTargets; ++slot)
                if (view && D3D11StateCache.renderTargetView[slot] == view)
                    Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
            D3D11Drop(view, D3D11RenderTargetView_Release);
        }
        // The view goes through ReleaseView so that no pixel-shader slot or draw-state field keeps
        // pointing at it after release.
        if (o->shaderResourceView) Graphics_D3D11_Texture_ReleaseView(o->shaderResourceView);
        o->shaderResourceView = nullptr;
        D3D11Drop(o->multisampleTexture, D3D11Tex2D_Release);
        D3D11Drop(o->texture, D3D11Tex2D_Release);
        // The cached depth view is cleared before release for the same reason as the render
        // targets above.
        if (o->depthStencilView && D3D11StateCache.depthView == o->depthStencilView)
            Graphics_D3D11_StateCache_SetDepthStencilView(nullptr, nullptr);
        D3D11Drop(o->depthStencilView, D3D11DepthStencilView_Release);
        D3D11Drop(o->depthTexture, D3D11Tex2D_Release);
        TrackedFree(entry.device);
        entry.device = nullptr;
    }
    return 0;
}

// Clears every pixel-shader slot holding the view, flushing queued draws once before the first
// change so they still draw with it. It then forgets the view in the draw state and finally
// releases it; callers must not use the pointer afterwards.
int Graphics_D3D11_Texture_ReleaseView(ID3D11ShaderResourceView* view)
{
    D3D11StateCacheRecord& c = D3D11StateCache;
    bool held = false;
    for (int slot = 0; slot < kD3D11ShaderResourceSlots; ++slot) {
        if (c.psShaderResources[slot] != view) continue;
        if (!held) D3D11FlushPendingDraws();
        held = true;
        ID3D11ShaderResourceView* none = nullptr;
        Graphics_D3D11_StateCache_SetPSShaderResources(slot, 1, &none);
    }
    D3D11DrawStateRecord& d = D3D11DrawState;
    // When the view was bound, the draw state's current texture is dropped even if it is a
    // different view, so the next draw rebinds from scratch.
    if (held && D3D11Api_HasDevice() && (d.textureView || c.ForceReapply)) {
        if (d.textureView && !c.ForceReapply) D3D11FlushPendingDraws();
        d.textureChanged = 1;
        if (d.textureView) d.dirty = 1;
        d.texture = nullptr;
        d.textureView = nullptr;
        c.StateChanged = 1;
    }
    // A draw or blend view not bound yet goes from the draw state as well:
    // its next draw would bind it.
    const auto forget = [&](ID3D11Texture2D*& texture, ID3D11ShaderResourceView*& held) {
        // Only an exact match is forgotten; queued draws are flushed first so they are issued
        // while the reference is still valid.
        if (held != view) return;
        D3D11FlushPendingDraws();
        texture = nullptr;
        held = nullptr;
        d.textureChanged = 1;
        d.dirty = 1;
        c.StateChanged = 1;
    };
    forget(d.texture, d.textureView);
    forget(d.blendTexture, d.blendTextureView);
    D3D11ShaderResourceView_Release(view);
    return 0;
}

// Clears face 0's render-target view of each draw tile's texture to the colour, with components
// 0–255 scaled to 0.0–1.0 (for example, 51 gives 0.2). It returns 2 for a graph with no set or no
// draw target. The last parameter is ignored, and the clear calls the context directly rather than
// through a marshal wrapper.
int Graphics_D3D11_Texture_FillColor(GraphRecord* graph, int r, int g, int b, int a, int)
{
    if (!D3D11Api_HasDevice()) return -1;
    if (!graph->set || !IsDrawTarget(graph->set)) return 2;
    const float colour[4] = {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    for (int t = 0; t < graph->tileCount; ++t) {
        const D3D11TextureObjects* o = D3D11TextureObjectsOf(graph->tiles[t].texture->device);
        if (o && o->renderTargetViews[0]) D3D11Ctx_ClearRenderTargetView(o->renderTargetViews[0], colour);
    }
    return 0;
}

// Tells for the colour and alpha kinds whether compressed image data must be expanded (1) or may
// stay compressed (0). Kinds outside 1–5 give 0. Kinds 2 and 4, and every kind for a non-hardware
// set, give 1. Kinds 1, 3 and 5 give 0 only when the set's format is BC1, BC2 or BC3 respectively;
// for example, kind 3 with a BC3 texture gives 1. A negative alphaKind gives 0. The return value
// is always 0.
int Graphics_D3D11_Format_CheckCompressedMatch(GraphTextureSet* set, int colourKind, int* expandColour, int alphaKind,
                                               int* expandAlpha)
{
    const bool hardware = set->request[kReqHardware] != 0;
    const int format = hardware && set->formatIndex >= 0 && set->formatIndex < kD3D11TextureKinds
                           ? D3D11FormatTable.texture[set->formatIndex]
                           : 0;
    const auto expand = [&](int kind) {
        if (kind < 1 || kind > 5) return 0;
        if (!hardware || kind == 2 || kind == 4) return 1;
        const int wanted = kind == 1   ? DXGI_FORMAT_BC1_UNORM
                           : kind == 3 ? DXGI_FORMAT_BC2_UNORM
                                       : DXGI_FORMAT_BC3_UNORM;
        return format == wanted ? 0 : 1;
    };
    if (expandColour) *expandColour = expand(colourKind);
    if (expandAlpha) *expandAlpha = alphaKind < 0 ? 0 : expand(alphaKind);
    return 0;
}

// Resets the record, then creates a 128×128×128 RGBA8 volume and its view and uploads the texels.
// Each failure releases what exists and returns -1. Pointers already in the record are overwritten
// rather than released, so Release must come before a repeated Create.
int Graphics_D3D11_MaxLumVolume_Create()
{
    if (!D3D11Api_HasDevice()) return -1;
    D3D11MaxLumVolumeRecord& v = D3D11MaxLumVolume;
    v = {};
    const auto fail = [&] {
        D3D11Drop(v.view, D3D11ShaderResourceView_Release);
        D3D11Drop(v.volume, D3D11Tex3D_Release);
        return -1;
    };
    const D3D11_TEXTURE3D_DESC desc{
        128, 128, 128, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    if (D3D11Dev_CreateTexture3D_Marshal(&desc, nullptr, &v.volume, 0) != S_OK) {
        LogTextAddWide(u"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
        return fail();
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
    view.Texture3D = {0, 1};
    if (D3D11Dev_CreateShaderResourceView_Marshal(v.volume, &view, &v.view, 0) != S_OK) {
        LogTextAddWide(
            u"RGBカラーを輝度を最大にしたRGB値に変換する為のボリュームテクスチャ用シェーダーリソースビューの作成に失敗"
            u"しま"
            u"した");
        return fail();
    }
    // The texels are worked out once and kept: a restart only uploads them.
    const uint8_t* texels = MaxLumTexels();
    if (!texels) {
        LogTextAddWide(u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用メモリの確保に失敗しました\n");
        return fail();
    }
    const D3D11_BOX box{0, 0, 0, 128, 128, 128};
    // Row pitch 512 is 128 texels × 4 bytes; depth pitch 65536 is 512 × 128 rows.
    D3D11Ctx_UpdateSubresource_Marshal(v.volume, 0, &box, texels, 512, 65536, 0);
    return 0;
}

// Releases in the reverse order of creation, view before volume.
int Graphics_D3D11_MaxLumVolume_Release()
{
    D3D11Drop(D3D11MaxLumVolume.view, D3D11ShaderResourceView_Release);
    D3D11Drop(D3D11MaxLumVolume.volume, D3D11Tex3D_Release);
    return 0;
}

}  // namespace KyLib
