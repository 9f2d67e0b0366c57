/*
 * Creates and frees the Direct3D 9 objects that sit beside the textures. It makes the shared
 * depth-stencil surface and the 128-cube volume that turns a colour into its same-hue
 * full-brightness colour. It writes and releases the device buffers behind buffer records, creates
 * and frees shadow-map targets, and fills the shader constants for the three shadow-map slots.
 * Device buffers and shadow targets both live in the `deviceBuffer` pointer of a record's
 * `backend` area, so the creating and releasing calls of each kind must be paired on the same
 * record.
 */
#include "d3d9/KyD3D9DeviceObjects.h"

#include <cstring>

#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9ConstCache.h"
#include "d3d9/KyD3D9Device.h"
#include "graphics/KyGraphics.h"
#include "graphics/KyGraphicsShader.h"
#include "graphics/KyGraphicsView.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {
namespace {

// Smallest power of two that is at least `value`, found by doubling from 1. For example, 600 gives
// 1024, 800 gives 1024 and 1024 stays 1024; any value up to 1 gives 1.
int32_t PowerOfTwoNotBelow(int32_t value)
{
    int32_t size = 1;
    while (size < value) size <<= 1;
    return size;
}

// Both the lock offset and the lock length are counted in elements and scaled to bytes by
// `elementSize`. For example, start 10, count 4 and 32-byte elements lock bytes 320..447. A record
// with no device buffer is not an error and returns 0. A failed lock logs `failure` and returns -1
// without unlocking, because nothing was locked.
int BufferWrite(BufferRecord* buffer, int start, const void* data, int count, const char16_t* failure)
{
    auto* device = static_cast<IDirect3DResource9*>(buffer->backend ? buffer->backend->deviceBuffer : nullptr);
    if (!device) return 0;
    const auto size = static_cast<UINT>(buffer->elementSize);
    void* bits = nullptr;
    if (D3D9Buf_Lock(device, static_cast<UINT>(start) * size, static_cast<UINT>(count) * size, &bits, 0) != D3D_OK) {
        LogTextAddWide(failure);
        return -1;
    }
    std::memcpy(bits, data, static_cast<size_t>(count) * size);
    D3D9Buf_Unlock(device);
    return 0;
}

// For shadow maps, the back-end `deviceBuffer` slot holds a `D3D9ShadowTargets` block instead of a
// device buffer.
D3D9ShadowTargets* TargetsOf(ShadowMapRecord* shadowMap)
{
    return shadowMap->backend ? static_cast<D3D9ShadowTargets*>(shadowMap->backend->deviceBuffer) : nullptr;
}

}  // namespace

int32_t Graphics_D3D9_DepthBuffer_Create()
{
    D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    if (!D3D9Api_HasDevice()) return -1;
    // The previous surface is released first, so calling this again (for example after a screen
    // change) replaces the surface instead of leaking it.
    D3D9ReleaseInto(o.DepthSurface);
    LogTextAddWide(u"Ｚバッファを作成します.... ");
    // The size is recomputed whenever no size was given or either side is 0. For example, a 800 x
    // 600 screen gets a 1024 x 1024 depth buffer.
    if (!(o.DepthSizeGiven && o.DepthWidth && o.DepthHeight)) {
        o.DepthWidth = PowerOfTwoNotBelow(GraphicsState.screenWidth);
        o.DepthHeight = PowerOfTwoNotBelow(GraphicsState.screenHeight);
    }
    D3DFORMAT format = o.DepthFormatTable[0];
    // A bit count of 24 picks table entry 1 and 32 picks entry 2. Any other non-zero count falls
    // back to entry 0. When no count was given, 16 is recorded to match entry 0.
    if (o.DepthBitsGiven && o.DepthBits) format = o.DepthFormatTable[o.DepthBits == 24 ? 1 : o.DepthBits == 32 ? 2 : 0];
    else o.DepthBits = 16;
    // Direct3D 9 requires a depth-stencil surface to match the render target's multisampling, so
    // the device's sample count and quality are passed through.
    if (D3D9Dev_CreateDepthStencilSurface(static_cast<UINT>(o.DepthWidth), static_cast<UINT>(o.DepthHeight), format,
                                          static_cast<D3DMULTISAMPLE_TYPE>(GfxDevice.MultiSampleCount),
                                          static_cast<DWORD>(GfxDevice.MultiSampleQuality), TRUE, &o.DepthSurface,
                                          nullptr) != D3D_OK) {
        o.DepthSurface = nullptr;
        LogTextAddWide(u"Ｚバッファの作成に失敗しました\n");
        return -1;
    }
    // The new surface is bound and cleared to depth 1.0, the farthest value, so that the first
    // depth tests pass.
    D3D9Dev_SetDepthStencilSurface(o.DepthSurface);
    D3D9Dev_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    LogTextAddWide(u"成功\n");
    return 0;
}

void Graphics_D3D9_MaxLumVolume_Fill(uint8_t* bits, int32_t rowPitch, int32_t slicePitch)
{
    // The loop steps each texel using the driver's row and slice pitches, which may be wider than
    // 128 x 4 bytes.
    for (int z = 0; z < 128; ++z)
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                uint8_t* texel =
                    bits + static_cast<ptrdiff_t>(z) * slicePitch + static_cast<ptrdiff_t>(y) * rowPitch + 4 * x;
                uint8_t r = 255, g = 255, b = 255;
                // Doubling maps the indices 0..127 to inputs 0..254. Only texels with all three
                // indices below 8 keep white. For example, (10, 0, 0) converts (20, 0, 0), while
                // (3, 5, 7) stays white.
                if (x >= 8 || y >= 8 || z >= 8) RgbToMaxLumRgb(2 * x, 2 * y, 2 * z, &r, &g, &b);
                // The bytes are written B, G, R, A because that is the memory order of
                // `D3DFMT_X8R8G8B8` on little-endian Windows.
                texel[0] = b, texel[1] = g, texel[2] = r, texel[3] = 255;
            }
}

int32_t Graphics_D3D9_MaxLumVolume_Create()
{
    D3D9GlobalObjectsRecord& o = D3D9GlobalObjects;
    if (!D3D9Api_HasDevice()) return -1;
    // Default-pool volume textures cannot be locked. The data is therefore written into a
    // system-memory twin and copied with `UpdateTexture`.
    o.MaxLumVolume = nullptr;
    IDirect3DVolumeTexture9* source = nullptr;
    // Every failure path releases both volumes, so a failed call leaves `MaxLumVolume` null.
    auto fail = [&](const char16_t* line) {
        LogTextAddWide(line);
        D3D9ReleaseInto(o.MaxLumVolume);
        D3D9ReleaseInto(source);
        return -1;
    };
    if (D3D9Dev_CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &o.MaxLumVolume, nullptr) !=
        D3D_OK)
        return fail(u"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
    if (D3D9Dev_CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &source, nullptr) !=
        D3D_OK)
        return fail(
            u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n");
    D3DLOCKED_BOX locked{};
    // The box spans the whole volume: left 0, top 0, right 128, bottom 128, front 0, back 128.
    const D3DBOX box{0, 0, 128, 128, 0, 128};
    if (source->LockBox(0, &locked, &box, 0) != D3D_OK)
        return fail(
            u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n");
    Graphics_D3D9_MaxLumVolume_Fill(static_cast<uint8_t*>(locked.pBits), locked.RowPitch, locked.SlicePitch);
    source->UnlockBox(0);
    D3D9Dev_UpdateTexture(source, o.MaxLumVolume);
    // After the upload only the default-pool copy is kept.
    D3D9ReleaseInto(source);
    return 0;
}

int Graphics_D3D9_VertexBuffer_Write(BufferRecord* buffer, int start, const void* data, int count)
{
    return BufferWrite(buffer, start, data, count, u"頂点バッファのロックに失敗しました\n");
}

int Graphics_D3D9_IndexBuffer_Write(BufferRecord* buffer, int start, const void* data, int count)
{
    return BufferWrite(buffer, start, data, count, u"インデックスバッファのロックに失敗しました\n");
}

int Graphics_D3D9_Buffer_Release(BufferRecord* buffer)
{
    // The pointer is nulled after release, so a second call does nothing. The function returns 0
    // in every case.
    if (buffer->backend && buffer->backend->deviceBuffer) {
        ComObject_Release(static_cast<IUnknown*>(static_cast<IDirect3DResource9*>(buffer->backend->deviceBuffer)));
        buffer->backend->deviceBuffer = nullptr;
    }
    return 0;
}

int32_t Graphics_D3D9_ShadowMap_CreateTargets(ShadowMapRecord* shadowMap, int32_t handOff)
{
    if (!shadowMap->backend) return -1;
    D3D9ShadowTargets* t = TargetsOf(shadowMap);
    // On the first call a zeroed block is allocated and stored in the record. Later calls reuse
    // it, and any target that already exists is kept.
    if (!t) {
        t = static_cast<D3D9ShadowTargets*>(KY_ALLOC_ZEROED(sizeof(D3D9ShadowTargets)));
        if (!t) return -1;
        shadowMap->backend->deviceBuffer = t;
    }
    const bool sixteen = shadowMap->depthBits == 16;
    // A 16-bit map uses format slot 30 when it holds float depth and slot 29 otherwise. Any other
    // bit count uses slot 31. The depth surface uses depth table entry 0 for 16 bits and entry 2
    // otherwise. A table entry of 0 means the device offers no format for that slot.
    t->textureFormatIndex = sixteen ? (shadowMap->floatDepth ? 30 : 29) : 31;
    t->depthFormatIndex = sixteen ? 0 : 2;
    const D3DFORMAT format = D3D9GlobalObjects.FormatTable[t->textureFormatIndex];
    if (!format) {
        LogTextAddWide(u"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    const auto width = static_cast<UINT>(shadowMap->width), height = static_cast<UINT>(shadowMap->height);
    // The `_Marshal` creators take `handOff`, which lets a call made from a loading thread reach
    // the device. A depth surface created by an earlier call is not recreated.
    if (!t->depth && D3D9Dev_CreateDepthStencilSurface_Marshal(
                         width, height, D3D9GlobalObjects.DepthFormatTable[t->depthFormatIndex], D3DMULTISAMPLE_NONE, 0,
                         FALSE, &t->depth, nullptr, handOff) != D3D_OK) {
        t->depth = nullptr;
        LogTextAddWide(u"シャドウマップ用深度サーフェスの作成に失敗しました\n");
        return -1;
    }
    // An existing texture is taken to already have its level-0 surface from an earlier call.
    if (t->texture) return 0;
    if (D3D9Dev_CreateTexture_Marshal(width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &t->texture,
                                      nullptr, handOff) != D3D_OK) {
        t->texture = nullptr;
        LogTextAddWide(u"シャドウマップ用テクスチャの作成に失敗しました\n");
        return -1;
    }
    if (D3D9Tex_GetSurfaceLevel_Marshal(t->texture, 0, &t->surface, handOff) != D3D_OK) {
        t->surface = nullptr;
        LogTextAddWide(u"シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
        return -1;
    }
    return 0;
}

int Graphics_D3D9_ShadowMap_ReleaseTargets(ShadowMapRecord* shadowMap)
{
    D3D9ShadowTargets* t = TargetsOf(shadowMap);
    if (!t) return 0;
    // The surface from `GetSurfaceLevel` holds its own reference, so it is released separately
    // from the texture before the block is freed.
    D3D9ReleaseInto(t->depth);
    D3D9ReleaseInto(t->surface);
    D3D9ReleaseInto(t->texture);
    KY_FREE(t);
    shadowMap->backend->deviceBuffer = nullptr;
    return 0;
}

void Graphics_D3D9_ShadowMap_UpdateParams()
{
    // (register - 18) x 4 + component of each slot's five values.
    static constexpr int kLayout[3][5] = {{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}, {10, 11, 12, 13, 14}};
    float values[16] = {};
    for (int k = 0; k < 3; ++k) {
        float slot[5];
        ShadowMapSlotParams(k, slot);
        for (int i = 0; i < 5; ++i) values[kLayout[k][i]] = slot[i];
    }
    // All 16 floats are sent as four pixel registers starting at 18.
    Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9PixelFloat, 0, 18, values, 4, 1);
}

void Graphics_D3D9_ShadowMap_UpdateMatrices()
{
    for (int k = 0; k < 3; ++k) {
        float values[16];
        if (ShadowMapRecord* map = LookupShadowMapRecord(ShadowMapUseSlot(k), 0)) {
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) values[c * 4 + r] = map->lightViewProjection.m[r][c];
        } else {
            for (int j = 0; j < 4; ++j)
                values[j * 4] = values[j * 4 + 1] = values[j * 4 + 2] = 0, values[j * 4 + 3] = -1;
        }
        // Slot 0 goes to register 44, slot 1 to 48 and slot 2 to 52.
        Graphics_D3D9_ConstCache_Set(&D3D9ConstCache, kD3D9VertexFloat, 0, 44 + 4 * k, values, 4, 1);
    }
}

}  // namespace KyLib
