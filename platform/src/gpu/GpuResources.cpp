// Buffers and textures: creation, uploads with a row pitch and read-back.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "GpuInternal.h"

namespace KyGpu {
namespace {

// Counts every call that gives a buffer new storage, in BufferCreate and BufferReplace.
uint64_t gBufferStorages = 0;

// Texture unit that creation and uploads use, apart from the draw units.
constexpr GLenum kWorkUnit = GL_TEXTURE0 + 31;

// A cube's layers 0 to 5 map to its six faces, starting from positive X; other kinds use their
// whole target.
GLenum FaceTarget(const Texture& texture, int layer)
{
    return texture.kind == TextureKind::Cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(layer)
                                             : texture.target;
}

// Creation, upload and read-back bind on unit 31; UnbindWork then empties it and leaves unit 0
// active.
void BindForWork(const Texture& texture)
{
    glActiveTexture(kWorkUnit);
    glBindTexture(texture.target, texture.name);
}

void UnbindWork(const Texture& texture)
{
    glBindTexture(texture.target, 0);
    glActiveTexture(GL_TEXTURE0);
}

// Depth in the low 24 bits and stencil in the high 8 (the stand-ins' layout)
// to GL's depth-high, stencil-low word, and back.
uint32_t DepthStencilToGl(uint32_t word) { return (word & 0xFFFFFFu) << 8 | word >> 24; }
// For example, 0xAB123456 (stencil 0xAB, depth 0x123456) becomes 0x123456AB for GL, and
// DepthStencilFromGl turns that back into 0xAB123456.
uint32_t DepthStencilFromGl(uint32_t word) { return word >> 8 | (word & 0xFFu) << 24; }

// ---- Textures and memory kept aside ----
// A destroyed texture waits here for a creation of the same description (the
// swizzle too, which only the creation sets), up to kAsidePresents presents
// and kAsideBytesMax bytes in all (the oldest go first).
constexpr int kAsidePresents = 3;
// 192 << 20 is 192 MiB, the cap on the total bytes kept aside.
constexpr size_t kAsideBytesMax = size_t{192} << 20;
struct Aside {
    Texture texture;
    size_t bytes;
    // Presents since the texture was kept: 0 on entry, and TexturesAsideAge drops the entry once
    // this passes kAsidePresents.
    int presents;
};
std::vector<Aside> gAside;
size_t gAsideBytes = 0;

// Memory blocks given back, the same way (a budget of their own). A store may
// be made or given up off the context's thread: the blocks have a lock.
struct AsideBlock {
    uint8_t* block;
    size_t bytes;
    int presents;
};
std::mutex gBlocksMutex;
std::vector<AsideBlock> gAsideBlocks;
size_t gAsideBlockBytes = 0;

// The caller holds gBlocksMutex. Unmaps the block and removes it from the list and from the byte
// total.
void BlockDelete(size_t index)
{
    munmap(gAsideBlocks[index].block, gAsideBlocks[index].bytes);
    gAsideBlockBytes -= gAsideBlocks[index].bytes;
    gAsideBlocks.erase(gAsideBlocks.begin() + static_cast<ptrdiff_t>(index));
}

// Zeros the pages of a block that hold something else than zeros. Pages not
// in memory (never touched, or swapped out with what they held) are dropped,
// so that they read as zero when next touched without being faulted in now.
void ZeroWritten(uint8_t* block, size_t bytes)
{
    // For example, with 4096-byte pages, 10000 bytes make 3 pages, the last holding 1808 bytes.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((bytes + page - 1) / page);
    // When mincore fails nothing is known, so every page is read and zeroed where needed.
    const bool known = mincore(block, bytes, resident.data()) == 0;
    size_t dropFrom = resident.size();  // the first page of the run to drop
    // Releases the pages from dropFrom up to end in one call, then clears the marker. If madvise
    // fails, they are zeroed by hand.
    const auto dropRun = [&](size_t end) {
        if (dropFrom >= end) return;
        uint8_t* first = block + dropFrom * page;
        const size_t size = std::min(end * page, bytes) - dropFrom * page;
        if (madvise(first, size, MADV_DONTNEED) != 0) std::memset(first, 0, size);
        dropFrom = resident.size();
    };
    for (size_t i = 0; i < resident.size(); ++i) {
        if (known && !(resident[i] & 1)) {
            if (dropFrom == resident.size()) dropFrom = i;
            continue;
        }
        dropRun(i);
        uint8_t* first = block + i * page;
        const size_t size = std::min(page, bytes - i * page);
        // A resident page is written only when it holds a nonzero byte, so pages already zero are
        // not dirtied.
        if (std::any_of(first, first + size, [](uint8_t b) { return b != 0; })) std::memset(first, 0, size);
    }
    // Drops a run that reaches the last page.
    dropRun(resident.size());
}

// The bytes of all levels, layers and, for volumes, slices; used for the aside budget.
size_t StorageBytes(const Texture& t)
{
    size_t bytes = 0;
    for (int level = 0; level < t.levels; ++level) {
        const int depth = t.kind == TextureKind::Volume ? LevelSize(t.depth, level) : 1;
        bytes += RowBytes(t.format, LevelSize(t.width, level)) *
                 static_cast<size_t>(RowCount(t.format, LevelSize(t.height, level))) * static_cast<size_t>(depth) *
                 static_cast<size_t>(t.layers);
    }
    return bytes;
}

bool Keepable(const Texture& t)
{
    // A kept texture is reused only after glClearTexImage, so keeping needs clear support.
    // Multisample and compressed textures are never kept.
    return t.kind != TextureKind::Multisample && !Info(t.format).compressed && ContextCaps().clearTexture;
}

bool SameStorage(const Texture& a, const Texture& b)
{
    // Depth matters only for volumes. The swizzle must match too, since a reused texture keeps the
    // one set at its creation.
    return a.kind == b.kind && a.format == b.format && a.width == b.width && a.height == b.height &&
           (a.kind != TextureKind::Volume || a.depth == b.depth) && a.levels == b.levels && a.layers == b.layers &&
           std::equal(std::begin(a.swizzle), std::end(a.swizzle), std::begin(b.swizzle));
}

void AsideDelete(size_t index, bool deleteTexture = true)
{
    // With deleteTexture false, the entry goes without a GL call, for when GL can no longer be
    // called.
    if (deleteTexture) glDeleteTextures(1, &gAside[index].texture.name);
    gAsideBytes -= gAside[index].bytes;
    gAside.erase(gAside.begin() + static_cast<ptrdiff_t>(index));
}

// A kept texture of the description, its pixels cleared to zero; 0 when
// there is none.
GLuint AsideTake(const Texture& wanted)
{
    // The first match wins. Errors from its clear are left in the flags for TextureCreate to read.
    for (size_t i = 0; i < gAside.size(); ++i) {
        if (!SameStorage(gAside[i].texture, wanted)) continue;
        const GLuint name = gAside[i].texture.name;
        gAsideBytes -= gAside[i].bytes;
        gAside.erase(gAside.begin() + static_cast<ptrdiff_t>(i));
        const FormatInfo& info = Info(wanted.format);
        for (int level = 0; level < wanted.levels; ++level)
            glClearTexImage(name, level, info.format, info.type, nullptr);
        return name;
    }
    return 0;
}

}  // namespace

void TexturesAsideAge()
{
    // For example, an entry kept with 0 survives the first three presents (1, 2 and 3 are not
    // above 3) and goes at the fourth.
    for (Aside& aside : gAside) ++aside.presents;
    {
        const std::lock_guard<std::mutex> lock(gBlocksMutex);
        for (AsideBlock& aside : gAsideBlocks) ++aside.presents;
    }
    TexturesAsideDrop(kAsidePresents);
}

void TexturesAsideDrop(int olderThan, bool deleteTextures)
{
    // Walks backward so that erasing an entry skips none. olderThan 0 drops every entry.
    for (size_t i = gAside.size(); i-- > 0;)
        if (olderThan == 0 || gAside[i].presents > olderThan) AsideDelete(i, deleteTextures);
    const std::lock_guard<std::mutex> lock(gBlocksMutex);
    for (size_t i = gAsideBlocks.size(); i-- > 0;)
        if (olderThan == 0 || gAsideBlocks[i].presents > olderThan) BlockDelete(i);
}

int TexturesKeptAside() { return static_cast<int>(gAside.size()); }

// Returns a zero-filled block of bytes: either a kept block of exactly that size or a fresh
// anonymous mapping. Returns nullptr when mmap fails.
uint8_t* MemoryTake(size_t bytes)
{
    uint8_t* kept = nullptr;
    {
        const std::lock_guard<std::mutex> lock(gBlocksMutex);
        for (size_t i = 0; i < gAsideBlocks.size() && !kept; ++i) {
            if (gAsideBlocks[i].bytes != bytes) continue;
            kept = gAsideBlocks[i].block;
            gAsideBlockBytes -= bytes;
            gAsideBlocks.erase(gAsideBlocks.begin() + static_cast<ptrdiff_t>(i));
        }
    }
    if (kept) {
        // Zeroing happens outside the lock, since the block has already left the list.
        ZeroWritten(kept, bytes);
        return kept;
    }
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
}

void MemoryGive(uint8_t* block, size_t bytes)
{
    if (!block) return;
    // Without a live context, or when a single block exceeds the budget, the block is unmapped at
    // once.
    if (!ContextLive() || bytes > kAsideBytesMax) {
        munmap(block, bytes);
        return;
    }
    const std::lock_guard<std::mutex> lock(gBlocksMutex);
    gAsideBlocks.push_back({block, bytes, 0});
    // Over the budget, the oldest blocks at the front go first.
    gAsideBlockBytes += bytes;
    while (gAsideBlockBytes > kAsideBytesMax) BlockDelete(0);
}

int MemoryKeptAside()
{
    const std::lock_guard<std::mutex> lock(gBlocksMutex);
    return static_cast<int>(gAsideBlocks.size());
}

GLuint BufferCreate(size_t size, const void* data)
{
    // The guard and the clear leave the flags holding only this creation's errors, such as an
    // out-of-memory from glBufferData. In that case the buffer is deleted and 0 returned.
    const ErrorsChecked checked;
    ErrorsClear();
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    // GL_COPY_WRITE_BUFFER is a binding the pipeline cache does not track, so its vertex, index
    // and uniform bindings stay valid.
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(size), data, GL_DYNAMIC_DRAW);
    ++gBufferStorages;
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    if (ErrorsTake()) {
        glDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

void BufferUpdate(GLuint buffer, size_t offset, size_t size, const void* data)
{
    // A zero buffer or an empty range does nothing.
    if (!buffer || size == 0) return;
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
    glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

void BufferReplace(GLuint buffer, size_t size, const void* data)
{
    if (!buffer || size == 0) return;
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
    // Gives the buffer new storage of size bytes; the old contents are lost.
    glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(size), data, GL_DYNAMIC_DRAW);
    ++gBufferStorages;
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

uint64_t BufferStorageCount() { return gBufferStorages; }

void BufferDestroy(GLuint buffer)
{
    if (!buffer) return;
    // The cache forgets the buffer before GL deletes it, so a reused name is bound again.
    StateForgetBuffer(buffer);
    glDeleteBuffers(1, &buffer);
}

bool TextureCreate(Texture* texture)
{
    const FormatInfo& info = Info(texture->format);
    // An Unknown format or a nonpositive width or height fails before any GL call.
    if (texture->format == Format::Unknown || texture->width <= 0 || texture->height <= 0) return false;
    const ErrorsChecked checked;
    ErrorsClear();
    switch (texture->kind) {
    case TextureKind::Flat: texture->target = GL_TEXTURE_2D; break;
    case TextureKind::Cube: texture->target = GL_TEXTURE_CUBE_MAP; break;
    case TextureKind::Volume: texture->target = GL_TEXTURE_3D; break;
    case TextureKind::Multisample: texture->target = GL_TEXTURE_2D_MULTISAMPLE; break;
    }
    GLuint kept = Keepable(*texture) ? AsideTake(*texture) : 0;
    // A kept texture that GL would not clear goes; a new one is made.
    if (kept && ErrorsTake()) {
        glDeleteTextures(1, &kept);
        kept = 0;
    }
    if (kept) texture->name = kept;
    else glGenTextures(1, &texture->name);
    BindForWork(*texture);
    if (texture->kind == TextureKind::Multisample) {
        // Multisample storage uses fixed sample locations. Such textures are never kept, so this
        // always runs on a new name.
        glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, texture->samples, info.internalFormat, texture->width,
                                texture->height, GL_TRUE);
    } else {
        // A kept texture already has storage for every level, so the loop does not run for it.
        for (int level = 0; level < texture->levels && !kept; ++level) {
            const int w = LevelSize(texture->width, level), h = LevelSize(texture->height, level);
            if (texture->kind == TextureKind::Volume) {
                glTexImage3D(GL_TEXTURE_3D, level, static_cast<GLint>(info.internalFormat), w, h,
                             LevelSize(texture->depth, level), 0, info.format, info.type, nullptr);
                continue;
            }
            for (int layer = 0; layer < texture->layers; ++layer) {
                const GLenum target = FaceTarget(*texture, layer);
                // Compressed storage is sized in rows of blocks: RowBytes times RowCount for the
                // level.
                if (info.compressed)
                    glCompressedTexImage2D(
                        target, level, info.internalFormat, w, h, 0,
                        static_cast<GLsizei>(RowBytes(texture->format, w) * RowCount(texture->format, h)), nullptr);
                else
                    glTexImage2D(target, level, static_cast<GLint>(info.internalFormat), w, h, 0, info.format,
                                 info.type, nullptr);
            }
        }
        // The parameters that serve while no sampler object is bound (a
        // kept texture has its storage and swizzle; the rest is set anew).
        glTexParameteri(texture->target, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(texture->target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(texture->target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(texture->target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(texture->target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        glTexParameteri(texture->target, GL_TEXTURE_BASE_LEVEL, 0);
        // Sampling is limited to the levels actually allocated.
        glTexParameteri(texture->target, GL_TEXTURE_MAX_LEVEL, texture->levels - 1);
        // These formats carry no alpha, so alpha reads as one.
        if (texture->format == Format::BGRX8 || texture->format == Format::BGR5X1)
            glTexParameteri(texture->target, GL_TEXTURE_SWIZZLE_A, GL_ONE);
        constexpr GLenum kSwizzles[4] = {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B,
                                         GL_TEXTURE_SWIZZLE_A};
        // A swizzle entry of 0 leaves that channel at GL's default.
        for (int channel = 0; channel < 4; ++channel)
            if (texture->swizzle[channel])
                glTexParameteri(texture->target, kSwizzles[channel], texture->swizzle[channel]);
    }
    UnbindWork(*texture);
    // On any error, the texture is deleted, its name set back to 0, and false returned.
    if (ErrorsTake()) {
        glDeleteTextures(1, &texture->name);
        texture->name = 0;
        return false;
    }
    return true;
}

void TextureDestroy(Texture* texture)
{
    if (!texture->name) return;
    // The texture leaves any read framebuffers and the cache's bindings before its name is kept or
    // deleted.
    TargetsForget(*texture);
    StateForgetTexture(texture->name);
    // Unkeepable textures count 0 bytes, so they, and any larger than the whole budget, are
    // deleted now.
    const size_t bytes = Keepable(*texture) ? StorageBytes(*texture) : 0;
    if (bytes == 0 || bytes > kAsideBytesMax) {
        glDeleteTextures(1, &texture->name);
    } else {
        // The copy keeps the whole description, swizzle included, for SameStorage. The oldest
        // entries go while the total exceeds the budget.
        gAside.push_back({*texture, bytes, 0});
        gAsideBytes += bytes;
        while (gAsideBytes > kAsideBytesMax) AsideDelete(0);
    }
    texture->name = 0;
}

void TextureUpload(const Texture& texture, int level, int layer, int x, int y, int z, int width, int height, int depth,
                   const void* data, size_t rowPitch, size_t slicePitch)
{
    const FormatInfo& info = Info(texture.format);
    // Multisample textures and empty regions are skipped without a message.
    if (!texture.name || texture.kind == TextureKind::Multisample || width <= 0 || height <= 0 || depth <= 0) return;
    const size_t rowBytes = RowBytes(texture.format, width);
    const int rows = RowCount(texture.format, height);
    // Pitches below the tight size are raised to it, so a pitch of 0 means tightly packed rows and
    // slices.
    if (rowPitch < rowBytes) rowPitch = rowBytes;
    if (slicePitch < rowPitch * static_cast<size_t>(rows)) slicePitch = rowPitch * static_cast<size_t>(rows);
    // Rows are packed tightly when GL cannot follow the pitch itself or the
    // pixels need converting.
    const bool convert = info.stencil;
    // GL's row length counts whole pixels, so a pitch that is not a multiple of the pixel size is
    // repacked; for example, a pitch of 14 with 4-byte pixels.
    const bool repack = convert || info.compressed || rowPitch % info.bytes != 0;
    std::vector<uint8_t> packed;
    const auto* source = static_cast<const uint8_t*>(data);
    if (repack) {
        packed.resize(rowBytes * static_cast<size_t>(rows) * static_cast<size_t>(depth));
        for (int slice = 0; slice < depth; ++slice)
            for (int row = 0; row < rows; ++row) {
                // Packed rows sit back to back, slice after slice.
                uint8_t* out = packed.data() + rowBytes * (static_cast<size_t>(slice) * rows + row);
                std::memcpy(out, source + slicePitch * slice + rowPitch * row, rowBytes);
                if (convert)
                    for (size_t i = 0; i + 4 <= rowBytes; i += 4) {
                        uint32_t word;
                        std::memcpy(&word, out + i, 4);
                        word = DepthStencilToGl(word);
                        std::memcpy(out + i, &word, 4);
                    }
            }
        source = packed.data();
        rowPitch = rowBytes;
        slicePitch = rowBytes * static_cast<size_t>(rows);
    }
    BindForWork(texture);
    // Alignment 1, the row length in pixels and the image height in rows let GL follow the
    // pitches; for example, a 64-byte pitch with 4-byte pixels is a row length of 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, info.compressed ? 0 : static_cast<GLint>(rowPitch / info.bytes));
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, info.compressed ? 0 : static_cast<GLint>(slicePitch / rowPitch));
    if (texture.kind == TextureKind::Volume) {
        glTexSubImage3D(GL_TEXTURE_3D, level, x, y, z, width, height, depth, info.format, info.type, source);
    } else if (info.compressed) {
        glCompressedTexSubImage2D(FaceTarget(texture, layer), level, x, y, width, height, info.internalFormat,
                                  static_cast<GLsizei>(rowBytes * static_cast<size_t>(rows)), source);
    } else {
        glTexSubImage2D(FaceTarget(texture, layer), level, x, y, width, height, info.format, info.type, source);
    }
    // Reset to 0 so later uploads start from tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    UnbindWork(texture);
}

// Reads a whole level of one face or layer (every slice for a volume) into out, rowPitch bytes
// apart. out must hold rowPitch times rows times depth bytes; on false it is left untouched.
bool TextureRead(const Texture& texture, int level, int layer, void* out, size_t rowPitch)
{
    const FormatInfo& info = Info(texture.format);
    if (!texture.name || texture.kind == TextureKind::Multisample) return false;
    const int width = LevelSize(texture.width, level), height = LevelSize(texture.height, level);
    const int depth = texture.kind == TextureKind::Volume ? LevelSize(texture.depth, level) : 1;
    const size_t rowBytes = RowBytes(texture.format, width);
    const int rows = RowCount(texture.format, height);
    if (rowPitch < rowBytes) rowPitch = rowBytes;
    // GL writes the level tightly packed here first; the rows are then spread out to the caller's
    // pitch.
    std::vector<uint8_t> tight(rowBytes * static_cast<size_t>(rows) * static_cast<size_t>(depth));
    const ErrorsChecked checked;
    ErrorsClear();
    BindForWork(texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (info.compressed) glGetCompressedTexImage(FaceTarget(texture, layer), level, tight.data());
    else glGetTexImage(FaceTarget(texture, layer), level, info.format, info.type, tight.data());
    UnbindWork(texture);
    if (ErrorsTake()) return false;
    auto* destination = static_cast<uint8_t*>(out);
    for (int slice = 0; slice < depth; ++slice)
        for (int row = 0; row < rows; ++row) {
            uint8_t* line = destination + rowPitch * (static_cast<size_t>(slice) * rows + row);
            std::memcpy(line, tight.data() + rowBytes * (static_cast<size_t>(slice) * rows + row), rowBytes);
            // The fourth byte of BGRX8 reads back as 0xFF, and depth-stencil words go back to the
            // low-depth, high-stencil layout.
            if (info.stencil || texture.format == Format::BGRX8)
                for (size_t i = 0; i + 4 <= rowBytes; i += 4) {
                    if (texture.format == Format::BGRX8) {
                        line[i + 3] = 0xFF;
                        continue;
                    }
                    uint32_t word;
                    std::memcpy(&word, line + i, 4);
                    word = DepthStencilFromGl(word);
                    std::memcpy(line + i, &word, 4);
                }
        }
    return true;
}

bool TextureReadRect(const Texture& texture, int level, int layer, int x, int y, int width, int height, void* out,
                     size_t rowPitch)
{
    const FormatInfo& info = Info(texture.format);
    const int levelWidth = LevelSize(texture.width, level), levelHeight = LevelSize(texture.height, level);
    // The rectangle must lie within the level.
    if (!texture.name || width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > levelWidth ||
        y + height > levelHeight)
        return false;
    const size_t rowBytes = RowBytes(texture.format, width);
    if (rowPitch < rowBytes) rowPitch = rowBytes;
    auto* destination = static_cast<uint8_t*>(out);
    // glReadPixels reads straight into out only for flat or cube textures in an uncompressed,
    // renderable, non-depth format with a pitch of whole pixels. Anything else reads the level
    // through TextureRead.
    const bool direct = texture.kind != TextureKind::Multisample && texture.kind != TextureKind::Volume &&
                        info.renderable && !info.compressed && !info.depth && rowPitch % info.bytes == 0;
    if (!direct) {
        // The slow path copies rows of a single layer, which does not fit a volume.
        if (texture.kind == TextureKind::Volume) return false;
        const size_t wholePitch = RowBytes(texture.format, levelWidth);
        std::vector<uint8_t> whole(wholePitch * static_cast<size_t>(RowCount(texture.format, levelHeight)));
        if (!TextureRead(texture, level, layer, whole.data(), wholePitch)) return false;
        // Compressed formats store rows of 4-pixel blocks, so row y starts at block row y / 4.
        // offset is the bytes to the left of column x.
        const int firstRow = info.compressed ? y / 4 : y, rows = RowCount(texture.format, height);
        const size_t offset = RowBytes(texture.format, x);
        for (int row = 0; row < rows; ++row)
            std::memcpy(destination + rowPitch * static_cast<size_t>(row),
                        whole.data() + wholePitch * static_cast<size_t>(firstRow + row) + offset, rowBytes);
        return true;
    }
    const ErrorsChecked checked;
    ErrorsClear();
    // The read framebuffer is bound behind the cache's back, which StateDirtyFramebuffers then
    // records.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, ReadFramebufferFor(Attachment{&texture, level, layer}));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(rowPitch / info.bytes));
    glReadPixels(x, y, width, height, info.format, info.type, destination);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    StateDirtyFramebuffers();
    if (ErrorsTake()) return false;
    // As in TextureRead, the fourth byte of BGRX8 is forced to 0xFF.
    if (texture.format == Format::BGRX8)
        for (int row = 0; row < height; ++row)
            for (size_t i = 3; i < rowBytes; i += 4) destination[rowPitch * static_cast<size_t>(row) + i] = 0xFF;
    return true;
}

}  // namespace KyGpu
