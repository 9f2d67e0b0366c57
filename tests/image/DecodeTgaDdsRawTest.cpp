// TGA, DDS and raw "BGRA" files.
#include <gtest/gtest.h>

#include <cstring>

#include "ImageTestSupport.h"

using namespace KyLib;
using namespace KyTest;

namespace {

TEST(DecodeTga, OrientationsAndRunLength)
{
    // 2 x 2, 24 bits, rows bottom-up as stored.
    TgaSpec s;
    s.width = s.height = 2;
    // Descriptor bit 5 marks top-down rows and bit 4 right-to-left columns. With neither bit set,
    // the first stored row (1, 2) is the bottom, so the top-left pixel is 3. With 0x20 it is 1,
    // and with 0x30 that row is read right to left, so it is 2.
    s.descriptor = 0;
    s.data = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    TrackedBaseline baseline;
    ScopedImage flipped, asRead, mirrored;
    ASSERT_EQ(LoadMemory(MakeTga(s), flipped.get()), 0);
    EXPECT_EQ(PixelAt(flipped.image, 0, 0), 0x030303u);
    // Pitch 6 = 2 pixels * 3 bytes.
    EXPECT_EQ(flipped->pitch, 6);
    s.descriptor = 0x20;
    ASSERT_EQ(LoadMemory(MakeTga(s), asRead.get()), 0);
    EXPECT_EQ(PixelAt(asRead.image, 0, 0), 0x010101u);
    s.descriptor = 0x30;
    ASSERT_EQ(LoadMemory(MakeTga(s), mirrored.get()), 0);
    EXPECT_EQ(PixelAt(mirrored.image, 0, 0), 0x020202u);

    // Run-length 32-bit with and without the footer decode alike; the
    // built-in 8 x 8 white texture is such a file (84 bytes).
    TgaSpec white;
    // Type 10 is run-length true colour; descriptor 0x08 gives 8 alpha bits.
    white.type = 10;
    white.width = white.height = 8;
    white.depth = 32;
    white.descriptor = 0x08;
    // Packet header 0x87 has the run bit set and a count of 7 + 1 = 8, followed by one BGRA pixel;
    // eight such 5-byte packets cover the 64 pixels.
    for (int i = 0; i < 8; ++i) white.data.insert(white.data.end(), {0x87, 0xFF, 0xFF, 0xFF, 0xFF});
    white.footer = true;
    const Bytes file = MakeTga(white);
    // 18-byte header + 8 * 5 = 40 bytes of packets + 26-byte footer = 84.
    EXPECT_EQ(file.size(), 84u);
    ScopedImage a, b;
    ASSERT_EQ(LoadMemory(file, a.get()), 0);
    white.footer = false;
    ASSERT_EQ(LoadMemory(MakeTga(white), b.get()), 0);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(static_cast<uint32_t*>(a->pixels)[i], 0xFFFFFFFFu);
    // 64 pixels * 4 bytes = 256, so the whole images match: the footer changes nothing in the
    // decoded result.
    EXPECT_EQ(0, std::memcmp(a->pixels, b->pixels, 256));
    EXPECT_EQ(a->format.alphaMask, 0xFF000000u);
}

TEST(DecodeTga, ColourMappedAndSixteenBit)
{
    // Type 1 is colour-mapped, with 8-bit indices into a two-entry 24-bit map starting at index 2.
    // The map follows a 2-byte ID field that has to be skipped.
    TgaSpec s;
    s.type = 1;
    s.mapType = 1;
    s.mapFirst = 2;
    s.mapLength = 2;
    s.mapEntryBits = 24;
    s.depth = 8;
    s.width = 3;
    s.descriptor = 0x20;
    s.id = {'h', 'i'};
    s.map = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    s.data = {2, 3, 0};
    TrackedBaseline baseline;
    ScopedImage mapped;
    ASSERT_EQ(LoadMemory(MakeTga(s), mapped.get()), 0);
    // The map is expanded: the output is true colour, 24 bits per pixel and 3 * 3 = 9 bytes per
    // row.
    EXPECT_EQ(mapped->format.bitsPerPixel, 24);
    EXPECT_EQ(mapped->pitch, 9);
    // Map entries are stored B, G, R: index 2 is bytes 10, 20, 30, read as 0x302010, and index 3
    // reads as 0x605040. Index 0 lies below the first map entry and comes out as 0.
    EXPECT_EQ(PixelAt(mapped.image, 0, 0), 0x302010u);
    EXPECT_EQ(PixelAt(mapped.image, 1, 0), 0x605040u);
    EXPECT_EQ(PixelAt(mapped.image, 2, 0), 0u);
    // Run-length colour-mapped: a run of 3 of index 3.
    s.type = 9;
    // Type 9 is run-length colour-mapped; 0x82 is a run of 2 + 1 = 3 pixels of index 3.
    s.data = {0x82, 3};
    ScopedImage runs;
    ASSERT_EQ(LoadMemory(MakeTga(s), runs.get()), 0);
    EXPECT_EQ(PixelAt(runs.image, 2, 0), 0x605040u);

    TgaSpec x555;
    x555.depth = 16;
    // Little-endian 0x7C1F is 0 11111 00000 11111: red and blue are 31, green is 0 and the top bit
    // is unused.
    x555.data = {0x1F, 0x7C};
    ScopedImage sixteen;
    ASSERT_EQ(LoadMemory(MakeTga(x555), sixteen.get()), 0);
    EXPECT_EQ(sixteen->format.unusedMask, 0x8000u);
    // Each 5-bit channel is shifted left by 3, so 31 becomes 0xF8 with its low bits 0. Alpha is 0
    // because the top bit is reported as unused, not as alpha.
    EXPECT_EQ(BaseImagePixelArgb(sixteen.get(), 0, 0), 0x00F800F8u);

    // A colour map in a true-colour file is skipped.
    TgaSpec skip;
    skip.mapType = 1;
    skip.mapLength = 2;
    skip.mapEntryBits = 24;
    skip.map = Bytes(6, 0xEE);
    skip.data = {7, 8, 9};
    ScopedImage skipped;
    ASSERT_EQ(LoadMemory(MakeTga(skip), skipped.get()), 0);
    // The 6 map bytes are skipped and the pixel is read as B, G, R = 7, 8, 9.
    EXPECT_EQ(PixelAt(skipped.image, 0, 0), 0x090807u);
}

TEST(DecodeTga, RefusedAndDamagedFiles)
{
    // Each variant starts from a valid 2 x 2, 24-bit image of 12 bytes and changes one thing.
    auto base = [] {
        TgaSpec s;
        s.width = s.height = 2;
        s.data = Bytes(12, 1);
        return s;
    };
    TgaSpec origin = base(), wide = base(), grey = base(), overflow = base(), shortRaw = base(), shortRle = base(),
            crossing = base();
    origin.xOrigin = 1;
    wide.width = 8193;
    grey.type = 3;
    // Map entries 250 to 259 run past 255, the largest index 8 bits can hold.
    overflow.type = 1, overflow.depth = 8, overflow.mapType = 1, overflow.mapFirst = 250, overflow.mapLength = 10,
    overflow.mapEntryBits = 24, overflow.map = Bytes(30);
    // Only 5 of the 12 pixel bytes remain.
    shortRaw.data.resize(5);
    // 0x81 is a run of 2, covering only half of the 4 pixels.
    shortRle.type = 10, shortRle.data = {0x81, 1, 2, 3};
    crossing.type = 10, crossing.data = {0xFF, 1, 2, 3};  // a run of 128 for 4 pixels
    TrackedBaseline baseline;
    // These go straight to DecodeTga on a memory stream, so the -1 comes from the TGA decoder
    // itself. A nonzero x origin, a width of 8193 and grey type 3 are refused along with the
    // damaged files. The stream is closed through its function table after each attempt.
    for (const TgaSpec* s : {&origin, &wide, &grey, &overflow, &shortRaw, &shortRle}) {
        ScopedImage image;
        StreamDescriptor d{*MemoryStreamFunctionsQuery(), nullptr};
        const Bytes file = MakeTga(*s);
        d.data = MemoryStreamDataCreate(file.data(), static_cast<uint32_t>(file.size()));
        EXPECT_EQ(DecodeTga(&d, image.get(), 0), -1);
        EXPECT_EQ(image->pixels, nullptr);
        d.functions.close(d.data);
    }
    ScopedImage clipped;
    ASSERT_EQ(LoadMemory(MakeTga(crossing), clipped.get()), 0);
    // The 128-pixel run is cut to the 4 pixels the image holds, so the file still loads, and every
    // pixel is the run's B, G, R = 1, 2, 3.
    EXPECT_EQ(PixelAt(clipped.image, 1, 1), 0x030201u);
}

Bytes Blocks(size_t count, uint8_t fill) { return Bytes(count, fill); }

TEST(DecodeDds, CompressedChainsAndCubes)
{
    DdsSpec s;
    s.width = s.height = 64;
    // Flags 0x21007 are caps, height, width, pixel format and mip count; caps 0x401008 are
    // complex, texture and mipmap.
    s.flags = 0x21007;
    s.mipCount = 7;
    s.caps = 0x401008;
    s.fourCc = FourCc("DXT1");
    // DXT1 uses 8 bytes per 4 x 4 block. At 64 x 64 that is 256 blocks = 2048 bytes, then 512, 128
    // and 32. The 4 x 4, 2 x 2 and 1 x 1 levels each still take one whole 8-byte block, for 2744
    // in all.
    s.data = Blocks(2744, 0x11);
    TrackedBaseline baseline;
    ScopedImage dxt1;
    ASSERT_EQ(LoadMemory(MakeDds(s), dxt1.get()), 0);
    EXPECT_EQ(dxt1->format.compression, 1);
    EXPECT_EQ(dxt1->format.bitsPerPixel, 4);
    EXPECT_EQ(dxt1->mipLevels, 7);
    // Compressed data has no row pitch, so 0 is reported.
    EXPECT_EQ(dxt1->pitch, 0);
    EXPECT_EQ(BaseImageDataSize(dxt1.get()), 2744);

    s.fourCc = FourCc("DXT5");
    // DXT5 blocks are 16 bytes, which doubles every level to 5488 in all; one byte less must fail.
    s.data = Blocks(5488, 0x22);
    ScopedImage dxt5;
    ASSERT_EQ(LoadMemory(MakeDds(s), dxt5.get()), 0);
    EXPECT_EQ(dxt5->format.compression, 5);
    s.data.resize(5487);
    ScopedImage shortChain;
    EXPECT_EQ(LoadMemory(MakeDds(s), shortChain.get()), -1);

    // A cube with all six faces; one with only some face bits is one face.
    DdsSpec cube;
    cube.width = cube.height = 4;
    cube.fourCc = FourCc("DXT3");
    // 0x200 marks a cube map and 0xFC00 sets all six face bits.
    cube.caps2 = 0x200 | 0xFC00;
    for (int face = 0; face < 6; ++face) {
        Bytes block(16, 0xFF);
        // Bytes 8 to 11 are the two little-endian R5G6B5 endpoints, and face * 6 lands in the low
        // 5-bit field. The zero index bytes select the first endpoint for every texel.
        block[8] = block[10] = static_cast<uint8_t>(face * 6);  // R5G6B5 endpoints
        block[9] = block[11] = 0;
        block[12] = block[13] = block[14] = block[15] = 0;
        cube.data.insert(cube.data.end(), block.begin(), block.end());
    }
    ScopedImage cubeImage;
    ASSERT_EQ(LoadMemory(MakeDds(cube), cubeImage.get()), 0);
    EXPECT_EQ(cubeImage->cubeFaces, 6);
    ASSERT_EQ(BaseImageExpandDxt(cubeImage.get(), 1), 0);
    // After expansion, faces are stacked 4 rows apart, so row 20 starts face 5. Its 5-bit value 30
    // widens to 30 * 255 / 31 = 246 in the low byte.
    EXPECT_EQ(PixelAt(cubeImage.image, 0, 5 * 4) & 0xFF, 30u * 255 / 31);
    cube.caps2 = 0x200 | 0x0C00;
    ScopedImage partial;
    ASSERT_EQ(LoadMemory(MakeDds(cube), partial.get()), 0);
    // With only two face bits set, the file is treated as a single image and reports 0 cube faces.
    EXPECT_EQ(partial->cubeFaces, 0);
}

TEST(DecodeDds, MaskFormatsAndRefusals)
{
    DdsSpec byNumber;
    byNumber.width = 2;
    byNumber.height = 1;
    byNumber.fourCc = 21;  // A8R8G8B8 by its number
    byNumber.data = {1, 2, 3, 4, 5, 6, 7, 8};
    TrackedBaseline baseline;
    ScopedImage a;
    ASSERT_EQ(LoadMemory(MakeDds(byNumber), a.get()), 0);
    EXPECT_EQ(a->format.alphaMask, 0xFF000000u);
    EXPECT_EQ(a->pitch, 8);
    // Stored bytes 5, 6, 7, 8 read as a little-endian 32-bit value give 0x08070605, with alpha 8
    // in the top byte.
    EXPECT_EQ(PixelAt(a.image, 1, 0), 0x08070605u);

    DdsSpec rgb;
    rgb.width = 2;
    rgb.height = 2;
    rgb.pfFlags = 0x40;
    rgb.rgbBits = 16;
    rgb.masks[0] = 0xF800, rgb.masks[1] = 0x07E0, rgb.masks[2] = 0x001F;
    rgb.flags |= 0x8;
    // Flag 0x8 makes the pitch field count: each 2-pixel row of 2 * 2 = 4 bytes is padded to 6.
    rgb.pitch = 6;  // rows padded to 6 bytes
    rgb.mipCount = 2;
    rgb.flags |= 0x20000;
    rgb.caps = 0x401008;
    rgb.data = Bytes(12 + 2, 0x33);
    ScopedImage b;
    ASSERT_EQ(LoadMemory(MakeDds(rgb), b.get()), 0);
    EXPECT_EQ(b->pitch, 6);
    EXPECT_EQ(b->mipLevels, 2);
    // Two padded rows are 12 bytes, and the 1 x 1 second level adds 2 unpadded bytes, giving 14.
    EXPECT_EQ(BaseImageDataSize(b.get()), 14);

    DdsSpec bigHeader = byNumber, badPitch = rgb, hugeMips = byNumber, unknown = byNumber, zeroBits = rgb;
    // 200 is not the 124-byte DDS header size, and a pitch of 2 is less than the 4 bytes a row
    // needs. ATI2 is a block format that is refused here, and 0 bits per pixel leaves no pixel
    // size.
    bigHeader.headerSize = 200;
    badPitch.pitch = 2;
    hugeMips.flags |= 0x20000, hugeMips.caps = 0x401008, hugeMips.mipCount = 0xFFFFFFFF;
    unknown.fourCc = FourCc("ATI2");
    zeroBits.rgbBits = 0;
    for (const DdsSpec* s : {&bigHeader, &badPitch, &unknown, &zeroBits}) {
        ScopedImage image;
        EXPECT_EQ(LoadMemory(MakeDds(*s), image.get()), -1);
    }
    // An unbounded mip count stops at the 1 x 1 level.
    hugeMips.data = Bytes(8 + 4, 0);
    ScopedImage capped;
    ASSERT_EQ(LoadMemory(MakeDds(hugeMips), capped.get()), 0);
    EXPECT_EQ(capped->mipLevels, 2);
}

// Each byte of the first MakeRaw argument is a channel width, 0x08 or 0x10 bits.
TEST(DecodeRaw, EightAndSixteenBitChannels)
{
    TrackedBaseline baseline;
    ScopedImage eight;
    ASSERT_EQ(LoadMemory(MakeRaw(0x08080808, 1, 1, {0x10, 0x20, 0x30, 0x40}), eight.get()), 0);
    // The first stored byte lands in the lowest byte of the pixel: 10, 20, 30, 40 read as
    // 0x40302010.
    EXPECT_EQ(PixelAt(eight.image, 0, 0), 0x40302010u);
    ScopedImage sixteen;
    ASSERT_EQ(LoadMemory(MakeRaw(0x10101010, 1, 1, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE}), sixteen.get()),
              0);
    // 16-bit samples are little-endian and only their high bytes are kept: 0x1234, 0x5678, 0x9ABC
    // and 0xDEF0 give 0x12, 0x56, 0x9A and 0xDE.
    EXPECT_EQ(PixelAt(sixteen.image, 0, 0), 0xDE9A5612u);
    // Refused cases: an unknown channel layout, 2 x 1 pixels with 4 of 8 bytes, 0x80000000 squared
    // pixels whose byte count does not fit, and 1 x 2 16-bit pixels with 12 of 16 bytes.
    for (const Bytes& bad :
         {MakeRaw(0x12345678, 1, 1, Bytes(4)), MakeRaw(0x08080808, 2, 1, Bytes(4)),
          MakeRaw(0x08080808, 0x80000000u, 0x80000000u, Bytes(4)), MakeRaw(0x10101010, 1, 2, Bytes(12))}) {
        ScopedImage image;
        EXPECT_EQ(LoadMemory(bad, image.get()), -1);
    }
}

}  // namespace
