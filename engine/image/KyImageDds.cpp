// DirectDraw Surface files (DXT-compressed or mask formats, mip chains, cube
// maps) and the engine's raw "BGRA" files.
#include <cstring>

#include "image/KyImageDecodeUtil.h"
#include "image/KyImageLoad.h"
#include "memory/KyMemory.h"

namespace KyLib {
namespace {

// One format row: the numeric code, bits per pixel, and the red, green, blue and alpha masks.
struct DdsFormatRow {
    uint32_t format, bits, red, green, blue, alpha;
};

// Searched by the numeric code in the fourCC field; the 0xFFFFFFFF row ends the search.
constexpr DdsFormatRow DdsFormatTable[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {23, 16, 0xF800, 0x07E0, 0x001F, 0},
    {24, 16, 0x7C00, 0x03E0, 0x001F, 0},
    {25, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
    {26, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
    {27, 8, 0xE0, 0x1C, 0x03, 0},
    {29, 16, 0xE0, 0x1C, 0x03, 0xFF00},
    {30, 16, 0x0F00, 0x00F0, 0x000F, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
    {0xFFFFFFFF, 0, 0, 0, 0, 0},
};

const DdsFormatRow* DdsFormatLookup(uint32_t format)
{
    for (const DdsFormatRow* row = DdsFormatTable; row->format != 0xFFFFFFFF; ++row)
        if (row->format == format) return row;
    return nullptr;
}

// The header size the file must state in its first header field.
constexpr uint32_t kDdsHeaderBytes = 124;
const char16_t* const kDds = u"DDS";

// Packs four characters the way ReadU32 reads header bytes, so a name compares directly with the
// stored fourCC.
uint32_t FourCc(const char* text) { return ReadU32(reinterpret_cast<const uint8_t*>(text)); }

}  // namespace

int DecodeDds(StreamDescriptor* stream, BaseImage* image, int sizeOnly)
{
    uint8_t magic[4], h[kDdsHeaderBytes];
    // Only the first three magic bytes are compared.
    if (!StreamReadExact(stream, magic, 4) || std::memcmp(magic, "DDS", 3) != 0) return -1;
    // The size field is read first, so a wrong header size is refused before the rest is read.
    if (!StreamReadExact(stream, h, 4)) return -1;
    if (ReadU32(h) != kDdsHeaderBytes) return ImageDecodeRefuse(kDds, u"header size");
    if (!StreamReadExact(stream, h + 4, kDdsHeaderBytes - 4)) return ImageDecodeRefuse(kDds, u"header");
    const uint32_t flags = ReadU32(h + 4), height = ReadU32(h + 8), width = ReadU32(h + 12),
                   pitchWord = ReadU32(h + 16), mipCount = ReadU32(h + 24), pfFlags = ReadU32(h + 76),
                   fourCc = ReadU32(h + 80), rgbBits = ReadU32(h + 84), caps = ReadU32(h + 104),
                   caps2 = ReadU32(h + 108);
    ColorFormatDesc& f = image->format;
    // The numeric table is consulted only when the pixel-format flags are exactly 4.
    const DdsFormatRow* row = pfFlags == 4 ? DdsFormatLookup(fourCc) : nullptr;
    int kind = 0;
    // DXT1..DXT5 give kind 1..5. An unknown fourCC with no table row returns -1.
    if (pfFlags & 0x4) {
        const char* names[] = {"DXT1", "DXT2", "DXT3", "DXT4", "DXT5"};
        for (int i = 0; i < 5; ++i)
            if (fourCc == FourCc(names[i])) kind = i + 1;
        if (kind == 0 && !row) return -1;
        if (row) MakeColorFormat(&f, static_cast<int>(row->bits), row->red, row->green, row->blue, row->alpha);
    } else if (pfFlags & 0x40) {
        // Mask formats need whole bytes, 8 to 32 bits.
        if (rgbBits == 0 || rgbBits > 32 || rgbBits % 8 != 0) return ImageDecodeRefuse(kDds, u"pixel format");
        MakeColorFormat(&f, static_cast<int>(rgbBits), ReadU32(h + 88), ReadU32(h + 92), ReadU32(h + 96),
                        ReadU32(h + 100));
    } else {
        return -1;
    }
    if (width == 0 || height == 0 || width > kImageMaxSide || height > kImageMaxSide)
        return ImageDecodeRefuse(kDds, u"size");

    // Mip levels count only when the header flag and both caps bits are set. The count is capped
    // at 64, then at the levels the size allows.
    int levels =
        (flags & 0x20000) && (caps & 0x400000) && (caps & 0x8) ? static_cast<int>(mipCount > 64 ? 64 : mipCount) : 0;
    const int maxLevels = ImageMaxMipLevels(width, height);
    if (levels > maxLevels) levels = maxLevels;
    // A cube map needs the cube bit and all six face bits; anything less is read as one face.
    const int faces = (caps2 & 0x200) && (caps2 & 0xFC00) == 0xFC00 ? 6 : 1;

    int64_t pitch = 0;
    if (kind != 0) {
        MakeColorFormat(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
        f.compression = static_cast<uint8_t>(kind);
        // DXT1 keeps 8 bytes per 4 x 4 block, 4 bits a pixel; the others keep 16 bytes, 8 bits.
        f.bitsPerPixel = kind == 1 ? 4 : 8;
    } else {
        const int64_t tight = int64_t{width} * f.bytesPerPixel;
        // The header pitch counts only when its flag is set; a zero pitch falls back to the tight
        // row of width x bytes per pixel.
        pitch = (flags & 0x8) ? int64_t{pitchWord} : int64_t{rgbBits / 8} * width;
        if (pitch == 0) pitch = tight;
        if (f.bytesPerPixel < 1 || f.bytesPerPixel > 4 || pitch < tight) return ImageDecodeRefuse(kDds, u"pitch");
    }
    const int64_t chain = ImageMipChainBytes(f, width, height, pitch, levels);
    // The whole set of faces, each with its full chain, must fit within kImageMaxBytes.
    if (chain <= 0 || static_cast<uint64_t>(chain) * faces > kImageMaxBytes) return ImageDecodeRefuse(kDds, u"size");

    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    image->mipLevels = levels;
    image->cubeFaces = faces == 6 ? 6 : 0;
    image->pitch = sizeOnly ? 0 : static_cast<int32_t>(pitch);
    if (sizeOnly) return 0;
    // Faces follow one another, each with its own chain.
    const size_t bytes = static_cast<size_t>(chain) * faces;
    void* block = KY_ALLOC(bytes);
    if (!block) return -1;
    if (!StreamReadExact(stream, block, static_cast<uint32_t>(bytes))) {
        KY_FREE(block);
        return ImageDecodeRefuse(kDds, u"data");
    }
    image->pixels = block;
    return 0;
}

int DecodeRawBgra(StreamDescriptor* stream, BaseImage* image, int sizeOnly)
{
    uint8_t h[16];
    // 16-byte header: 'BGRA', the channel widths, then width and height.
    if (!StreamReadExact(stream, h, sizeof h) || std::memcmp(h, "BGRA", 4) != 0) return -1;
    const uint32_t widths = ReadU32(h + 4), width = ReadU32(h + 8), height = ReadU32(h + 12);
    // Only four 8-bit or four 16-bit channels are accepted.
    if (widths != 0x08080808 && widths != 0x10101010) return -1;
    size_t bytes = 0;
    if (!ImageBytes(width, height, 4, &bytes)) return ImageDecodeRefuse(u"BGRA", u"size");
    ColorFormatSetArgb8(&image->format);
    image->width = static_cast<int32_t>(width);
    image->height = static_cast<int32_t>(height);
    // Rows are packed tightly at 4 bytes per pixel.
    image->pitch = static_cast<int32_t>(width * 4);
    if (sizeOnly) return 0;
    auto* pixels = static_cast<uint8_t*>(KY_ALLOC(bytes));
    if (!pixels) return -1;
    bool ok = true;
    if (widths == 0x08080808) {
        ok = StreamReadExact(stream, pixels, static_cast<uint32_t>(bytes));
    } else if (auto* row = static_cast<uint8_t*>(KY_ALLOC(size_t{width} * 8))) {
        for (uint32_t y = 0; y < height && ok; ++y) {
            ok = StreamReadExact(stream, row, width * 8);
            uint8_t* out = pixels + size_t{y} * width * 4;
            // Each channel keeps its high byte.
            for (uint32_t x = 0; ok && x < width * 4; ++x) out[x] = row[2 * x + 1];
        }
        KY_FREE(row);
    } else {
        ok = false;
    }
    if (!ok) {
        KY_FREE(pixels);
        return ImageDecodeRefuse(u"BGRA", u"data");
    }
    image->pixels = pixels;
    return 0;
}

}  // namespace KyLib
