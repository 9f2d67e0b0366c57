// BMP files and the conversions between images and DIB data.
#include <cstring>

#include "image/KyImageDecodeUtil.h"
#include "image/KyImageLoad.h"
#include "image/KyPixelConvert.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {
namespace {

// Size of the file header: the 'BM' signature first, with the pixel data offset read from its byte
// 10.
constexpr uint32_t kFileHeaderBytes = 14;
// The fixed BITMAPINFOHEADER part. Files with a larger biSize are accepted, but only these 40
// bytes are decoded.
constexpr uint32_t kInfoHeaderBytes = 40;
const char16_t* const kBmp = u"BMP";
const char16_t* const kDibCreateFailed = u"ＤＩＢの作成に失敗しました3\n";
const char16_t* const kRgb24AllocFailed =
    u"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n";

// A BITMAPINFO with room for 256 palette entries (or three masks).
struct DibHeaderBlock {
    BITMAPINFOHEADER header;
    // Placed where BITMAPINFO keeps bmiColors, so a block pointer can be passed wherever a
    // BITMAPINFO is expected, as DecodeBmp does with DibToRgb24.
    RGBQUAD colors[256];
};

// Reads each field at its BITMAPINFOHEADER offset, so the byte buffer needs no particular
// alignment.
BITMAPINFOHEADER HeaderFromBytes(const uint8_t* p)
{
    BITMAPINFOHEADER h{};
    h.biSize = ReadU32(p);
    h.biWidth = ReadI32(p + 4);
    h.biHeight = ReadI32(p + 8);
    h.biPlanes = ReadU16(p + 12);
    h.biBitCount = ReadU16(p + 14);
    h.biCompression = ReadU32(p + 16);
    h.biSizeImage = ReadU32(p + 20);
    h.biXPelsPerMeter = ReadI32(p + 24);
    h.biYPelsPerMeter = ReadI32(p + 28);
    h.biClrUsed = ReadU32(p + 32);
    h.biClrImportant = ReadU32(p + 36);
    return h;
}

// Rows are padded to whole 32-bit words. Width 10 at 24 bits gives (240 + 31) / 32 = 8 words, 32
// bytes. Width 5 at 1 bit gives 4 bytes.
int64_t DibRowBytes(int64_t width, int bitCount) { return ((width * bitCount + 31) / 32) * 4; }
// Negated in 64 bits, so a height of INT32_MIN becomes 2^31 instead of overflowing; callers then
// reject it against kImageMaxSide.
int64_t AbsHeight(const BITMAPINFOHEADER& h) { return h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight; }

// Turns RGBQUADs into palette entries in B, G, R order with the fourth byte 0. Every call here
// passes at most 256, the size of the colors array.
void CopyPalette(ColorFormatDesc* f, const RGBQUAD* colors, int count)
{
    for (int i = 0; i < count; ++i) {
        f->palette[i][0] = colors[i].rgbBlue;
        f->palette[i][1] = colors[i].rgbGreen;
        f->palette[i][2] = colors[i].rgbRed;
        f->palette[i][3] = 0;
    }
}

// Draws DIB data into a new 24-bit top-down section and copies it out as a
// B8G8R8 image. `bits` holds every row the header describes.
int DibToRgb24(const BITMAPINFO* info, const void* bits, BaseImage* image)
{
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int64_t height = AbsHeight(h);
    // The section's rows: width x 3 bytes rounded up to 4.
    const int64_t pitch = DibRowBytes(h.biWidth, 24);
    size_t bytes = 0;
    // The byte count must fit before any GDI object is created, so a refusal here needs no
    // cleanup.
    if (!ImageRowsBytes(pitch, height, &bytes) || h.biWidth <= 0) return ImageDecodeRefuse(kBmp, u"size");
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO sectionInfo{};
    sectionInfo.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    sectionInfo.bmiHeader.biWidth = h.biWidth;
    // A negative height makes the section top-down, so its memory already has the image's row
    // order and one memcpy copies it out.
    sectionInfo.bmiHeader.biHeight = -static_cast<LONG>(height);
    sectionInfo.bmiHeader.biPlanes = 1;
    sectionInfo.bmiHeader.biBitCount = 24;
    sectionInfo.bmiHeader.biCompression = BI_RGB;
    void* sectionBits = nullptr;
    // The section is attempted only when the DC exists; either failure falls through to the shared
    // cleanup below.
    HBITMAP section = dc ? CreateDIBSection(dc, &sectionInfo, DIB_RGB_COLORS, &sectionBits, nullptr, 0) : nullptr;
    if (!section || !sectionBits) {
        if (section) DeleteObject(section);
        if (dc) DeleteDC(dc);
        // The comma expression logs first and then returns -1.
        return LogTextAddWide(kDibCreateFailed), -1;
    }
    // With the section selected into the DC, SetDIBitsToDevice draws the source into it, and GDI
    // converts the source depth, palette, masks or run-length data to 24 bits.
    HGDIOBJ old = SelectObject(dc, section);
    // Draws every scan line from 0 to height; the return value is the number of lines drawn.
    const int lines = SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(h.biWidth), static_cast<DWORD>(height), 0, 0, 0,
                                        static_cast<UINT>(height), bits, info, DIB_RGB_COLORS);
    // The previous object is put back before the section is deleted, because a bitmap still
    // selected into a DC cannot be freed.
    SelectObject(dc, old);
    int result = -1;
    // No lines drawn means GDI could not handle the source form.
    if (lines <= 0) {
        ImageDecodeRefuse(kBmp, u"form");
    } else if (void* block = KY_ALLOC(bytes)) {
        std::memcpy(block, sectionBits, bytes);
        MakeFullColorFormat(&image->format);
        image->width = h.biWidth;
        image->height = static_cast<int32_t>(height);
        image->pitch = static_cast<int32_t>(pitch);
        image->pixels = block;
        result = 0;
    } else {
        LogTextAddWide(kRgb24AllocFailed);
    }
    DeleteObject(section);
    DeleteDC(dc);
    return result;
}

// Run-length data into one byte per pixel, clipped to the image; stops at the
// end of the data or of the image.
void DecodeRle(const uint8_t* data, uint32_t size, bool rle4, int width, int height, bool bottomUp, uint8_t* out,
               int64_t pitch)
{
    // x and row count from the first decoded row and are mapped to image rows only inside put.
    int64_t x = 0, row = 0;
    auto put = [&](uint8_t value) {
        // Writes outside the image are dropped but x still advances, so pixels after a clipped
        // delta keep their columns. Bottom-up data puts decoded row 0 on the last image row.
        if (x < width && row < height) out[(bottomUp ? height - 1 - row : row) * pitch + x] = value;
        ++x;
    };
    uint32_t pos = 0;
    // Each command is a pair of bytes; a lone byte left at the end is ignored.
    while (pos + 2 <= size && row < height) {
        // count > 0 is an encoded run of count pixels. In RLE4 it alternates the high and low
        // nibble of value: count 5 with 0x12 gives 1, 2, 1, 2, 1.
        const uint8_t count = data[pos], value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            // The loop stops at the right edge, so the rest of an over-long run is dropped.
            for (int i = 0; i < count && x < width; ++i) put(rle4 ? (i & 1 ? value & 0xF : value >> 4) : value);
            continue;
        }
        // Escape 0 is end of line: back to column 0 of the next row.
        if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            if (pos + 2 > size) return;
            x += data[pos];
            row += data[pos + 1];
            pos += 2;
        } else {
            const uint32_t bytes = rle4 ? (value + 1u) / 2 : value;
            // A truncated literal run ends decoding; rows not yet reached keep what the buffer
            // held.
            if (pos + bytes > size) return;
            for (int i = 0; i < value && x < width; ++i)
                put(rle4 ? (i & 1 ? data[pos + i / 2] & 0xF : data[pos + i / 2] >> 4) : data[pos + i]);
            // Literal runs are padded to an even byte count: 3 bytes advance pos by 4.
            pos += (bytes + 1) & ~1u;
        }
    }
}

}  // namespace

int DecodeBmp(StreamDescriptor* stream, BaseImage* image, int sizeOnly)
{
    // May be negative when the size is unknown; the offset check below refuses that case.
    const int64_t size = StreamSize(stream);
    uint8_t fileHeader[kFileHeaderBytes], info[kInfoHeaderBytes];
    // A missing 'BM' signature returns -1 without ImageDecodeRefuse.
    if (!StreamReadExact(stream, fileHeader, kFileHeaderBytes) || fileHeader[0] != 'B' || fileHeader[1] != 'M')
        return -1;
    if (!StreamReadExact(stream, info, kInfoHeaderBytes)) return ImageDecodeRefuse(kBmp, u"header");
    const BITMAPINFOHEADER h = HeaderFromBytes(info);
    const int bitCount = h.biBitCount;
    const uint32_t compression = h.biCompression;
    const int64_t height = AbsHeight(h);
    // Width and the absolute height must both be 1..kImageMaxSide before anything is allocated.
    if (h.biSize < kInfoHeaderBytes || h.biWidth <= 0 || h.biWidth > kImageMaxSide || height == 0 ||
        height > kImageMaxSide)
        return ImageDecodeRefuse(kBmp, u"header");
    const int width = h.biWidth;
    // A positive biHeight means the file stores its bottom row first.
    const bool bottomUp = h.biHeight > 0;

    // The header block: the header with its palette or its masks.
    auto* block = static_cast<DibHeaderBlock*>(KY_ALLOC_ZEROED(sizeof(DibHeaderBlock)));
    // Only the header has been read so far, so nothing needs freeing on this return.
    if (!block) return -1;
    block->header = h;
    // Forced to 40 so the block reads as a plain BITMAPINFOHEADER followed by its colours,
    // whatever header version the file had.
    block->header.biSize = kInfoHeaderBytes;
    // The three masks are read straight after the 40-byte header, where the stream stands at this
    // point.
    if (compression == BI_BITFIELDS) {
        uint8_t masks[12];
        if (!StreamReadExact(stream, masks, sizeof masks)) return KY_FREE(block), ImageDecodeRefuse(kBmp, u"masks");
        std::memcpy(block->colors, masks, sizeof masks);
    } else if (bitCount <= 8) {
        // The palette follows the header whatever its size; entries missing
        // at the end of the file stay black.
        StreamSeek(stream, kFileHeaderBytes + int64_t{h.biSize}, kStreamSeekSet);
        // Reads 4 << bitCount bytes: 8 bytes for 1 bit, 64 for 4 bits, 1024 for 8 bits. The read's
        // result is not checked.
        StreamReadBytes(stream, block->colors, static_cast<uint32_t>(sizeof(RGBQUAD)) << bitCount);
    }

    // The pixel data offset from the file header; it may not lie past the end of the file.
    const uint32_t dataOffset = ReadU32(fileHeader + 10);
    if (size < 0 || dataOffset > size) return KY_FREE(block), ImageDecodeRefuse(kBmp, u"offset");
    StreamSeek(stream, dataOffset, kStreamSeekSet);
    uint32_t dataBytes = 0;
    uint8_t* data = nullptr;
    // A size-only call reads no pixel data; data stays null.
    if (!sizeOnly) {
        // Everything from the offset to the end of the stream, up to kImageMaxBytes.
        data = StreamReadRest(stream, kImageMaxBytes, &dataBytes);
        if (!data) return KY_FREE(block), ImageDecodeRefuse(kBmp, u"data");
    }

    ColorFormatDesc& f = image->format;
    // Width and height are filled in for size-only calls too.
    image->width = width;
    image->height = static_cast<int32_t>(height);
    int result = 0;
    // One byte per pixel with rows rounded up to 4 bytes: width 10 gives 12.
    const int64_t indexPitch = (int64_t{width} + 3) & ~int64_t{3};
    size_t indexBytes = 0;
    const bool indexSizeOk = ImageRowsBytes(indexPitch, height, &indexBytes);
    const int64_t rowBytes = DibRowBytes(width, bitCount);
    // The bytes the uncompressed rows need; checked against dataBytes for every non-RLE form.
    const uint64_t needed = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(height);

    // Run-length data and 1- or 4-bit rows are expanded to one palette index per byte.
    if ((compression == BI_RLE8 || compression == BI_RLE4) ||
        (compression == BI_RGB && (bitCount == 1 || bitCount == 4))) {
        const bool rle = compression != BI_RGB;
        MakePaletteColorFormat(&f);
        // RLE8 has 256 entries, RLE4 16, and 1- and 4-bit uncompressed data 2 or 16.
        const int entries = compression == BI_RLE8 ? 256 : compression == BI_RLE4 ? 16 : 1 << bitCount;
        CopyPalette(&f, block->colors, entries);
        // Uncompressed 1- and 4-bit images get highest index 15. RLE images keep what
        // MakePaletteColorFormat set.
        if (!rle) f.highestPaletteIndex = 15;
        image->pitch = static_cast<int32_t>(indexPitch);
        if (!indexSizeOk) {
            result = ImageDecodeRefuse(kBmp, u"size");
        } else if (!sizeOnly && !rle && needed > dataBytes) {
            result = ImageDecodeRefuse(kBmp, u"data");
        } else if (!sizeOnly) {
            auto* pixels = static_cast<uint8_t*>(KY_ALLOC_ZEROED(indexBytes));
            if (!pixels) {
                result = -1;
            } else if (rle) {
                DecodeRle(data, dataBytes, compression == BI_RLE4, width, static_cast<int>(height), bottomUp, pixels,
                          indexPitch);
            } else {
                // Unpacks each file row into the index row, reading from the last file row first
                // when the file is bottom-up.
                for (int64_t y = 0; y < height; ++y) {
                    const uint8_t* src = data + (bottomUp ? height - 1 - y : y) * rowBytes;
                    uint8_t* dst = pixels + y * indexPitch;
                    for (int x = 0; x < width; ++x)
                        dst[x] = bitCount == 1 ? src[x / 8] >> (7 - x % 8) & 1 : src[x / 2] >> (x % 2 ? 0 : 4) & 0xF;
                }
            }
            image->pixels = pixels;
        }
    } else if (compression == BI_RGB && (bitCount == 8 || bitCount == 24 || bitCount == 32)) {
        if (bitCount == 8) {
            MakePaletteColorFormat(&f);
            CopyPalette(&f, block->colors, 256);
        } else if (bitCount == 24) {
            MakeFullColorFormat(&f);
        } else {
            ColorFormatSetArgb8(&f);
        }
        image->pitch = static_cast<int32_t>(rowBytes);
        size_t bytes = 0;
        if (!ImageRowsBytes(rowBytes, height, &bytes)) {
            result = ImageDecodeRefuse(kBmp, u"size");
        } else if (!sizeOnly && needed > dataBytes) {
            result = ImageDecodeRefuse(kBmp, u"data");
        } else if (!sizeOnly && !bottomUp) {
            image->pixels = data;  // the rows as read are the image
            data = nullptr;
        } else if (!sizeOnly) {
            auto* pixels = static_cast<uint8_t*>(KY_ALLOC(bytes));
            if (pixels) {
                for (int64_t y = 0; y < height; ++y)
                    std::memcpy(pixels + y * rowBytes, data + (height - 1 - y) * rowBytes,
                                static_cast<size_t>(rowBytes));
            }
            image->pixels = pixels;
            result = pixels ? 0 : -1;
        }
    } else if (sizeOnly) {
        MakeFullColorFormat(&f);
        image->pitch = 0;
    } else if (bitCount < 1 || bitCount > 32 || needed > dataBytes) {
        result = ImageDecodeRefuse(kBmp, u"form");
    } else {
        // The block's header and masks or palette serve as the BITMAPINFO.
        result = DibToRgb24(reinterpret_cast<const BITMAPINFO*>(block), data, image);
    }

    KY_FREE(data);
    KY_FREE(block);
    // On any failure image->pixels is freed and nulled, so the caller never receives a partial
    // image.
    if (result != 0) {
        KY_FREE(image->pixels);
        image->pixels = nullptr;
    }
    return result;
}

int BaseImageFromDib(const BITMAPINFO* info, const void* bits, BaseImage* image, int copyFlag)
{
    if (!image) return ImageDecodeRefuse(kBmp, u"no image record");
    // The record is cleared first, so every later failure leaves it empty, apart from the width
    // and height set below.
    std::memset(image, 0, sizeof *image);
    if (!info || !bits) return ImageDecodeRefuse(kBmp, u"no header or pixels");
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int64_t height = AbsHeight(h);
    // An out-of-range size returns -1 without ImageDecodeRefuse.
    if (h.biWidth <= 0 || h.biWidth > kImageMaxSide || height == 0 || height > kImageMaxSide) return -1;
    image->width = h.biWidth;
    image->height = static_cast<int32_t>(height);
    const int bitCount = h.biBitCount;
    // Only top-down 16-, 24- and 32-bit DIBs are described in place. Bottom-up and other depths go
    // through DibToRgb24 as 24-bit copies.
    if (h.biHeight < 0 && (bitCount == 16 || bitCount == 24 || bitCount == 32)) {
        ColorFormatDesc& f = image->format;
        // With bit fields, the first three bmiColors words are the red, green and blue masks.
        if (h.biCompression == BI_BITFIELDS) {
            uint32_t masks[3];
            std::memcpy(masks, info->bmiColors, sizeof masks);
            MakeColorFormat(&f, bitCount, masks[0], masks[1], masks[2], 0);
        } else if (h.biCompression == BI_RGB && bitCount != 32) {
            if (bitCount == 16) MakeColorFormat(&f, 16, 0x7C00, 0x03E0, 0x001F, 0);
            else MakeFullColorFormat(&f);
            ColorFormatUnusedMaskUpdate(&f);
        } else {
            return -1;
        }
        // Whole bytes per pixel, with rows rounded up to 4 bytes: width 5 at 16 bits gives 12.
        const int64_t pitch = (int64_t{h.biWidth} * (bitCount / 8) + 3) & ~int64_t{3};
        image->pitch = static_cast<int32_t>(pitch);
        // Any copyFlag other than 1 makes the record point at the caller's bits, and that copyFlag
        // is returned. With 1 the bits are copied and 1 is returned.
        if (copyFlag != 1) {
            image->pixels = const_cast<void*>(bits);
            return copyFlag;
        }
        size_t bytes = 0;
        if (!ImageRowsBytes(pitch, height, &bytes) || !(image->pixels = KY_ALLOC(bytes))) return -1;
        std::memcpy(image->pixels, bits, bytes);
        return 1;
    }
    // The converted 24-bit copy belongs to the record; a failure clears the record again.
    if (DibToRgb24(info, bits, image) != 0) {
        std::memset(image, 0, sizeof *image);
        return -1;
    }
    return 1;
}

int BaseImageToDibData(const BaseImage* image, BITMAPINFO* info, void** bitsOut, int copyFlag, int rgb24Flag)
{
    const int width = image->width, height = image->height;
    BITMAPINFOHEADER& h = info->bmiHeader;
    // Header fields are filled before the checks, so a -1 return still leaves a top-down header.
    std::memset(&h, 0, sizeof h);
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = -height;
    h.biPlanes = 1;
    h.biCompression = BI_RGB;
    const auto* src = static_cast<const uint8_t*>(image->pixels);
    // Only uncompressed images with pixels and a positive size are accepted.
    if (!src || width <= 0 || height <= 0 || image->format.compression != 0) return -1;
    // 8-bit palette images stay indexed unless rgb24Flag asks for 24 bits.
    const bool indexed = image->format.bytesPerPixel == 1 && image->format.bitsPerPixel == 8 && !rgb24Flag;
    h.biBitCount = indexed ? 8 : 24;
    const int64_t rowBytes = DibRowBytes(width, h.biBitCount);
    size_t bytes = 0;
    if (!ImageRowsBytes(rowBytes, height, &bytes)) return -1;
    if (indexed) {
        // Each palette entry is copied as 4 bytes in B, G, R, 0 order, the RGBQUAD layout.
        for (int i = 0; i < 256; ++i) std::memcpy(&info->bmiColors[i], image->format.palette[i], 4);
        // Return 0 means *bitsOut borrows the image's pixels. Return 1 means a new buffer the
        // caller owns.
        if (copyFlag != 1 && image->pitch == rowBytes) {
            *bitsOut = image->pixels;
            return 0;
        }
        auto* out = static_cast<uint8_t*>(KY_ALLOC_ZEROED(bytes));
        if (!out) return -1;
        for (int y = 0; y < height; ++y)
            std::memcpy(out + y * rowBytes, src + static_cast<ptrdiff_t>(y) * image->pitch, static_cast<size_t>(width));
        *bitsOut = out;
        return 1;
    }
    // An image already in B8G8R8 layout is copied or shared without conversion.
    const bool rgb24 = ColorFormatIs(image->format, 24, 0xFF0000, 0xFF00, 0xFF, 0);
    if (rgb24 && copyFlag != 1 && image->pitch == rowBytes) {
        *bitsOut = image->pixels;
        return 0;
    }
    auto* out = static_cast<uint8_t*>(KY_ALLOC_ZEROED(bytes));
    if (!out) return -1;
    if (rgb24) {
        for (int y = 0; y < height; ++y)
            std::memcpy(out + y * rowBytes, src + static_cast<ptrdiff_t>(y) * image->pitch,
                        static_cast<size_t>(width) * 3);
    } else {
        ColorFormatDesc target{};
        MakeFullColorFormat(&target);
        const RECT rect{0, 0, width, height};
        // Any other layout is converted to full colour over the whole image rectangle.
        if (ConvertPixelsBetweenFormats(out, static_cast<int>(rowBytes), &target, src, image->pitch, &image->format,
                                        nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0) < 0) {
            KY_FREE(out);
            return -1;
        }
    }
    *bitsOut = out;
    return 1;
}

HBITMAP CreateDIBGraph(const BITMAPINFO* info, const void* bits, int mirrorFlag, const ColorFormatDesc* requested)
{
    // Mirrored and format-requesting sections are not provided.
    if (mirrorFlag != 0 || requested || !info || !bits) return nullptr;
    const BITMAPINFOHEADER& src = info->bmiHeader;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return LogTextAddWide(kDibCreateFailed), nullptr;
    const bool indexed = src.biBitCount == 8;
    auto* header = static_cast<DibHeaderBlock*>(KY_ALLOC_ZEROED(sizeof(DibHeaderBlock)));
    if (!header) {
        DeleteDC(dc);
        LogTextAddWide(u"メモリの確保に失敗しました in CreateDIBGraph \n");
        return nullptr;
    }
    header->header.biSize = sizeof(BITMAPINFOHEADER);
    header->header.biWidth = src.biWidth;
    // The section is always top-down, whichever way the source runs.
    header->header.biHeight = src.biHeight < 0 ? src.biHeight : -src.biHeight;
    header->header.biPlanes = 1;
    // 8-bit sources stay indexed with their palette; everything else is drawn as 24-bit.
    header->header.biBitCount = indexed ? 8 : 24;
    header->header.biCompression = indexed ? src.biCompression : BI_RGB;
    if (indexed) std::memcpy(header->colors, info->bmiColors, sizeof header->colors);
    void* sectionBits = nullptr;
    HBITMAP section =
        CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(header), DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    // The header block is freed straight after creation; the section does not depend on it.
    KY_FREE(header);
    if (!section) {
        DeleteDC(dc);
        LogTextAddWide(kDibCreateFailed);
        return nullptr;
    }
    if (!sectionBits) {
        DeleteObject(section);
        DeleteDC(dc);
        LogTextAddWide(u"ＤＩＢの作成に失敗しました2\n");
        return nullptr;
    }
    HGDIOBJ old = SelectObject(dc, section);
    const DWORD height = static_cast<DWORD>(AbsHeight(src));
    // GDI draws the source bits into the section, converting them to the section's format.
    SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(src.biWidth), height, 0, 0, 0, height, bits, info, DIB_RGB_COLORS);
    SelectObject(dc, old);
    // The previous object is restored and the DC is deleted, but the section is returned and the
    // caller must delete it.
    DeleteDC(dc);
    return section;
}

}  // namespace KyLib
