// DIB sections on memory device contexts.
#include <gtest/gtest.h>

#include <cstring>

#include "win/gdi_dib.h"

namespace {

// A header followed by a 256-entry colour table has the layout of BITMAPINFO. get() reinterprets
// the struct that way, so colors serves as bmiColors, and as the three masks for BI_BITFIELDS.
struct Info {
    BITMAPINFOHEADER header{};
    RGBQUAD colors[256]{};
    Info(int width, int height, int bitCount, DWORD compression = BI_RGB)
    {
        header.biSize = sizeof header;
        header.biWidth = width;
        header.biHeight = height;
        header.biPlanes = 1;
        header.biBitCount = static_cast<WORD>(bitCount);
        header.biCompression = compression;
    }
    const BITMAPINFO* get() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};

// A DIB section selected into its own memory DC. The destructor puts the previous object back
// before deleting the bitmap and the DC.
struct Section {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = nullptr;
    uint8_t* bits = nullptr;
    HGDIOBJ old = nullptr;
    Section(int width, int height, int bitCount)
    {
        // The negative height makes the section top-down, so bits starts with the top row.
        Info info(width, -height, bitCount);
        void* p = nullptr;
        bitmap = CreateDIBSection(dc, info.get(), DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint8_t*>(p);
        old = SelectObject(dc, bitmap);
    }
    ~Section()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
};

TEST(GdiDib, DrawsPaletteAndMaskFormsIntoTwentyFourBits)
{
    Section s(2, 2, 24);
    ASSERT_NE(s.bits, nullptr);
    // Bottom-up 1-bit source: row 0 (stored last) is 1 0, row 1 is 0 1.
    Info mono(2, 2, 1);
    mono.colors[1] = RGBQUAD{0x30, 0x20, 0x10, 0};
    // Each 1-bit row is padded to 4 bytes. Stored first is row 1, where 0x40 sets the second
    // pixel; then row 0, where 0x80 sets the first. In the 24-bit target, rows of 2 × 3 bytes are
    // padded to 8, so row 1 pixel 1 starts at byte 8 + 3.
    const uint8_t monoBits[8] = {0x40, 0, 0, 0, 0x80, 0, 0, 0};
    EXPECT_EQ(SetDIBitsToDevice(s.dc, 0, 0, 2, 2, 0, 0, 0, 2, monoBits, mono.get(), DIB_RGB_COLORS), 2);
    EXPECT_EQ(s.bits[0], 0x30);
    EXPECT_EQ(s.bits[2], 0x10);
    EXPECT_EQ(s.bits[3], 0);
    EXPECT_EQ(s.bits[8 + 3], 0x30);

    // 16-bit X1R5G5B5: 5-bit channels widen by repeating their top bits.
    Info rgb555(2, -1, 16);
    // Red 30, green 1, blue 31. Widened, red gives 240 | 7 = 247, green 8, and blue 31 gives 0xFF.
    const uint16_t pixels[2] = {static_cast<uint16_t>(30 << 10 | 1 << 5 | 31), 0};
    EXPECT_EQ(SetDIBitsToDevice(s.dc, 0, 0, 2, 1, 0, 0, 0, 1, pixels, rgb555.get(), DIB_RGB_COLORS), 1);
    EXPECT_EQ(s.bits[2], (30 << 3) | (30 >> 2));
    EXPECT_EQ(s.bits[1], (1 << 3) | (1 >> 2));
    EXPECT_EQ(s.bits[0], 0xFF);

    // Bit fields in 32 bits.
    Info fields(1, -1, 32, BI_BITFIELDS);
    // The red mask 0xFF takes 0x11 and the blue mask 0xFF0000 takes 0x33. A 24-bit pixel is stored
    // blue, green, red, so 0x11 lands in byte 2 and 0x33 in byte 0.
    const uint32_t masks[3] = {0xFF, 0xFF00, 0xFF0000};
    std::memcpy(fields.colors, masks, sizeof masks);
    const uint32_t abgr = 0x00332211;
    EXPECT_EQ(SetDIBitsToDevice(s.dc, 0, 0, 1, 1, 0, 0, 0, 1, &abgr, fields.get(), DIB_RGB_COLORS), 1);
    EXPECT_EQ(s.bits[2], 0x11);
    EXPECT_EQ(s.bits[0], 0x33);
}

TEST(GdiDib, RefusesFormsItCannotDraw)
{
    Section s(4, 1, 24);
    const uint8_t data[16] = {};
    // Bit counts outside the drawable set make SetDIBitsToDevice draw no lines and return 0.
    for (int bitCount : {2, 3, 7, 0}) {
        Info info(4, 1, bitCount);
        EXPECT_EQ(SetDIBitsToDevice(s.dc, 0, 0, 4, 1, 0, 0, 0, 1, data, info.get(), DIB_RGB_COLORS), 0) << bitCount;
    }
    for (DWORD compression : {DWORD{BI_RLE8}, DWORD{BI_JPEG}, DWORD{BI_PNG}, DWORD{9}}) {
        Info info(4, 1, 8, compression);
        EXPECT_EQ(SetDIBitsToDevice(s.dc, 0, 0, 4, 1, 0, 0, 0, 1, data, info.get(), DIB_RGB_COLORS), 0) << compression;
    }
    // A zero width gives no section and leaves the bits pointer null.
    Info bad(0, 1, 24);
    void* bits = nullptr;
    EXPECT_EQ(CreateDIBSection(s.dc, bad.get(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    HDC other = CreateCompatibleDC(nullptr);
    Info ok(4, 1, 24);
    // A DC with no bitmap selected has nothing to draw into.
    EXPECT_EQ(SetDIBitsToDevice(other, 0, 0, 4, 1, 0, 0, 0, 1, data, ok.get(), DIB_RGB_COLORS), 0);  // nothing selected
    EXPECT_EQ(DeleteDC(other), TRUE);
    EXPECT_EQ(DeleteObject(nullptr), FALSE);
}

TEST(GdiDib, EightBitSectionsKeepIndices)
{
    Info info(3, -1, 8);
    info.colors[5] = RGBQUAD{1, 2, 3, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // An 8-bit source into an 8-bit section copies the indices unchanged, with no colour lookup.
    // The fourth byte only pads the 3-pixel row to 4.
    const uint8_t indices[4] = {5, 9, 200, 0};
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 3, 1, 0, 0, 0, 1, indices, info.get(), DIB_RGB_COLORS), 1);
    EXPECT_EQ(std::memcmp(bits, indices, 3), 0);
    BITMAPINFOHEADER header{};
    // The stored header keeps the negative height given at creation.
    ASSERT_TRUE(KyPlatform::DibSectionQuery(bitmap, &header, nullptr));
    EXPECT_EQ(header.biHeight, -1);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

}  // namespace
