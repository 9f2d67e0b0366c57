// Descriptors of the device formats and the same-hue full-brightness colour.
#include <algorithm>

#include "d3d9/KyD3D9Device.h"

namespace KyLib {
namespace {

// One format's layout. Packed rows give the total bits and the red, green, blue and alpha masks,
// with zero channel fields. Channel rows give zero bits and masks, then the channel count, the
// width of each channel and 1 when the channels are floating point.
struct DescRow {
    D3DFORMAT format;
    int bits;
    uint32_t red, green, blue, alpha;
    int channels, channelBits, floating;
};

// Packed layouts by their masks, channel layouts by count, width and kind.
constexpr DescRow kDescRows[] = {
    {D3DFMT_R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
    {D3DFMT_X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {D3DFMT_R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
    {D3DFMT_X1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
    {D3DFMT_A1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
    {D3DFMT_A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
    {D3DFMT_R3G3B2, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
    {D3DFMT_A8R3G3B2, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
    {D3DFMT_X4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
    {D3DFMT_A2B10G10R10, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
    {D3DFMT_A8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
    {D3DFMT_X8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
    {D3DFMT_G16R16, 0, 0, 0, 0, 0, 2, 16, 0},
    {D3DFMT_A2R10G10B10, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
    {D3DFMT_A16B16G16R16, 0, 0, 0, 0, 0, 4, 16, 0},
    {D3DFMT_L8, 0, 0, 0, 0, 0, 1, 8, 0},
    {D3DFMT_V8U8, 0, 0, 0, 0, 0, 2, 8, 0},
    {D3DFMT_L16, 0, 0, 0, 0, 0, 1, 16, 0},
    {D3DFMT_R16F, 0, 0, 0, 0, 0, 1, 16, 1},
    {D3DFMT_G16R16F, 0, 0, 0, 0, 0, 2, 16, 1},
    {D3DFMT_A16B16G16R16F, 0, 0, 0, 0, 0, 4, 16, 1},
    {D3DFMT_R32F, 0, 0, 0, 0, 0, 1, 32, 1},
    {D3DFMT_G32R32F, 0, 0, 0, 0, 0, 2, 32, 1},
    {D3DFMT_A32B32G32R32F, 0, 0, 0, 0, 0, 4, 32, 1},
};
// The count comes from the table, and the assert pins it at 25, so adding or removing a row also
// means changing the assert.
constexpr int kDescCount = sizeof kDescRows / sizeof kDescRows[0];
static_assert(kDescCount == 25);

// Parallel to kDescRows: slot i holds the built descriptor of row i's format.
constinit ColorFormatDesc gDescs[kDescCount]{};
// Set to 1 before the build loop runs, so the descriptors are built only on the first lookup.
constinit int32_t gDescsBuilt = 0;

}  // namespace

// The first call builds every descriptor through MakeColorFormat. Each call then scans the rows in
// order and answers the address of the matching slot, which stays put for the program's life, or
// null for a format the table lacks. For example, D3DFMT_R5G6B5 is row 3 and gives &gDescs[3].
const ColorFormatDesc* Graphics_D3D9_Format_ToColorFormat(D3DFORMAT format)
{
    if (!gDescsBuilt) {
        gDescsBuilt = 1;
        for (int i = 0; i < kDescCount; ++i) {
            const DescRow& r = kDescRows[i];
            MakeColorFormat(&gDescs[i], r.bits, r.red, r.green, r.blue, r.alpha, r.channels, r.channelBits, r.floating);
        }
    }
    for (int i = 0; i < kDescCount; ++i)
        if (kDescRows[i].format == format) return &gDescs[i];
    return nullptr;
}

}  // namespace KyLib
