// Direct3D 9 draw targets: selection of render target 0 and the extra
// slots, the depth surface that goes with a target, clears, locks through a
// temporary render target and a staging surface, one-pixel reads and copies
// of a target rectangle into a graph.
#include "d3d9draw/KyD3D9Targets.h"

#include <cstring>

#include "base/KyClock.h"
#include "base/KyLock.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9Device.h"
#include "d3d9/KyD3D9DeviceObjects.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9Staging.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9/KyD3D9Textures.h"
#include "d3d9draw/KyD3D9Mask.h"
#include "d3d9draw/KyD3D9Transform.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsShader.h"
#include "log/KyLog.h"
#include "window/KyWindow.h"

namespace KyLib {
namespace {

// The lock in progress: a staging slot, or a surface locked directly.
constinit int32_t gLockedSlot = -1;
// Lock sets exactly one of these and resets the other; Unlock undoes whichever is set and resets
// it.
constinit IDirect3DSurface9* gLockedSurface = nullptr;

// Batched draws are sent before the scene ends, so target changes, clears and reads see them.
void FlushAndEndScene()
{
    FlushPendingDraws();
    Graphics_D3D9_Scene_EndIfActive();
}

// Null when the graph or its set is missing, or textureIndex is outside 0 to textureCount - 1.
D3D9TextureObjects* FirstObjects(const GraphRecord* graph, int textureIndex = 0)
{
    if (!graph || !graph->set || textureIndex < 0 || textureIndex >= graph->set->textureCount) return nullptr;
    return D3D9TextureObjectsOf(graph->set->textures[textureIndex].device);
}

// The multisample surface wins when asked for and present. A surface index outside 0 to 5 falls
// back to 0, so 7 gives surface 0.
IDirect3DSurface9* GraphSurface(const GraphRecord* graph, int surface, bool preferMultisample)
{
    D3D9TextureObjects* o = FirstObjects(graph);
    if (!o) return nullptr;
    if (preferMultisample && o->multisample) return o->multisample;
    return o->surfaces[surface >= 0 && surface < 6 ? surface : 0];
}

// The sub back buffer when it exists, otherwise the back buffer.
IDirect3DSurface9* ScreenSurface()
{
    const D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    return o.SubBackBufferSurface ? o.SubBackBufferSurface : o.BackBuffer;
}

// Null when the map, its back end or its device buffer is missing.
IDirect3DSurface9* ShadowSurface(const ShadowMapRecord* map)
{
    if (!map || !map->backend || !map->backend->deviceBuffer) return nullptr;
    return static_cast<D3D9ShadowTargets*>(map->backend->deviceBuffer)->surface;
}

// Copies what was drawn into the multisample surface down into the texture surface, so the graph
// can be sampled after it stops being a target.
void Resolve(const GraphRecord* graph, int surface)
{
    D3D9TextureObjects* o = FirstObjects(graph);
    if (o && o->multisample) Graphics_D3D9_Target_ResolveMultisample(o, surface);
}

}  // namespace

// Order: shadow map, then graph surface, then screen. The mask screen is never returned, so Clear
// uses this to reach the real target.
IDirect3DSurface9* Graphics_D3D9_Target_CurrentSurface()
{
    const DrawSettingsRecord& s = DrawSettings;
    if (const ShadowMapRecord* map = LookupShadowMapRecord(s.drawTarget, 0)) return ShadowSurface(map);
    if (const GraphRecord* graph = LookupGraphRecord(s.drawTarget, nullptr))
        if (IDirect3DSurface9* surface = GraphSurface(graph, s.targetSurface[0], true)) return surface;
    return ScreenSurface();
}

int Graphics_D3D9_Target_ResolveMultisample(D3D9TextureObjects* objects, int surface)
{
    if (!objects || !objects->multisample) return 0;
    // Copies the whole surface with no filtering; the surface index is clamped as in GraphSurface.
    D3D9Dev_StretchRect(objects->multisample, nullptr, objects->surfaces[surface >= 0 && surface < 6 ? surface : 0],
                        nullptr, D3DTEXF_NONE);
    return 0;
}

int Graphics_D3D9_Target_Select(int target, int oldSurface, GraphRecord* newGraph, GraphRecord* oldGraph,
                                ShadowMapRecord* newShadow, ShadowMapRecord*)
{
    if (!D3D9Api_HasDevice()) return -1;
    // Flush, unbind the texture, then resolve the old graph, so pending drawing finishes on the
    // old target and no texture stays bound while its surface may become the target.
    FlushAndEndScene();
    Graphics_D3D9_DrawState_SetTexture(nullptr);
    Resolve(oldGraph, oldSurface);
    IDirect3DSurface9* surface = nullptr;
    // While the mask is in effect, drawing always goes into the mask screen, whatever target is
    // requested.
    if (Graphics_D3D9_Mask_ScreenInUse()) surface = D3D9MaskObjects.ScreenSurface;
    else if (newShadow) surface = ShadowSurface(newShadow);
    else if (newGraph) surface = GraphSurface(newGraph, DrawSettings.targetSurface[0], true);
    (void)target;
    if (!surface) surface = ScreenSurface();
    Graphics_D3D9_StateCache_SetRenderTarget(surface, 0);
    // The depth surface follows the target: Graphics_D3D9_Target_ApplyDepthBuffer picks it from
    // the draw settings.
    ApplyDepthBufferForTarget();
    return 0;
}

// Slot 0 is the draw target itself (a cube face of it, say): only a surface
// of a graph can take its place, since with nothing bound there nothing
// could be drawn.
int Graphics_D3D9_Target_SetSlot(int slot, int graph, int surface)
{
    // Needs programmable shaders and a device; slots run from 0 to 7.
    if (!GraphicsState.programmableShaders || !D3D9Api_HasDevice() || slot < 0 || slot > 7) return -1;
    const GraphRecord* record = LookupGraphRecord(graph, nullptr);
    if (slot == 0 && !record) return -1;
    FlushAndEndScene();
    Graphics_D3D9_DrawState_SetTexture(nullptr);
    // Slot n above 0 maps to extraTargets[n - 1]. The graph held before is resolved before the
    // slot is reused.
    int32_t& held = slot == 0 ? DrawSettings.drawTarget : DrawSettings.extraTargets[slot - 1];
    Resolve(LookupGraphRecord(held, nullptr), DrawSettings.targetSurface[slot]);
    if (record) {
        // A graph that was not created as a draw target is refused.
        if (!record->set || !record->set->request[kReqDrawTarget]) return -1;
        IDirect3DSurface9* target = GraphSurface(record, surface, true);
        if (slot == 0 && !target) return -1;
        Graphics_D3D9_StateCache_SetRenderTarget(target, slot);
        return 0;
    }
    // Only slots above 0 reach here, since slot 0 without a graph returned earlier; the slot is
    // cleared and unbound.
    held = 0;
    DrawSettings.targetSurface[slot] = 0;
    Graphics_D3D9_StateCache_SetRenderTarget(nullptr, slot);
    return 0;
}

int Graphics_D3D9_Target_CheckGraphSurface(int, GraphRecord* record)
{
    if (!record) return 0;
    const D3D9TextureObjects* o = FirstObjects(record);
    // 0 for no record, or for a draw-target graph that has its own depth surface; -1 otherwise.
    return record->set && record->set->request[kReqDrawTarget] && o && o->depth ? 0 : -1;
}

int Graphics_D3D9_Target_ApplyDepthBuffer()
{
    if (!D3D9Api_HasDevice()) return -1;
    const D3D9GlobalObjectsRecord& g = D3D9GlobalObjects;
    const DrawSettingsRecord& s = DrawSettings;
    // The graphics core keeps no depth-buffer graph: a graph target uses its
    // own depth surface, else the shared one when it fits.
    IDirect3DSurface9* depth = g.DepthSurface;
    // A shadow map uses only its own depth, or none. A graph uses its own depth, else the shared
    // one if it fits, else none: shared 1024x768 with a 2048x512 graph gives none.
    if (const ShadowMapRecord* map = LookupShadowMapRecord(s.drawTarget, 0)) {
        depth = map->backend && map->backend->deviceBuffer
                    ? static_cast<D3D9ShadowTargets*>(map->backend->deviceBuffer)->depth
                    : nullptr;
    } else if (Graphics_D3D9_Mask_ScreenInUse()) {
        // The mask screen is drawn with the shared depth buffer.
    } else if (const GraphRecord* graph = LookupGraphRecord(s.drawTarget, nullptr)) {
        const D3D9TextureObjects* o = FirstObjects(graph);
        if (o && o->depth) depth = o->depth;
        else if (!(graph->width <= g.DepthWidth && graph->height <= g.DepthHeight)) depth = nullptr;
    }
    D3D9Dev_SetDepthStencilSurface(depth);
    return 0;
}

int Graphics_D3D9_Target_Clear(const RECT* rect)
{
    if (!D3D9Api_HasDevice()) return 0;
    FlushAndEndScene();
    const DrawSettingsRecord& s = DrawSettings;
    const GraphicsStateRecord& g = GraphicsState;
    // A viewport over the whole target, so the clear is not limited to the draw area; the draw
    // area is set again afterwards.
    const D3DVIEWPORT9 whole{0, 0, static_cast<DWORD>(s.targetWidth), static_cast<DWORD>(s.targetHeight), 0.0f, 1.0f};
    // The clear colour comes from the background RGB, with a zero alpha byte.
    const D3DCOLOR colour = static_cast<D3DCOLOR>((g.backgroundRed & 0xFF) << 16 | (g.backgroundGreen & 0xFF) << 8 |
                                                  (g.backgroundBlue & 0xFF));
    D3DRECT area{};
    if (rect) area = D3DRECT{rect->left, rect->top, rect->right, rect->bottom};
    // A count of 0 with null rectangles clears the whole viewport.
    const DWORD count = rect ? 1 : 0;
    // The clear goes into the real target, also while the mask screen is
    // bound.
    const bool masked = Graphics_D3D9_Mask_ScreenInUse();
    if (masked) Graphics_D3D9_StateCache_SetRenderTarget(Graphics_D3D9_Target_CurrentSurface(), 0);
    Graphics_D3D9_StateCache_SetViewport(&whole);
    D3D9Dev_Clear(count, rect ? &area : nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
    // The depth clear happens only when the shared depth surface exists.
    if (D3D9GlobalObjects.DepthSurface) D3D9Dev_Clear(count, rect ? &area : nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    if (masked) Graphics_D3D9_StateCache_SetRenderTarget(D3D9MaskObjects.ScreenSurface, 0);
    const RECT& a = s.drawArea;
    Graphics_D3D9_DrawState_SetDrawArea(a.left, a.top, a.right, a.bottom);
    return 0;
}

int Graphics_D3D9_Target_Lock(const RECT* rect, BaseImage* out, int, GraphRecord* graph, int surfaceIndex, int readOnly,
                              int textureIndex)
{
    if (!D3D9Api_HasDevice()) return -1;
    FlushAndEndScene();
    const D3D9GlobalObjectsRecord& g = D3D9GlobalObjects;
    // rect is required; its width and height size the temporary and staging surfaces.
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;
    IDirect3DSurface9* source = nullptr;
    D3DFORMAT format = g.ScreenFormat;
    bool direct = false;
    if (graph) {
        const D3D9TextureObjects* o = FirstObjects(graph, textureIndex);
        if (o)
            source =
                o->multisample ? o->multisample : o->surfaces[surfaceIndex >= 0 && surfaceIndex < 6 ? surfaceIndex : 0];
        format = graph->set ? Graphics_D3D9_Format_OfSet(graph->set) : D3DFMT_UNKNOWN;
        // A managed texture is read where it is: it cannot be copied into a
        // render target.
        D3DSURFACE_DESC desc{};
        // A graph is locked in place only when its surface is in the managed pool; the screen is
        // locked in place when UseBackBufferLock is set.
        direct = source && source->GetDesc(&desc) == D3D_OK && desc.Pool == D3DPOOL_MANAGED;
    } else {
        source = ScreenSurface();
        direct = g.UseBackBufferLock != 0;
    }
    const ColorFormatDesc* layout = Graphics_D3D9_Format_ToColorFormat(format);
    if (!source || !layout) return -1;
    const DWORD flags = readOnly ? D3DLOCK_READONLY : 0;
    D3DLOCKED_RECT locked{};
    // If the direct lock fails, the code falls through to the copy path.
    if (direct && D3D9Surf_LockRect(source, &locked, rect, flags) == D3D_OK) {
        gLockedSurface = source;
        gLockedSlot = -1;
    } else {
        IDirect3DSurface9* temporary = nullptr;
        if (D3D9Dev_CreateRenderTarget(static_cast<UINT>(w), static_cast<UINT>(h), format, D3DMULTISAMPLE_NONE, 0,
                                       FALSE, &temporary, nullptr) != D3D_OK) {
            LogTextAddWide(u"バックバッファロック用描画可能サーフェスの作成に失敗しました");
            return -1;
        }
        int32_t slot = -1;
        // Retries staging acquisition every millisecond. It gives up only when the PumpMessages
        // hook returns nonzero; with no hook, it waits until a slot frees.
        for (;;) {
            slot = Graphics_D3D9_StagingSurface_Acquire(w, h, format, 0);
            if (slot >= 0) break;
            if (WindowHooks.PumpMessages && WindowHooks.PumpMessages() != 0) {
                LogTextAddWide(u"バックバッファロック用システムメモリサーフェスの作成に失敗しました");
                D3D9ReleaseInto(temporary);
                return -1;
            }
            SleepMilliseconds(1);
        }
        IDirect3DSurface9* staging = D3D9StagingPools.surfaces[slot].surface;
        const RECT to{0, 0, w, h};
        // The rectangle goes into the temporary target at the origin, then into system memory; the
        // temporary is released once the data is read.
        D3D9Dev_StretchRect(source, rect, temporary, &to, D3DTEXF_NONE);
        D3D9Dev_GetRenderTargetData(temporary, staging);
        D3D9ReleaseInto(temporary);
        // A failed lock gives nothing to read: the slot goes back to the pool.
        if (D3D9Surf_LockRect(staging, &locked, nullptr, flags) != D3D_OK) {
            Graphics_D3D9_StagingSurface_Release(slot, 0);
            return -1;
        }
        gLockedSlot = slot;
        gLockedSurface = nullptr;
    }
    // The image describes the locked memory: the size of the rectangle and the lock's pitch.
    out->format = *layout;
    out->width = w, out->height = h;
    out->pitch = locked.Pitch;
    out->pixels = locked.pBits;
    out->mipLevels = 0, out->cubeFaces = 0;
    return 0;
}

int Graphics_D3D9_Target_Unlock()
{
    // The staging path unlocks and returns its slot; the direct path unlocks the surface; with
    // nothing locked, this just returns 0.
    if (gLockedSlot >= 0) {
        D3D9StagingSurfaceSlot& slot = D3D9StagingPools.surfaces[gLockedSlot];
        if (slot.surface) D3D9Surf_UnlockRect(slot.surface);
        Graphics_D3D9_StagingSurface_Release(gLockedSlot, 0);
        gLockedSlot = -1;
    } else if (gLockedSurface) {
        D3D9Surf_UnlockRect(gLockedSurface);
        gLockedSurface = nullptr;
    }
    return 0;
}

int Graphics_D3D9_Target_ReadPixel(int x, int y)
{
    FlushAndEndScene();
    const RECT rect{x, y, x + 1, y + 1};
    BaseImage image{};
    // A read-only 1x1 lock of the current target.
    if (LockDrawTarget(&rect, &image, -1, -1, 1, 0) < 0) return -1;
    uint32_t pixel = 0;
    const int bytes = image.format.bytesPerPixel;
    // Only 2- and 4-byte pixels are copied; other sizes read as 0.
    if (bytes == 2 || bytes == 4) std::memcpy(&pixel, image.pixels, static_cast<size_t>(bytes));
    const ColorFormatDesc& f = image.format;
    // Scales a channel to 0 to 255. A red mask of 0xF800 gives a shift of 11 and a max of 31, so a
    // raw 16 becomes 16 * 255 / 31 = 131; alpha is forced to 0xFF.
    const auto channel = [&](uint32_t mask) -> uint32_t {
        if (!mask) return 0;
        int shift = 0;
        while (!(mask >> shift & 1)) ++shift;
        const uint32_t max = mask >> shift;
        return ((pixel & mask) >> shift) * 255 / max;
    };
    const uint32_t value = 0xFF000000u | channel(f.redMask) << 16 | channel(f.greenMask) << 8 | channel(f.blueMask);
    UnlockDrawTarget();
    return static_cast<int>(value);
}

int Graphics_D3D9_Target_CopyRectToGraph(GraphRecord* destination, GraphRecord* source, int sourceHandle, int surface,
                                         int, int, int x1, int y1, int x2, int y2, int dx, int dy)
{
    FlushAndEndScene();
    // A draw-target destination gets a GPU copy from the source graph, or the screen, into its
    // surface 0. Both rectangles are the same size, so nothing is scaled.
    if (destination->set && destination->set->request[kReqDrawTarget]) {
        IDirect3DSurface9* from = source ? GraphSurface(source, surface, true) : ScreenSurface();
        IDirect3DSurface9* to = GraphSurface(destination, 0, false);
        if (!from || !to) return -1;
        const RECT sourceRect{x1, y1, x2, y2}, destinationRect{dx, dy, dx + x2 - x1, dy + y2 - y1};
        D3D9Dev_StretchRect(from, &sourceRect, to, &destinationRect, D3DTEXF_NONE);
        return 0;
    }
    const RECT rect{x1, y1, x2, y2};
    BaseImage image{};
    // Otherwise the source rectangle is locked read-only and sent through the graphics core into
    // the destination at dx, dy.
    if (LockDrawTarget(&rect, &image, source ? sourceHandle : -2, surface, 1, 0) < 0) return -1;
    const RECT whole{0, 0, image.width, image.height};
    TransferImageToGraphCore(&whole, dx, dy, destination->header.handle, &image, nullptr, 0, 0, 0, nullptr);
    UnlockDrawTarget();
    return 0;
}

}  // namespace KyLib
