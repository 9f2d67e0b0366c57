// Truevision TGA files: colour-mapped and true-colour, raw and run-length.
#include <cstring>

#include "image/KyImageDecodeUtil.h"
#include "image/KyImageLoad.h"
#include "memory/KyMemory.h"

namespace KyLib {
namespace {

constexpr uint32_t kHeaderBytes = 18;
constexpr uint32_t kFooterBytes = 26;
constexpr int kMaxSide = 8192;
const char16_t* const kTga = u"TGA";

// Run-length packets of `elementBytes`-byte values into `count` elements;
// false when the data ends before every element is written.
bool DecodePackets(const uint8_t* data, uint32_t size, int elementBytes, uint8_t* out, uint64_t count)
{
    uint64_t written = 0;
    uint32_t pos = 0;
    while (written < count) {
        if (pos >= size) return false;
        const uint8_t h = data[pos++];
        // The low seven bits give a run of 1 to 128; a header of 0x83 is a repeat packet of 4
        // copies.
        uint64_t run = (h & 0x7Fu) + 1;
        // The run is clamped so that a final packet cannot write past count.
        if (run > count - written) run = count - written;
        if (h >= 0x80) {
            if (size - pos < static_cast<uint32_t>(elementBytes)) return false;
            for (uint64_t i = 0; i < run; ++i)
                std::memcpy(out + (written + i) * elementBytes, data + pos, elementBytes);
            pos += elementBytes;
        } else {
            // The byte count comes from the header and not from the clamped run, so pos skips the
            // whole raw packet.
            const uint64_t bytes = ((h & 0x7Fu) + 1) * static_cast<uint64_t>(elementBytes);
            if (size - pos < bytes) return false;
            std::memcpy(out + written * elementBytes, data + pos, static_cast<size_t>(run * elementBytes));
            pos += static_cast<uint32_t>(bytes);
        }
        written += run;
    }
    return true;
}

}  // namespace

int DecodeTga(StreamDescriptor* stream, BaseImage* image, int sizeOnly)
{
    uint8_t footer[kFooterBytes];
    bool hasFooter = false;
    // The footer is the last 26 bytes: the signature must be at offset 8 and the first four bytes
    // must read 0.
    if (StreamSeek(stream, -static_cast<int64_t>(kFooterBytes), kStreamSeekEnd) == 0 &&
        StreamReadExact(stream, footer, kFooterBytes))
        hasFooter = std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0 && ReadU32(footer) == 0;
    // The header is always read from the start, whether or not a footer was found.
    StreamSeek(stream, 0, kStreamSeekSet);
    uint8_t h[kHeaderBytes];
    if (!StreamReadExact(stream, h, kHeaderBytes)) return -1;
    const int idLength = h[0], mapType = h[1], type = h[2];
    const int mapFirst = ReadU16(h + 3), mapLength = ReadU16(h + 5), mapEntryBits = h[7];
    const int width = ReadU16(h + 12), height = ReadU16(h + 14), depth = h[16], descriptor = h[17];
    const bool mapped = type == 1 || type == 9, rle = type == 9 || type == 10;
    // Colour-mapped images take their pixel size from the map entries; other images use the pixel
    // depth.
    const int bits = mapped ? mapEntryBits : depth;
    // Only types 1, 2, 9 and 10 are accepted, the 16-bit fields at bytes 8 and 10 must be zero,
    // and pixels must be 16, 24 or 32 bits.
    if ((type != 1 && type != 2 && type != 9 && type != 10) || ReadU16(h + 8) != 0 || ReadU16(h + 10) != 0 ||
        width > kMaxSide || height > kMaxSide || (bits != 16 && bits != 24 && bits != 32) || mapType > 1)
        return -1;
    // Indices are one byte; colour-mapped data of another depth is not ours.
    if (mapped && (depth != 8 || mapType != 1)) return -1;
    if (width == 0 || height == 0) return ImageDecodeRefuse(kTga, u"size");
    // The map buffer holds 256 entries, so mapFirst 200 with mapLength 100, which makes 300, is
    // refused.
    if (mapped && mapFirst + mapLength > 256) return ImageDecodeRefuse(kTga, u"colour map");

    const int t = bits / 8;
    ColorFormatDesc& f = image->format;
    // 16-bit pixels are read as 5-5-5 colour with no alpha mask.
    if (bits == 16) MakeColorFormat(&f, 16, 0x7C00, 0x03E0, 0x001F, 0);
    else if (bits == 24) MakeFullColorFormat(&f);
    else ColorFormatSetArgb8(&f);
    image->width = width;
    image->height = height;
    image->pitch = width * t;
    if (sizeOnly) return 0;

    // The image ID field is skipped.
    StreamSeek(stream, kHeaderBytes + idLength, kStreamSeekSet);
    uint8_t map[256 * 4] = {};
    const uint32_t mapBytes = static_cast<uint32_t>(mapLength) * ((mapEntryBits + 7) / 8);
    if (mapType == 1) {
        // A colour map is skipped in true-colour images.
        if (mapped && !StreamReadExact(stream, map + mapFirst * t, mapBytes))
            return ImageDecodeRefuse(kTga, u"colour map");
        if (!mapped) StreamSeek(stream, mapBytes, kStreamSeekCur);
    }

    const uint64_t count = static_cast<uint64_t>(width) * height;
    const int elementBytes = mapped ? 1 : t;
    size_t pixelBytes = 0;
    ImageBytes(width, height, t, &pixelBytes);
    // Colour-mapped images hold one index byte per pixel here; other images hold whole pixels.
    auto* elements = static_cast<uint8_t*>(KY_ALLOC(static_cast<size_t>(count) * elementBytes));
    if (!elements) return -1;
    bool ok;
    if (rle) {
        // Run-length data is read only up to the footer, so the footer bytes are never taken as
        // packets.
        const int64_t end = StreamSize(stream) - (hasFooter ? kFooterBytes : 0);
        const int64_t here = StreamTell(stream);
        uint32_t size = 0;
        // When nothing is left to read, data is null and the image is refused.
        uint8_t* data = end > here ? StreamReadRest(stream, static_cast<uint64_t>(end - here), &size) : nullptr;
        ok = data && DecodePackets(data, size, elementBytes, elements, count);
        KY_FREE(data);
    } else {
        ok = StreamReadExact(stream, elements, static_cast<uint32_t>(count * elementBytes));
    }
    if (!ok) {
        KY_FREE(elements);
        return ImageDecodeRefuse(kTga, u"data");
    }
    if (mapped) {
        auto* pixels = static_cast<uint8_t*>(KY_ALLOC(pixelBytes));
        if (!pixels) return KY_FREE(elements), -1;
        // Indices are one byte, so each lookup stays inside the 256-entry map.
        for (uint64_t i = 0; i < count; ++i) std::memcpy(pixels + i * t, map + elements[i] * t, t);
        KY_FREE(elements);
        elements = pixels;
    }

    // Bit 4 means right to left; bit 5 clear means the bottom row comes first, the TGA default.
    const bool rightToLeft = descriptor & 0x10, bottomUp = !(descriptor & 0x20);
    if (rightToLeft || bottomUp) {
        auto* turned = static_cast<uint8_t*>(KY_ALLOC(pixelBytes));
        if (!turned) return KY_FREE(elements), -1;
        const size_t pitch = static_cast<size_t>(width) * t;
        for (int y = 0; y < height; ++y) {
            const uint8_t* src = elements + static_cast<size_t>(y) * pitch;
            // For a bottom-up image of height 3, file row 0 becomes output row 2.
            uint8_t* dst = turned + static_cast<size_t>(bottomUp ? height - 1 - y : y) * pitch;
            if (!rightToLeft) {
                std::memcpy(dst, src, pitch);
                continue;
            }
            // Right-to-left rows are mirrored pixel by pixel.
            for (int x = 0; x < width; ++x) std::memcpy(dst + (width - 1 - x) * t, src + x * t, t);
        }
        KY_FREE(elements);
        elements = turned;
    }
    // The image takes ownership of the final buffer.
    image->pixels = elements;
    return 0;
}

}  // namespace KyLib
