/*
 * Fills a rectangle of a MEMIMG: the corners are put in order, the rectangle is cut to the clip of
 * SoftRenderState within the image, and each row is blended as one span by the rule WithShapeRule
 * picks, refusing images with alpha.
 */
#include <algorithm>

#include "soft/KySoftShape.h"
#include "soft/KySoftShapeRules.h"

namespace KyLib {

void SoftShapeBoxFill(MEMIMG* destination, const RECT* rect, uint32_t color)
{
    if (!MemImgIsValid(destination)) return;
    RECT r{0, 0, destination->width, destination->height};
    if (rect) {
        r.left = std::min(rect->left, rect->right);
        r.right = std::max(rect->left, rect->right);
        r.top = std::min(rect->top, rect->bottom);
        r.bottom = std::max(rect->top, rect->bottom);
    }
    const RECT clip = SoftShape::ShapeClip(destination);
    ClipRect(&r, &clip);
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    // A zero or negative width or height after clipping covers no pixel.
    if (w <= 0 || h <= 0) return;
    SoftShape::WithShapeRule(destination, color, false, [&](auto px, const auto& rule) {
        using Px = decltype(px);
        const ptrdiff_t pitch = destination->store->pitch;
        uint8_t* row =
            destination->pixels + static_cast<ptrdiff_t>(r.top) * pitch + static_cast<ptrdiff_t>(r.left) * Px::kStep;
        for (int32_t y = 0; y < h; ++y, row += pitch) SoftShape::BlendSpan(px, row, w, rule);
    });
}

}  // namespace KyLib
