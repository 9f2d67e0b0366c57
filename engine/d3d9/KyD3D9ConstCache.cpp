/*
 * Keeps shader constants for six register files in four layers, tracks which layer owns each
 * register, and mirrors what was last sent to the device. Set writes a layer's values and marks
 * its registers as set, and an active layer claims each register unless a higher layer already
 * owns it. Unset clears the marks and hands each register this layer owned down to the nearest
 * lower layer that set it. Upload sends a range and records it in the device copy, composing the
 * values from the owners when none are given. SelectLayers rebuilds ownership from the used-range
 * lists and resends the runs whose owner moved. Reset must run first so that owners start as none
 * and register sizes are filled in.
 */
#include "d3d9/KyD3D9ConstCache.h"

#include <algorithm>
#include <cstring>

#include "d3d9/KyD3D9Api.h"
#include "graphics/KyGraphics.h"

namespace KyLib {

// Zero-initialised at compile time, which makes layer 0 the owner of every register until Reset
// fills owners with 255.
constinit D3D9ConstCacheRecord D3D9ConstCache{};

namespace {

// Registers per file, in enum order: vertex float, int and bool, then pixel float, int and bool.
constexpr int32_t kRegisters[kD3D9ConstFileCount] = {256, 16, 16, 224, 16, 16};
// Bytes per register: four floats or four ints take 16 and a BOOL takes 4, so a 256-register float
// file holds 4096 bytes.
constexpr int32_t kBytes[kD3D9ConstFileCount] = {16, 16, 4, 16, 16, 4};

// Routes a range to the device setter for its file; every file number not matched by the first
// five cases goes to the pixel bool setter.
void Send(int32_t file, int32_t first, const void* values, int32_t count)
{
    const auto start = static_cast<UINT>(first);
    const auto n = static_cast<UINT>(count);
    switch (file) {
    case kD3D9VertexFloat: D3D9Dev_SetVertexShaderConstantF(start, static_cast<const float*>(values), n); break;
    case kD3D9VertexInt: D3D9Dev_SetVertexShaderConstantI(start, static_cast<const int*>(values), n); break;
    case kD3D9VertexBool: D3D9Dev_SetVertexShaderConstantB(start, static_cast<const BOOL*>(values), n); break;
    case kD3D9PixelFloat: D3D9Dev_SetPixelShaderConstantF(start, static_cast<const float*>(values), n); break;
    case kD3D9PixelInt: D3D9Dev_SetPixelShaderConstantI(start, static_cast<const int*>(values), n); break;
    default: D3D9Dev_SetPixelShaderConstantB(start, static_cast<const BOOL*>(values), n); break;
    }
}

// The values of a range taken from each register's owner (zero without one).
void Compose(const D3D9ConstCacheRecord* cache, int32_t file, int32_t first, int32_t count, uint8_t* out)
{
    const int32_t bytes = kBytes[file];
    std::memset(out, 0, static_cast<size_t>(count) * bytes);
    // Registers with no owner stay zero from the memset, and each owned register copies from its
    // owner's layer at the same offset, so one range can mix layers. Example: float file, first 4,
    // count 2: out bytes 0-15 come from register 4 of its owner and bytes 16-31 from register 5 of
    // its owner.
    for (int32_t r = first; r < first + count; ++r) {
        const uint8_t owner = cache->owners[file][r];
        if (owner != kD3D9NoOwner)
            std::memcpy(out + static_cast<ptrdiff_t>(r - first) * bytes,
                        cache->sets[file][owner].values + static_cast<ptrdiff_t>(r) * bytes, bytes);
    }
}

bool InRanges(const D3D9ConstRegisterSet& set, int32_t r)
{
    // Linear scan with an exclusive end; SelectLayers calls this once per register per active
    // layer.
    for (int32_t i = 0; i < set.rangeCount; ++i)
        if (r >= set.ranges[i].start && r < set.ranges[i].end) return true;
    return false;
}

}  // namespace

// A file outside 0-5 gives 0 instead of indexing the table.
int32_t D3D9ConstRegisterCount(int32_t file) { return file >= 0 && file < kD3D9ConstFileCount ? kRegisters[file] : 0; }

int32_t Graphics_D3D9_ConstCache_Reset(D3D9ConstCacheRecord* cache)
{
    std::memset(cache, 0, sizeof *cache);
    // After the clear, every register is unowned, every layer is inactive and the mask is 0, so a
    // first SelectLayers(0) returns early.
    std::memset(cache->owners, kD3D9NoOwner, sizeof cache->owners);
    for (int f = 0; f < kD3D9ConstFileCount; ++f) {
        for (D3D9ConstRegisterSet& set : cache->sets[f])
            set.registerCount = kRegisters[f], set.bytesPerRegister = kBytes[f];
        cache->device[f].registerCount = kRegisters[f];
        cache->device[f].bytesPerRegister = kBytes[f];
    }
    return 0;
}

int32_t Graphics_D3D9_ConstCache_UpdateUsedRanges(D3D9ConstRegisterSet* set, int32_t add, int32_t first, int32_t count)
{
    if (count <= 0) return 0;
    const int32_t a = first, e = first + count;
    // Rebuilds the sorted list in scratch storage and then copies it back. There are 257 slots
    // because one add, or one split during removal, can yield one range more than the 256 kept at
    // the clamp below.
    D3D9ConstRange out[257];
    int32_t n = 0;
    if (add) {
        // The union, with ranges that meet or overlap joined into one.
        bool placed = false;
        // Joins when the new start is at or before the previous end, so touching ranges such as
        // [0,4) and [4,8) become [0,8).
        auto push = [&](int32_t s, int32_t t) {
            if (n > 0 && s <= out[n - 1].end)
                out[n - 1].end = static_cast<uint16_t>(std::max<int32_t>(out[n - 1].end, t));
            else out[n++] = D3D9ConstRange{static_cast<uint16_t>(s), static_cast<uint16_t>(t)};
        };
        for (int32_t i = 0; i < set->rangeCount; ++i) {
            const D3D9ConstRange r = set->ranges[i];
            // The new range is pushed just before the first existing range that starts at or after
            // it, which keeps the list sorted. Example: [0,4),[10,12) plus first 3, count 8:
            // push(0,4), then push(3,11) extends the last range to [0,11), then push(10,12)
            // extends it to [0,12).
            if (!placed && a <= r.start) push(a, e), placed = true;
            push(r.start, r.end);
        }
        // A new range that starts after every existing range goes last; this also covers an empty
        // list.
        if (!placed) push(a, e);
    } else {
        for (int32_t i = 0; i < set->rangeCount; ++i) {
            const D3D9ConstRange r = set->ranges[i];
            // Ranges wholly outside the cut are kept, and an overlapping range keeps only its
            // parts left of first and right of the end. Example: [2,10) minus first 4, count 3
            // leaves [2,4) and [7,10).
            if (r.end <= a || r.start >= e) {
                out[n++] = r;
                continue;
            }
            if (r.start < a) out[n++] = D3D9ConstRange{r.start, static_cast<uint16_t>(a)};
            if (r.end > e) out[n++] = D3D9ConstRange{static_cast<uint16_t>(e), r.end};
        }
    }
    n = std::min<int32_t>(n, 256);
    std::copy(out, out + n, set->ranges);
    set->rangeCount = n;
    return 0;
}

int32_t Graphics_D3D9_ConstCache_Upload(D3D9ConstCacheRecord* cache, int32_t file, int32_t first, const void* values,
                                        int32_t count)
{
    // Without a device nothing is sent or recorded.
    if (!D3D9Api_HasDevice()) return -1;
    if (file < 0 || file >= kD3D9ConstFileCount || count <= 0) return 0;
    // Sized for the largest file: 256 registers of 16 bytes.
    uint8_t composed[256 * 16];
    if (!values) {
        Compose(cache, file, first, count, composed);
        values = composed;
    }
    // Without programmable shaders the device setters are skipped, but the device copy below is
    // still updated.
    if (GraphicsState.programmableShaders) Send(file, first, values, count);
    // The whole-file re-send passes the device copy itself.
    std::memmove(cache->device[file].values + static_cast<ptrdiff_t>(first) * kBytes[file], values,
                 static_cast<size_t>(count) * kBytes[file]);
    return 0;
}

int32_t Graphics_D3D9_ConstCache_Set(D3D9ConstCacheRecord* cache, int32_t file, int32_t layer, int32_t first,
                                     const void* values, int32_t count, int32_t recordUsed)
{
    // An empty range sets nothing (and may come without values).
    if (count <= 0) return 0;
    D3D9ConstRegisterSet& set = cache->sets[file][layer];
    // Only recordUsed equal to 1 extends the used ranges that SelectLayers reads; values and
    // setFlags are written either way.
    if (recordUsed == 1) Graphics_D3D9_ConstCache_UpdateUsedRanges(&set, 1, first, count);
    std::memcpy(set.values + static_cast<ptrdiff_t>(first) * kBytes[file], values,
                static_cast<size_t>(count) * kBytes[file]);
    const bool active = cache->active[layer] != 0;
    bool heldAbove = false;
    for (int32_t r = first; r < first + count; ++r) {
        cache->setFlags[file][layer][r] = 1;
        if (!active) continue;
        uint8_t& owner = cache->owners[file][r];
        // An active layer claims a register that is unowned or owned by itself or a lower layer; a
        // register owned by a higher layer stays with that layer.
        if (owner == kD3D9NoOwner || owner <= layer) owner = static_cast<uint8_t>(layer);
        else heldAbove = true;
    }
    // When any register is held by a higher layer, the range is recomposed from the owners so the
    // device keeps the higher values; otherwise the given values go out directly.
    if (active) Graphics_D3D9_ConstCache_Upload(cache, file, first, heldAbove ? nullptr : values, count);
    return 0;
}

int32_t Graphics_D3D9_ConstCache_Unset(D3D9ConstCacheRecord* cache, int32_t file, int32_t layer, int32_t first,
                                       int32_t count)
{
    // The used range and setFlags are cleared whether or not the layer is active.
    Graphics_D3D9_ConstCache_UpdateUsedRanges(&cache->sets[file][layer], 0, first, count);
    bool changed = false;
    for (int32_t r = first; r < first + count; ++r) {
        cache->setFlags[file][layer][r] = 0;
        uint8_t& owner = cache->owners[file][r];
        // Only registers this layer owns change hands, and the nearest lower layer with its
        // setFlag takes over; whether that layer is active is not checked here.
        if (owner != layer) continue;
        owner = kD3D9NoOwner;
        for (int32_t lower = layer - 1; lower >= 0; --lower)
            if (cache->setFlags[file][lower][r]) {
                owner = static_cast<uint8_t>(lower);
                changed = true;
                break;
            }
    }
    // changed is set only when some lower layer takes over; registers left unowned do not by
    // themselves trigger an upload.
    if (changed) Graphics_D3D9_ConstCache_Upload(cache, file, first, nullptr, count);
    return 0;
}

int32_t Graphics_D3D9_ConstCache_SelectLayers(D3D9ConstCacheRecord* cache, int32_t mask)
{
    if (!D3D9Api_HasDevice()) return -1;
    // An unchanged mask returns before anything is recomputed.
    if (mask == cache->layerMask) return 0;
    cache->layerMask = mask;
    for (int layer = 0; layer < kD3D9ConstLayers; ++layer) cache->active[layer] = mask >> layer & 1;
    uint8_t owners[kD3D9ConstFileCount][256];
    std::memset(owners, kD3D9NoOwner, sizeof owners);
    // Layers are visited from low to high, so the highest active layer whose used ranges cover a
    // register wins. Ownership here comes from the used ranges, not from setFlags.
    for (int layer = 0; layer < kD3D9ConstLayers; ++layer) {
        if (!cache->active[layer]) continue;
        for (int f = 0; f < kD3D9ConstFileCount; ++f)
            for (int32_t r = 0; r < kRegisters[f]; ++r)
                if (InRanges(cache->sets[f][layer], r)) owners[f][r] = static_cast<uint8_t>(layer);
    }
    // The runs whose owner changed to a layer, found before the owners are
    // replaced.
    struct Run {
        int32_t file, first, count;
    };
    // Runs are separated by gaps, so a 256-register file holds at most 128 runs.
    Run runs[kD3D9ConstFileCount * 128];
    int runCount = 0;
    for (int f = 0; f < kD3D9ConstFileCount; ++f) {
        int32_t r = 0;
        while (r < kRegisters[f]) {
            // A register counts as moved when it gains an owner different from its old one;
            // registers that end with no owner are not resent.
            const auto moved = [&](int32_t i) {
                return owners[f][i] != kD3D9NoOwner && owners[f][i] != cache->owners[f][i];
            };
            if (!moved(r)) {
                ++r;
                continue;
            }
            const int32_t start = r;
            while (r < kRegisters[f] && moved(r)) ++r;
            runs[runCount++] = Run{f, start, r - start};
        }
    }
    // Must happen before Compose, which reads cache->owners.
    std::memcpy(cache->owners, owners, sizeof owners);
    uint8_t values[256 * 16];
    for (int i = 0; i < runCount; ++i) {
        const Run& run = runs[i];
        Compose(cache, run.file, run.first, run.count, values);
        // Unlike Upload, this sends without checking for programmable shaders.
        Send(run.file, run.first, values, run.count);
        std::memcpy(cache->device[run.file].values + static_cast<ptrdiff_t>(run.first) * kBytes[run.file], values,
                    static_cast<size_t>(run.count) * kBytes[run.file]);
    }
    return 0;
}

int32_t Graphics_D3D9_ConstCache_UploadAll(D3D9ConstCacheRecord* cache)
{
    if (!D3D9Api_HasDevice()) return -1;
    for (int f = 0; f < kD3D9ConstFileCount; ++f)
        Graphics_D3D9_ConstCache_Upload(cache, f, 0, cache->device[f].values, kRegisters[f]);
    return 0;
}

}  // namespace KyLib
