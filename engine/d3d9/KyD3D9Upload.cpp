/*
 * Writes image pixels into Direct3D 9 textures and cube textures. Graphics_D3D9_Texture_UploadRect
 * fills a rectangle of level 0 on each face, while Graphics_D3D9_Texture_UploadImage fills every
 * mip level. Both either copy data unchanged when the image already has the texture's layout, or
 * convert pixels with ConvertPixelsBetweenFormats. Each face and level is written through a
 * LevelLock. It either locks the level itself, or fills a staging surface and pushes it to the
 * level with UpdateSurface on Close. A wait for a staging surface ends the upload with -1 when the
 * program ends.
 */
#include "d3d9/KyD3D9Upload.h"

#include <cstring>

#include "base/KyLock.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9Device.h"
#include "d3d9/KyD3D9Staging.h"
#include "image/KyImageOps.h"
#include "image/KyPixelConvert.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "window/KyWindow.h"

namespace KyLib {
namespace {

// True for the five block-compressed formats, which cannot be written pixel by pixel through the
// converter.
bool IsDxt(D3DFORMAT format)
{
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
           format == D3DFMT_DXT5;
}

// A staging surface of the key, waiting (pumping on the main thread) while
// none is free; -1 when the program ends meanwhile.
int32_t WaitForStagingSurface(int32_t width, int32_t height, D3DFORMAT format, int32_t threadFlag)
{
    // Retries every millisecond until a slot comes free or the message pump reports that the
    // program is ending.
    for (;;) {
        const int32_t slot = Graphics_D3D9_StagingSurface_Acquire(width, height, format, threadFlag);
        if (slot >= 0) return slot;
        // A loader thread only sleeps: the pump belongs to the main thread.
        if (!threadFlag && WindowHooks.PumpMessages && WindowHooks.PumpMessages() != 0) return -1;
        SleepMilliseconds(1);
    }
}

// The surface of one face and level of a texture or a cube texture.
HRESULT LevelSurface(IDirect3DBaseTexture9* texture, int32_t cube, int face, UINT level, IDirect3DSurface9** surface,
                     int32_t threadFlag)
{
    // The cube call's status is mapped to D3D_OK or E_FAIL, so callers of either branch can
    // compare the result with D3D_OK.
    if (cube)
        return D3D9Cube_GetCubeMapSurface_Marshal(static_cast<IDirect3DCubeTexture9*>(texture),
                                                  static_cast<D3DCUBEMAP_FACES>(face), level, surface, threadFlag) == 0
                   ? D3D_OK
                   : E_FAIL;
    // On success the surface holds a reference that the caller must release, as Close does.
    return D3D9Tex_GetSurfaceLevel_Marshal(static_cast<IDirect3DTexture9*>(texture), level, surface, threadFlag);
}

// One face and level opened for writing: the texture's own level, or a
// staging surface of the level's size whose rectangle goes to the level by
// UpdateSurface when it is closed.
struct LevelLock {
    IDirect3DBaseTexture9* texture;
    // face is a cube face index from 0 to 5 and matters only when cube is nonzero.
    int32_t cube, face;
    UINT level;
    int32_t viaStaging, threadFlag;
    // The slot is -1 whenever no staging surface is held, both before Open and after a failed Open
    // or a Close.
    int32_t slot = -1;
    // The same rectangle is used for the lock and for UpdateSurface, so the texels written to the
    // staging surface land at the same place in the level.
    RECT rect{};
    D3DLOCKED_RECT locked{};

    // 0; -1 on a lock failure; -2 when the program ended while waiting for
    // a staging surface.
    int Open(const RECT& area, int32_t levelWidth, int32_t levelHeight, D3DFORMAT format)
    {
        rect = area;
        HRESULT result;
        if (viaStaging) {
            slot = WaitForStagingSurface(levelWidth, levelHeight, format, threadFlag);
            if (slot < 0) return -2;
            // The staging surface has the whole level's size. DISCARD is used because the locked
            // rectangle is fully rewritten.
            result = D3D9Surf_LockRect_Marshal(D3D9StagingPools.surfaces[slot].surface, &locked, &rect, D3DLOCK_DISCARD,
                                               threadFlag);
        } else if (cube) {
            result =
                D3D9Cube_LockRect_Marshal(static_cast<IDirect3DCubeTexture9*>(texture),
                                          static_cast<D3DCUBEMAP_FACES>(face), level, &locked, &rect, 0, threadFlag);
        } else {
            result = D3D9Tex_LockRect_Marshal(static_cast<IDirect3DTexture9*>(texture), level, &locked, &rect, 0,
                                              threadFlag);
        }
        if (result == D3D_OK) return 0;
        // A failed Open gives the staging slot back, so Close must only follow a successful Open.
        if (slot >= 0) Graphics_D3D9_StagingSurface_Release(slot, threadFlag);
        slot = -1;
        return -1;
    }
    void Close()
    {
        if (viaStaging) {
            IDirect3DSurface9* staging = D3D9StagingPools.surfaces[slot].surface;
            // The staging surface is unlocked before UpdateSurface copies from it.
            D3D9Surf_UnlockRect_Marshal(staging, threadFlag);
            IDirect3DSurface9* target = nullptr;
            // If the level's surface cannot be obtained, the written texels are dropped, but the
            // slot is still released.
            if (LevelSurface(texture, cube, face, level, &target, threadFlag) == D3D_OK) {
                const POINT at{rect.left, rect.top};
                D3D9Dev_UpdateSurface_Marshal(staging, &rect, target, &at, threadFlag);
                D3D9Com_Release_Marshal(target, threadFlag);
            }
            Graphics_D3D9_StagingSurface_Release(slot, threadFlag);
            slot = -1;
        } else if (cube) {
            D3D9Cube_UnlockRect_Marshal(static_cast<IDirect3DCubeTexture9*>(texture),
                                        static_cast<D3DCUBEMAP_FACES>(face), level, threadFlag);
        } else {
            D3D9Tex_UnlockRect_Marshal(static_cast<IDirect3DTexture9*>(texture), level, threadFlag);
        }
    }
};

// Converts the source rectangle of one face of the image into a block.
void ConvertFace(void* bits, int32_t pitch, const ColorFormatDesc* destination, const BaseImage* image,
                 const BaseImage* alphaImage, int face, const RECT* sourceRect, int32_t conversionMode, int32_t useKey,
                 uint32_t key)
{
    // Cube image faces lie one after another, each pitch × height bytes long. For example, face 2
    // of a 64-row image with pitch 256 starts at 2 × 256 × 64 = 32768.
    const auto* pixels =
        static_cast<const uint8_t*>(image->pixels) + static_cast<size_t>(image->pitch) * image->height * face;
    const uint8_t* alpha = alphaImage && alphaImage->pixels
                               ? static_cast<const uint8_t*>(alphaImage->pixels) +
                                     static_cast<size_t>(alphaImage->pitch) * alphaImage->height * face
                               : nullptr;
    // The colour key applies only when the destination has alpha bits and no separate alpha image
    // supplies alpha.
    const int keyed = useKey && destination->alphaWidth > 0 && !alpha ? 1 : 0;
    ConvertPixelsBetweenFormats(bits, pitch, destination, pixels, image->pitch, &image->format, alpha,
                                alpha ? alphaImage->pitch : 0, alpha ? &alphaImage->format : nullptr, 0, 0, sourceRect,
                                0, keyed, key, 0, 0, conversionMode, 0, 0);
}

// The bytes of one level of a DXT face: whole 4 x 4 blocks.
size_t BlockLevelBytes(int kind, int width, int height)
{
    // Partial blocks round up. For example, a DXT1 level of 10 × 6 takes 3 × 2 blocks × 8 bytes =
    // 48 bytes; the other kinds use 16 bytes a block.
    return static_cast<size_t>((width + 3) / 4) * static_cast<size_t>((height + 3) / 4) * (kind == 1 ? 8u : 16u);
}

// Gives 1 for values up to 1. For example, 100 gives 128.
int PowerOfTwoAtLeast(int value)
{
    int p = 1;
    while (p < value) p <<= 1;
    return p;
}

// Indexed by the image's compression kind. Kind 0 maps to D3DFMT_UNKNOWN, so an uncompressed image
// never matches a DXT texture.
const D3DFORMAT kBlockFormats[6] = {D3DFMT_UNKNOWN, D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};

// Repeats the last converted column and row into the extra ones.
void RepeatEdges(uint8_t* bits, int32_t pitch, int32_t width, int32_t height, int32_t bytes, bool extraColumn,
                 bool extraRow)
{
    // The extra row copies the last real row's width pixels. The column loop below then fills the
    // column, and the corner is filled after that.
    if (extraRow)
        std::memcpy(bits + static_cast<ptrdiff_t>(pitch) * height, bits + static_cast<ptrdiff_t>(pitch) * (height - 1),
                    static_cast<size_t>(width) * bytes);
    // The extra column is written only for 2- and 4-byte pixels.
    if (!extraColumn || (bytes != 2 && bytes != 4)) return;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = bits + static_cast<ptrdiff_t>(pitch) * y;
        std::memcpy(row + static_cast<ptrdiff_t>(width) * bytes, row + static_cast<ptrdiff_t>(width - 1) * bytes,
                    static_cast<size_t>(bytes));
    }
    if (extraRow) {
        uint8_t* corner = bits + static_cast<ptrdiff_t>(pitch) * height + static_cast<ptrdiff_t>(width) * bytes;
        // corner - pitch - bytes is the last pixel of the last real row, the corner's diagonal
        // neighbour.
        std::memcpy(corner, corner - pitch - bytes, static_cast<size_t>(bytes));
    }
}

}  // namespace

// Writes only level 0 of each face. Returns -1 when a lock fails or the program ends during a
// staging wait; otherwise returns 0, even when a DXT mismatch is only logged.
int32_t Graphics_D3D9_Texture_UploadRect(int32_t cube, const RECT* sourceRect, const RECT* destinationRect,
                                         int32_t viaStagingSurface, IDirect3DBaseTexture9* texture, int32_t texWidth,
                                         int32_t texHeight, int32_t imageWidth, int32_t imageHeight,
                                         const BaseImage* image, const BaseImage* alphaImage, D3DFORMAT format,
                                         int32_t conversionMode, int32_t useKey, uint32_t key, int32_t threadFlag)
{
    RECT rect = *destinationRect;
    // When the image is smaller than the texture and the rectangle reaches the image's edge, one
    // more texel is locked and given a copy of the edge. For example, a 100-wide image in a 128
    // texture with right 100 locks up to 101.
    const bool extraColumn = imageWidth < texWidth && rect.right == imageWidth;
    const bool extraRow = imageHeight < texHeight && rect.bottom == imageHeight;
    if (extraColumn) ++rect.right;
    if (extraRow) ++rect.bottom;
    const ColorFormatDesc* destination = Graphics_D3D9_Format_ToColorFormat(format);
    const int32_t width = sourceRect->right - sourceRect->left, height = sourceRect->bottom - sourceRect->top;
    const int faces = cube ? 6 : 1;
    for (int face = 0; face < faces; ++face) {
        LevelLock lock{texture, cube, face, 0, viaStagingSurface, threadFlag};
        const int opened = lock.Open(rect, texWidth, texHeight, format);
        // The program ended during the staging wait, so the function returns without logging.
        if (opened == -2) return -1;
        if (opened < 0) {
            LogTextAddWide(u"テクスチャのロックに失敗しました\n");
            return -1;
        }
        auto* bits = static_cast<uint8_t*>(lock.locked.pBits);
        // DXT blocks are copied only into the whole level, and only from an image of the matching
        // DXT kind.
        const bool whole = rect.left == 0 && rect.top == 0 && rect.right == texWidth && rect.bottom == texHeight;
        const int kind = image->format.compression;
        if (IsDxt(format)) {
            if (whole && kind >= 1 && kind <= 5 && kBlockFormats[kind] == format) {
                // Whole blocks, row by row of blocks with both pitches.
                const int blockBytes = kind == 1 ? 8 : 16;
                const int blocksWide = (image->width + 3) / 4, blocksHigh = (image->height + 3) / 4;
                const size_t faceBytes = BlockLevelBytes(kind, image->width, image->height);
                // Each face of a block image is one whole-block level 0, so face n starts at n ×
                // faceBytes.
                const auto* source = static_cast<const uint8_t*>(image->pixels) + faceBytes * face;
                for (int row = 0; row < blocksHigh; ++row)
                    std::memcpy(bits + static_cast<ptrdiff_t>(lock.locked.Pitch) * row,
                                source + static_cast<size_t>(row) * blocksWide * blockBytes,
                                static_cast<size_t>(blocksWide) * blockBytes);
            } else {
                LogTextAddWide(u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
            }
        } else if (destination) {
            ConvertFace(bits, lock.locked.Pitch, destination, image, alphaImage, face, sourceRect, conversionMode,
                        useKey, key);
            // The width and height come from the source rectangle, which is the area the converter
            // just wrote.
            RepeatEdges(bits, lock.locked.Pitch, width, height, destination->bytesPerPixel, extraColumn, extraRow);
        }
        // Close also runs after a logged DXT mismatch, so the lock and any staging slot are always
        // returned.
        lock.Close();
    }
    return 0;
}

// Fills every mip level of each face and returns 0 or -1, like UploadRect. The image's own levels
// are used only in the direct-copy case; otherwise each level is made by halving the one above it.
int32_t Graphics_D3D9_Texture_UploadImage(int32_t cube, const RECT* sourceRect, const RECT* destinationRect,
                                          int32_t viaStagingSurface, IDirect3DBaseTexture9* texture, int32_t texWidth,
                                          int32_t texHeight, const BaseImage* image, const BaseImage* alphaImage,
                                          D3DFORMAT format, int32_t conversionMode, int32_t useKey, uint32_t key,
                                          int32_t threadFlag)
{
    const int faces = cube ? 6 : 1;
    // The texture's level count, not the image's, sets how many levels are written.
    const int levels = static_cast<int>(cube ? static_cast<IDirect3DCubeTexture9*>(texture)->GetLevelCount()
                                             : static_cast<IDirect3DTexture9*>(texture)->GetLevelCount());
    const bool whole = destinationRect->left == 0 && destinationRect->top == 0 && destinationRect->right == texWidth &&
                       destinationRect->bottom == texHeight;
    const int kind = image->format.compression;
    const ColorFormatDesc* destination = Graphics_D3D9_Format_ToColorFormat(format);
    const char16_t* lockFailed = cube ? u"キューブマップミップマップテクスチャのロックに失敗しました\n"
                                      : u"ミップマップテクスチャのロックに失敗しました\n";
    // The image's own levels go in unchanged only in the texture's own
    // layout: blocks of the same DXT kind, or pixels of an equal layout;
    // each level is copied row by row with both pitches.
    const bool blocks = kind >= 1 && kind <= 5 && kBlockFormats[kind] == format;
    // Raw pixels are copied only when the destination format description equals the image's byte
    // for byte.
    const bool samePixels =
        kind == 0 && destination && std::memcmp(destination, &image->format, sizeof *destination) == 0;
    // The image must hold at least as many levels as the texture, laid out face by face and,
    // within each face, level by level.
    if (whole && image->mipLevels >= levels && (blocks || samePixels)) {
        const auto* data = static_cast<const uint8_t*>(image->pixels);
        for (int face = 0; face < faces; ++face) {
            int w = image->width, h = image->height;
            for (int level = 0; level < levels; ++level) {
                // For blocks, one row is one row of blocks. For example, DXT5 at width 64 gives 16
                // blocks × 16 = 256 bytes, with (h+3)/4 rows.
                const int32_t rowBytes =
                    blocks ? static_cast<int32_t>(BlockLevelBytes(kind, w, 1)) : w * destination->bytesPerPixel;
                const int rows = blocks ? (h + 3) / 4 : h;
                LevelLock lock{texture, cube, face, static_cast<UINT>(level), viaStagingSurface, threadFlag};
                const RECT all{0, 0, w, h};
                const int opened = lock.Open(all, w, h, format);
                if (opened == -2) return -1;
                if (opened < 0) {
                    LogTextAddWide(lockFailed);
                    return -1;
                }
                for (int row = 0; row < rows; ++row)
                    std::memcpy(
                        static_cast<uint8_t*>(lock.locked.pBits) + static_cast<ptrdiff_t>(lock.locked.Pitch) * row,
                        data + static_cast<size_t>(rowBytes) * row, static_cast<size_t>(rowBytes));
                lock.Close();
                // The next level, or the next face, starts right after this level's bytes.
                data += static_cast<size_t>(rowBytes) * rows;
                // Each level halves both sizes but never goes below 1.
                w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1;
            }
        }
        return 0;
    }
    // Beyond this point only an uncompressed image converts into an uncompressed format. Any other
    // case is logged and returns 0 with the texture unchanged.
    if (IsDxt(format) || !destination || kind != 0) {
        LogTextAddWide(u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
        return 0;
    }
    // The work area is rounded up to powers of two so that every halving stays whole. For example,
    // a 100 × 60 rectangle gives 128 × 64.
    const int w2 = PowerOfTwoAtLeast(destinationRect->right - destinationRect->left);
    const int h2 = PowerOfTwoAtLeast(destinationRect->bottom - destinationRect->top);
    const int64_t pitch = static_cast<int64_t>(destination->bytesPerPixel) * w2;
    const int64_t half = pitch * h2;
    // The pitch must fit the int pitch taken by the converters, and the doubled buffer size must
    // not overflow.
    if (pitch > INT32_MAX || half > INT64_MAX / 2) return -1;
    auto* work = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(half) * 2));
    if (!work) {
        LogTextAddWide(u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
        return -1;
    }
    // Level n is written into halves[n & 1] from halves[(n−1) & 1], so only the previous level is
    // kept.
    uint8_t* halves[2] = {work, work + half};
    for (int face = 0; face < faces; ++face) {
        int w = w2, h = h2;
        for (int level = 0; level < levels; ++level) {
            uint8_t* bits = halves[level & 1];
            if (level == 0)
                ConvertFace(bits, static_cast<int32_t>(pitch), destination, image, alphaImage, face, sourceRect,
                            conversionMode, useKey, key);
            else
                PixelsHalveForMip(destination, bits, static_cast<int>(pitch), halves[(level - 1) & 1],
                                  static_cast<int>(pitch), 0, 0, 0, 0, w, h);
            // The destination rectangle shrinks by a shift each level, and a collapsed side grows
            // back to one texel. For example, left 0 and right 100 at level 7 gives 0..0, which
            // becomes 0..1.
            RECT rect{destinationRect->left >> level, destinationRect->top >> level, destinationRect->right >> level,
                      destinationRect->bottom >> level};
            if (rect.right == rect.left) rect.right = rect.left + 1;
            if (rect.bottom == rect.top) rect.bottom = rect.top + 1;
            // The texture's level size, at least 1, sets the size of the staging surface.
            const int levelWidth = texWidth >> level > 0 ? texWidth >> level : 1;
            const int levelHeight = texHeight >> level > 0 ? texHeight >> level : 1;
            LevelLock lock{texture, cube, face, static_cast<UINT>(level), viaStagingSurface, threadFlag};
            const int opened = lock.Open(rect, levelWidth, levelHeight, format);
            if (opened < 0) {
                // The work area is freed on every failure path before returning.
                TrackedFree(work);
                LogTextAddWide(opened == -2 ? u"ミップマップテクスチャ用のメモリサーフェスの取得に失敗しました\n"
                               : viaStagingSurface ? u"ミップマップテクスチャのロックに失敗しました\n"
                                                   : lockFailed);
                return -1;
            }
            // The copy is limited to the smaller of the halved image and the destination
            // rectangle.
            const RECT copy{0, 0, w < rect.right - rect.left ? w : rect.right - rect.left,
                            h < rect.bottom - rect.top ? h : rect.bottom - rect.top};
            // Both sides have the same format, so this is a pitched copy from the work area into
            // the locked level.
            ConvertPixelsBetweenFormats(lock.locked.pBits, lock.locked.Pitch, destination, bits,
                                        static_cast<int>(pitch), destination, nullptr, 0, nullptr, 0, 0, &copy, 0, 0, 0,
                                        0, 0, 0, 0, 0);
            lock.Close();
            w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1;
        }
    }
    TrackedFree(work);
    return 0;
}

}  // namespace KyLib
