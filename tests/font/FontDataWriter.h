#pragma once
// A writer of font data images ("FNTF") for tests: the header body packed
// with the tools' LZ packer, one 32-byte record per glyph, the images after
// the header (packed or not, as each glyph asks).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PackLzWriter.h"

namespace KyTest {

struct FontDataGlyphSpec {
    uint32_t code = 0;
    int16_t x = 0, y = 0, advance = 8;
    uint16_t width = 0, height = 0;
    uint32_t pitch = 0;
    std::vector<uint8_t> image;  // height rows of pitch bytes
    bool packed = false;
};

struct FontDataSpec {
    std::u16string face = u"Test Face";
    uint16_t thickness = 4, size = 16, maxHeight = 18, leadingShift = 0;
    uint8_t italic = 0;
    uint16_t maxWidth = 16, charSet = 1, codePage = 0xFFFF;
    uint8_t format = 0;  // 0 1-bit, 1 4-bit, 2 8-bit
    std::vector<FontDataGlyphSpec> glyphs;
};

inline void PutLe(std::vector<uint8_t>& out, size_t at, uint64_t value, int bytes)
{
    if (out.size() < at + bytes) out.resize(at + bytes);
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline std::vector<uint8_t> WriteFontData(const FontDataSpec& spec)
{
    std::vector<uint8_t> images;
    std::vector<uint32_t> offsets;
    size_t unpack = 0;
    for (const FontDataGlyphSpec& g : spec.glyphs) {
        offsets.push_back(static_cast<uint32_t>(images.size()));
        if (g.packed) {
            const std::vector<uint8_t> block = KyTool::PackLzCompress(g.image.data(), g.image.size());
            images.insert(images.end(), block.begin(), block.end());
            unpack = std::max(unpack, g.image.size());
        } else {
            images.insert(images.end(), g.image.begin(), g.image.end());
        }
    }
    // The combined header without its first 24 bytes.
    std::vector<uint8_t> body(368 - 24 + 32 * spec.glyphs.size(), 0);
    for (size_t i = 0; i < spec.face.size() && i < 127; ++i) PutLe(body, 2 * i, spec.face[i], 2);
    PutLe(body, 280 - 24, spec.thickness, 2);
    PutLe(body, 282 - 24, spec.size, 2);
    PutLe(body, 284 - 24, spec.maxHeight, 2);
    PutLe(body, 286 - 24, spec.leadingShift, 2);
    body[288 - 24] = spec.italic;
    PutLe(body, 290 - 24, spec.maxWidth, 2);
    PutLe(body, 292 - 24, spec.charSet, 2);
    PutLe(body, 294 - 24, spec.codePage, 2);
    body[300 - 24] = spec.format;
    uint32_t wide = 0;
    for (size_t i = 0; i < spec.glyphs.size(); ++i) {
        const FontDataGlyphSpec& g = spec.glyphs[i];
        const size_t r = 368 - 24 + 32 * i;
        PutLe(body, r, g.code, 4);
        body[r + 4] = g.packed ? 1 : 0;
        PutLe(body, r + 6, static_cast<uint16_t>(g.x), 2);
        PutLe(body, r + 8, static_cast<uint16_t>(g.y), 2);
        PutLe(body, r + 10, static_cast<uint16_t>(g.advance), 2);
        PutLe(body, r + 12, g.width, 2);
        PutLe(body, r + 14, g.height, 2);
        PutLe(body, r + 16, offsets[i], 4);
        PutLe(body, r + 20, g.pitch, 4);
        if (g.code >= 0x10000) ++wide;
    }
    const std::vector<uint8_t> packedBody = KyTool::PackLzCompress(body.data(), body.size());
    std::vector<uint8_t> out(24, 0);
    out[0] = 'F';
    out[1] = 'N';
    out[2] = 'T';
    out[3] = 'F';
    const uint32_t imageOffset = static_cast<uint32_t>(24 + packedBody.size());
    PutLe(out, 8, imageOffset, 4);
    PutLe(out, 12, unpack, 4);
    PutLe(out, 16, spec.glyphs.size(), 4);
    PutLe(out, 20, wide, 4);
    // Copied in place (vector insert into the short header trips a false
    // array-bounds warning of GCC 12 at -O3).
    out.resize(24 + packedBody.size() + images.size());
    if (!packedBody.empty()) std::memcpy(out.data() + 24, packedBody.data(), packedBody.size());
    if (!images.empty()) std::memcpy(out.data() + 24 + packedBody.size(), images.data(), images.size());
    return out;
}

}  // namespace KyTest
