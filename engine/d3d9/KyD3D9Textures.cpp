// Graph textures on Direct3D 9: creation of a set's textures, multisample
// targets and depth surfaces, image transfer (through system-memory
// surfaces for draw targets, staging textures for whole default-pool
// textures, the upload functions otherwise), fills, movie frames, release;
// shader handles; and the device objects of every handle kind around a
// device restart.
#include "d3d9/KyD3D9Textures.h"

#include <cstring>

#include "base/KyLock.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9Device.h"
#include "d3d9/KyD3D9DeviceObjects.h"
#include "d3d9/KyD3D9DrawState.h"
#include "d3d9/KyD3D9Staging.h"
#include "d3d9/KyD3D9StateCache.h"
#include "d3d9/KyD3D9Upload.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsRestore.h"
#include "graphics/KyGraphicsShader.h"
#include "handle/KyHandle.h"
#include "image/KyPixelConvert.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "window/KyWindow.h"

namespace KyLib {
namespace {

// Indexed by a caller's selector. Entry 0 is D3DFMT_UNKNOWN, and Graphics_D3D9_Format_Explicit
// accepts only 1 to 22, so 0 or any out-of-range selector means no explicit format and the set's
// table format is used.
constexpr D3DFORMAT kExplicitFormats[23] = {
    D3DFMT_UNKNOWN,     D3DFMT_R8G8B8,       D3DFMT_A8R8G8B8,      D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
    D3DFMT_X1R5G5B5,    D3DFMT_A1R5G5B5,     D3DFMT_A4R4G4B4,      D3DFMT_R3G3B2,   D3DFMT_A8R3G3B2,
    D3DFMT_X4R4G4B4,    D3DFMT_A2B10G10R10,  D3DFMT_G16R16,        D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8,
    D3DFMT_A2R10G10B10, D3DFMT_A16B16G16R16, D3DFMT_R16F,          D3DFMT_G16R16F,  D3DFMT_A16B16G16R16F,
    D3DFMT_R32F,        D3DFMT_G32R32F,      D3DFMT_A32B32G32R32F,
};

// Its address goes to LookupGraphRecord only for calls with handOff set; calls without handOff
// pass null.
constinit int gLoaderJob = 0;

// Both flags are read from the set's request array, and any non-zero value counts as set.
bool IsCube(const GraphTextureSet* set) { return set->request[kReqCube] != 0; }
bool IsTarget(const GraphTextureSet* set) { return set->request[kReqDrawTarget] != 0; }

// An index outside 0 to 37 gives D3DFMT_UNKNOWN. Graphics_D3D9_Texture_CreateForGraph then refuses
// the set, even when an explicit format is selected, because it checks this format first.
D3DFORMAT TableFormat(const GraphTextureSet* set)
{
    return set->formatIndex >= 0 && set->formatIndex < 38 ? D3D9GlobalObjects.FormatTable[set->formatIndex]
                                                          : D3DFMT_UNKNOWN;
}

// Clears the draw-state and state-cache references to a texture that goes.
// The draw state's textures count too: the forced re-send after a present
// builds the stages from them.
void ForgetBoundTexture(IDirect3DBaseTexture9* texture)
{
    // A null texture can be bound nowhere, so there is nothing to clear.
    if (!texture) return;
    // Every one of the 16 stages is compared by address, so a texture held by several stages is
    // cleared from each of them.
    for (D3D9StageSetup& stage : D3D9StateCache.Stages)
        if (stage.texture == reinterpret_cast<intptr_t>(texture)) {
            // Queued vertices are drawn before the stage loses its texture, so the batch keeps the
            // state it was built with.
            D3D9FlushPendingDraws();
            // The stage index is its position in the array: the pointer difference from the first
            // stage.
            const DWORD index = static_cast<DWORD>(&stage - D3D9StateCache.Stages);
            if (D3D9Api_HasDevice()) D3D9Dev_SetTexture(index, nullptr);
            // The cache is cleared even without a device, so a later set of a texture at this
            // address differs from the cache and is sent.
            stage.texture = 0;
        }
    D3D9DrawStateRecord& d = D3D9DrawState;
    // These are the draw state's two texture slots; each one that holds the texture is cleared the
    // same way.
    for (IDirect3DTexture9** held : {&d.texture, &d.blendTexture})
        if (*held && static_cast<IDirect3DBaseTexture9*>(*held) == texture) {
            D3D9FlushPendingDraws();
            *held = nullptr;
            // These flags make the next draw rebuild the stage setup and bind its textures again.
            d.stageSetupChanged = 1;
            d.texturesChanged = 1;
            DrawStateDirty = 1;
        }
}

// If the shader is bound, the cache is reset before the object is released, so a later object at
// the same address is not taken as bound.
void ReleaseShaderObject(ShaderRecord* shader)
{
    void*& object = shader->backend->deviceShader;
    if (!object) return;
    if (shader->vertex) {
        auto* vs = static_cast<IDirect3DVertexShader9*>(object);
        if (D3D9StateCache.VertexShader == vs) Graphics_D3D9_StateCache_ResetVertexShader(0);
        ComObject_Release(vs);
    } else {
        auto* ps = static_cast<IDirect3DPixelShader9*>(object);
        if (D3D9StateCache.PixelShader == ps) Graphics_D3D9_StateCache_ResetPixelShader(0);
        ComObject_Release(ps);
    }
    // Nulling the pointer makes a second release a no-op, and it lets CreateShader, which skips a
    // shader whose object is set, make it again after a restart.
    object = nullptr;
}

// The constant table a caller's code carries in its first comment token:
// size at least 40, the tag "CTAB" after the token, and the count's entries
// of 20 bytes inside the comment; null when it has none.
void* ConstantTableOf(void* copy, int size)
{
    const auto* bytes = static_cast<const uint8_t*>(copy);
    // The token sits in the second 32-bit word. A size of at least 40 keeps the fields read at
    // bytes 24 and 28 inside the buffer.
    if (size < 40 || bytes[4] != 0xFE || bytes[5] != 0xFF) return nullptr;
    if (std::memcmp(bytes + 8, "CTAB", 4) != 0) return nullptr;
    uint32_t token = 0, count = 0, infoOffset = 0;
    std::memcpy(&token, bytes + 4, 4);
    std::memcpy(&count, bytes + 24, 4);
    std::memcpy(&infoOffset, bytes + 28, 4);
    // The comment's length is in 32-bit words, in bits 16 to 30 of the token, and counts from byte
    // 8. Example: a length of 12 gives commentEnd 8 + 48 = 56.
    const uint64_t commentEnd = 8 + static_cast<uint64_t>((token >> 16) & 0x7FFF) * 4;
    // The info offset counts from byte 12, just after the tag. With infoOffset 20 and count 1,
    // first is 32, and 32 + 20 = 52 ≤ 56 is accepted; count 2 gives 72 > 56 and returns null.
    const uint64_t first = 12 + static_cast<uint64_t>(infoOffset);
    // The sums are 64-bit, so a large offset or count cannot wrap into a passing value.
    if (commentEnd > static_cast<uint64_t>(size) || first + static_cast<uint64_t>(count) * 20 > commentEnd)
        return nullptr;
    // The pointer is into the shader's own copy of the code, so it stays valid as long as
    // shader->code does.
    return const_cast<uint8_t*>(bytes + first);
}

}  // namespace

// The entry's device field holds the zeroed D3D9TextureObjects allocated in
// Graphics_D3D9_Texture_CreateForGraph.
D3D9TextureObjects* D3D9TextureObjectsOf(void* device) { return static_cast<D3D9TextureObjects*>(device); }

D3DFORMAT Graphics_D3D9_Format_Explicit(int32_t selector)
{
    return selector > 0 && selector < 23 ? kExplicitFormats[selector] : D3DFMT_UNKNOWN;
}

// An explicit format is used everywhere once selected (the texture, its
// conversion, staging and multisample fit), so that pixels are always
// converted into the layout of the texture that receives them.
D3DFORMAT Graphics_D3D9_Format_OfSet(const GraphTextureSet* set)
{
    const D3DFORMAT chosen = Graphics_D3D9_Format_Explicit(set->request[kReqExplicitFormat]);
    return chosen != D3DFMT_UNKNOWN ? chosen : TableFormat(set);
}

// Returns -1 without a device or on any failure, and 0 for a set not made in hardware. Each object
// is made only while its pointer is null, so a second call fills only the gaps. Objects made
// before a failure stay in entry.device until Graphics_D3D9_Texture_ReleaseGraph frees them.
int Graphics_D3D9_Texture_CreateForGraph(GraphTextureSet* set, int handOff)
{
    if (!D3D9Api_HasDevice()) return -1;
    if (!set->request[kReqHardware]) return 0;
    if (TableFormat(set) == D3DFMT_UNKNOWN) {
        LogTextAddWide(u"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    const D3DFORMAT format = Graphics_D3D9_Format_OfSet(set);
    const bool cube = IsCube(set), target = IsTarget(set);
    // A mipLevels value below 1 becomes one level.
    const UINT levels = static_cast<UINT>(set->mipLevels < 1 ? 1 : set->mipLevels);
    for (int i = 0; i < set->textureCount; ++i) {
        GraphTextureEntry& entry = set->textures[i];
        // Direct3D 9Ex devices do not support the managed pool. The flag is cleared for the whole
        // set, so the default pool is used here, and the transfer later uploads through a staging
        // texture.
        if (D3D9Api_HasDirect3DEx()) set->request[kReqManaged] = 0;
        // The block is zeroed so that every object pointer starts null, which the "only when
        // missing" checks below rely on.
        if (!entry.device) entry.device = KY_ALLOC_ZEROED(sizeof(D3D9TextureObjects));
        D3D9TextureObjects* o = D3D9TextureObjectsOf(entry.device);
        if (!o) return -1;
        const auto width = static_cast<UINT>(entry.textureWidth), height = static_cast<UINT>(entry.textureHeight);
        // Only flat draw targets get a multisample surface and their own depth surface; cube
        // targets get neither.
        if (target && !cube) {
            int32_t count = set->request[kReqMultisampleCount], quality = set->request[kReqMultisampleQuality];
            // The fit may change count and quality in place, and the checks below use what it
            // leaves.
            if (count != 0) D3D9Obj_FitMultiSample_Marshal(format, &count, &quality, 0, handOff);
            if (count != 0 && !o->multisample &&
                D3D9Dev_CreateRenderTarget_Marshal(width, height, format, static_cast<D3DMULTISAMPLE_TYPE>(count),
                                                   static_cast<DWORD>(quality), FALSE, &o->multisample, nullptr,
                                                   handOff) != D3D_OK) {
                o->multisample = nullptr;
                LogTextAddWide(u"書き込み専用サーフェスの作成に失敗しました\n");
                return -1;
            }
            const bool deviceSamples = GfxDevice.MultiSampleCount != 0;
            // The target gets its own depth surface when one is requested, or when its sampling
            // differs from the device's. Example: a device with 4 samples and a target with count
            // 0 gives true.
            const bool ownDepth = set->depthBuffer != 0 || deviceSamples != (count != 0);
            // Unlike the other objects, the depth surface is released and made again on each call.
            if (o->depth) D3D9Com_Release_Marshal(o->depth, handOff);
            o->depth = nullptr;
            if (ownDepth) {
                // A depth format outside 0 to 2 falls back to row 0.
                const int row = set->depthFormat >= 0 && set->depthFormat < 3 ? set->depthFormat : 0;
                if (D3D9Dev_CreateDepthStencilSurface_Marshal(
                        width, height, D3D9GlobalObjects.DepthFormatTable[row], static_cast<D3DMULTISAMPLE_TYPE>(count),
                        static_cast<DWORD>(quality), FALSE, &o->depth, nullptr, handOff) != D3D_OK) {
                    o->depth = nullptr;
                    LogTextAddWide(u"書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
                    return -1;
                }
            }
        }
        if (!o->texture) {
            const DWORD usage = target ? D3DUSAGE_RENDERTARGET : 0;
            // Draw targets always go to the default pool; the managed pool is used only when it is
            // requested for a non-target.
            const D3DPOOL pool = set->request[kReqManaged] && !target ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
            if (cube) {
                IDirect3DCubeTexture9* made = nullptr;
                if (D3D9Dev_CreateCubeTexture_Marshal(width, levels, usage, format, pool, &made, nullptr, handOff) !=
                    D3D_OK) {
                    LogTextAddWide(u"キューブマップテクスチャの作成に失敗しました\n");
                    return -1;
                }
                o->texture = made;
            } else {
                IDirect3DTexture9* made = nullptr;
                if (D3D9Dev_CreateTexture_Marshal(width, height, levels, usage, format, pool, &made, nullptr,
                                                  handOff) != D3D_OK) {
                    LogTextAddWide(u"テクスチャの作成に失敗しました\n");
                    return -1;
                }
                o->texture = made;
            }
        }
        // A cube texture keeps the level-0 surface of all six faces, and a flat one keeps only
        // surfaces[0], so surfaces 1 to 5 stay null.
        if (cube) {
            for (int face = 0; face < 6; ++face) {
                if (o->surfaces[face]) continue;
                if (D3D9Cube_GetCubeMapSurface_Marshal(static_cast<IDirect3DCubeTexture9*>(o->texture),
                                                       static_cast<D3DCUBEMAP_FACES>(face), 0, &o->surfaces[face],
                                                       handOff) != 0) {
                    o->surfaces[face] = nullptr;
                    LogTextAddWide(u"キューブテクスチャのサーフェスアドレスの取得に失敗しました\n");
                    return -1;
                }
            }
        } else if (!o->surfaces[0] && D3D9Tex_GetSurfaceLevel_Marshal(static_cast<IDirect3DTexture9*>(o->texture), 0,
                                                                      &o->surfaces[0], handOff) != D3D_OK) {
            o->surfaces[0] = nullptr;
            LogTextAddWide(u"テクスチャのサーフェスアドレスの取得に失敗しました\n");
            return -1;
        }
        // Each surface of a draw target is filled with 0 on every call, including a call that
        // finds the objects already made.
        if (target)
            for (IDirect3DSurface9* surface : o->surfaces)
                if (surface) D3D9Dev_ColorFill_Marshal(surface, nullptr, 0, handOff);
    }
    return 0;
}

// Copies the source rectangle of an image to (dx, dy) of a graph. When perTexture is 1 it clips
// against each texture of the set; otherwise it clips against the graph's draw tiles. Returns 0
// for an empty rectangle and -1 on failure.
int Graphics_D3D9_Texture_TransferImage(const RECT* source, int dx, int dy, int graph, const BaseImage* colour,
                                        const BaseImage* alpha, int conversionMode, int useTransparent, int perTexture,
                                        int handOff)
{
    if (!D3D9Api_HasDevice()) return -1;
    // A loader thread's flush runs the model draw on the main thread.
    if (handOff) Graphics_D3D9_VertexBatch_Flush(handOff);
    else D3D9FlushPendingDraws();
    const int width = source->right - source->left, height = source->bottom - source->top;
    // An empty or inverted rectangle is not an error; nothing is copied.
    if (width < 1 || height < 1) return 0;
    GraphRecord* record = LookupGraphRecord(graph, handOff ? &gLoaderJob : nullptr);
    if (!record || !record->set) return -1;
    GraphTextureSet* set = record->set;
    const D3DFORMAT format = Graphics_D3D9_Format_OfSet(set);
    const ColorFormatDesc* layout = Graphics_D3D9_Format_ToColorFormat(format);
    // A cube image gives its face count; any other image counts as one face. The loops below stop
    // at 6 faces.
    const int faces = colour->cubeFaces > 0 ? colour->cubeFaces : 1;
    const bool hasAlpha = alpha && alpha->pixels;
    const bool target = IsTarget(set);
    // A draw target needs a colour layout for its format to convert into system memory, and the
    // transfer fails without one.
    if (target && !layout) {
        LogTextAddWide(u"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
        return -1;
    }

    // Draw targets: the rectangle's pixels converted into one system-memory
    // surface per face, copied from there into each target texture.
    IDirect3DSurface9* memory[6] = {};
    // -1 means no staging slot is held; cleanUp releases any slot still held.
    int32_t stagingSlot = -1;
    // Every return after this point goes through cleanUp, so surfaces and a staging slot are never
    // left held.
    const auto cleanUp = [&](int result) {
        for (IDirect3DSurface9*& surface : memory)
            if (surface) D3D9Com_Release_Marshal(surface, handOff), surface = nullptr;
        if (stagingSlot >= 0) Graphics_D3D9_StagingTexture_Release(stagingSlot, handOff);
        return result;
    };
    if (target) {
        for (int face = 0; face < faces && face < 6; ++face) {
            if (D3D9Dev_CreateOffscreenPlainSurface_Marshal(static_cast<UINT>(width), static_cast<UINT>(height), format,
                                                            D3DPOOL_SYSTEMMEM, &memory[face], nullptr,
                                                            handOff) != D3D_OK) {
                memory[face] = nullptr;
                LogTextAddWide(u"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
                return cleanUp(-1);
            }
            D3DLOCKED_RECT locked{};
            if (D3D9Surf_LockRect_Marshal(memory[face], &locked, nullptr, D3DLOCK_DISCARD, handOff) != D3D_OK) continue;
            // Face n starts n * height * pitch bytes into the image. Example: face 2, height 256,
            // pitch 1024 gives an offset of 524288.
            const auto* pixels = static_cast<const uint8_t*>(colour->pixels) +
                                 static_cast<ptrdiff_t>(face) * colour->height * colour->pitch;
            const uint8_t* alphaPixels = hasAlpha ? static_cast<const uint8_t*>(alpha->pixels) +
                                                        static_cast<ptrdiff_t>(face) * alpha->height * alpha->pitch
                                                  : nullptr;
            // A colour key is applied only when transparency is asked for, the layout has alpha
            // bits, and there is no separate alpha image to supply them.
            const int key = useTransparent && layout->alphaWidth > 0 && !hasAlpha ? 1 : 0;
            ConvertPixelsBetweenFormats(locked.pBits, locked.Pitch, layout, pixels, colour->pitch, &colour->format,
                                        alphaPixels, hasAlpha ? alpha->pitch : 0, hasAlpha ? &alpha->format : nullptr,
                                        0, 0, source, 0, key, set->transparentColour, 0, 0, conversionMode, 0, 0);
            D3D9Surf_UnlockRect_Marshal(memory[face], handOff);
        }
    }

    // Copies the clipped part for one texture entry. textureMode is true on the per-texture path
    // and false on the tile path.
    const auto piece = [&](const GraphTextureEntry* entry, const RECT& textureRect, const RECT& imageRect,
                           bool textureMode) {
        D3D9TextureObjects* o = D3D9TextureObjectsOf(entry->device);
        if (!o || !o->texture) return -1;
        if (target) {
            // The surfaces hold the rectangle from their top-left corner, so
            // the copy's source is the clipped rectangle moved by the
            // transfer's origin.
            const RECT from{imageRect.left - source->left, imageRect.top - source->top, imageRect.right - source->left,
                            imageRect.bottom - source->top};
            const POINT at{textureRect.left, textureRect.top};
            for (int face = 0; face < faces && face < 6; ++face) {
                if (!memory[face] || !o->surfaces[face]) continue;
                const int copied = D3D9Dev_UpdateSurface_Marshal(memory[face], &from, o->surfaces[face], &at, handOff);
                // On the tile path a failed copy fails the whole transfer; on the per-texture path
                // it is passed over.
                if (!textureMode && copied != 0) {
                    LogTextAddWide(u"描画可能テクスチャへの画像の転送に失敗しました\n");
                    return -1;
                }
            }
            // On the per-texture path the multisample surface also receives face 0, so it holds
            // the same image as the texture.
            if (textureMode && o->multisample && memory[0])
                D3D9Dev_UpdateSurface_Marshal(memory[0], &from, o->multisample, &at, handOff);
            return 0;
        }
        const bool managed = set->request[kReqManaged] != 0;
        // The rectangle counts as whole only when it covers the full allocated texture, not just
        // the used area.
        const bool whole = textureRect.left == 0 && textureRect.top == 0 && textureRect.right == entry->textureWidth &&
                           textureRect.bottom == entry->textureHeight;
        IDirect3DBaseTexture9* into = o->texture;
        // A whole non-managed texture is filled through a staging texture and then copied over
        // entirely. The loop waits until a slot is free.
        if (whole && !managed) {
            for (;;) {
                stagingSlot = Graphics_D3D9_StagingTexture_Acquire(
                    IsCube(set), entry->textureWidth, entry->textureHeight, set->mipLevels, format, handOff);
                if (stagingSlot >= 0) break;
                // A loader thread only sleeps: the pump belongs to the main thread.
                if (!handOff && WindowHooks.PumpMessages && WindowHooks.PumpMessages() != 0) return -1;
                SleepMilliseconds(1);
            }
            into = D3D9StagingPools.textures[stagingSlot].texture;
        }
        // A partial rectangle in a non-managed texture is written through a surface; a managed
        // texture is written directly.
        const int32_t viaSurface = !whole && !managed ? 1 : 0;
        // Sets with more than one mip level use the image upload, which takes no used size;
        // single-level sets use the rectangle upload.
        const int result =
            set->mipLevels > 1
                ? Graphics_D3D9_Texture_UploadImage(IsCube(set), &imageRect, &textureRect, viaSurface, into,
                                                    entry->textureWidth, entry->textureHeight, colour, alpha, format,
                                                    conversionMode, useTransparent, set->transparentColour, handOff)
                : Graphics_D3D9_Texture_UploadRect(IsCube(set), &imageRect, &textureRect, viaSurface, into,
                                                   entry->textureWidth, entry->textureHeight, entry->usedWidth,
                                                   entry->usedHeight, colour, alpha, format, conversionMode,
                                                   useTransparent, set->transparentColour, handOff);
        if (result < 0) return -1;
        // The slot is released as soon as the copy is made, and reset to -1, so cleanUp does not
        // release it twice and the next piece acquires its own.
        if (stagingSlot >= 0) {
            D3D9Dev_UpdateTexture_Marshal(into, o->texture, handOff);
            Graphics_D3D9_StagingTexture_Release(stagingSlot, handOff);
            stagingSlot = -1;
        }
        return 0;
    };

    RECT textureRect{}, imageRect{};
    if (perTexture == 1) {
        for (int i = 0; i < set->textureCount; ++i) {
            // A negative clip result means the rectangle misses this texture, and the texture is
            // skipped.
            if (ClipTransferToSourceTexture(&set->textures[i], source, width, height, dx, dy, &textureRect,
                                            &imageRect) < 0)
                continue;
            if (piece(&set->textures[i], textureRect, imageRect, true) < 0) return cleanUp(-1);
        }
    } else {
        for (int t = 0; t < record->tileCount; ++t) {
            const GraphDrawTile& tile = record->tiles[t];
            if (ClipTransferToDrawTile(&tile, source, width, height, dx, dy, &textureRect, &imageRect) < 0) continue;
            if (piece(tile.texture, textureRect, imageRect, false) < 0) return cleanUp(-1);
        }
    }
    return cleanUp(0);
}

// Returns 2 when the graph has no set or is not a draw target. It fills only each tile's rectangle
// on surfaces[0], so cube faces other than the first are left as they are.
int Graphics_D3D9_Texture_FillColor(GraphRecord* graph, int r, int g, int b, int a, int handOff)
{
    if (!D3D9Api_HasDevice()) return -1;
    if (!graph->set || !IsTarget(graph->set)) return 2;
    // Each channel is masked to 8 bits before packing. Example: r 255, g 128, b 0, a 255 gives
    // 0xFFFF8000; a channel of 256 would become 0.
    const D3DCOLOR colour = static_cast<D3DCOLOR>((a & 0xFF) << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF));
    for (int t = 0; t < graph->tileCount; ++t) {
        const GraphDrawTile& tile = graph->tiles[t];
        const D3D9TextureObjects* o = D3D9TextureObjectsOf(tile.texture->device);
        if (!o || !o->surfaces[0]) continue;
        const RECT rect{tile.textureX, tile.textureY, tile.textureX + tile.width, tile.textureY + tile.height};
        D3D9Dev_ColorFill_Marshal(o->surfaces[0], &rect, colour, handOff);
    }
    return 0;
}

int Graphics_D3D9_Texture_ReleaseGraph(GraphTextureSet* set)
{
    if (!set->request[kReqHardware]) return 0;
    for (int i = 0; i < set->textureCount; ++i) {
        GraphTextureEntry& entry = set->textures[i];
        D3D9TextureObjects* o = D3D9TextureObjectsOf(entry.device);
        if (!o) continue;
        // A surface or texture still bound goes from the caches first, so
        // that a later object at the same address is not taken as bound.
        for (IDirect3DSurface9*& surface : o->surfaces) {
            // Slot 0 is cleared only in the cache and is not unbound on the device, because
            // Direct3D 9 does not allow a null render target at slot 0.
            for (int slot = 0; slot < 8; ++slot)
                if (surface && D3D9StateCache.RenderTargets[slot] == surface) {
                    D3D9FlushPendingDraws();
                    if (D3D9Api_HasDevice() && slot > 0) D3D9Dev_SetRenderTarget(static_cast<DWORD>(slot), nullptr);
                    D3D9StateCache.RenderTargets[slot] = nullptr;
                }
            D3D9ReleaseInto(surface);
        }
        D3D9ReleaseInto(o->multisample);
        D3D9ReleaseInto(o->depth);
        // The bindings are cleared while the pointer is still valid to compare against, before the
        // texture is released.
        ForgetBoundTexture(o->texture);
        D3D9ReleaseInto(o->texture);
        // The block is freed and nulled, so a later Graphics_D3D9_Texture_CreateForGraph allocates
        // a new zeroed one.
        TrackedFree(entry.device);
        entry.device = nullptr;
    }
    return 0;
}

// Returns 0 in every case except when there is no device. It stretches the movie frame into the
// used area of level 0 of the first texture, and it passes over cube sets and sets without a
// usable texture.
int Graphics_D3D9_Texture_TransferMovieSurface(MovieObject* movie, GraphRecord* graph)
{
    if (!D3D9Api_HasDevice()) return -1;
    if (!MovieGraphHooks.FrameSurface || !graph->set || graph->set->textureCount < 1) return 0;
    auto* surface = static_cast<IDirect3DSurface9*>(MovieGraphHooks.FrameSurface(movie));
    if (!surface) return 0;
    const GraphTextureEntry& entry = graph->set->textures[0];
    const D3D9TextureObjects* o = D3D9TextureObjectsOf(entry.device);
    if (!o || !o->texture || IsCube(graph->set)) return 0;
    IDirect3DSurface9* level = nullptr;
    if (D3D9Tex_GetSurfaceLevel(static_cast<IDirect3DTexture9*>(o->texture), 0, &level) != D3D_OK) return 0;
    const RECT rect{0, 0, entry.usedWidth, entry.usedHeight};
    D3D9Dev_StretchRect(surface, nullptr, level, &rect, D3DTEXF_NONE);
    D3D9ReleaseInto(level);
    return 0;
}

// Decides for each image kind whether it must be expanded. It compares against the table format
// only, not an explicit one.
int Graphics_D3D9_Format_CheckCompressedMatch(GraphTextureSet* set, int colourKind, int* expandColour, int alphaKind,
                                              int* expandAlpha)
{
    const bool hardware = set->request[kReqHardware] != 0;
    const D3DFORMAT format = hardware ? TableFormat(set) : D3DFMT_UNKNOWN;
    const bool compressed = hardware && set->request[kReqCompression] != 0;
    const auto expand = [&](int kind) {
        // A kind outside 1 to 5 never needs expansion. Any valid kind needs it unless the set is
        // compressed.
        if (kind < 1 || kind > 5) return 0;
        if (!compressed) return 1;
        constexpr D3DFORMAT kBlocks[6] = {D3DFMT_UNKNOWN, D3DFMT_DXT1, D3DFMT_DXT2,
                                          D3DFMT_DXT3,    D3DFMT_DXT4, D3DFMT_DXT5};
        // Expansion is skipped only when the table format is the block format of that kind.
        // Example: kind 3 with DXT3 gives 0, and kind 3 with DXT5 gives 1.
        return format == kBlocks[kind] ? 0 : 1;
    };
    if (expandColour) *expandColour = expand(colourKind);
    // A negative alpha kind means there is no alpha image, so nothing needs expanding.
    if (expandAlpha) *expandAlpha = alphaKind < 0 ? 0 : expand(alphaKind);
    return 0;
}

int Graphics_D3D9_Shader_Create(int handle, int vertex, void* code, int size, int freeCode, void* job)
{
    // A non-null job marks the call as handed off, so each device call is marshalled.
    const int handOff = job != nullptr ? 1 : 0;
    ShaderRecord* shader = LookupShaderRecord(handle, handOff);
    if (!shader) {
        // The caller's code is freed on every failure when asked.
        if (freeCode) TrackedFree(code);
        return -1;
    }
    void* object = nullptr;
    // The device reads exactly size bytes: code shorter than its record is
    // refused, never read past.
    const auto bytes = static_cast<SIZE_T>(size > 0 ? size : 0);
    int made = vertex ? D3D9Dev_CreateVertexShader_Marshal(static_cast<const DWORD*>(code), bytes,
                                                           reinterpret_cast<IDirect3DVertexShader9**>(&object), handOff)
                      : D3D9Dev_CreatePixelShader_Marshal(static_cast<const DWORD*>(code), bytes,
                                                          reinterpret_cast<IDirect3DPixelShader9**>(&object), handOff);
    void* copy = nullptr;
    if (made != D3D_OK) {
        LogTextAddWide(vertex ? u"頂点シェーダーの作成に失敗しました\n" : u"ピクセルシェーダーの作成に失敗しました\n");
    } else if (size <= 0 || !(copy = KY_ALLOC_ZEROED(static_cast<size_t>(size)))) {
        LogTextAddWide(u"メモリの確保に失敗しました");
        made = -1;
    }
    if (made != D3D_OK) {
        // An object already made is released, so a failure leaves the record unchanged.
        if (object) D3D9Com_Release_Marshal(static_cast<IUnknown*>(object), handOff);
        if (freeCode) TrackedFree(code);
        return -1;
    }
    // The copy is kept so that CreateShader can make the object again after a device restart.
    std::memcpy(copy, code, static_cast<size_t>(size));
    shader->code = copy;
    shader->codeSize = size;
    shader->vertex = vertex ? 1 : 0;
    shader->backend->deviceShader = object;
    // The constant table points into the copy, or is null when the code carries none.
    shader->backend->constantTable = ConstantTableOf(copy, size);
    if (freeCode) TrackedFree(code);
    return 0;
}

int Graphics_D3D9_Shader_Release(ShaderRecord* shader)
{
    ReleaseShaderObject(shader);
    return 0;
}

namespace {

// The length is elementSize times elementCount. The index format is 32-bit only when elementSize
// is 4, and 16-bit otherwise. Returns -1 if the device call fails.
int CreateBuffer(BufferRecord* buffer, bool index)
{
    const auto length = static_cast<UINT>(buffer->elementSize * buffer->elementCount);
    void** out = &buffer->backend->deviceBuffer;
    if (!index)
        return D3D9Dev_CreateVertexBuffer_Marshal(length, D3DUSAGE_WRITEONLY, 0x2D2, D3DPOOL_DEFAULT,
                                                  reinterpret_cast<IDirect3DVertexBuffer9**>(out), 0) != 0
                   ? -1
                   : 0;
    const D3DFORMAT format = buffer->elementSize == 4 ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
    return D3D9Dev_CreateIndexBuffer_Marshal(length, D3DUSAGE_WRITEONLY, format, D3DPOOL_DEFAULT,
                                             reinterpret_cast<IDirect3DIndexBuffer9**>(out), 0) != 0
               ? -1
               : 0;
}

int CreateShader(ShaderRecord* shader)
{
    // An existing object is kept, so only shaders whose objects were released are made again from
    // their kept code.
    void*& out = shader->backend->deviceShader;
    if (out) return 0;
    if (shader->vertex)
        D3D9Dev_CreateVertexShader(static_cast<const DWORD*>(shader->code), static_cast<SIZE_T>(shader->codeSize),
                                   reinterpret_cast<IDirect3DVertexShader9**>(&out));
    else
        D3D9Dev_CreatePixelShader(static_cast<const DWORD*>(shader->code), static_cast<SIZE_T>(shader->codeSize),
                                  reinterpret_cast<IDirect3DPixelShader9**>(&out));
    return 0;
}

// Buffer handles get device objects where vertices are processed in
// hardware (mixed processing or vertex shaders).
GfxHandleObjectCalls HandleObjectCalls(bool buffers)
{
    return GfxHandleObjectCalls{Graphics_D3D9_ShadowMap_ReleaseTargets,
                                Graphics_D3D9_Buffer_Release,
                                Graphics_D3D9_Shader_Release,
                                Graphics_D3D9_ShadowMap_CreateTargets,
                                buffers ? CreateBuffer : nullptr,
                                u"頂点バッファの作成に失敗しました\n",
                                u"インデックスバッファの作成に失敗しました\n",
                                CreateShader};
}

}  // namespace

int Graphics_D3D9_Handles_ReleaseDeviceObjects()
{
    // Buffer creation is left out here because this table is used only for releasing.
    GfxReleaseHandleObjects(HandleObjectCalls(false));
    // The staging slots stay valid, so that the restart makes their objects
    // again.
    D3D9StagingPoolsRecord& pools = D3D9StagingPools;
    // Only the objects are released. The valid flags stay set, so
    // Graphics_D3D9_Handles_RecreateDeviceObjects knows which slots to make again.
    for (D3D9StagingTextureSlot& slot : pools.textures)
        if (slot.valid) D3D9ReleaseInto(slot.texture);
    for (D3D9StagingSurfaceSlot& slot : pools.surfaces)
        if (slot.valid) D3D9ReleaseInto(slot.surface);
    return 0;
}

int Graphics_D3D9_Handles_RecreateDeviceObjects()
{
    D3D9StagingPoolsRecord& pools = D3D9StagingPools;
    // The staging objects are made again before the handle objects.
    for (int32_t slot = 0; slot < kD3D9StagingSlots; ++slot)
        if (pools.textures[slot].valid) Graphics_D3D9_StagingTexture_Create(slot);
    for (int32_t slot = 0; slot < kD3D9StagingSlots; ++slot)
        if (pools.surfaces[slot].valid) Graphics_D3D9_StagingSurface_Create(slot);
    GfxRecreateHandleObjects(
        HandleObjectCalls(D3D9GlobalObjects.MixedVertexProcessing || D3D9GlobalObjects.ShaderVersions[1]));
    return 0;
}

}  // namespace KyLib
