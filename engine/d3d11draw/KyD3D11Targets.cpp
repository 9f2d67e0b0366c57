// The screen's depth buffer and sub back buffer, the draw-target choice,
// clears, copies, read-back and shadow-map targets.
#include "d3d11draw/KyD3D11Targets.h"

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11Device.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11StateCache.h"
#include "d3d11/KyD3D11SwapChain.h"
#include "d3d11/KyD3D11Textures.h"
#include "d3d11draw/KyD3D11Mask.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsShader.h"
#include "image/KyBaseImage.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "window/KyWindow.h"

namespace KyLib {

// The screen-sized depth buffer: its size and bit depth, and the texture and view that
// DepthBuffer_Create makes.
constinit D3D11DepthBufferRecord D3D11DepthBuffer{};
constinit D3D11SubBackBufferRecord D3D11SubBackBuffer{};

namespace {

// Staging texture kept between Lock and Unlock. The pixels a lock hands out point into its
// mapping, so they stay valid only until Unlock.
constinit ID3D11Texture2D* gLockStaging = nullptr;

// Device objects of a graph's first tile. Null for a null graph, a graph without tiles, or a first
// tile without a texture.
D3D11TextureObjects* FirstTile(const GraphRecord* graph)
{
    return graph && graph->tileCount > 0 && graph->tiles[0].texture
               ? D3D11TextureObjectsOf(graph->tiles[0].texture->device)
               : nullptr;
}

// Reaches the first texture through the graph's texture set rather than its tiles. Null when there
// is no set or the set is empty.
D3D11TextureObjects* FirstTexture(const GraphRecord* graph)
{
    return graph && graph->set && graph->set->textureCount > 0 ? D3D11TextureObjectsOf(graph->set->textures[0].device)
                                                               : nullptr;
}

// The graph must be non-null. Without a set, or with an index outside the table, the result is 0,
// the unknown format.
DXGI_FORMAT GraphFormat(const GraphRecord* graph)
{
    const int index = graph->set ? graph->set->formatIndex : -1;
    return static_cast<DXGI_FORMAT>(index >= 0 && index < kD3D11TextureKinds ? D3D11FormatTable.texture[index] : 0);
}

bool IsDrawTarget(const GraphRecord* graph) { return graph && graph->set && graph->set->request[kReqDrawTarget]; }

// The screen: the sub back buffer when it exists, else the main window's back buffer.
void ScreenTarget(ID3D11Texture2D** texture, ID3D11RenderTargetView** view, ID3D11ShaderResourceView** resource)
{
    // Each output pointer may be null, and only the requested ones are written.
    const D3D11SwapChainSlot& main = D3D11SwapChainTable.slots[0];
    const bool sub = D3D11SubBackBuffer.texture != nullptr;
    if (texture) *texture = sub ? D3D11SubBackBuffer.texture : main.BackBuffer;
    if (view) *view = sub ? D3D11SubBackBuffer.renderTargetView : main.renderTargetView;
    if (resource) *resource = sub ? D3D11SubBackBuffer.shaderResourceView : main.shaderResourceView;
}

D3D11ShadowMapTargets* TargetsOf(ShadowMapRecord* map)
{
    // The map's backend must exist; only the map pointer itself is checked.
    return map ? static_cast<D3D11ShadowMapTargets*>(map->backend->deviceBuffer) : nullptr;
}

ShadowMapRecord* ShadowMapOf(int handle)
{
    // Only positive handles of the shadow-map kind are looked up, so graph handles and 0 give
    // null.
    return handle > 0 && HandleValueKind(handle) == HandleKindShadowMap ? LookupShadowMapRecord(handle, 0) : nullptr;
}

// Drops the draw texture of the 2D draw state, as its setter does.
void ClearDrawTexture() { Graphics_D3D11_DrawState_SetTexture(nullptr, nullptr); }

// The real target of slot 0: a shadow map's colour texture, a graph's first
// draw tile with the view of the current surface index, else the screen.
void ChooseTarget(GraphRecord* graph, ShadowMapRecord* shadowMap, D3D11TargetViews* out)
{
    *out = D3D11TargetViews{};
    // Priority is shadow map, then graph, then screen. The format is set only for a graph; the
    // other cases keep the zero from the reset above.
    if (const D3D11ShadowMapTargets* shadow = TargetsOf(shadowMap)) {
        out->texture = shadow->texture;
        out->renderTargetView = shadow->renderTargetView;
        out->shaderResourceView = shadow->shaderResourceView;
    } else if (const D3D11TextureObjects* tile = FirstTile(graph)) {
        const int surface = DrawSettings.targetSurface[0];
        out->texture = tile->texture;
        // A surface index outside 0..5 falls back to view 0.
        out->renderTargetView = tile->renderTargetViews[surface >= 0 && surface < 6 ? surface : 0];
        out->shaderResourceView = tile->shaderResourceView;
        out->objects = tile;
        out->format = GraphFormat(graph);
    } else {
        ScreenTarget(&out->texture, &out->renderTargetView, &out->shaderResourceView);
    }
}

}  // namespace

// ---- Depth buffer and sub back buffer ---------------------------------------------------------------

int Graphics_D3D11_DepthBuffer_Create()
{
    if (!D3D11Api_HasDevice()) return -1;
    D3D11DepthBufferRecord& d = D3D11DepthBuffer;
    // Any earlier buffer is dropped first, so each call rebuilds the buffer at the current screen
    // size.
    D3D11Drop(d.texture, D3D11Tex2D_Release);
    D3D11Drop(d.view, D3D11DepthStencilView_Release);
    LogTextAddWide(u"深度バッファを作成します.... ");
    d.width = GraphicsState.screenWidth;
    d.height = GraphicsState.screenHeight;
    int row = 0;
    // The format row comes from the requested bits: 24 gives row 1, 32 gives row 2, and any other
    // non-zero value gives row 0. When bits were not given or are zero, they become 16 and use row
    // 0.
    if (d.bitsGiven && d.bits) row = d.bits == 24 ? 1 : d.bits == 32 ? 2 : 0;
    else d.bits = 16;
    // The depth texture takes the device's multisample count so it can pair with multisampled
    // colour targets; quality applies only when the count is above 1.
    const UINT samples = GfxDevice.MultiSampleCount > 1 ? static_cast<UINT>(GfxDevice.MultiSampleCount) : 1;
    const UINT quality = samples > 1 ? static_cast<UINT>(GfxDevice.MultiSampleQuality) : 0;
    const D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(d.width),
                                    static_cast<UINT>(d.height),
                                    1,
                                    1,
                                    static_cast<DXGI_FORMAT>(D3D11FormatTable.depthTexture[row]),
                                    {samples, quality},
                                    D3D11_USAGE_DEFAULT,
                                    D3D11_BIND_DEPTH_STENCIL,
                                    0,
                                    0};
    if (D3D11Dev_CreateTexture2D(&desc, nullptr, &d.texture) < 0) {
        LogTextAddWide(u"深度バッファ用 Texture2D の作成に失敗しました\n");
        return -1;
    }
    D3D11_DEPTH_STENCIL_VIEW_DESC view{};
    view.Format = static_cast<DXGI_FORMAT>(D3D11FormatTable.depthView[row]);
    // The view dimension must match the texture: multisampled textures need the MS dimension.
    view.ViewDimension = samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
    if (D3D11Dev_CreateDepthStencilView(d.texture, &view, &d.view) < 0) {
        LogTextAddWide(u"深度バッファ用 DepthStencilView の作成に失敗しました\n");
        return -1;
    }
    // Handing the buffer to the state cache is what gets it bound for drawing.
    Graphics_D3D11_StateCache_SetDepthStencilView(d.texture, d.view);
    // Starts at depth 1.0, the far end of the range, so nothing drawn earlier can hide the first
    // draws.
    D3D11Ctx_ClearDepthStencilView(d.view, D3D11_CLEAR_DEPTH, 1.0f, 0);
    LogTextAddWide(u"成功\n");
    return 0;
}

// A sub back buffer exists only whole: a failure releases what the call made,
// so that the next call tries again instead of drawing into nothing.
int Graphics_D3D11_SubBackBuffer_Create()
{
    D3D11SubBackBufferRecord& s = D3D11SubBackBuffer;
    // An existing buffer is kept whatever its size. A new screen size needs ScreenBuffers_Release
    // before this call.
    if (s.texture) return 0;
    if (!D3D11Api_HasDevice()) return -1;
    // Pending draws still aim at the old target, so they are submitted before the target changes.
    D3D11FlushPendingDraws();
    s.width = GraphicsState.screenWidth;
    s.height = GraphicsState.screenHeight;
    // The present samples the picture with a plain texture read: a
    // multisampled sub back buffer would read as nothing, so it stays
    // single-sample whatever the multisample setting.
    const UINT count = 1, quality = 0;
    const D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(s.width),
                                    static_cast<UINT>(s.height),
                                    1,
                                    1,
                                    DXGI_FORMAT_R8G8B8A8_UNORM,
                                    {count, quality},
                                    D3D11_USAGE_DEFAULT,
                                    D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
                                    0,
                                    0};
    // Logs the format and size, then drops whatever parts this call already made.
    const auto fail = [&](const char16_t* message) {
        LogFormatAddWide(message, DXGI_FORMAT_R8G8B8A8_UNORM, s.width, s.height);
        D3D11Drop(s.shaderResourceView, D3D11ShaderResourceView_Release);
        D3D11Drop(s.renderTargetView, D3D11RenderTargetView_Release);
        D3D11Drop(s.texture, D3D11Tex2D_Release);
        return -1;
    };
    if (D3D11Dev_CreateTexture2D(&desc, nullptr, &s.texture) < 0)
        return fail(u"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ");
    D3D11_RENDER_TARGET_VIEW_DESC target{};
    target.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    target.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    if (D3D11Dev_CreateRenderTargetView(s.texture, &target, &s.renderTargetView) < 0)
        return fail(
            u"サブバックバッファ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ");
    D3D11_SHADER_RESOURCE_VIEW_DESC resource{};
    resource.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    resource.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    resource.Texture2D = {0, 1};
    if (D3D11Dev_CreateShaderResourceView(s.texture, &resource, &s.shaderResourceView) < 0)
        return fail(
            u"サブバックバッファ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ");
    const D3D11SwapChainSlot& main = D3D11SwapChainTable.slots[0];
    // Carries the picture drawn so far into the new buffer. Only the overlap is copied: an 800×600
    // back buffer and a 640×480 screen copy 640×480.
    if (main.BackBuffer && main.shaderResourceView) {
        const RECT overlap{0, 0, static_cast<LONG>(std::min<UINT>(main.backBufferDesc.Width, s.width)),
                           static_cast<LONG>(std::min<UINT>(main.backBufferDesc.Height, s.height))};
        Graphics_D3D11_SimpleTransfer_Draw(main.BackBuffer, main.shaderResourceView, &overlap, s.texture,
                                           s.renderTargetView, &overlap, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                           nullptr);
    }
    // The picture now lives in the sub back buffer and the present redraws the back buffer from
    // it, so the old content is cleared to black.
    if (main.renderTargetView) {
        const float black[4] = {0, 0, 0, 0};
        D3D11Ctx_ClearRenderTargetView(main.renderTargetView, black);
    }
    // The flag is raised only for this one call and lowered right after. The transfer above has
    // just rebound the cache's old targets, and the new target must be bound regardless.
    D3D11StateCache.ForceReapply = 1;
    Graphics_D3D11_StateCache_SetRenderTarget(s.texture, s.renderTargetView, 0);
    D3D11StateCache.ForceReapply = 0;
    return 0;
}

int Graphics_D3D11_SubBackBuffer_Ensure()
{
    // Full screen only, and the result is always 0, even if creation fails.
    if (!WindowedModeQuery()) Graphics_D3D11_SubBackBuffer_Create();
    return 0;
}

// Whatever the cache still binds of them is unbound first, so that no
// freed view is bound again.
void Graphics_D3D11_ScreenBuffers_Release()
{
    D3D11StateCacheRecord& c = D3D11StateCache;
    if (D3D11Api_HasDevice()) {
        // Only slots holding the sub back buffer's view are cleared; other targets stay bound.
        for (int slot = 0; slot < kD3D11RenderTargets; ++slot)
            if (c.renderTargetView[slot] && c.renderTargetView[slot] == D3D11SubBackBuffer.renderTargetView)
                Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
        if (c.depthView && c.depthView == D3D11DepthBuffer.view)
            Graphics_D3D11_StateCache_SetDepthStencilView(nullptr, nullptr);
    }
    // Views go before their textures.
    D3D11Drop(D3D11DepthBuffer.view, D3D11DepthStencilView_Release);
    D3D11Drop(D3D11DepthBuffer.texture, D3D11Tex2D_Release);
    D3D11SubBackBufferRecord& s = D3D11SubBackBuffer;
    D3D11Drop(s.shaderResourceView, D3D11ShaderResourceView_Release);
    D3D11Drop(s.renderTargetView, D3D11RenderTargetView_Release);
    D3D11Drop(s.texture, D3D11Tex2D_Release);
}

// ---- Targets ----------------------------------------------------------------------------------------

int Graphics_D3D11_Target_ResolveMultisample(const D3D11TextureObjects* objects, UINT subresource, DXGI_FORMAT format)
{
    // Copies the multisampled picture into the single-sample texture, at the same subresource
    // index on both sides.
    D3D11Ctx_ResolveSubresource(objects->texture, subresource, objects->multisampleTexture, subresource, format);
    return 0;
}

int Graphics_D3D11_Target_Select(int target, int, GraphRecord* newGraph, GraphRecord* oldGraph,
                                 ShadowMapRecord* newShadow, ShadowMapRecord*)
{
    if (!D3D11Api_HasDevice()) return -1;
    // Pending draws are submitted while the old target is still bound.
    D3D11FlushPendingDraws();
    ClearDrawTexture();
    // Every pixel-shader resource slot is emptied. The new target may be one of those textures,
    // and a texture cannot be read and written at once.
    ID3D11ShaderResourceView* none[kD3D11ShaderResourceSlots] = {};
    Graphics_D3D11_StateCache_SetPSShaderResources(0, kD3D11ShaderResourceSlots, none);
    // The old target's multisampled drawing is resolved into its plain texture, so later reads of
    // the graph see it.
    if (const D3D11TextureObjects* old = FirstTile(oldGraph); old && old->multisampleTexture)
        Graphics_D3D11_Target_ResolveMultisample(old, 0, GraphFormat(oldGraph));
    (void)target;
    D3D11TargetViews views{};
    ChooseTarget(newGraph, newShadow, &views);
    // While the mask screen is in use, drawing goes there instead of the chosen target; the chosen
    // views are not bound.
    if (Graphics_D3D11_Mask_ScreenInUse()) {
        Graphics_D3D11_StateCache_SetRenderTarget(D3D11MaskObjects.screenTexture,
                                                  D3D11MaskObjects.screenRenderTargetView, 0);
    } else {
        Graphics_D3D11_StateCache_SetRenderTarget(views.texture, views.renderTargetView, 0);
    }
    // Comes after the colour target is set; ApplyDepthBuffer below compares sizes against the
    // bound target.
    ApplyDepthBufferForTarget();
    return 0;
}

int Graphics_D3D11_Target_CurrentViews(D3D11TargetViews* out)
{
    const int target = DrawSettings.drawTarget;
    ShadowMapRecord* shadow = ShadowMapOf(target);
    // A shadow map is tried first. Any other positive handle is looked up as a graph, and anything
    // else leaves the screen as the target.
    GraphRecord* graph = !shadow && target > 0 ? LookupGraphRecord(target, nullptr) : nullptr;
    ChooseTarget(graph, shadow, out);
    // Fails only when no texture was found, for example a screen with no back buffer.
    return out->texture ? 0 : -1;
}

// Slot 0 is the draw target itself (a cube face of it, say): only a view
// of a graph can take its place, since with nothing bound there nothing
// could be drawn.
int Graphics_D3D11_Target_SetSlot(int slot, int graph, int surface)
{
    // Extra targets need programmable shaders; slots run from 0 to kD3D11RenderTargets − 1.
    if (!GraphicsState.programmableShaders || !D3D11Api_HasDevice()) return -1;
    if (slot < 0 || slot >= kD3D11RenderTargets) return -1;
    const GraphRecord* record = LookupGraphRecord(graph, nullptr);
    if (slot == 0 && !record) return -1;
    D3D11FlushPendingDraws();
    ClearDrawTexture();
    // The handle this slot holds: slot 0 is the draw target, and slot n is extraTargets[n − 1].
    int32_t& held = slot == 0 ? DrawSettings.drawTarget : DrawSettings.extraTargets[slot - 1];
    const GraphRecord* current = LookupGraphRecord(held, nullptr);
    // Resolves the graph the slot held before, at the surface it used, before it is replaced or
    // unbound.
    if (const D3D11TextureObjects* old = FirstTile(current); old && old->multisampleTexture)
        Graphics_D3D11_Target_ResolveMultisample(old, static_cast<UINT>(DrawSettings.targetSurface[slot]),
                                                 GraphFormat(current));
    if (record) {
        if (!IsDrawTarget(record)) return -1;
        const D3D11TextureObjects* o = FirstTile(record);
        if (!o) return -1;
        // A surface outside 0..5 uses view 0.
        ID3D11RenderTargetView* view = o->renderTargetViews[surface >= 0 && surface < 6 ? surface : 0];
        // Other slots accept a missing view, which leaves them unbound.
        if (slot == 0 && !view) return -1;
        Graphics_D3D11_StateCache_SetRenderTarget(o->texture, view, slot);
        return 0;
    }
    // The clear path also resets the stored handle and surface, so the slot reads as empty
    // afterwards.
    held = 0;
    DrawSettings.targetSurface[slot] = 0;
    Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
    return 0;
}

namespace {

// A depth view binds only with colour targets of its own size (the state
// cache binds nothing at all otherwise), so a shared depth buffer serves only
// a target whose texture has exactly its size.
bool SameSizeAsTarget(int width, int height)
{
    // With no colour target bound, any size is accepted.
    const D3D11StateCacheRecord& c = D3D11StateCache;
    if (!c.renderTargetTexture[0]) return true;
    return static_cast<int>(c.renderTargetDesc[0].Width) == width &&
           static_cast<int>(c.renderTargetDesc[0].Height) == height;
}

}  // namespace

// A graph target uses the depth-buffer graph when it fits, else its own
// depth buffer, else the screen's when it has the target's size, else none.
int Graphics_D3D11_Target_ApplyDepthBuffer()
{
    // The mask screen has its own (power-of-two) size, which no depth
    // buffer shares: it is drawn without one.
    if (Graphics_D3D11_Mask_ScreenInUse()) {
        // Clearing the depth view here is what lets the mask screen be bound at all, given the
        // cache's size rule.
        Graphics_D3D11_StateCache_SetDepthStencilView(nullptr, nullptr);
        return 0;
    }
    const int target = DrawSettings.drawTarget;
    // A shadow map always uses its own depth buffer.
    if (const D3D11ShadowMapTargets* shadow = TargetsOf(ShadowMapOf(target))) {
        Graphics_D3D11_StateCache_SetDepthStencilView(shadow->depthTexture, shadow->depthStencilView);
        return 0;
    }
    const GraphRecord* graph = target > 0 ? LookupGraphRecord(target, nullptr) : nullptr;
    // A depth-buffer graph serves targets that fit inside it.
    const int depthHandle = DrawSettings.depthBufferGraph;
    const GraphRecord* depthGraph = depthHandle > 0 ? LookupGraphRecord(depthHandle, nullptr) : nullptr;
    const D3D11TextureObjects* depth = FirstTile(depthGraph);
    // The screen has no graph, so its needed size comes from the draw settings' target size.
    const int needWidth = graph ? graph->width : DrawSettings.targetWidth;
    const int needHeight = graph ? graph->height : DrawSettings.targetHeight;
    // Needs both a logical size at least the target's and a texture of exactly the target
    // texture's size. For example, a 400×300 depth graph in a 512×512 texture passes the first
    // test for a 300×200 target in a 512×256 texture, but fails the second and falls through.
    if (depth && depth->depthTexture && depthGraph->width >= needWidth && depthGraph->height >= needHeight &&
        SameSizeAsTarget(depthGraph->set->textures[0].textureWidth, depthGraph->set->textures[0].textureHeight)) {
        Graphics_D3D11_StateCache_SetDepthStencilView(depth->depthTexture, depth->depthStencilView);
        return 0;
    }
    const D3D11TextureObjects* own = FirstTile(graph);
    if (own && own->depthTexture) {
        Graphics_D3D11_StateCache_SetDepthStencilView(own->depthTexture, own->depthStencilView);
    } else if ((graph && (graph->width > D3D11DepthBuffer.width || graph->height > D3D11DepthBuffer.height)) ||
               !SameSizeAsTarget(D3D11DepthBuffer.width, D3D11DepthBuffer.height)) {
        Graphics_D3D11_StateCache_SetDepthStencilView(nullptr, nullptr);
    } else {
        Graphics_D3D11_StateCache_SetDepthStencilView(D3D11DepthBuffer.texture, D3D11DepthBuffer.view);
    }
    return 0;
}

int Graphics_D3D11_Target_Clear(const RECT*)
{
    if (!D3D11Api_HasDevice()) return 0;
    // The slot count is clamped to 1..8; 0 clears one slot and 12 clears eight.
    const int slots = GraphicsState.renderTargetCount < 1   ? 1
                      : GraphicsState.renderTargetCount > 8 ? 8
                                                            : GraphicsState.renderTargetCount;
    // Background colour with alpha 0.
    const float colour[4] = {GraphicsState.backgroundRed / 255.0f, GraphicsState.backgroundGreen / 255.0f,
                             GraphicsState.backgroundBlue / 255.0f, 0.0f};
    for (int i = 0; i < slots; ++i) {
        const int handle = i == 0 ? DrawSettings.drawTarget : DrawSettings.extraTargets[i - 1];
        // Empty slots are skipped. A handle that is neither a shadow map nor a known graph clears
        // the screen.
        if (handle == 0) continue;
        D3D11FlushPendingDraws();
        ID3D11RenderTargetView* view = nullptr;
        const int surface = DrawSettings.targetSurface[i];
        if (const D3D11ShadowMapTargets* shadow = TargetsOf(ShadowMapOf(handle))) {
            view = shadow->renderTargetView;
        } else if (const GraphRecord* graph = handle > 0 ? LookupGraphRecord(handle, nullptr) : nullptr) {
            // The graph's view comes from its texture set, with a surface outside 0..5 falling
            // back to view 0.
            if (const D3D11TextureObjects* o = FirstTexture(graph))
                view = o->renderTargetViews[surface >= 0 && surface < 6 ? surface : 0];
        } else {
            ScreenTarget(nullptr, &view, nullptr);
        }
        if (view) D3D11Ctx_ClearRenderTargetView(view, colour);
    }
    // Whatever depth view the cache has bound is cleared once, to the far depth 1.0.
    if (D3D11StateCache.depthView)
        D3D11Ctx_ClearDepthStencilView(D3D11StateCache.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    return 0;
}

int Graphics_D3D11_Target_CopyRectToGraph(GraphRecord* destination, GraphRecord* source, int sourceHandle, int surface,
                                          int, int, int x1, int y1, int x2, int y2, int dx, int dy)
{
    D3D11FlushPendingDraws();
    const int w = x2 - x1, h = y2 - y1;
    // A drawable destination takes a GPU transfer, from the source graph's first texture or,
    // without one, from the screen. Otherwise the region is read back and written through the
    // core's image transfer.
    if (IsDrawTarget(destination)) {
        ID3D11Texture2D* texture = nullptr;
        ID3D11ShaderResourceView* view = nullptr;
        if (const D3D11TextureObjects* o = FirstTexture(source)) texture = o->texture, view = o->shaderResourceView;
        else ScreenTarget(&texture, nullptr, &view);
        const D3D11TextureObjects* to = FirstTexture(destination);
        if (!to || !texture || !view) return -1;
        // The destination keeps the source's size: x1 = 10, x2 = 50, dx = 100 gives 100..140.
        const RECT from{x1, y1, x2, y2}, into{dx, dy, dx + w, dy + h};
        Graphics_D3D11_SimpleTransfer_Draw(texture, view, &from, to->texture, to->renderTargetViews[0], &into, 0, 0,
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
        return 0;
    }
    const RECT rect{x1, y1, x2, y2};
    BaseImage image{};
    if (LockDrawTarget(&rect, &image, sourceHandle, surface, 0, 0) < 0) return -1;
    // The lock already points the image at the rectangle's corner, so the whole locked image is
    // the region.
    const RECT whole{0, 0, image.width, image.height};
    TransferImageToGraphCore(&whole, dx, dy, destination->header.handle, &image, nullptr, 0, 0, 0, nullptr);
    UnlockDrawTarget();
    return 0;
}

// Reads a 16- or 32-bit pixel; other pixel sizes read as black. Opaque
// white and a failure both give -1.
int Graphics_D3D11_Target_ReadPixel(int x, int y)
{
    D3D11FlushPendingDraws();
    const RECT rect{x, y, x + 1, y + 1};
    BaseImage image{};
    if (LockDrawTarget(&rect, &image, -1, -1, 0, 0) < 0) return -1;
    uint32_t value = 0;
    // Pixels of other sizes leave value and colour at zero, and read as black.
    if (image.format.bitsPerPixel == 16) value = LoadPixel(static_cast<const uint8_t*>(image.pixels), 2);
    else if (image.format.bitsPerPixel == 32) value = LoadPixel(static_cast<const uint8_t*>(image.pixels), 4);
    int r = 0, g = 0, b = 0, a = 0;
    if (image.format.bitsPerPixel == 16 || image.format.bitsPerPixel == 32)
        ColorFormatUnpack(&image.format, value, &r, &g, &b, &a);
    UnlockDrawTarget();
    // Alpha is forced to 0xFF. For example, r = 0x12, g = 0x34, b = 0x56 gives 0xFF123456, and
    // opaque white gives 0xFFFFFFFF, which is -1.
    return static_cast<int>(0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
                            static_cast<uint32_t>(b));
}

// The texture index is checked against the set (a wrong one fails).
int Graphics_D3D11_Target_Lock(const RECT* rect, BaseImage* out, int, GraphRecord* graph, int, int, int textureIndex)
{
    D3D11FlushPendingDraws();
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    // With a texture set, the given texture is read; without a graph or set, the screen is read.
    if (graph && graph->set) {
        if (textureIndex < 0 || textureIndex >= graph->set->textureCount) return -1;
        const D3D11TextureObjects* o = D3D11TextureObjectsOf(graph->set->textures[textureIndex].device);
        if (!o) return -1;
        texture = o->texture, view = o->shaderResourceView;
    } else {
        ScreenTarget(&texture, nullptr, &view);
    }
    // The staging texture stays in gLockStaging for the caller's use until Unlock releases it.
    if (!texture || Graphics_D3D11_Target_ReadBack(texture, view, rect, out, &gLockStaging) < 0) {
        LogTextAddWide(u"描画対象バッファのロックに失敗しました\n");
        return -1;
    }
    return 0;
}

int Graphics_D3D11_Target_Unlock()
{
    D3D11Drop(gLockStaging, D3D11Tex2D_Release);
    return 0;
}

// A multisampled source is resolved first; a single-sample source with
// several levels has its first level copied through a staging texture of
// the same levels.
int Graphics_D3D11_Target_ReadBack(ID3D11Texture2D* texture, ID3D11ShaderResourceView*, const RECT* rect,
                                   BaseImage* out, ID3D11Texture2D** staging)
{
    D3D11FlushPendingDraws();
    D3D11_TEXTURE2D_DESC desc{};
    D3D11Tex2D_GetDesc(texture, &desc);
    // Formats without a colour-format description fail before anything is created; the staging
    // output is nulled first.
    const ColorFormatDesc* format = Graphics_D3D11_Format_ToColorFormat(desc.Format);
    *staging = nullptr;
    if (!format) return -1;
    const RECT whole{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
    const RECT r = rect ? *rect : whole;
    ID3D11Texture2D* resolved = nullptr;
    const auto fail = [&](const char16_t* message) {
        if (message) LogTextAddWide(message);
        D3D11Drop(*staging, D3D11Tex2D_Release);
        D3D11Drop(resolved, D3D11Tex2D_Release);
        return -1;
    };
    // A multisampled texture cannot be mapped or copied to staging directly, so it is resolved
    // into a temporary single-sample texture.
    const bool multisampled = desc.SampleDesc.Count != 1;
    if (multisampled) {
        const D3D11_TEXTURE2D_DESC single{desc.Width, desc.Height,         1, 1, desc.Format,
                                          {1, 0},     D3D11_USAGE_DEFAULT, 0, 0, 0};
        if (D3D11Dev_CreateTexture2D_Marshal(&single, nullptr, &resolved, 0) != S_OK)
            return fail(u"ダウンサンプリング用テクスチャの作成に失敗しました\n");
        D3D11Ctx_ResolveSubresource(resolved, 0, texture, 0, desc.Format);
    }
    // CopyResource needs matching mip and array counts, so a single-sample staging copy mirrors
    // them. A resolved copy has one of each.
    const UINT levels = multisampled ? 1 : desc.MipLevels;
    const D3D11_TEXTURE2D_DESC copy{desc.Width,
                                    desc.Height,
                                    levels,
                                    multisampled ? 1 : desc.ArraySize,
                                    desc.Format,
                                    {1, 0},
                                    D3D11_USAGE_STAGING,
                                    0,
                                    D3D11_CPU_ACCESS_READ,
                                    0};
    if (D3D11Dev_CreateTexture2D_Marshal(&copy, nullptr, staging, 0) != S_OK)
        return fail(u"描画対象バッファ読み取り用のテクスチャの作成に失敗しました\n");
    D3D11Ctx_CopyResource(*staging, resolved ? resolved : texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Subresource 0, the first level of the first slice, is what gets mapped and described.
    if (D3D11Ctx_Map(*staging, 0, D3D11_MAP_READ, 0, &mapped) != S_OK)
        return fail(u"描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました\n");
    // The resolved texture is no longer needed; the staging texture stays mapped for the caller.
    D3D11Drop(resolved, D3D11Tex2D_Release);
    *out = BaseImage{};
    out->format = *format;
    out->width = r.right - r.left;
    out->height = r.bottom - r.top;
    out->pitch = static_cast<int32_t>(mapped.RowPitch);
    // Points at the rectangle's top-left pixel. For example, left 10 and top 5 with 4 bytes per
    // pixel and a 2048-byte row pitch give an offset of 40 + 10240 = 10280.
    out->pixels = static_cast<uint8_t*>(mapped.pData) + static_cast<ptrdiff_t>(r.left) * format->bytesPerPixel +
                  static_cast<ptrdiff_t>(r.top) * mapped.RowPitch;
    return 0;
}

// ---- Shadow maps ------------------------------------------------------------------------------------

int Graphics_D3D11_ShadowMap_CreateTargets(ShadowMapRecord* map, int loaderThread)
{
    const bool half = map->depthBits == 16;
    // The chosen table indices are stored on the map. A 16-bit depth picks its colour format by
    // floatDepth; any other bit depth uses index 31 and depth row 2.
    const int formatIndex = half ? (map->floatDepth ? 30 : 29) : 31;
    const int depthRow = half ? 0 : 2;
    map->textureFormat = formatIndex;
    map->depthFormat = depthRow;
    const auto format = static_cast<DXGI_FORMAT>(D3D11FormatTable.texture[formatIndex]);
    // A zero entry means the table holds no usable format for this kind.
    if (format == 0) {
        LogTextAddWide(u"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    // The target record is allocated zeroed on first use, so its null fields mark parts still to
    // be made.
    if (!map->backend->deviceBuffer) map->backend->deviceBuffer = KY_ALLOC_ZEROED(sizeof(D3D11ShadowMapTargets));
    D3D11ShadowMapTargets* t = TargetsOf(map);
    if (!t) return -1;
    const UINT w = static_cast<UINT>(map->width), h = static_cast<UINT>(map->height);
    if (!t->depthTexture) {
        const D3D11_TEXTURE2D_DESC depth{w,
                                         h,
                                         1,
                                         1,
                                         static_cast<DXGI_FORMAT>(D3D11FormatTable.depthTexture[depthRow]),
                                         {1, 0},
                                         D3D11_USAGE_DEFAULT,
                                         D3D11_BIND_DEPTH_STENCIL,
                                         0,
                                         0};
        // The loader-thread flag is passed on to each marshalled creation call.
        if (D3D11Dev_CreateTexture2D_Marshal(&depth, nullptr, &t->depthTexture, loaderThread) != S_OK) {
            LogTextAddWide(u"シャドウマップ用深度バッファテクスチャの作成に失敗しました\n");
            return -1;
        }
        D3D11_DEPTH_STENCIL_VIEW_DESC view{};
        view.Format = static_cast<DXGI_FORMAT>(D3D11FormatTable.depthView[depthRow]);
        view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
        if (D3D11Dev_CreateDepthStencilView_Marshal(t->depthTexture, &view, &t->depthStencilView, loaderThread) !=
            S_OK) {
            LogTextAddWide(u"シャドウマップ用深度ステンシルビューの作成に失敗しました\n");
            return -1;
        }
    }
    // Depth and colour parts are each made only when missing, so a later call keeps what already
    // exists.
    if (!t->texture) {
        const D3D11_TEXTURE2D_DESC colour{
            w, h, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
            0, 0};
        if (D3D11Dev_CreateTexture2D_Marshal(&colour, nullptr, &t->texture, loaderThread) != S_OK) {
            LogTextAddWide(u"シャドウマップ用テクスチャの作成に失敗しました\n");
            return -1;
        }
        D3D11_RENDER_TARGET_VIEW_DESC target{};
        target.Format = format;
        target.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        if (D3D11Dev_CreateRenderTargetView_Marshal(t->texture, &target, &t->renderTargetView, loaderThread) != S_OK) {
            LogFormatAddWide(
                u"シャドウマップ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ", format,
                map->width, map->height);
            return -1;
        }
        D3D11_SHADER_RESOURCE_VIEW_DESC resource{};
        resource.Format = format;
        resource.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        resource.Texture2D = {0, 1};
        if (D3D11Dev_CreateShaderResourceView_Marshal(t->texture, &resource, &t->shaderResourceView, loaderThread) !=
            S_OK) {
            LogFormatAddWide(
                u"シャドウマップ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ", format,
                map->width, map->height);
            return -1;
        }
    }
    return 0;
}

int Graphics_D3D11_ShadowMap_ReleaseTargets(ShadowMapRecord* map)
{
    // A map without targets has nothing to release and still succeeds.
    D3D11ShadowMapTargets* t = TargetsOf(map);
    if (!t) return 0;
    D3D11Drop(t->texture, D3D11Tex2D_Release);
    D3D11Drop(t->shaderResourceView, D3D11ShaderResourceView_Release);
    D3D11Drop(t->renderTargetView, D3D11RenderTargetView_Release);
    D3D11Drop(t->depthTexture, D3D11Tex2D_Release);
    D3D11Drop(t->depthStencilView, D3D11DepthStencilView_Release);
    TrackedFree(t);
    // The pointer is cleared, so the next CreateTargets allocates a fresh zeroed record.
    map->backend->deviceBuffer = nullptr;
    return 0;
}

}  // namespace KyLib
