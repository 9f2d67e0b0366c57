// Image pixels into graph textures: split over the set's textures or the
// graph's draw tiles, converted into the texture's format, mip levels made
// by halving, a one-texel edge repeated past the used part of a texture so
// that filtering at the edge does not bleed in what lies beyond.
#include <algorithm>
#include <cstring>

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11Device.h"
#include "d3d11/KyD3D11DrawState.h"
#include "d3d11/KyD3D11Textures.h"
#include "graphics/KyGfxDispatch.h"
#include "graphics/KyGraph.h"
#include "graphics/KyGraphics.h"
#include "image/KyImageOps.h"
#include "image/KyPixelConvert.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

// Copies image pixels into graph textures. TransferImage clips the source against each texture of
// a set, or each draw tile of a graph, and hands every piece to NoMipMapBlt for single-level sets
// or UploadImage for mipmapped ones. Both convert into a work buffer and write it with
// UpdateSubresource through the marshal wrapper. On the main thread that buffer is the shared
// scratch buffer, which only grows until FreeCommonBuffer; on a loader thread it is a private
// block. UploadImage builds each mip by halving the previous level in the other half of the
// buffer.
constinit D3D11TransferScratchBufferRecord D3D11TransferScratchBuffer{};

namespace {

// Any non-null job lets the graph look-up accept a graph still loading: a
// loader thread's transfer fills such a graph.
constinit int gLoaderJob = 0;

// Compression kinds 1, 3 and 5 are the ones CheckCompressedMatch pairs with BC1, BC2 and BC3.
bool IsDxt(const BaseImage* image)
{
    const int kind = image->format.compression;
    return kind == 1 || kind == 3 || kind == 5;
}

constexpr const char16_t* kDxtMessage = u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";

// Gives the smallest power of two not below value, and 1 for value ≤ 1; for example, 300 gives
// 512.
int PowerOfTwoAtLeast(int value)
{
    int p = 1;
    while (p < value) p <<= 1;
    return p;
}

// The work buffer of one transfer: the scratch buffer on the main thread,
// a private block for a loader thread.
struct WorkBuffer {
    uint8_t* bytes = nullptr;
    bool own = false;
    ~WorkBuffer()
    {
        if (own) TrackedFree(bytes);
    }
    // Loader threads get a private block that the destructor frees, so they never share the
    // scratch buffer. The main thread's request is capped at 32 bits and grows the scratch buffer,
    // which this object does not own. Only the private path logs here; a capped size fails without
    // a message.
    bool Get(size_t size, int loaderThread, const char16_t* privateMessage)
    {
        if (loaderThread) {
            bytes = static_cast<uint8_t*>(KY_ALLOC(size));
            own = bytes != nullptr;
            if (!bytes) LogTextAddWide(privateMessage);
            return bytes != nullptr;
        }
        if (size > 0xFFFFFFFFu || Graphics_D3D11_Texture_SetupCommonBuffer(static_cast<uint32_t>(size)) < 0)
            return false;
        bytes = D3D11TransferScratchBuffer.buffer;
        return true;
    }
};

// Level 0 of one face into the buffer at (0, 0).
void ConvertFace(uint8_t* buffer, int pitch, const ColorFormatDesc* format, const BaseImage* image,
                 const BaseImage* alpha, int face, const RECT* source, const GraphTextureSet* set, int conversionMode,
                 int useTransparent)
{
    // The image holds its faces one after another, each height × pitch bytes; the alpha image is
    // laid out the same way.
    const auto* pixels =
        static_cast<const uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(face) * image->height * image->pitch;
    const bool hasAlpha = alpha && alpha->pixels;
    const uint8_t* alphaPixels = hasAlpha ? static_cast<const uint8_t*>(alpha->pixels) +
                                                static_cast<ptrdiff_t>(face) * alpha->height * alpha->pitch
                                          : nullptr;
    // Colour-key transparency applies only when it is requested, the target format has alpha bits
    // and no separate alpha image is given.
    const int key = useTransparent && format->alphaWidth > 0 && !hasAlpha ? 1 : 0;
    ConvertPixelsBetweenFormats(buffer, pitch, format, pixels, image->pitch, &image->format, alphaPixels,
                                hasAlpha ? alpha->pitch : 0, hasAlpha ? &alpha->format : nullptr, 0, 0, source, 0, key,
                                set->transparentColour, 0, 0, conversionMode, 0, 0);
}

}  // namespace

// Grow-only: returns at once when the current size suffices. Otherwise it frees and reallocates
// without keeping contents, so any pointer taken earlier becomes invalid. On failure the buffer is
// left empty with size 0, so the next call tries again.
int Graphics_D3D11_Texture_SetupCommonBuffer(uint32_t size)
{
    D3D11TransferScratchBufferRecord& s = D3D11TransferScratchBuffer;
    if (s.size >= size) return 0;
    TrackedFree(s.buffer);
    s.buffer = nullptr;
    s.size = 0;
    s.buffer = static_cast<uint8_t*>(KY_ALLOC(size));
    if (!s.buffer) {
        LogTextAddWide(
            u"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_Texture_SetupCommonBuffer]\n");
        return -1;
    }
    s.size = size;
    return 0;
}

// Resetting the size as well makes the next setup allocate anew.
void Graphics_D3D11_Texture_FreeCommonBuffer()
{
    TrackedFree(D3D11TransferScratchBuffer.buffer);
    D3D11TransferScratchBuffer = {};
}

// Pending draws are flushed first so queued draws read the texture before its contents change. An
// empty or inverted source returns 0 having done nothing. perTexture chooses clipping against the
// set's textures over the graph's draw tiles. The first failing piece returns -1, and pieces
// already written stay written.
int Graphics_D3D11_Texture_TransferImage(const RECT* source, int dx, int dy, int graph, const BaseImage* image,
                                         const BaseImage* alpha, int conversionMode, int useTransparent, int perTexture,
                                         int loaderThread)
{
    if (!D3D11Api_HasDevice()) return -1;
    // A loader thread's flush runs the model draw on the main thread.
    if (loaderThread) Graphics_D3D11_VertexBatch_Flush(loaderThread);
    else D3D11FlushPendingDraws();
    const int width = source->right - source->left, height = source->bottom - source->top;
    if (width <= 0 || height <= 0) return 0;
    GraphRecord* record = LookupGraphRecord(graph, loaderThread ? &gLoaderJob : nullptr);
    if (!record || !record->set) return -1;
    GraphTextureSet* set = record->set;
    const int format =
        set->formatIndex >= 0 && set->formatIndex < kD3D11TextureKinds ? D3D11FormatTable.texture[set->formatIndex] : 0;
    // Null for formats the CPU does not fill; NoMipMapBlt then accepts only block-compressed
    // images, and UploadImage only its direct-copy path.
    const ColorFormatDesc* colour = Graphics_D3D11_Format_ToColorFormat(format);
    const auto piece = [&](const GraphTextureEntry* entry, const RECT& textureRect, const RECT& imageRect) {
        const D3D11TextureObjects* o = D3D11TextureObjectsOf(entry->device);
        if (!o || !o->texture) return -1;
        if (set->mipLevels <= 1)
            return Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                set, &imageRect, &textureRect, o->texture, entry->textureWidth, entry->textureHeight, entry->usedWidth,
                entry->usedHeight, image, alpha, colour, conversionMode, useTransparent, loaderThread);
        return Graphics_D3D11_Texture_UploadImage(set, &imageRect, &textureRect, o->texture, entry->textureWidth,
                                                  entry->textureHeight, image, alpha, colour, conversionMode,
                                                  useTransparent, loaderThread);
    };
    RECT textureRect{}, imageRect{};
    if (perTexture) {
        for (int i = 0; i < set->textureCount; ++i) {
            // A negative result means the source does not reach this texture, so the texture is
            // skipped.
            if (ClipTransferToSourceTexture(&set->textures[i], source, width, height, dx, dy, &textureRect,
                                            &imageRect) < 0)
                continue;
            if (piece(&set->textures[i], textureRect, imageRect) < 0) return -1;
        }
    } else {
        for (int t = 0; t < record->tileCount; ++t) {
            const GraphDrawTile& tile = record->tiles[t];
            if (ClipTransferToDrawTile(&tile, source, width, height, dx, dy, &textureRect, &imageRect) < 0) continue;
            if (piece(tile.texture, textureRect, imageRect) < 0) return -1;
        }
    }
    return 0;
}

// Writes all mip levels of every face of one region. It copies the image's own levels when they
// already fit; otherwise it converts level 0 and derives each further level by halving.
int Graphics_D3D11_Texture_UploadImage(const GraphTextureSet* set, const RECT* source, const RECT* destination,
                                       ID3D11Texture2D* texture, int textureWidth, int textureHeight,
                                       const BaseImage* image, const BaseImage* alpha, const ColorFormatDesc* format,
                                       int conversionMode, int useTransparent, int loaderThread)
{
    const int faces = set->request[kReqCube] ? 6 : 1;
    const int mips = set->mipLevels;
    const bool whole = destination->left == 0 && destination->top == 0 && destination->right == textureWidth &&
                       destination->bottom == textureHeight;
    const bool wholeSource =
        source->left == 0 && source->top == 0 && source->right == image->width && source->bottom == image->height;
    // The image's levels go in unchanged only when they are already in the
    // texture's format (or the matching block format) and the whole image
    // fills the whole texture; each level's size comes from its own sides.
    const bool sameFormat = IsDxt(image) || (format && std::memcmp(format, &image->format, sizeof *format) == 0);
    if (whole && wholeSource && image->mipLevels >= mips && sameFormat) {
        const auto* data = static_cast<const uint8_t*>(image->pixels);
        for (int face = 0; face < faces; ++face) {
            int w = textureWidth, h = textureHeight;
            for (int l = 0; l < mips; ++l) {
                UINT rowPitch = 0;
                size_t levelBytes = 0;
                if (IsDxt(image)) {
                    // BC1 uses 8 bytes per 4×4 block, BC2 and BC3 use 16. For example, a 100×60
                    // BC1 level has pitch 25 × 8 = 200 and 15 block rows, which is 3000 bytes.
                    const int block = image->format.compression == 1 ? 8 : 16;
                    rowPitch = static_cast<UINT>((w + 3) / 4 * block);
                    levelBytes = static_cast<size_t>(rowPitch) * static_cast<size_t>((h + 3) / 4);
                } else {
                    rowPitch = static_cast<UINT>(w * image->format.bytesPerPixel);
                    levelBytes = static_cast<size_t>(rowPitch) * static_cast<size_t>(h);
                }
                const D3D11_BOX box{0, 0, 0, static_cast<UINT>(w), static_cast<UINT>(h), 1};
                // Subresource l + face × mips follows Direct3D's order of every mip of one array
                // slice before the next slice.
                D3D11Ctx_UpdateSubresource_Marshal(texture, static_cast<UINT>(l + face * mips), &box, data, rowPitch, 0,
                                                   loaderThread);
                data += levelBytes;
                // Sides halve down to a floor of 1; for example, 8×2 becomes 4×1, then 2×1.
                w = std::max(1, w / 2), h = std::max(1, h / 2);
            }
        }
        return 0;
    }
    // Neither the direct copy nor a conversion is possible, so the message is logged and 0 is
    // returned rather than an error.
    if (IsDxt(image) || !format) {
        LogTextAddWide(kDxtMessage);
        return 0;
    }
    // Each half of the buffer is sized to the destination rounded up to powers of two, so every
    // halving step stays whole. For example, 300×200 with 4-byte pixels gives 512×256, pitch 2048
    // and a half of 524288 bytes, so 1 MiB is requested.
    const int w2 = PowerOfTwoAtLeast(destination->right - destination->left);
    const int h2 = PowerOfTwoAtLeast(destination->bottom - destination->top);
    const int pitch = w2 * format->bytesPerPixel;
    const size_t half = static_cast<size_t>(pitch) * static_cast<size_t>(h2);
    WorkBuffer work;
    if (!work.Get(half * 2, loaderThread,
                  u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n"))
        return -1;
    uint8_t* halves[2] = {work.bytes, work.bytes + half};
    for (int face = 0; face < faces; ++face) {
        int w = w2, h = h2;
        for (int l = 0; l < mips; ++l) {
            // Level l lives in half l & 1 and reads level l − 1 from the other half, so two halves
            // suffice for any number of levels.
            uint8_t* level = halves[l & 1];
            if (l == 0)
                ConvertFace(level, pitch, format, image, alpha, face, source, set, conversionMode, useTransparent);
            else PixelsHalveForMip(format, level, pitch, halves[(l - 1) & 1], pitch, 0, 0, 0, 0, w, h);
            // The destination shifted right by l is the region at level l. A box that collapses to
            // zero width or height is widened to one texel; for example, left 2 and right 3 at
            // level 1 become 1 and 1, then 1 and 2.
            D3D11_BOX box{static_cast<UINT>(destination->left >> l),  static_cast<UINT>(destination->top >> l),    0,
                          static_cast<UINT>(destination->right >> l), static_cast<UINT>(destination->bottom >> l), 1};
            if (box.right == box.left) box.right = box.left + 1;
            if (box.bottom == box.top) box.bottom = box.top + 1;
            // Every level's rows are read with the level-0 pitch, the same pitch PixelsHalveForMip
            // was given for both halves.
            D3D11Ctx_UpdateSubresource_Marshal(texture, static_cast<UINT>(l + face * mips), &box, level,
                                               static_cast<UINT>(pitch), 0, loaderThread);
            w = std::max(1, w / 2), h = std::max(1, h / 2);
        }
    }
    return 0;
}

// Writes the single mip level of one region per face. Block-compressed images go in only when the
// region is the whole texture. Other images are converted with one spare column and row when the
// region ends at the used edge of a texture that has padding beyond it.
int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(const GraphTextureSet* set, const RECT* source,
                                                         const RECT* destination, ID3D11Texture2D* texture,
                                                         int textureWidth, int textureHeight, int usedWidth,
                                                         int usedHeight, const BaseImage* image, const BaseImage* alpha,
                                                         const ColorFormatDesc* format, int conversionMode,
                                                         int useTransparent, int loaderThread)
{
    const int faces = set->request[kReqCube] ? 6 : 1;
    const bool dxt = IsDxt(image);
    // For example, with 300 of 512 columns used and the destination ending at 300, 301 columns are
    // written, and column 300 repeats column 299.
    const bool extendRight = !dxt && usedWidth < textureWidth && destination->right == usedWidth;
    const bool extendBottom = !dxt && usedHeight < textureHeight && destination->bottom == usedHeight;
    WorkBuffer work;
    int pitch = 0;
    const int bytes = format ? format->bytesPerPixel : 0;
    if (!dxt) {
        if (!format) return -1;
        pitch = bytes * (usedWidth + (extendRight ? 1 : 0));
        const size_t size = static_cast<size_t>(pitch) * static_cast<size_t>(usedHeight + (extendBottom ? 1 : 0));
        if (!work.Get(size, loaderThread,
                      u"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_"
                      u"BltBmpOrBaseImageToGraph3_NoMipMapBlt]\n"))
            return -1;
    }
    const bool whole = destination->left == 0 && destination->top == 0 && destination->right == textureWidth &&
                       destination->bottom == textureHeight;
    for (int face = 0; face < faces; ++face) {
        if (dxt) {
            if (!whole) {
                LogTextAddWide(kDxtMessage);
                continue;
            }
            // Each face is width × height × bitsPerPixel / 8 bytes. The row pitch counts a row of
            // 4×4 blocks, which spans four pixel rows; for example, BC1 at 4 bits and width 256
            // gives 512 bytes.
            const auto* pixels = static_cast<const uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(face) *
                                                                                  image->width * image->height *
                                                                                  image->format.bitsPerPixel / 8;
            const D3D11_BOX box{0, 0, 0, static_cast<UINT>(textureWidth), static_cast<UINT>(textureHeight), 1};
            D3D11Ctx_UpdateSubresource_Marshal(texture, static_cast<UINT>(face), &box, pixels,
                                               static_cast<UINT>(textureWidth * image->format.bitsPerPixel * 4 / 8), 0,
                                               loaderThread);
            continue;
        }
        // The conversion fills the buffer from (0, 0) with the padded pitch, leaving the spare
        // column and row to be filled below.
        ConvertFace(work.bytes, pitch, format, image, alpha, face, source, set, conversionMode, useTransparent);
        const int sourceWidth = source->right - source->left, sourceHeight = source->bottom - source->top;
        // cx and cy are the used edge relative to the destination's origin, which is the spare
        // column's and spare row's index in the buffer.
        const int cx = usedWidth - destination->left, cy = usedHeight - destination->top;
        if (extendBottom)
            std::memcpy(work.bytes + static_cast<ptrdiff_t>(cy) * pitch,
                        work.bytes + static_cast<ptrdiff_t>(cy - 1) * pitch,
                        static_cast<size_t>(sourceWidth) * static_cast<size_t>(bytes));
        // The spare column is filled only for 2- and 4-byte pixels; for other widths it keeps
        // whatever the buffer held.
        if (extendRight && (bytes == 2 || bytes == 4))
            for (int row = 0; row < sourceHeight; ++row) {
                uint8_t* line = work.bytes + static_cast<ptrdiff_t>(row) * pitch;
                std::memcpy(line + cx * bytes, line + (cx - 1) * bytes, static_cast<size_t>(bytes));
            }
        // The corner texel repeats the last used texel diagonally.
        if (extendRight && extendBottom && (bytes == 2 || bytes == 4))
            std::memcpy(work.bytes + static_cast<ptrdiff_t>(cy) * pitch + cx * bytes,
                        work.bytes + static_cast<ptrdiff_t>(cy - 1) * pitch + (cx - 1) * bytes,
                        static_cast<size_t>(bytes));
        // The box grows by the spare column and row so that they land just past the used area.
        const D3D11_BOX box{static_cast<UINT>(destination->left),
                            static_cast<UINT>(destination->top),
                            0,
                            static_cast<UINT>(destination->right + (extendRight ? 1 : 0)),
                            static_cast<UINT>(destination->bottom + (extendBottom ? 1 : 0)),
                            1};
        D3D11Ctx_UpdateSubresource_Marshal(texture, static_cast<UINT>(face), &box, work.bytes, static_cast<UINT>(pitch),
                                           0, loaderThread);
    }
    return 0;
}

}  // namespace KyLib
