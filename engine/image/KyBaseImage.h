#pragma once
// Colour formats and image records: the description of a pixel layout, the
// CPU-side image, their builders and the per-pixel operations.
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace KyLib {

// A pixel layout. The record has no padding and is cleared, copied and
// compared as one block.
struct ColorFormatDesc {
    uint8_t compression;   // 0 none; 1 DXT1 (8-byte blocks); 2..5 DXT2..DXT5 (16-byte blocks)
    uint8_t channelCount;  // 0 for a mask format; 1, 2 or 4 for a channel format
    uint8_t channelBits;   // 8, 16 or 32 in a channel format
    uint8_t floatFlag;     // channels are halves or singles
    uint8_t bytesPerPixel;
    uint8_t bitsPerPixel;  // 0 for channel formats; 4 or 8 for compressed images
    uint8_t unusedShift;
    uint8_t unusedWidth;
    uint8_t redWidth, greenWidth, blueWidth, alphaWidth;
    uint8_t redShift, greenShift, blueShift, alphaShift;
    uint32_t redMask, greenMask, blueMask, alphaMask;
    uint32_t unusedMask;
    uint32_t highestPaletteIndex;
    uint8_t palette[256][4];  // {blue, green, red, alpha}
};
static_assert(sizeof(ColorFormatDesc) == 1064 && std::is_standard_layout_v<ColorFormatDesc>);

// A block of pixels in one format, owned by the record. A zero-filled record
// is the empty image.
struct BaseImage {
    ColorFormatDesc format;
    int32_t width;
    int32_t height;
    int32_t pitch;      // 0 for compressed images
    void* pixels;       // TrackedAlloc block, or null
    int32_t mipLevels;  // 0 or 1 = one level
    int32_t cubeFaces;  // 6 for a cube map, else 0
};

// Colour in four floats.
struct FloatColor {
    float r, g, b, a;
};

// Limits every decoder and creator applies to pixel blocks.
constexpr int64_t kImageMaxSide = 32768;
constexpr uint64_t kImageMaxBytes = uint64_t{1} << 28;

// The size of width x height pixels of `bytesPerPixel` bytes (or of `rowBytes`
// rows) in *out; false for sides of 0 or below, a side above kImageMaxSide, or
// a total above kImageMaxBytes. Every pixel-block size goes through these.
bool ImageBytes(int64_t width, int64_t height, int64_t bytesPerPixel, size_t* out);
bool ImageRowsBytes(int64_t rowBytes, int64_t height, size_t* out);

// Format builders; all return 0.
int MakeColorFormat(ColorFormatDesc* desc, int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                    uint32_t alphaMask, int channelCount = 0, int channelBits = 0, int floatFlag = 0);
int ColorFormatSetArgb8(ColorFormatDesc* desc);
int MakeXrgb8ColorFormat(ColorFormatDesc* desc);
int MakeFullColorFormat(ColorFormatDesc* desc);
int MakeGrayColorFormat(ColorFormatDesc* desc);
int MakePaletteColorFormat(ColorFormatDesc* desc);
int ColorFormatUnusedMaskUpdate(ColorFormatDesc* desc);
// The shift and width of the lowest run of set bits of a mask.
void MaskShiftWidth(uint32_t mask, uint8_t* shift, uint8_t* width);
// 1 when the format has exactly the given bits per pixel and masks.
bool ColorFormatIs(const ColorFormatDesc& desc, int bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                   uint32_t blueMask, uint32_t alphaMask);

// Image records.
int BaseImageCreateArgb8(int width, int height, BaseImage* image);
int BaseImageCreateXrgb8(int width, int height, BaseImage* image);
int BaseImageCreateLike(int width, int height, const ColorFormatDesc* desc, BaseImage* image);
void BaseImageRelease(BaseImage* image);
// Bytes of one face with all its levels; -1 for an unknown compression kind.
int64_t BaseImageDataSize(const BaseImage* image);
// Bytes of `levels` levels of a width x height image in `desc` whose first
// level has rows of `pitch` bytes (compressed: ignored); -1 for an unknown
// compression kind or a size past the limits. Levels past the 1 x 1 level
// are not counted.
int64_t ImageMipChainBytes(const ColorFormatDesc& desc, int64_t width, int64_t height, int64_t pitch, int levels);
// The number of levels down to 1 x 1.
int ImageMaxMipLevels(int64_t width, int64_t height);
int BaseImageHighestPaletteIndex(const BaseImage* image);

// Scalars.
float HalfToFloat(uint16_t half);
uint16_t FloatToHalf(float value);
uint32_t PackColor(const ColorFormatDesc* desc, int r, int g, int b, int a);
int ColorFormatUnpack(const ColorFormatDesc* desc, uint32_t value, int* r, int* g, int* b, int* a);
uint32_t PackArgb(int r, int g, int b, int a);
FloatColor* FloatColorSet(FloatColor* record, float r, float g, float b, float a);

// Pixel access from the top-left corner.
uint32_t BaseImagePixelArgb(const BaseImage* image, int x, int y);
int BaseImagePixelRead(BaseImage* image, int x, int y, int* r, int* g, int* b, int* a);
int BaseImagePixelWrite(BaseImage* image, int x, int y, int r, int g, int b, int a);

// Little-endian pixel values of 1 to 4 bytes at any alignment.
inline uint32_t LoadPixel(const uint8_t* p, int bytes)
{
    switch (bytes) {
    case 1: return p[0];
    case 2: return static_cast<uint32_t>(p[0] | p[1] << 8);
    case 3: return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    case 4:
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    default: return 0;
    }
}
inline void StorePixel(uint8_t* p, int bytes, uint32_t v)
{
    for (int i = 0; i < bytes && i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace KyLib
