#pragma once
// A per-pixel model of the textured blend rules, written channel by channel
// from the rules themselves (its own divisions by 255, its own floor
// divisions, and the per-channel outcome of the packed add and subtract)
// rather than from the engine's tables and word tricks. The kernel tests
// compare every span member against it.
#include <cstdint>
#include <optional>

namespace KernelRef {

enum class Source { Palette, Direct, DirectAlpha };

struct Case {
    int format;  // 0 R5G6B5, 1 X8R8G8B8
    Source source;
    int mode;  // blend mode as stored in the drawing state
    int param;
    uint32_t bright;
    bool blendImage;
    bool transparent;
    uint32_t key;
};

// Whether the drawing state draws at all, and the mode it draws with (mode 1
// at parameter 255 draws as mode 0); -1 when nothing is drawn.
int DrawnMode(const Case& c);

// The destination pixel after one texel has been drawn on it, or nullopt
// when the pixel is left out. `texel` is the raw texel: a palette index, a
// 16-bit word, a 32-bit pixel, or for 16-bit alpha sources the colour word
// with the alpha in bits 16-23. `palette` holds the entries of palette
// sources; `weight` is the blend image's weight for the texel.
std::optional<uint32_t> Pixel(const Case& c, uint32_t destination, uint32_t texel, const uint32_t* palette,
                              uint32_t weight);

// The packed add and subtract, from their per-channel descriptions.
uint32_t SaturatingAdd32(uint32_t amount, uint32_t destination);
uint32_t SaturatingSub32(uint32_t amount, uint32_t destination);
uint32_t SaturatingAdd16(uint32_t amount, uint32_t destination);
uint32_t SaturatingSub16(uint32_t amount, uint32_t destination);

}  // namespace KernelRef
