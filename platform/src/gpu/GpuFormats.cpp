// The core's pixel formats and their GL forms.
#include "GpuCore.h"

namespace KyGpu {
namespace {

// Rows are indexed by the Format enum's value, so they must stay in enum order. bytes is per pixel
// for plain formats and per 4x4 block for the compressed BC rows.
constexpr FormatInfo kFormats[] = {
    {"Unknown", 0, 0, 0, 0, false, false, false, false, false},
    {"RGBA8", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false, false, false, true},
    {"BGRA8", GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, false, false, false, true},
    {"BGRX8", GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, false, false, true, true},
    {"RGB565", GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, false, false, false, true, true},
    {"RGBA16", GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8, false, false, false, false, true},
    {"RGBA16F", GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, false, false, false, false, true},
    {"RGBA32F", GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, false, false, false, false, true},
    {"RG8", GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, false, false, false, true, true},
    {"RG16", GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4, false, false, false, true, true},
    {"RG16F", GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, false, false, false, true, true},
    {"RG32F", GL_RG32F, GL_RG, GL_FLOAT, 8, false, false, false, true, true},
    {"R8", GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, false, false, true, true},
    {"R16", GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2, false, false, false, true, true},
    {"R16F", GL_R16F, GL_RED, GL_HALF_FLOAT, 2, false, false, false, true, true},
    {"R32F", GL_R32F, GL_RED, GL_FLOAT, 4, false, false, false, true, true},
    {"BC1", GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, true, false, false, false, false},
    {"BC2", GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, true, false, false, false, false},
    {"BC3", GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, true, false, false, false, false},
    {"D16", GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, false, true, false, false, false},
    {"D24S8", GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false, true, true, false, false},
    {"D32F", GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, false, true, false, false, false},
    {"BGR5A1", GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, false, false, false, false, true},
    {"BGR5X1", GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, false, false, false, true, true},
    {"BGRA4", GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, false, false, false, false, true},
    {"D32", GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, false, true, false, false, false},
};
// Fails the build if an enum value is added or removed without a matching row here.
static_assert(sizeof kFormats / sizeof kFormats[0] == static_cast<size_t>(Format::Count));

}  // namespace

const FormatInfo& Info(Format format)
{
    const auto index = static_cast<size_t>(format);
    // Any value outside the table falls back to the Unknown row at index 0. That row has zero
    // bytes, so RowBytes gives 0 for it.
    return kFormats[index < static_cast<size_t>(Format::Count) ? index : 0];
}

size_t RowBytes(Format format, int width)
{
    const FormatInfo& info = Info(format);
    // A non-positive width returns 0 before any cast to size_t, which could otherwise wrap.
    if (width <= 0) return 0;
    // Compressed rows count whole blocks, rounding up. Width 10 in BC1 is 3 blocks of 8 bytes, or
    // 24 bytes; width 10 in RGBA8 is 10 x 4 = 40 bytes.
    return info.compressed ? static_cast<size_t>((width + 3) / 4) * info.bytes
                           : static_cast<size_t>(width) * info.bytes;
}

int RowCount(Format format, int height)
{
    if (height <= 0) return 0;
    // A compressed image's rows are rows of 4x4 blocks, rounded up: height 10 gives 3.
    return Info(format).compressed ? (height + 3) / 4 : height;
}

int LevelSize(int size, int level)
{
    // Very large levels are taken as 0 directly, so the shift never reaches or passes the int's
    // width.
    const int shifted = level >= 31 ? 0 : size >> level;
    // Each level keeps at least one texel. Size 100 at level 3 gives 12; at level 7 the shift
    // gives 0, which becomes 1.
    return shifted > 0 ? shifted : 1;
}

}  // namespace KyGpu
