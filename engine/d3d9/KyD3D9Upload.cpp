#include "d3d9/KyD3D9Upload.h"

#include <cstring>

#include "base/KyLock.h"
#include "d3d9/KyD3D9Api.h"
#include "d3d9/KyD3D9Device.h"
#include "d3d9/KyD3D9Staging.h"
#include "image/KyPixelConvert.h"
#include "log/KyLog.h"
#include "window/KyWindow.h"

namespace KyLib {
namespace {

bool IsDxt(D3DFORMAT format)
{
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
           format == D3DFMT_DXT5;
}

// A staging surface of the key, waiting (pumping on the main thread) while
// none is free; -1 when the program ends meanwhile.
int32_t WaitForStagingSurface(int32_t width, int32_t height, D3DFORMAT format, int32_t threadFlag)
{
    for (;;) {
        const int32_t slot = Graphics_D3D9_StagingSurface_Acquire(width, height, format, threadFlag);
        if (slot >= 0) return slot;
        // A loader thread only sleeps: the pump belongs to the main thread.
        if (!threadFlag && WindowHooks.PumpMessages && WindowHooks.PumpMessages() != 0) return -1;
        SleepMilliseconds(1);
    }
}

// The face's level-0 surface of a texture or a cube texture.
HRESULT LevelSurface(IDirect3DBaseTexture9* texture, int32_t cube, int face, IDirect3DSurface9** surface,
                     int32_t threadFlag)
{
    if (cube)
        return D3D9Cube_GetCubeMapSurface_Marshal(static_cast<IDirect3DCubeTexture9*>(texture),
                                                  static_cast<D3DCUBEMAP_FACES>(face), 0, surface, threadFlag) == 0
                   ? D3D_OK
                   : E_FAIL;
    return D3D9Tex_GetSurfaceLevel_Marshal(static_cast<IDirect3DTexture9*>(texture), 0, surface, threadFlag);
}

// Repeats the last converted column and row into the extra ones.
void RepeatEdges(uint8_t* bits, int32_t pitch, int32_t width, int32_t height, int32_t bytes, bool extraColumn,
                 bool extraRow)
{
    if (extraRow)
        std::memcpy(bits + static_cast<ptrdiff_t>(pitch) * height, bits + static_cast<ptrdiff_t>(pitch) * (height - 1),
                    static_cast<size_t>(width) * bytes);
    if (!extraColumn || (bytes != 2 && bytes != 4)) return;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = bits + static_cast<ptrdiff_t>(pitch) * y;
        std::memcpy(row + static_cast<ptrdiff_t>(width) * bytes, row + static_cast<ptrdiff_t>(width - 1) * bytes,
                    static_cast<size_t>(bytes));
    }
    if (extraRow) {
        uint8_t* corner = bits + static_cast<ptrdiff_t>(pitch) * height + static_cast<ptrdiff_t>(width) * bytes;
        std::memcpy(corner, corner - pitch - bytes, static_cast<size_t>(bytes));
    }
}

}  // namespace

int32_t Graphics_D3D9_Texture_UploadRect(int32_t cube, const RECT* sourceRect, const RECT* destinationRect,
                                         int32_t viaStagingSurface, IDirect3DBaseTexture9* texture, int32_t texWidth,
                                         int32_t texHeight, int32_t imageWidth, int32_t imageHeight,
                                         const BaseImage* image, const BaseImage* alphaImage, D3DFORMAT format,
                                         int32_t threadFlag)
{
    RECT rect = *destinationRect;
    const bool extraColumn = imageWidth < texWidth && rect.right == imageWidth;
    const bool extraRow = imageHeight < texHeight && rect.bottom == imageHeight;
    if (extraColumn) ++rect.right;
    if (extraRow) ++rect.bottom;
    const ColorFormatDesc* destination = Graphics_D3D9_Format_ToColorFormat(format);
    const int32_t width = sourceRect->right - sourceRect->left, height = sourceRect->bottom - sourceRect->top;
    const int faces = cube ? 6 : 1;
    for (int face = 0; face < faces; ++face) {
        int32_t slot = -1;
        IDirect3DSurface9* target = nullptr;
        D3DLOCKED_RECT locked{};
        HRESULT result;
        if (viaStagingSurface) {
            slot = WaitForStagingSurface(texWidth, texHeight, format, threadFlag);
            if (slot < 0) return -1;
            target = D3D9StagingPools.surfaces[slot].surface;
            result = D3D9Surf_LockRect_Marshal(target, &locked, &rect, D3DLOCK_DISCARD, threadFlag);
        } else if (cube) {
            result = D3D9Cube_LockRect_Marshal(static_cast<IDirect3DCubeTexture9*>(texture),
                                               static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, &rect, 0, threadFlag);
        } else {
            result =
                D3D9Tex_LockRect_Marshal(static_cast<IDirect3DTexture9*>(texture), 0, &locked, &rect, 0, threadFlag);
        }
        if (result != D3D_OK) {
            if (slot >= 0) Graphics_D3D9_StagingSurface_Release(slot, threadFlag);
            LogTextAddWide(u"テクスチャのロックに失敗しました\n");
            return -1;
        }
        auto* bits = static_cast<uint8_t*>(locked.pBits);
        const bool whole = rect.left == 0 && rect.top == 0 && rect.right == texWidth && rect.bottom == texHeight;
        const int kind = image->format.compression;
        if (IsDxt(format)) {
            const D3DFORMAT kinds[6] = {D3DFMT_UNKNOWN, D3DFMT_DXT1, D3DFMT_DXT2,
                                        D3DFMT_DXT3,    D3DFMT_DXT4, D3DFMT_DXT5};
            if (whole && kind >= 1 && kind <= 5 && kinds[kind] == format) {
                // Whole blocks, row by row of blocks with both pitches.
                const int blockBytes = kind == 1 ? 8 : 16;
                const int blocksWide = (image->width + 3) / 4, blocksHigh = (image->height + 3) / 4;
                const size_t faceBytes = static_cast<size_t>(blocksWide) * blocksHigh * blockBytes;
                const auto* source = static_cast<const uint8_t*>(image->pixels) + faceBytes * face;
                for (int row = 0; row < blocksHigh; ++row)
                    std::memcpy(bits + static_cast<ptrdiff_t>(locked.Pitch) * row,
                                source + static_cast<size_t>(row) * blocksWide * blockBytes,
                                static_cast<size_t>(blocksWide) * blockBytes);
            } else {
                LogTextAddWide(u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
            }
        } else if (destination) {
            const auto* pixels =
                static_cast<const uint8_t*>(image->pixels) + static_cast<size_t>(image->pitch) * image->height * face;
            const uint8_t* alpha = alphaImage && alphaImage->pixels
                                       ? static_cast<const uint8_t*>(alphaImage->pixels) +
                                             static_cast<size_t>(alphaImage->pitch) * alphaImage->height * face
                                       : nullptr;
            ConvertPixelsBetweenFormats(bits, locked.Pitch, destination, pixels, image->pitch, &image->format, alpha,
                                        alpha ? alphaImage->pitch : 0, alpha ? &alphaImage->format : nullptr, 0, 0,
                                        sourceRect, 0, 0, 0, 0, 0, 0, 0, 0);
            RepeatEdges(bits, locked.Pitch, width, height, destination->bytesPerPixel, extraColumn, extraRow);
        }
        if (viaStagingSurface) {
            D3D9Surf_UnlockRect_Marshal(target, threadFlag);
            IDirect3DSurface9* level = nullptr;
            if (LevelSurface(texture, cube, face, &level, threadFlag) == D3D_OK) {
                const POINT at{rect.left, rect.top};
                D3D9Dev_UpdateSurface_Marshal(target, &rect, level, &at, threadFlag);
                D3D9Com_Release_Marshal(level, threadFlag);
            }
            Graphics_D3D9_StagingSurface_Release(slot, threadFlag);
        } else if (cube) {
            D3D9Cube_UnlockRect_Marshal(static_cast<IDirect3DCubeTexture9*>(texture),
                                        static_cast<D3DCUBEMAP_FACES>(face), 0, threadFlag);
        } else {
            D3D9Tex_UnlockRect_Marshal(static_cast<IDirect3DTexture9*>(texture), 0, threadFlag);
        }
    }
    return 0;
}

}  // namespace KyLib
