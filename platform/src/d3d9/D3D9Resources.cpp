// Pixel stores, surfaces, textures and buffers with their locks.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "D3D9Objects.h"

namespace KyPlatform::D9 {
namespace {

// Blocks from this size up are mapped apart (KyGpu::MemoryTake), so that they
// come zeroed from the system, or from a store given up shortly before, zeroed
// only where it was written; the heap may hand out such a block from freed
// memory, which calloc then writes zeros over whole. Under AddressSanitizer calloc serves all, so
// that an overrun of a level is caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMappedBytes = SIZE_MAX;
#else
// The shift gives 65536 bytes, so a 128 by 128 level of four-byte pixels is mapped, while a 64 by
// 64 one (16384 bytes) comes from calloc.
constexpr size_t kMappedBytes = size_t{64} << 10;
#endif

// The bytes of a rectangle: first row and row count (of blocks when
// compressed), byte offset of its left edge and bytes per row.
struct Span {
    // For a compressed format these count rows of 4 by 4 blocks, not pixel rows.
    int firstRow, rows;
    // offset is where the rectangle starts within each row, and bytes is how much each row copy
    // moves; for a compressed format format.bytes is the size of one block.
    size_t offset, bytes;
};

// Worked example, uncompressed at 4 bytes a pixel with rect {2,3,5,7}: firstRow 3, rows 4, offset
// 8, bytes 12. Compressed at 8 bytes a block with rect {4,4,10,10}: firstRow 1, rows 3-1=2, offset
// 8, bytes (3-1)*8=16.
Span SpanOf(const FormatInfo& format, const RECT& rect)
{
    Span span{};
    if (format.block) {
        span.firstRow = rect.top / 4;
        // Rounding bottom up counts a partial last block row at a level edge that is not a
        // multiple of 4.
        span.rows = (rect.bottom + 3) / 4 - span.firstRow;
        span.offset = static_cast<size_t>(rect.left / 4) * format.bytes;
        span.bytes = static_cast<size_t>((rect.right + 3) / 4 - rect.left / 4) * format.bytes;
    } else {
        span.firstRow = rect.top;
        span.rows = rect.bottom - rect.top;
        span.offset = static_cast<size_t>(rect.left) * format.bytes;
        span.bytes = static_cast<size_t>(rect.right - rect.left) * format.bytes;
    }
    return span;
}

// Whether a rectangle lies inside a level (compressed: on block edges or
// the level's edge).
bool RectFits(const Store& store, int level, const RECT& rect)
{
    // Empty, inverted, negative or overhanging rectangles are refused; for a compressed level 10
    // wide, right 10 passes as the level's edge though 10 is not a multiple of 4.
    const int width = store.Width(level), height = store.Height(level);
    if (rect.left < 0 || rect.top < 0 || rect.right > width || rect.bottom > height || rect.left >= rect.right ||
        rect.top >= rect.bottom)
        return false;
    if (!store.format_.block) return true;
    return rect.left % 4 == 0 && rect.top % 4 == 0 && (rect.right % 4 == 0 || rect.right == width) &&
           (rect.bottom % 4 == 0 || rect.bottom == height);
}

// Puts the given surface into the caller's out pointer unchanged and always reports success; no
// reference is added here.
HRESULT Hand(IDirect3DSurface9* surface, IDirect3DSurface9** out)
{
    *out = surface;
    return D3D_OK;
}

}  // namespace

// ---- Store ----------------------------------------------------------------------------------------------------------

Store::Store(const FormatInfo& format, KyGpu::TextureKind kind, int width, int height, int depth, int levels,
             int samples, bool memory, bool gpu)
    : format_(format),
      kind_(kind),
      width_(width),
      height_(height),
      depth_(kind == KyGpu::TextureKind::Volume ? depth : 1),
      levels_(levels),
      faces_(kind == KyGpu::TextureKind::Cube ? 6 : 1),
      samples_(samples),
      memory_(memory),
      context_(gpu)
{
    // One block per face and level, faces outer and levels inner, matching the face*levels_+level
    // index used by Memory.
    if (memory) {
        // Zeroed pages from the system, not written until used, so a level
        // takes memory only where something writes it (a glyph cache only in
        // the cells it uses).
        for (int face = 0; face < faces_; ++face)
            for (int level = 0; level < levels_; ++level) {
                // A flat or cube level has depth 1, so this is its slice size.
                const size_t bytes = SlicePitch(level) * static_cast<size_t>(Depth(level));
                if (bytes >= kMappedBytes) {
                    // The deleter keeps the size, which tells FreeBytes to give the block back
                    // through MemoryGive.
                    pixels_.emplace_back(KyGpu::MemoryTake(bytes), FreeBytes{bytes});
                } else {
                    // At least one byte is asked for, so a zero-size level still gets a non-null
                    // pointer and is not taken as a failed allocation.
                    pixels_.emplace_back(static_cast<uint8_t*>(std::calloc(std::max<size_t>(bytes, 1), 1)));
                }
                // Any failed block marks the whole store invalid; the rest are still allocated.
                if (!pixels_.back()) valid_ = false;
            }
    }
    // The GPU texture is made only when memory allocation succeeded and a GL context exists;
    // valid_ then follows TextureCreate's result.
    if (valid_ && gpu && context_.gl) {
        core_.kind = kind;
        core_.format = format.core;
        core_.width = width;
        core_.height = height;
        core_.depth = depth_;
        core_.levels = levels;
        core_.layers = faces_;
        core_.samples = samples;
        std::copy(std::begin(format.swizzle), std::end(format.swizzle), core_.swizzle);
        valid_ = KyGpu::TextureCreate(&core_);
    }
}

// A zero size marks a calloc block, freed with free; any other size is a mapped block of that many
// bytes.
void Store::FreeBytes::operator()(uint8_t* bytes) const
{
    if (size) KyGpu::MemoryGive(bytes, size);
    else std::free(bytes);
}

// Only a created texture has a name; the pixel blocks are released by their own deleters.
Store::~Store()
{
    if (core_.name) KyGpu::TextureDestroy(&core_);
}

// Rows are rounded up to a multiple of 4 bytes, e.g. a row of 9 bytes gets a pitch of 12.
size_t Store::Pitch(int level) const { return (KyGpu::RowBytes(format_.core, Width(level)) + 3) & ~size_t{3}; }

uint8_t* Store::Memory(int face, int level)
{
    // Null means either no memory copy or an out-of-range face or level; Read, Write, Upload and
    // LockLevel take null as the cue to use the GPU texture instead.
    if (!memory_ || face < 0 || face >= faces_ || level < 0 || level >= levels_) return nullptr;
    return pixels_[static_cast<size_t>(face) * levels_ + level].get();
}

// Copies the rectangle of slices front up to back into out at the given pitches, from memory when
// the store has it, otherwise from the GPU texture.
bool Store::Read(int face, int level, const RECT& rect, int front, int back, uint8_t* out, size_t pitch,
                 size_t slicePitch)
{
    const Span span = SpanOf(format_, rect);
    const uint8_t* source = Memory(face, level);
    std::vector<uint8_t> whole;
    if (!source) {
        // Without memory and without a texture there is nothing to read.
        if (!core_.name) return false;
        KyGpu::Texture resolved;
        const KyGpu::Texture* readable = &core_;
        // A multisampled texture is read through a one-sample texture it is first resolved into.
        if (kind_ == KyGpu::TextureKind::Multisample) {
            resolved.format = core_.format;
            resolved.width = core_.width;
            resolved.height = core_.height;
            if (!KyGpu::TextureCreate(&resolved)) return false;
            KyGpu::Resolve(resolved, 0, 0, core_);
            readable = &resolved;
        }
        // A flat level reads the rectangle alone (a lock of a corner of the
        // back buffer reads that corner); a volume reads whole.
        bool read;
        // The flat read lands straight in out at the caller's pitch, so no copy loop follows for
        // it.
        if (kind_ != KyGpu::TextureKind::Volume) {
            read = KyGpu::TextureReadRect(*readable, level, face, rect.left, rect.top, rect.right - rect.left,
                                          rect.bottom - rect.top, out, pitch);
        } else {
            whole.resize(SlicePitch(level) * static_cast<size_t>(Depth(level)));
            // The whole volume level is read at the store's own pitch, so the loop below can cut
            // the box out of it as if from memory.
            read = KyGpu::TextureRead(*readable, level, face, whole.data(), Pitch(level));
        }
        // The resolve texture is destroyed whether or not the read succeeded.
        if (resolved.name) KyGpu::TextureDestroy(&resolved);
        if (!read) return false;
        if (kind_ != KyGpu::TextureKind::Volume) return true;
        source = whole.data();
    }
    // Each slice and row moves span.bytes; the source uses the store's pitches and the rectangle's
    // offset, the target the caller's pitches starting at zero.
    for (int slice = front; slice < back; ++slice)
        for (int row = 0; row < span.rows; ++row)
            std::memcpy(out + slicePitch * static_cast<size_t>(slice - front) + pitch * static_cast<size_t>(row),
                        source + SlicePitch(level) * static_cast<size_t>(slice) +
                            Pitch(level) * static_cast<size_t>(span.firstRow + row) + span.offset,
                        span.bytes);
    return true;
}

// Writes reach the memory copy when there is one and the GPU texture as well, so both hold the
// same pixels after the call.
void Store::Write(int face, int level, const RECT& rect, int front, int back, const uint8_t* in, size_t pitch,
                  size_t slicePitch)
{
    const Span span = SpanOf(format_, rect);
    if (uint8_t* target = Memory(face, level)) {
        for (int slice = front; slice < back; ++slice)
            for (int row = 0; row < span.rows; ++row)
                std::memcpy(target + SlicePitch(level) * static_cast<size_t>(slice) +
                                Pitch(level) * static_cast<size_t>(span.firstRow + row) + span.offset,
                            in + slicePitch * static_cast<size_t>(slice - front) + pitch * static_cast<size_t>(row),
                            span.bytes);
    }
    // A multisampled texture takes no uploads; Fill clears it on the GPU instead.
    if (core_.name && kind_ != KyGpu::TextureKind::Multisample)
        KyGpu::TextureUpload(core_, level, face, rect.left, rect.top, front, rect.right - rect.left,
                             rect.bottom - rect.top, back - front, in, pitch, slicePitch);
}

// Sends rows of the memory copy to the texture, reading them at the store's own pitch; it does
// nothing unless both exist.
void Store::Upload(int face, int level, const RECT& rect)
{
    const uint8_t* memory = Memory(face, level);
    if (!memory || !core_.name) return;
    const Span span = SpanOf(format_, rect);
    // The upload always covers every depth slice of the level, starting at the rectangle's first
    // row and left edge.
    KyGpu::TextureUpload(core_, level, face, rect.left, rect.top, 0, rect.right - rect.left, rect.bottom - rect.top,
                         Depth(level), memory + Pitch(level) * static_cast<size_t>(span.firstRow) + span.offset,
                         Pitch(level), SlicePitch(level));
}

// PackColour writes one pixel of the format into up to 16 bytes; a format it cannot pack leaves
// the level untouched.
void Store::Fill(int face, int level, const RECT& rect, D3DCOLOR colour)
{
    uint8_t pixel[16] = {};
    if (!PackColour(format_, colour, pixel)) return;
    // D3DCOLOR is ARGB, so 0xFF8000FF clears to red 128/255, green 0, blue 1 and alpha 1.
    if (kind_ == KyGpu::TextureKind::Multisample && !memory_) {
        const float value[4] = {(colour >> 16 & 0xFF) / 255.0f, (colour >> 8 & 0xFF) / 255.0f, (colour & 0xFF) / 255.0f,
                                (colour >> 24) / 255.0f};
        const KyGpu::Attachment target{&core_, 0, 0};
        KyGpu::ClearRect(&target, 1, nullptr, KyGpu::PresentRect{rect.left, rect.top, rect.right, rect.bottom}, value,
                         false, 0, false, 0);
        return;
    }
    // A tightly packed buffer of the rectangle is filled pixel by pixel and then handed to Write
    // as a single slice.
    const size_t bytes = static_cast<size_t>(rect.right - rect.left) * format_.bytes;
    std::vector<uint8_t> rows(bytes * static_cast<size_t>(rect.bottom - rect.top));
    for (size_t i = 0; i < rows.size(); i += format_.bytes) std::memcpy(rows.data() + i, pixel, format_.bytes);
    Write(face, level, rect, 0, 1, rows.data(), bytes, rows.size());
}

// ---- Locks ---------------------------------------------------------------------------------------------------------

bool ResourceInfo::Lockable() const
{
    // Depth formats and multisampled stores are never lockable; outside the default pool
    // everything else is, and in it only a lockable or dynamic resource.
    if (store->format_.depth || store->samples_ > 1) return false;
    if (pool != D3DPOOL_DEFAULT) return true;
    return lockable || (usage & D3DUSAGE_DYNAMIC) != 0;
}

// A box takes precedence over a rect; with neither the whole level is locked, all depth slices
// included.
HRESULT LockLevel(ResourceInfo& info, LockState& state, int face, int level, const RECT* rect, const D3DBOX* box,
                  DWORD flags, void** bits, INT* pitch, INT* slicePitch)
{
    Store& store = *info.store;
    if (!bits || !pitch || level < 0 || level >= store.levels_ || face < 0 || face >= store.faces_ || state.locked ||
        !info.Lockable())
        return D3DERR_INVALIDCALL;
    RECT area{0, 0, store.Width(level), store.Height(level)};
    int front = 0, back = store.Depth(level);
    if (box) {
        area = RECT{static_cast<LONG>(box->Left), static_cast<LONG>(box->Top), static_cast<LONG>(box->Right),
                    static_cast<LONG>(box->Bottom)};
        front = static_cast<int>(box->Front), back = static_cast<int>(box->Back);
        // Only the depth range is checked here; RectFits checks the other two axes.
        if (front < 0 || back > store.Depth(level) || front >= back) return D3DERR_INVALIDCALL;
    } else if (rect) {
        area = *rect;
    }
    if (!RectFits(store, level, area)) return D3DERR_INVALIDCALL;
    if (!Allowed(D3D9Kind::Lock)) return D3DERR_INVALIDCALL;
    const Span span = SpanOf(store.format_, area);
    // With a memory copy the caller writes into the store itself at the store's pitches.
    if (uint8_t* memory = store.Memory(face, level)) {
        *bits = memory + store.SlicePitch(level) * static_cast<size_t>(front) +
                store.Pitch(level) * static_cast<size_t>(span.firstRow) + span.offset;
        *pitch = static_cast<INT>(store.Pitch(level));
        if (slicePitch) *slicePitch = static_cast<INT>(store.SlicePitch(level));
    } else {
        // Without memory the caller gets a private zeroed copy, rows rounded up to 4 bytes, e.g.
        // 10 bytes become 12.
        const size_t rowPitch = (span.bytes + 3) & ~size_t{3};
        const size_t slice = rowPitch * static_cast<size_t>(span.rows);
        state.copy.assign(slice * static_cast<size_t>(back - front), 0);
        // A failed read leaves the state unlocked and the call refused.
        if (!store.Read(face, level, area, front, back, state.copy.data(), rowPitch, slice)) return D3DERR_INVALIDCALL;
        *bits = state.copy.data();
        *pitch = static_cast<INT>(rowPitch);
        if (slicePitch) *slicePitch = static_cast<INT>(slice);
    }
    // The lock is recorded only after every check and read has passed, so a refused lock can
    // simply be retried.
    state.locked = true;
    state.readOnly = (flags & D3DLOCK_READONLY) != 0;
    state.rect = area;
    state.front = front, state.back = back;
    return D3D_OK;
}

// A read-only lock drops its copy without sending anything back.
HRESULT UnlockLevel(ResourceInfo& info, LockState& state, int face, int level)
{
    if (!state.locked) return D3DERR_INVALIDCALL;
    Store& store = *info.store;
    state.locked = false;
    if (state.readOnly) {
        state.copy.clear();
        return D3D_OK;
    }
    if (store.Memory(face, level)) {
        // Full-width rows between the lock's top and bottom are uploaded, whatever its left and
        // right edges were.
        store.Upload(face, level, RECT{0, state.rect.top, store.Width(level), state.rect.bottom});
    } else {
        const Span span = SpanOf(store.format_, state.rect);
        const size_t rowPitch = (span.bytes + 3) & ~size_t{3};
        // Writes back the copy using the same row pitch LockLevel gave the caller.
        store.Write(face, level, state.rect, state.front, state.back, state.copy.data(), rowPitch,
                    rowPitch * static_cast<size_t>(span.rows));
    }
    state.copy.clear();
    return D3D_OK;
}

// ---- Surfaces -----------------------------------------------------------------------------------------------------

Surface::Surface(const ResourceInfo& info, int face, int level, D3DRESOURCETYPE container)
    : info_(info), face_(face), level_(level), container_(container)
{
}

// MultiSampleType is the sample count, with one sample reported as 0.
HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc)
{
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = D3DSURFACE_DESC{};
    desc->Format = info_.store->format_.format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = info_.usage;
    desc->Pool = info_.pool;
    desc->MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(info_.store->samples_ > 1 ? info_.store->samples_ : 0);
    desc->Width = static_cast<UINT>(Width());
    desc->Height = static_cast<UINT>(Height());
    return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    KY_D3D9_RECORD("IDirect3DSurface9::LockRect(" + Hex(flags) + ")");
    if (!locked) return D3DERR_INVALIDCALL;
    // The surface keeps its own lock_ state, separate from the per-level locks_ of any texture it
    // came from.
    return LockLevel(info_, lock_, face_, level_, rect, nullptr, flags, &locked->pBits, &locked->Pitch, nullptr);
}

HRESULT Surface::UnlockRect()
{
    KY_D3D9_RECORD("IDirect3DSurface9::UnlockRect()");
    return UnlockLevel(info_, lock_, face_, level_);
}

// Null for any surface not implemented by Surface, including the video-format surfaces, whose
// shown surface comes from YuvShownSurface.
Surface* SurfaceOf(IDirect3DSurface9* surface) { return dynamic_cast<Surface*>(surface); }

// ---- Textures ------------------------------------------------------------------------------------------------------

TextureBase* TextureOf(IDirect3DBaseTexture9* texture) { return dynamic_cast<TextureBase*>(texture); }

// Each call makes a new Surface sharing this texture's store.
HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface)
{
    if (!surface || level >= static_cast<UINT>(info_.store->levels_)) return D3DERR_INVALIDCALL;
    return Hand(new Surface(info_, 0, static_cast<int>(level), D3DRTYPE_TEXTURE), surface);
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    KY_D3D9_RECORD("IDirect3DTexture9::LockRect(" + std::to_string(level) + "," + Hex(flags) + ")");
    // locks_ bounds the level, and LockLevel checks it again against the store's level count.
    if (!locked || level >= locks_.size()) return D3DERR_INVALIDCALL;
    return LockLevel(info_, locks_[level], 0, static_cast<int>(level), rect, nullptr, flags, &locked->pBits,
                     &locked->Pitch, nullptr);
}

HRESULT Texture::UnlockRect(UINT level)
{
    KY_D3D9_RECORD("IDirect3DTexture9::UnlockRect(" + std::to_string(level) + ")");
    if (level >= locks_.size()) return D3DERR_INVALIDCALL;
    return UnlockLevel(info_, locks_[level], 0, static_cast<int>(level));
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc)
{
    if (!desc || level >= static_cast<UINT>(info_.store->levels_)) return D3DERR_INVALIDCALL;
    // A temporary surface supplies the description, so Type reports a surface rather than a
    // texture.
    Surface surface(info_, 0, static_cast<int>(level), D3DRTYPE_TEXTURE);
    surface.GetDesc(desc);
    return D3D_OK;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface)
{
    // Faces above the last cube face are refused.
    if (!surface || face > D3DCUBEMAP_FACE_NEGATIVE_Z || level >= static_cast<UINT>(info_.store->levels_))
        return D3DERR_INVALIDCALL;
    return Hand(new Surface(info_, static_cast<int>(face), static_cast<int>(level), D3DRTYPE_CUBETEXTURE), surface);
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    KY_D3D9_RECORD("IDirect3DCubeTexture9::LockRect(" + std::to_string(face) + "," + std::to_string(level) + "," +
                   Hex(flags) + ")");
    const UINT levels = static_cast<UINT>(info_.store->levels_);
    if (!locked || face > D3DCUBEMAP_FACE_NEGATIVE_Z || level >= levels) return D3DERR_INVALIDCALL;
    // Locks are kept face-major: with 3 levels, face 2 level 1 uses entry 2*3+1=7.
    return LockLevel(info_, locks_[face * levels + level], static_cast<int>(face), static_cast<int>(level), rect,
                     nullptr, flags, &locked->pBits, &locked->Pitch, nullptr);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level)
{
    KY_D3D9_RECORD("IDirect3DCubeTexture9::UnlockRect(" + std::to_string(face) + "," + std::to_string(level) + ")");
    const UINT levels = static_cast<UINT>(info_.store->levels_);
    if (face > D3DCUBEMAP_FACE_NEGATIVE_Z || level >= levels) return D3DERR_INVALIDCALL;
    return UnlockLevel(info_, locks_[face * levels + level], static_cast<int>(face), static_cast<int>(level));
}

HRESULT VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags)
{
    KY_D3D9_RECORD("IDirect3DVolumeTexture9::LockBox(" + std::to_string(level) + "," + Hex(flags) + ")");
    if (!locked || level >= locks_.size()) return D3DERR_INVALIDCALL;
    // Without a box the whole level is locked; LockLevel always gets a box here, so it fills in
    // the slice pitch.
    const D3DBOX whole{0,
                       0,
                       static_cast<UINT>(info_.store->Width(static_cast<int>(level))),
                       static_cast<UINT>(info_.store->Height(static_cast<int>(level))),
                       0,
                       static_cast<UINT>(info_.store->Depth(static_cast<int>(level)))};
    return LockLevel(info_, locks_[level], 0, static_cast<int>(level), nullptr, box ? box : &whole, flags,
                     &locked->pBits, &locked->RowPitch, &locked->SlicePitch);
}

HRESULT VolumeTexture::UnlockBox(UINT level)
{
    KY_D3D9_RECORD("IDirect3DVolumeTexture9::UnlockBox(" + std::to_string(level) + ")");
    if (level >= locks_.size()) return D3DERR_INVALIDCALL;
    return UnlockLevel(info_, locks_[level], 0, static_cast<int>(level));
}

// ---- Buffers
// ---------------------------------------------------------------------------------------------------------

BufferBase::~BufferBase()
{
    // A buffer without a GPU name has nothing to destroy.
    if (name_) KyGpu::BufferDestroy(name_);
}

HRESULT BufferBase::Lock(UINT offset, UINT size, void** data, DWORD flags)
{
    KY_D3D9_RECORD("IDirect3DBuffer9::Lock(" + std::to_string(offset) + "," + std::to_string(size) + "," + Hex(flags) +
                   ")");
    const auto length = static_cast<UINT>(data_.size());
    // The offset is checked against the length before length-offset is used, so that subtraction
    // cannot wrap; a size of 0 means to the end, e.g. with length 100 and offset 40, size 0 locks
    // 60 bytes and size 70 is refused.
    if (!data || locked_ || offset > length || (size && size > length - offset)) return D3DERR_INVALIDCALL;
    if (!Allowed(D3D9Kind::Lock)) return D3DERR_INVALIDCALL;
    lockOffset_ = offset;
    lockSize_ = size ? size : length - offset;
    locked_ = true;
    *data = data_.data() + offset;
    return D3D_OK;
}

HRESULT BufferBase::Unlock()
{
    KY_D3D9_RECORD("IDirect3DBuffer9::Unlock()");
    if (!locked_) return D3DERR_INVALIDCALL;
    // The lock is cleared before the GPU copy is updated, and the call succeeds whether or not a
    // GPU buffer exists.
    locked_ = false;
    // A lock of the whole buffer gives it new storage, which draws still
    // queued on the old one do not hold up.
    if (name_ && lockOffset_ == 0 && lockSize_ == data_.size()) KyGpu::BufferReplace(name_, data_.size(), data_.data());
    else if (name_) KyGpu::BufferUpdate(name_, lockOffset_, lockSize_, data_.data() + lockOffset_);
    // The memory copy stays authoritative; each unlock pushes only the locked range, or replaces
    // the storage when the whole buffer was locked.
    return D3D_OK;
}

}  // namespace KyPlatform::D9
