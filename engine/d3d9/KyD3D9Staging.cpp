/*
 * Keeps two fixed pools of 2048 slots, one of system-memory surfaces and one of system-memory
 * textures, keyed by size and format, plus the cube flag and mip count for textures. Acquire
 * reuses an idle slot of the same key; otherwise it fills an empty slot or evicts the least-used
 * idle one, then creates the object. If creation fails, it frees every idle object of that pool
 * and tries once more. Release only marks a slot idle with a time stamp, and the sweeps, run on
 * the main thread, free slots idle for 2000 ms. The count fields bound every slot walk, so they
 * must match the valid flags.
 */
#include "d3d9/KyD3D9Staging.h"

#include "base/KyClock.h"
#include "d3d9/KyD3D9Api.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyMainThreadTrio.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

// Zero-initialised at compile time, so every slot starts invalid, both counts are 0 and Clock is
// null.
constinit D3D9StagingPoolsRecord D3D9StagingPools{};

namespace {

D3D9StagingPoolsRecord& P() { return D3D9StagingPools; }
// Time stamps come from the Clock hook when one is set, else the engine's millisecond clock, cut
// to 32 bits; Sweep's unsigned subtraction keeps ages right across the wrap.
int32_t Now() { return static_cast<int32_t>(P().Clock ? P().Clock() : GetMillisecondClock()); }

// The memory totals of the failure lines: blocks, bytes, kilobytes.
struct Totals {
    int32_t blocks, bytes, kilobytes;
};
// The byte total is cut to 32 bits for the log, while kilobytes come from the full total divided
// by 1024, so 5,000,000 bytes reads 4882.
Totals MemoryTotals()
{
    const uint64_t bytes = TrackedAllocBytesQuery();
    return Totals{TrackedAllocCountQuery(), static_cast<int32_t>(bytes), static_cast<int32_t>(bytes / 1024)};
}

// Only the key fields count; valid, busy, use count, time and object are ignored, so a stored slot
// can be matched against a bare key.
bool SameKey(const D3D9StagingSurfaceSlot& s, const D3D9StagingSurfaceSlot& key)
{
    return s.width == key.width && s.height == key.height && s.format == key.format;
}
bool SameKey(const D3D9StagingTextureSlot& s, const D3D9StagingTextureSlot& key)
{
    return s.cube == key.cube && s.width == key.width && s.height == key.height && s.mipLevels == key.mipLevels &&
           s.format == key.format;
}
// The slot's object: a surface or a texture.
IDirect3DSurface9*& Object(D3D9StagingSurfaceSlot& s) { return s.surface; }
IDirect3DBaseTexture9*& Object(D3D9StagingTextureSlot& s) { return s.texture; }

// Frees one slot's object and returns the slot to empty. The release time is left as it was, and
// the caller's count of valid slots drops by one.
template <class Slot>
void Clear(Slot& slot, int32_t* count)
{
    ComObject_Release(Object(slot));
    Object(slot) = nullptr;
    slot.valid = slot.busy = 0;
    slot.useCount = 0;
    --*count;
}

// Clears the valid slots that pass a test, walking only as far as the
// count of valid slots reaches.
template <class Slot, class Test>
void ClearWhere(Slot* slots, int32_t* count, Test test)
{
    // The count is read once because Clear lowers it during the walk; reading it live would end
    // the walk early and leave later valid slots unchecked.
    const int32_t valid = *count;
    for (int32_t i = 0, seen = 0; i < kD3D9StagingSlots && seen < valid; ++i) {
        if (!slots[i].valid) continue;
        ++seen;
        if (test(slots[i])) Clear(slots[i], count);
    }
}

template <class Slot>
int32_t Acquire(Slot* slots, int32_t* count, const Slot& key, int32_t (*create)(int32_t),
                int32_t (*releaseAll)(int32_t))
{
    // firstEmpty only notes holes before the last valid slot, because the walk ends once all
    // counted slots are seen.
    int32_t firstEmpty = -1, lastValid = -1, matches = 0;
    for (int32_t i = 0, seen = 0; i < kD3D9StagingSlots && seen < *count; ++i) {
        Slot& s = slots[i];
        if (!s.valid) {
            if (firstEmpty < 0) firstEmpty = i;
            continue;
        }
        ++seen;
        lastValid = i;
        if (!SameKey(s, key)) continue;
        // An idle slot of the same key is handed out at once, and its use count grows so that
        // eviction favours slots that are rarely reused.
        if (!s.busy) {
            ++s.useCount;
            s.busy = 1;
            return i;
        }
        // The sixteenth busy match of one key refuses the request rather than creating a
        // seventeenth object.
        if (++matches == kD3D9StagingBusyPerKey) return -1;
    }
    int32_t slot;
    // With every slot valid, the idle slot of lowest use count is evicted, and '<=' makes the last
    // of equal candidates win. With no idle slot the request fails.
    if (*count >= kD3D9StagingSlots) {
        slot = -1;
        for (int32_t i = 0; i < kD3D9StagingSlots; ++i)
            if (!slots[i].busy && (slot < 0 || slots[i].useCount <= slots[slot].useCount)) slot = i;
        if (slot < 0) return -1;
        Clear(slots[slot], count);
    } else {
        // Below the cap a slot is always free: either a hole before the last valid slot or the one
        // right after it. Example: valid slots 0, 1 and 2 with count 3 give slot 3; an empty pool
        // has lastValid -1 and uses slot 0.
        slot = firstEmpty >= 0 ? firstEmpty : lastValid + 1;
    }
    Slot& s = slots[slot];
    // Copying the key clears every other field, including the object pointer and the valid flag;
    // only the old release time is carried over.
    const int32_t releaseTime = s.releaseTime;
    s = key;
    s.releaseTime = releaseTime;
    s.useCount = 1;
    // A failed creation frees every idle object of this pool and retries once. If that also fails,
    // the slot stays invalid and the count is unchanged.
    if (create(slot) < 0) {
        releaseAll(1);
        if (create(slot) < 0) {
            Object(s) = nullptr;
            return -1;
        }
    }
    s.valid = s.busy = 1;
    ++*count;
    return slot;
}

template <class Slot>
int32_t Release(Slot* slots, int32_t slot)
{
    // Out-of-range indices and slots that are empty or already idle are ignored, so a second
    // release of one slot changes nothing.
    if (slot < 0 || slot >= kD3D9StagingSlots) return 0;
    Slot& s = slots[slot];
    if (s.valid && s.busy) {
        s.busy = 0;
        s.releaseTime = Now();
    }
    return 0;
}

template <class Slot>
int32_t Sweep(Slot* slots, int32_t* count)
{
    if (!OnMainThread()) return -1;
    const int32_t now = Now();
    // Age is taken in unsigned arithmetic: a release at 4294967000 and a clock of 1704 after the
    // wrap give 296 + 1704 = 2000, so the slot is freed.
    ClearWhere(slots, count, [&](const Slot& s) {
        return !s.busy && static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(s.releaseTime)) >=
                              kD3D9StagingIdleMs;
    });
    return 0;
}

int32_t SurfaceAcquire(int32_t width, int32_t height, D3DFORMAT format)
{
    D3D9StagingSurfaceSlot key{};
    // Width and height are stored as 16-bit values, so the key and the created object both carry
    // the truncated sizes.
    key.width = static_cast<int16_t>(width), key.height = static_cast<int16_t>(height), key.format = format;
    return Acquire(P().surfaces, &P().surfaceCount, key, Graphics_D3D9_StagingSurface_Create,
                   Graphics_D3D9_StagingSurface_ReleaseAll);
}
int32_t TextureAcquire(int32_t cube, int32_t width, int32_t height, int32_t mipLevels, D3DFORMAT format)
{
    D3D9StagingTextureSlot key{};
    key.cube = static_cast<uint8_t>(cube), key.mipLevels = static_cast<uint8_t>(mipLevels);
    key.width = static_cast<int16_t>(width), key.height = static_cast<int16_t>(height), key.format = format;
    return Acquire(P().textures, &P().textureCount, key, Graphics_D3D9_StagingTexture_Create,
                   Graphics_D3D9_StagingTexture_ReleaseAll);
}
int32_t SurfaceRelease(int32_t slot) { return Release(P().surfaces, slot); }
int32_t TextureRelease(int32_t slot) { return Release(P().textures, slot); }

}  // namespace

int32_t Graphics_D3D9_StagingSurface_Create(int32_t slot)
{
    D3D9StagingPoolsRecord& p = P();
    D3D9StagingSurfaceSlot& s = p.surfaces[slot];
    // The surface is created in the system-memory pool at the slot's own size and format, and the
    // object pointer is written straight into the slot.
    const HRESULT hr = D3D9Dev_CreateOffscreenPlainSurface(static_cast<UINT>(s.width), static_cast<UINT>(s.height),
                                                           s.format, D3DPOOL_SYSTEMMEM, &s.surface, nullptr);
    if (hr == D3D_OK) return 0;
    const Totals t = MemoryTotals();
    const char16_t* line =
        u"メモリサーフェスの作成に失敗しました PosNo.%d  エラーコード:0x%08x SizeX:%d SizeY:%d "
        u"Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)";
    LogFormatAddWide(line, 1, static_cast<uint32_t>(hr), s.width, s.height, static_cast<int>(s.format), t.blocks,
                     t.bytes, t.kilobytes);
    // Every failure logs one line. Only the pool's first failure also logs the second form and
    // lists every valid slot with its busy flag and use count.
    if (p.surfacesDumped) return -1;
    p.surfacesDumped = 1;
    LogFormatAddWide(line, 2, static_cast<uint32_t>(hr), s.width, s.height, static_cast<int>(s.format), t.blocks,
                     t.bytes, t.kilobytes);
    LogFormatAddWide(u"非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：%d", p.surfaceCount);
    for (int32_t i = 0, seen = 0; i < kD3D9StagingSlots && seen < p.surfaceCount; ++i) {
        const D3D9StagingSurfaceSlot& v = p.surfaces[i];
        if (!v.valid) continue;
        ++seen;
        LogFormatAddDirect(u"No%d. UseFlag:%d UseCount:%d SizeX:%d SizeY:%d Format:%d", i, v.busy, v.useCount, v.width,
                           v.height, static_cast<int>(v.format));
    }
    return -1;
}

int32_t Graphics_D3D9_StagingTexture_Create(int32_t slot)
{
    D3D9StagingPoolsRecord& p = P();
    D3D9StagingTextureSlot& s = p.textures[slot];
    HRESULT hr;
    if (s.cube) {
        IDirect3DCubeTexture9* cube = nullptr;
        hr = D3D9Dev_CreateCubeTexture(static_cast<UINT>(s.width), s.mipLevels, D3DUSAGE_DYNAMIC, s.format,
                                       D3DPOOL_SYSTEMMEM, &cube, nullptr);
        s.texture = cube;
    } else {
        IDirect3DTexture9* texture = nullptr;
        hr = D3D9Dev_CreateTexture(static_cast<UINT>(s.width), static_cast<UINT>(s.height), s.mipLevels,
                                   D3DUSAGE_DYNAMIC, s.format, D3DPOOL_SYSTEMMEM, &texture, nullptr);
        s.texture = texture;
    }
    if (hr == D3D_OK) return 0;
    const Totals t = MemoryTotals();
    const char16_t* tail =
        u"  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)";
    char16_t line[256];
    const char16_t* head =
        s.cube ? u"メモリキューブマップテクスチャの作成に失敗しました" : u"メモリテクスチャの作成に失敗しました";
    size_t n = 0;
    // The line is joined from the cube or plain heading and the shared tail, in a 256-character
    // buffer that always keeps room for the terminator.
    for (const char16_t* from : {head, tail})
        for (; *from && n + 1 < sizeof line / sizeof line[0]; ++from) line[n++] = *from;
    line[n] = 0;
    LogFormatAddWide(line, static_cast<uint32_t>(hr), s.width, s.height, static_cast<int>(s.format), t.blocks, t.bytes,
                     t.kilobytes);
    // Cube-texture failures never dump the slot list. For plain textures the dump happens once per
    // pool, after the line is logged a second time.
    if (s.cube || p.texturesDumped) return -1;
    p.texturesDumped = 1;
    LogFormatAddWide(line, static_cast<uint32_t>(hr), s.width, s.height, static_cast<int>(s.format), t.blocks, t.bytes,
                     t.kilobytes);
    LogFormatAddWide(u"非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数：%d", p.textureCount);
    for (int32_t i = 0, seen = 0; i < kD3D9StagingSlots && seen < p.textureCount; ++i) {
        const D3D9StagingTextureSlot& v = p.textures[i];
        if (!v.valid) continue;
        ++seen;
        LogFormatAddDirect(u"No%d. UseFlag:%d UseCount:%d CubeMap:%d SizeX:%d SizeY:%d MipMapCount:%d Format:%d", i,
                           v.busy, v.useCount, v.cube, v.width, v.height, v.mipLevels, static_cast<int>(v.format));
    }
    return -1;
}

int32_t Graphics_D3D9_StagingSurface_Acquire(int32_t width, int32_t height, D3DFORMAT format, int32_t handOff)
{
    // The request and handOff go through MainThreadTrio, which is given the matching Unpack
    // function; each Unpack twin below runs the same worker from a call record.
    return MainThreadTrio<&SurfaceAcquire>::Marshal<Graphics_D3D9_StagingSurface_Acquire_Unpack>(handOff, width, height,
                                                                                                 format);
}
int32_t Graphics_D3D9_StagingSurface_Acquire_Unpack(MainThreadCallRecord* record)
{
    return MainThreadTrio<&SurfaceAcquire>::Unpack(record);
}
int32_t Graphics_D3D9_StagingTexture_Acquire(int32_t cube, int32_t width, int32_t height, int32_t mipLevels,
                                             D3DFORMAT format, int32_t handOff)
{
    return MainThreadTrio<&TextureAcquire>::Marshal<Graphics_D3D9_StagingTexture_Acquire_Unpack>(
        handOff, cube, width, height, mipLevels, format);
}
int32_t Graphics_D3D9_StagingTexture_Acquire_Unpack(MainThreadCallRecord* record)
{
    return MainThreadTrio<&TextureAcquire>::Unpack(record);
}
int32_t Graphics_D3D9_StagingSurface_Release(int32_t slot, int32_t handOff)
{
    return MainThreadTrio<&SurfaceRelease>::Marshal<Graphics_D3D9_StagingSurface_Release_Unpack>(handOff, slot);
}
int32_t Graphics_D3D9_StagingSurface_Release_Unpack(MainThreadCallRecord* record)
{
    return MainThreadTrio<&SurfaceRelease>::Unpack(record);
}
int32_t Graphics_D3D9_StagingTexture_Release(int32_t slot, int32_t handOff)
{
    return MainThreadTrio<&TextureRelease>::Marshal<Graphics_D3D9_StagingTexture_Release_Unpack>(handOff, slot);
}
int32_t Graphics_D3D9_StagingTexture_Release_Unpack(MainThreadCallRecord* record)
{
    return MainThreadTrio<&TextureRelease>::Unpack(record);
}

int32_t Graphics_D3D9_StagingSurface_ReleaseAll(int32_t idleOnly)
{
    // With idleOnly 0, busy slots are freed too, so any index a caller still holds then names an
    // empty slot.
    ClearWhere(P().surfaces, &P().surfaceCount, [&](const D3D9StagingSurfaceSlot& s) { return !idleOnly || !s.busy; });
    return 0;
}
int32_t Graphics_D3D9_StagingTexture_ReleaseAll(int32_t idleOnly)
{
    ClearWhere(P().textures, &P().textureCount, [&](const D3D9StagingTextureSlot& s) { return !idleOnly || !s.busy; });
    return 0;
}
int32_t Graphics_D3D9_StagingSurface_SweepIdle() { return Sweep(P().surfaces, &P().surfaceCount); }
int32_t Graphics_D3D9_StagingTexture_SweepIdle() { return Sweep(P().textures, &P().textureCount); }

// Frees every object of both pools, busy or not, textures first.
int32_t Graphics_D3D9_Staging_ReleaseAll()
{
    Graphics_D3D9_StagingTexture_ReleaseAll(0);
    Graphics_D3D9_StagingSurface_ReleaseAll(0);
    return 0;
}

int32_t Graphics_D3D9_Staging_SweepIdle()
{
    // Both sweeps run even when the first fails, and either failure makes the result -1.
    const int32_t textures = Graphics_D3D9_StagingTexture_SweepIdle();
    const int32_t surfaces = Graphics_D3D9_StagingSurface_SweepIdle();
    return textures < 0 || surfaces < 0 ? -1 : 0;
}

}  // namespace KyLib
