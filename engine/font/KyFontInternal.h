#pragma once
// What the font files share among themselves.
#include "font/KyFont.h"

namespace KyLib {

// One glyph of a font data image, checked against the data's bounds.
struct FontDataGlyph {
    const uint8_t* image;  // null: no pixels
    uint32_t width, height, pitch;
    int32_t offsetX, offsetY, advance;
};
// Finds the glyph of a code in a data font (unpacking it when packed): 0, or
// -1 when the font has no such glyph or its record is damaged.
int FontDataGlyphGet(FontObject* font, uint32_t code, FontDataGlyph* glyph);

// Source kinds of the rasteriser.
enum : int {
    kGlyphKind1Bit = 0,
    kGlyphKind1BitX4 = 1,
    kGlyphKind1BitX8 = 2,
    kGlyphKind4Bit = 4,
    kGlyphKindByteInk = 5,
    kGlyphKindLevels16 = 6,
    kGlyphKindLevels64 = 7,
    kGlyphKindLevels255 = 8,
};

}  // namespace KyLib
