#pragma once
// Writing an image into level 0 of a single-level texture (each face of a
// cube texture): directly into a lockable texture, or through a staging
// surface and UpdateSurface into a default-pool one; the texel column and
// row past the image's used size repeat its last ones, so that filtering at
// the image's right and bottom edge reads no stale texels.
#include <cstdint>

#include "image/KyBaseImage.h"
#include "win/d3d9.h"
#include "win/types.h"

namespace KyLib {

// The rectangles are in the image and in the texture; imageWidth and
// imageHeight the graph's used size inside the texture; format the
// texture's device format; the conversion mode goes to the pixel converter,
// and with useKey the colour key becomes transparency in a texture with
// alpha when no alpha image is given. 0, or -1 on a lock failure or when the
// program ends while waiting for a staging surface.
int32_t Graphics_D3D9_Texture_UploadRect(int32_t cube, const RECT* sourceRect, const RECT* destinationRect,
                                         int32_t viaStagingSurface, IDirect3DBaseTexture9* texture, int32_t texWidth,
                                         int32_t texHeight, int32_t imageWidth, int32_t imageHeight,
                                         const BaseImage* image, const BaseImage* alphaImage, D3DFORMAT format,
                                         int32_t conversionMode, int32_t useKey, uint32_t key, int32_t threadFlag);
// Every mip level of a texture with more than one: the image's own levels
// when they are already in the texture's format (blocks of the same DXT
// kind) and fill it whole, else level 0 converted and each further level
// halved from the one above. 0, or -1 on a lock or allocation failure.
int32_t Graphics_D3D9_Texture_UploadImage(int32_t cube, const RECT* sourceRect, const RECT* destinationRect,
                                          int32_t viaStagingSurface, IDirect3DBaseTexture9* texture, int32_t texWidth,
                                          int32_t texHeight, const BaseImage* image, const BaseImage* alphaImage,
                                          D3DFORMAT format, int32_t conversionMode, int32_t useKey, uint32_t key,
                                          int32_t threadFlag);

}  // namespace KyLib
