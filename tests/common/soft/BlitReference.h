#pragma once
// An independent model of the two image blitters, one pixel and one channel
// at a time, written from the rules of each blend mode as stated (divisions
// and floors spelt out, packed adds and subtracts channel by channel), to
// compare the engine's loops with.
#include <cstdint>
#include <vector>

#include "win/types.h"

namespace KyBlitRef {

// A snapshot of a software image view.
struct Image {
    int w = 0, h = 0;
    int format = 1;  // 0 16-bit R5G6B5, 1 32-bit
    bool palette = false, alpha = false;
    uint32_t transparent = 0;
    // Row by row: palette indexes, 16-bit values, 32-bit values, or the
    // 4-byte words of a 16-bit alpha source (colour low, alpha in byte 2).
    std::vector<uint32_t> px;
    std::vector<uint32_t> entries;  // palette entries in the pixel layout
    uint32_t& At(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
    uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// A blend image's bytes, addressed by source position.
struct Blend {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

struct State {
    RECT clip;  // inside the destination
    int32_t mode;
    int32_t p;
    uint32_t bright;
    bool mmx;
};

// The destination after a plain copy of `src` at (x, y).
void Plain(Image& dst, const Image& src, int x, int y, int flag, const Blend* blend, const State& st);
// The destination after a stretched copy into `rect`.
void Scaled(Image& dst, const Image& src, RECT rect, int flag, const Blend* blend, const State& st);

}  // namespace KyBlitRef
