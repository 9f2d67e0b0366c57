// One triangle into a software image: flat in one colour, or textured from a
// source image mapped affinely through the texel at each corner. Both walk the
// shared triangle walker with floor rounding; a flat row goes to the fill rule
// of the blend mode (the shapes' rules, with the bright colour applied through
// MulDiv255Table), a textured row to the span kernel that the drawing state
// selects.
#include <cstddef>
#include <type_traits>

#include "soft/KyBlitFourPoint.h"
#include "soft/KySoftRenderBlit.h"
#include "soft/KySoftShapeRules.h"
#include "soft/KySpanKernel.h"

namespace KyLib {
namespace {

bool CoordFits(int32_t value) { return value >= kTriangleCoordMin && value <= kTriangleCoordMax; }

// The corners in 14.18; false when a coordinate would not fit. A flat
// triangle's source positions are not looked at (callers leave them unset).
bool CornersOf(const SoftVertex* vertices, bool textured, TriangleVertex corners[3])
{
    for (int i = 0; i < 3; ++i) {
        const SoftVertex& v = vertices[i];
        if (!CoordFits(v.x) || !CoordFits(v.y)) return false;
        if (textured && (!CoordFits(v.u) || !CoordFits(v.v))) return false;
        corners[i] = TriangleVertexAt(v.x, v.y, textured ? v.u : 0, textured ? v.v : 0);
    }
    return true;
}

// A flat row: the fill rule over the destination's pixels.
template <class Px, class Rule>
struct FlatTarget {
    Rule rule;
    uint8_t* pixels;  // the destination view's top-left pixel
    ptrdiff_t pitch;
};

template <class Px, class Rule>
void FlatRun(void* target, int32_t y, int32_t x, int32_t count, uint32_t, uint32_t, uint32_t, uint32_t)
{
    const auto* t = static_cast<const FlatTarget<Px, Rule>*>(target);
    uint8_t* first = t->pixels + static_cast<ptrdiff_t>(y) * t->pitch + static_cast<ptrdiff_t>(x) * Px::kStep;
    SoftShape::BlendSpan(Px{}, first, count, t->rule);
}

void DrawFlat(MEMIMG* destination, const TriangleVertex corners[3], uint32_t color)
{
    // No alpha destinations; the fill rule refuses other formats and
    // palettes itself, and draws nothing in modes and parameters that draw
    // nothing.
    SoftShape::WithShapeRule(
        destination, color, false,
        [&](auto px, const auto& rule) {
            using Px = decltype(px);
            using Rule = std::decay_t<decltype(rule)>;
            FlatTarget<Px, Rule> target{rule, destination->pixels, destination->store->pitch};
            TriangleWalk(corners, FixedRound::Floor, TexBlitClip(destination), FlatRun<Px, Rule>, &target);
        },
        SoftShape::BrightScale::By255);
}

void DrawTextured(MEMIMG* destination, const MEMIMG* source, const TriangleVertex corners[3], int32_t transparentFlag,
                  const MEMIMG* blend)
{
    if (!TexBlitImagesUsable(destination, source, blend)) return;
    TexSpanContext context;
    const TexSpanFn span = TexSpanPrepare(&context, source, blend, transparentFlag);
    if (!span) return;
    TexRunTarget target{span, &context, destination->pixels, destination->store->pitch,
                        MemImgBytesPerPixel(destination)};
    TriangleWalk(corners, FixedRound::Floor, TexBlitClip(destination), TexRunDraw, &target);
}

}  // namespace

void SoftBlitTriangle(MEMIMG* destination, const MEMIMG* source, const SoftVertex* vertices, int32_t transparent,
                      const MEMIMG* blendImage, uint32_t color)
{
    TriangleVertex corners[3];
    if (!destination || !vertices || !CornersOf(vertices, source != nullptr, corners)) return;
    if (source) DrawTextured(destination, source, corners, transparent, blendImage);
    else DrawFlat(destination, corners, color);
}

}  // namespace KyLib
