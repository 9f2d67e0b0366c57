#pragma once
// Operations on whole images: copies, scaled copies, fills, sub-views, DXT
// expansion, premultiplied alpha, turns and mirrors, mip halving, and the
// screen colour values the drawing calls take.
#include <cstdint>

#include "image/KyBaseImage.h"

namespace KyLib {

int BaseImageCopyRect(int srcX, int srcY, int width, int height, int dstX, int dstY, BaseImage* src, BaseImage* dst);
int BaseImageCopyAt(int x, int y, BaseImage* src, BaseImage* dst);
int BaseImageScaleCopy(int sx1, int sy1, int sx2, int sy2, BaseImage* src, int dx1, int dy1, int dx2, int dy2,
                       BaseImage* dst, int filter);
int BaseImageZeroRect(BaseImage* image, int x, int y, int width, int height);
int BaseImageFill(BaseImage* image, int r, int g, int b, int a);
int BaseImageFillRect(BaseImage* image, int x, int y, int width, int height, int r, int g, int b, int a);
// A view sharing the source's pixels; never released.
int BaseImageSubView(const BaseImage* image, int x1, int y1, int x2, int y2, BaseImage* view);
// Expands a DXT image into A8R8G8B8 (the largest level of every face); the
// result has one level.
int BaseImageExpandDxt(BaseImage* image, int freeOld);
int BaseImagePremultiplyAlpha(BaseImage* image);
int BaseImageRotate180(BaseImage* image);
int BaseImageMirrorH(BaseImage* image);
int PixelsHalveForMip(const ColorFormatDesc* format, void* dst, int dstPitch, const void* src, int srcPitch, int dstX,
                      int dstY, int srcX, int srcY, int width, int height);

}  // namespace KyLib
