#pragma once
// Fixtures for the image tests: byte writers for BMP, TGA, DDS and raw files,
// PNG, JPEG and TIFF files made with their libraries, and loaders that run
// the decoder table over memory or over files through a test stream table.
#include <cstdint>
#include <string>
#include <vector>

#include "KyTrackedBaseline.h"
#include "image/KyImage.h"

namespace KyTest {

using Bytes = std::vector<uint8_t>;

// Little-endian byte writer.
struct ByteWriter {
    Bytes bytes;
    ByteWriter& U8(uint32_t v);
    ByteWriter& U16(uint32_t v);
    ByteWriter& U32(uint32_t v);
    ByteWriter& Raw(const void* data, size_t size);
    ByteWriter& Text(const char* text);  // without terminator
    ByteWriter& Fill(size_t count, uint8_t value);
};

// A BMP file: header fields as given, then `palette` (RGBQUADs or masks) and
// `data` at the pixel offset.
Bytes MakeBmp(int32_t width, int32_t height, int bitCount, uint32_t compression, const Bytes& palette,
              const Bytes& data, uint32_t headerSize = 40);
// Rows of `rowBytes` padded to 4 bytes, in the given order.
Bytes PadRows(const std::vector<Bytes>& rows);

struct TgaSpec {
    int type = 2;
    int width = 1, height = 1;
    int depth = 24;
    int descriptor = 0x20;
    int mapType = 0, mapFirst = 0, mapLength = 0, mapEntryBits = 0;
    int xOrigin = 0;
    Bytes id, map, data;
    bool footer = false;
};
Bytes MakeTga(const TgaSpec& spec);

struct DdsSpec {
    uint32_t width = 4, height = 4;
    uint32_t flags = 0x1007;
    uint32_t pitch = 0;
    uint32_t mipCount = 0;
    uint32_t pfFlags = 4;
    uint32_t fourCc = 0;
    uint32_t rgbBits = 0, masks[4] = {0, 0, 0, 0};
    uint32_t caps = 0x1000, caps2 = 0;
    uint32_t headerSize = 124;
    Bytes data;
};
Bytes MakeDds(const DdsSpec& spec);
uint32_t FourCc(const char* text);

// Raw "BGRA" file with the given channel-width word and data.
Bytes MakeRaw(uint32_t widths, uint32_t width, uint32_t height, const Bytes& data);

// PNG through libpng: `rows` hold the samples as libpng takes them.
struct PngSpec {
    uint32_t width = 1, height = 1;
    int bitDepth = 8, colorType = 2;
    bool interlace = false;
    std::vector<Bytes> rows;
    std::vector<uint8_t> palette;  // r, g, b triples
    std::vector<uint8_t> trns;     // palette alphas
    int trnsGrey = -1;             // grey transparency value, or -1
};
Bytes MakePng(const PngSpec& spec);

// JPEG through libjpeg of `components` 1, 3 (RGB) or 4 (CMYK, Adobe marker).
Bytes MakeJpeg(int width, int height, int components, const Bytes& samples, int quality = 100);

// TIFF through libtiff of RGBA 8-bit samples; rowsPerStrip 0 leaves the tag
// out; other values are written as given.
Bytes MakeTiff(int width, int height, const Bytes& rgba, bool bigEndian, uint32_t rowsPerStrip,
               uint16_t compression = 1);

// TIFF through libtiff, 8-bit contiguous samples of any layout, in strips
// or in square tiles (tileSide a multiple of 16, 0 for one strip).
struct TiffSpec {
    int width = 1, height = 1;
    uint16_t samplesPerPixel = 4;
    uint16_t photometric = 2;  // RGB; 1 grey
    uint16_t extraSample = 1;  // the first sample past the colour: 1 associated alpha, 2 straight
    uint32_t tileSide = 0;
    Bytes samples;
};
Bytes MakeTiffFrom(const TiffSpec& spec);

// Decodes through the whole table from memory; -1 on failure.
int LoadMemory(const Bytes& file, KyLib::BaseImage* image, int mirror = 0);
// The default load settings with a test file table over the C library.
KyLib::ImageLoadParams FileParams();

// The pixel at (x, y) as the bytes of the image's pixel.
uint32_t PixelAt(const KyLib::BaseImage& image, int x, int y);

// Images released at the end of a scope.
struct ScopedImage {
    KyLib::BaseImage image{};
    ~ScopedImage() { KyLib::BaseImageRelease(&image); }
    KyLib::BaseImage* operator->() { return &image; }
    KyLib::BaseImage* get() { return &image; }
};

}  // namespace KyTest
