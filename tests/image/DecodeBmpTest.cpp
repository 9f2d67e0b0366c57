// BMP files of every depth and run-length form, and the DIB conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "ImageTestSupport.h"
#include "memory/KyMemory.h"

using namespace KyLib;
using namespace KyTest;

namespace {

// Serialises each value with ByteWriter::U32, for palettes, bit-field masks and 32-bit pixel rows.
Bytes Quads(std::initializer_list<uint32_t> colors)
{
    ByteWriter w;
    for (uint32_t c : colors) w.U32(c);
    return w.bytes;
}

TEST(DecodeBmp, PaletteDepthsExpandToOneBytePerPixel)
{
    // 1-bit, width 10: bits 1010110000 on row 0 (stored last: bottom-up).
    const Bytes one = MakeBmp(10, 2, 1, 0, Quads({0x000000, 0xFFFFFF}), PadRows({{0x00, 0x00}, {0xAC, 0x00}}));
    TrackedBaseline baseline;
    ScopedImage image;
    ASSERT_EQ(LoadMemory(one, image.get()), 0);
    // Ten one-byte pixels round up to a 12-byte row, and even a 2-colour file reports 15 as its
    // highest palette index.
    EXPECT_EQ(image->pitch, 12);
    EXPECT_EQ(image->format.highestPaletteIndex, 15u);
    EXPECT_EQ(image->format.palette[1][2], 0xFF);
    // 0xAC is 10101100 read high bit first, and the zero second byte gives the last two pixels;
    // this row is stored second, so it lands on row 0.
    const int row0[10] = {1, 0, 1, 0, 1, 1, 0, 0, 0, 0};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(PixelAt(image.image, x, 0), static_cast<uint32_t>(row0[x]));
    EXPECT_EQ(PixelAt(image.image, 0, 1), 0u);

    Bytes pal16;
    for (int i = 0; i < 16; ++i) ByteWriter{pal16}.U32(0);
    const Bytes four =
        MakeBmp(3, 1, 4, 0, Quads({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x123456}), PadRows({{0xF2, 0x50}}));
    ScopedImage nibbles;
    ASSERT_EQ(LoadMemory(four, nibbles.get()), 0);
    // Nibbles are read high first, so 0xF2 0x50 yields 15, 2, 5; slot 2 of an entry holds the top
    // byte of 0x123456.
    EXPECT_EQ(PixelAt(nibbles.image, 0, 0), 15u);
    EXPECT_EQ(PixelAt(nibbles.image, 1, 0), 2u);
    EXPECT_EQ(PixelAt(nibbles.image, 2, 0), 5u);
    EXPECT_EQ(nibbles->format.palette[15][2], 0x12);

    // An 8-bit file with a 124-byte header reads its palette after the header.
    const Bytes v5 = MakeBmp(2, 1, 8, 0, Quads({0x000000, 0x00FF8000}), PadRows({{1, 0}}), 124);
    ScopedImage indexed;
    ASSERT_EQ(LoadMemory(v5, indexed.get()), 0);
    EXPECT_EQ(indexed->format.palette[1][2], 0xFF);
    EXPECT_EQ(indexed->format.palette[1][1], 0x80);
    EXPECT_EQ(PixelAt(indexed.image, 0, 0), 1u);
}

TEST(DecodeBmp, TrueColourOrientations)
{
    const Bytes rows = PadRows({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    TrackedBaseline baseline;
    ScopedImage top, bottom;
    ASSERT_EQ(LoadMemory(MakeBmp(2, -2, 24, 0, {}, rows), top.get()), 0);
    ASSERT_EQ(LoadMemory(MakeBmp(2, 2, 24, 0, {}, rows), bottom.get()), 0);
    // 2 pixels of 3 bytes pad to 8; with negative height the first stored row is row 0, and bytes
    // 4, 5, 6 read as 0x060504.
    EXPECT_EQ(top->pitch, 8);
    EXPECT_EQ(PixelAt(top.image, 1, 0), 0x060504u);
    EXPECT_EQ(PixelAt(bottom.image, 1, 0), 0x0C0B0Au);
    EXPECT_EQ(PixelAt(bottom.image, 0, 1), 0x030201u);

    // 32 bits: the fourth byte is alpha, even when it is 0 everywhere.
    ScopedImage argb;
    ASSERT_EQ(LoadMemory(MakeBmp(1, 1, 32, 0, {}, Quads({0x00112233})), argb.get()), 0);
    EXPECT_EQ(argb->format.alphaMask, 0xFF000000u);
    EXPECT_EQ(PixelAt(argb.image, 0, 0), 0x00112233u);
}

TEST(DecodeBmp, RunLengthForms)
{
    // RLE8 2 x 2 bottom-up: run of 2 x index 3, end of line, absolute 5 6, end.
    const Bytes rle8 = MakeBmp(2, 2, 8, 1, Quads({0}), {2, 3, 0, 0, 0, 2, 0, 0, 0, 1});
    TrackedBaseline baseline;
    ScopedImage a;
    ASSERT_EQ(LoadMemory(rle8, a.get()), 0);
    // The run fills the first decoded line, which is image row 1 because the file is bottom-up;
    // row 0 is never written and stays 0.
    EXPECT_EQ(PixelAt(a.image, 0, 1), 3u);
    EXPECT_EQ(PixelAt(a.image, 1, 1), 3u);
    EXPECT_EQ(PixelAt(a.image, 0, 0), 0u);

    // RLE4 that covers only part of the image: the rest stays index 0; an
    // absolute run and a delta.
    const Bytes rle4 = MakeBmp(6, 2, 4, 2, Quads({0}), {3, 0x12, 0, 2, 1, 1, 0, 3, 0x45, 0x60, 0, 1});
    ScopedImage b;
    ASSERT_EQ(LoadMemory(rle4, b.get()), 0);
    EXPECT_EQ(b->pitch, 8);
    EXPECT_EQ(b->format.highestPaletteIndex, 255u);
    const int bottomRow[6] = {1, 2, 1, 0, 0, 0};
    // Run 3 of 0x12 alternates nibbles 1, 2, 1; delta (1, 1) then moves to x 4 on the row above,
    // where the absolute run 4, 5, 6 loses its third pixel at the row end.
    for (int x = 0; x < 6; ++x) EXPECT_EQ(PixelAt(b.image, x, 1), static_cast<uint32_t>(bottomRow[x])) << x;
    EXPECT_EQ(PixelAt(b.image, 3, 0), 0u);
    EXPECT_EQ(PixelAt(b.image, 4, 0), 4u);
    EXPECT_EQ(PixelAt(b.image, 5, 0), 5u);

    // Runs, absolute runs and deltas past the row and image are clipped.
    const Bytes wild = MakeBmp(2, 2, 8, 1, Quads({0}), {255, 9, 0, 2, 200, 200, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0});
    ScopedImage c;
    ASSERT_EQ(LoadMemory(wild, c.get()), 0);
    // A 255-long run is clipped to the 2-pixel row, and loading still succeeds after a delta of
    // 200, 200 and a 9-byte absolute run that fall outside the image.
    EXPECT_EQ(PixelAt(c.image, 1, 1), 9u);
}

TEST(DecodeBmp, OtherFormsGoThroughADibSection)
{
    // 16-bit X1R5G5B5 and bit-field forms come out as B8G8R8.
    TrackedBaseline baseline;
    ScopedImage rgb555;
    ASSERT_EQ(LoadMemory(MakeBmp(2, 1, 16, 0, {}, PadRows({{0x00, 0x7C, 0x1F, 0x00}})), rgb555.get()), 0);
    EXPECT_EQ(rgb555->format.bitsPerPixel, 24);
    EXPECT_EQ(rgb555->pitch, 8);
    // Pixels are little-endian, so bytes 0x00 0x7C give 0x7C00, full red, and 0x1F 0x00 full blue;
    // 24-bit rows of 6 bytes pad to 8.
    EXPECT_EQ(PixelAt(rgb555.image, 0, 0), 0xFF0000u);
    EXPECT_EQ(PixelAt(rgb555.image, 1, 0), 0x0000FFu);
    ScopedImage fields;
    ASSERT_EQ(LoadMemory(MakeBmp(1, 1, 16, 3, Quads({0xF800, 0x07E0, 0x001F}), PadRows({{0xE0, 0x07}})), fields.get()),
              0);
    // The masks give 5-6-5, so bytes 0xE0 0x07 form 0x07E0, full green.
    EXPECT_EQ(PixelAt(fields.image, 0, 0), 0x00FF00u);
    // Forms no section can draw fail instead of loading black.
    ScopedImage two;
    EXPECT_EQ(LoadMemory(MakeBmp(4, 1, 2, 0, Quads({0, 0, 0, 0}), PadRows({{0xFF}})), two.get()), -1);
}

TEST(DecodeBmp, DamagedFilesFail)
{
    // Four rows of 12 bytes need no padding, giving a valid file that each case cuts or alters.
    const Bytes good = MakeBmp(4, 4, 24, 0, {}, PadRows(std::vector<Bytes>(4, Bytes(12, 9))));
    TrackedBaseline baseline;
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"short data", Bytes(good.begin(), good.end() - 5)},
        {"short header", Bytes(good.begin(), good.begin() + 30)},
        {"width 0", MakeBmp(0, 4, 24, 0, {}, Bytes(48))},
        {"height 0", MakeBmp(4, 0, 24, 0, {}, Bytes(48))},
        {"height INT_MIN", MakeBmp(4, INT32_MIN, 24, 0, {}, Bytes(48))},
        {"huge", MakeBmp(100000, 100000, 24, 0, {}, Bytes(48))},
        {"1-bit short", MakeBmp(64, 64, 1, 0, Quads({0, 1}), Bytes(8))},
        {"16-bit short", MakeBmp(64, 64, 16, 0, {}, Bytes(8))},
    };
    for (const Case& c : cases) {
        ScopedImage image;
        EXPECT_EQ(LoadMemory(c.file, image.get()), -1) << c.name;
    }
    Bytes offset = good;
    // Bytes 10 and 11 are the low half of the file header's pixel-data offset, which now points
    // past the end of the file.
    offset[10] = 0xFF, offset[11] = 0xFF;
    ScopedImage image;
    EXPECT_EQ(LoadMemory(offset, image.get()), -1);
}

TEST(Dib, FromDibAndToDibData)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = -1;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    uint32_t bits[2] = {0x00FF0000, 0x0000FF00};
    BaseImage image{};
    EXPECT_EQ(BaseImageFromDib(&info, bits, &image, 0), -1);
    info.bmiHeader.biBitCount = 16;
    uint16_t bits16[2] = {0x7C00, 0x001F};
    // Return 0 means the record borrows the caller's bits; the later calls return 1 when the
    // record gets a block of its own, copied or drawn.
    EXPECT_EQ(BaseImageFromDib(&info, bits16, &image, 0), 0);
    EXPECT_EQ(image.pixels, bits16);
    EXPECT_EQ(image.format.redMask, 0x7C00u);
    EXPECT_EQ(image.format.unusedMask, 0x8000u);
    {
        ScopedImage copy;
        EXPECT_EQ(BaseImageFromDib(&info, bits16, copy.get(), 1), 1);
        EXPECT_NE(copy->pixels, static_cast<void*>(bits16));
        // Bottom-up data goes through a section into B8G8R8.
        info.bmiHeader.biHeight = 1;
        ScopedImage drawn;
        EXPECT_EQ(BaseImageFromDib(&info, bits16, drawn.get(), 0), 1);
        EXPECT_EQ(drawn->format.bitsPerPixel, 24);
        EXPECT_EQ(PixelAt(drawn.image, 0, 0), 0xFF0000u);
    }

    // A 3-pixel-wide A8R8G8B8 image becomes a 24-bit DIB with rows of 12 bytes.
    ScopedImage argb;
    ASSERT_EQ(BaseImageCreateArgb8(3, 2, argb.get()), 0);
    for (int i = 0; i < 6; ++i) static_cast<uint32_t*>(argb->pixels)[i] = 0x80000000u | static_cast<uint32_t>(i);
    // Sized by kDibInfoBytes to hold the header and a colour table, and reused for both
    // conversions.
    auto* dib = static_cast<BITMAPINFO*>(KY_ALLOC(kDibInfoBytes));
    void* dibBits = nullptr;
    // 3 pixels of 3 bytes pad to 12-byte rows, so byte 12 is the blue byte of pixel 3; return 1
    // means dibBits is a new block, freed here with KY_FREE.
    EXPECT_EQ(BaseImageToDibData(argb.get(), dib, &dibBits, 0, 0), 1);
    EXPECT_EQ(dib->bmiHeader.biBitCount, 24);
    EXPECT_EQ(dib->bmiHeader.biHeight, -2);
    EXPECT_EQ(static_cast<uint8_t*>(dibBits)[12], 3);
    KY_FREE(dibBits);
    // An 8-bit image with a 4-byte pitch serves as the DIB's bits itself.
    ColorFormatDesc grey;
    MakeGrayColorFormat(&grey);
    ScopedImage indexed;
    ASSERT_EQ(BaseImageCreateLike(4, 1, &grey, indexed.get()), 0);
    // A row of 4 one-byte pixels is already 4-byte aligned, so the image's own block serves as the
    // bits, and the grey palette fills the colour table.
    EXPECT_EQ(BaseImageToDibData(indexed.get(), dib, &dibBits, 0, 0), 0);
    EXPECT_EQ(dibBits, indexed->pixels);
    EXPECT_EQ(dib->bmiHeader.biBitCount, 8);
    EXPECT_EQ(dib->bmiColors[200].rgbRed, 200);

    // The header and bits build a GDI bitmap whose section header is read back to confirm depth
    // and width; DeleteObject releases it.
    HBITMAP bitmap = CreateDIBGraph(dib, dibBits, 0, nullptr);
    ASSERT_NE(bitmap, nullptr);
    BITMAPINFOHEADER header{};
    ASSERT_TRUE(KyPlatform::DibSectionQuery(bitmap, &header, nullptr));
    EXPECT_EQ(header.biBitCount, 8);
    EXPECT_EQ(header.biWidth, 4);
    DeleteObject(bitmap);
    KY_FREE(dib);
}

TEST(Dib, LoadAsDibFromMemory)
{
    const Bytes file = MakeBmp(2, 1, 24, 0, {}, PadRows({{1, 2, 3, 4, 5, 6}}));
    TrackedBaseline baseline;
    HBITMAP bitmap = ImageLoadAsDib(nullptr, file.data(), static_cast<uint32_t>(file.size()), 1, 0, nullptr);
    ASSERT_NE(bitmap, nullptr);
    BITMAPINFOHEADER header{};
    void* bits = nullptr;
    ASSERT_TRUE(KyPlatform::DibSectionQuery(bitmap, &header, &bits));
    EXPECT_EQ(header.biBitCount, 24);
    // The section keeps the file's byte order, so byte 5 is the sixth stored byte.
    EXPECT_EQ(static_cast<uint8_t*>(bits)[5], 6);
    DeleteObject(bitmap);
    // Two bytes that form no image give a null handle.
    EXPECT_EQ(ImageLoadAsDib(nullptr, "xx", 2, 1, 0, nullptr), nullptr);
}

}  // namespace
