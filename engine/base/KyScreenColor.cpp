/*
 * Packs and unpacks r, g, b for the screen in one of two layouts chosen by shared atomics. With
 * the hardware flag set, the layout is 8-8-8 with the top byte 0xFF. Otherwise SoftScreenChannels
 * gives 5-6-5 for 16 bits and 8-8-8 with the top byte set for other depths. ScreenColorBitsSet
 * treats 0 as 16.
 */
#include "base/KyScreenColor.h"

#include <atomic>

namespace KyLib {

namespace {
constinit std::atomic<int> gScreenHardware{0};
constinit std::atomic<int> gScreenBits{16};

struct Channel {
    int shift;
    int width;
};
struct ScreenChannels {
    Channel red, green, blue;
    uint32_t unused;
};

ScreenChannels SoftScreenChannels()
{
    if (gScreenBits.load() == 16) return {{11, 5}, {5, 6}, {0, 5}, 0};
    return {{16, 8}, {8, 8}, {0, 8}, 0xFF000000u};
}
}  // namespace

void ScreenColorHardwareSet(int ready) { gScreenHardware.store(ready != 0 ? 1 : 0); }
void ScreenColorBitsSet(int bits) { gScreenBits.store(bits == 0 ? 16 : bits); }
int ScreenColorBits() { return gScreenBits.load(); }

uint32_t MakeScreenColor(int r, int g, int b)
{
    const uint32_t rr = static_cast<uint32_t>(r) & 0xFF, gg = static_cast<uint32_t>(g) & 0xFF,
                   bb = static_cast<uint32_t>(b) & 0xFF;
    if (gScreenHardware.load()) return 0xFF000000u | rr << 16 | gg << 8 | bb;
    const ScreenChannels f = SoftScreenChannels();
    // Each channel keeps its top width bits: r 255, g 128, b 0 at 16 bits give 31 << 11 plus 32 <<
    // 5, which is 0xFC00.
    return (bb >> (8 - f.blue.width) << f.blue.shift) + (gg >> (8 - f.green.width) << f.green.shift) +
           (rr >> (8 - f.red.width) << f.red.shift) + f.unused;
}

int ScreenColorSplit(uint32_t color, int* r, int* g, int* b)
{
    if (gScreenHardware.load()) {
        if (r) *r = static_cast<int>(color >> 16 & 0xFF);
        if (g) *g = static_cast<int>(color >> 8 & 0xFF);
        if (b) *b = static_cast<int>(color & 0xFF);
        return 0;
    }
    const ScreenChannels f = SoftScreenChannels();
    auto split = [color](Channel c) {
        const uint32_t mask = ((1u << c.width) - 1) << c.shift;
        // Rescales to 0..255, so a round trip is inexact: green 32 of 63 comes back as 129.
        return static_cast<int>(((color & mask) >> c.shift) * 255 / ((1u << c.width) - 1));
    };
    if (r) *r = split(f.red);
    if (g) *g = split(f.green);
    if (b) *b = split(f.blue);
    return 0;
}

}  // namespace KyLib
