// D3DFORMATs and the core's formats: which the stand-in makes, their pixel
// layout (the core's formats share the Direct3D 9 byte order), how sampling
// reads their missing channels, and one pixel of a D3DCOLOR.
#include <algorithm>
#include <cstring>

#include "D3D9Objects.h"

namespace KyPlatform::D9 {
namespace {

using KyGpu::Format;

// Short names for the swizzle entries in the table below.
constexpr GLint R = GL_RED, G = GL_GREEN, Z = GL_ZERO, O = GL_ONE;

// clang-format off
const FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, Format::BGRA8, 4, false, false, true, {0, 0, 0, 0}, "D3DFMT_A8R8G8B8"},
    {D3DFMT_X8R8G8B8, Format::BGRX8, 4, false, false, true, {0, 0, 0, 0}, "D3DFMT_X8R8G8B8"},
    {D3DFMT_R5G6B5, Format::RGB565, 2, false, false, true, {0, 0, 0, 0}, "D3DFMT_R5G6B5"},
    {D3DFMT_X1R5G5B5, Format::BGR5X1, 2, false, false, true, {0, 0, 0, 0}, "D3DFMT_X1R5G5B5"},
    {D3DFMT_A1R5G5B5, Format::BGR5A1, 2, false, false, true, {0, 0, 0, 0}, "D3DFMT_A1R5G5B5"},
    {D3DFMT_A4R4G4B4, Format::BGRA4, 2, false, false, true, {0, 0, 0, 0}, "D3DFMT_A4R4G4B4"},
    {D3DFMT_A8B8G8R8, Format::RGBA8, 4, false, false, true, {0, 0, 0, 0}, "D3DFMT_A8B8G8R8"},
    {D3DFMT_X8B8G8R8, Format::RGBA8, 4, false, false, true, {R, G, GL_BLUE, O}, "D3DFMT_X8B8G8R8"},
    {D3DFMT_G16R16, Format::RG16, 4, false, false, true, {R, G, O, O}, "D3DFMT_G16R16"},
    {D3DFMT_A16B16G16R16, Format::RGBA16, 8, false, false, true, {0, 0, 0, 0}, "D3DFMT_A16B16G16R16"},
    {D3DFMT_L8, Format::R8, 1, false, false, true, {R, R, R, O}, "D3DFMT_L8"},
    {D3DFMT_A8L8, Format::RG8, 2, false, false, true, {R, R, R, G}, "D3DFMT_A8L8"},
    {D3DFMT_A8, Format::R8, 1, false, false, false, {Z, Z, Z, R}, "D3DFMT_A8"},
    {D3DFMT_L16, Format::R16, 2, false, false, true, {R, R, R, O}, "D3DFMT_L16"},
    {D3DFMT_R16F, Format::R16F, 2, false, false, true, {R, O, O, O}, "D3DFMT_R16F"},
    {D3DFMT_G16R16F, Format::RG16F, 4, false, false, true, {R, G, O, O}, "D3DFMT_G16R16F"},
    {D3DFMT_A16B16G16R16F, Format::RGBA16F, 8, false, false, true, {0, 0, 0, 0}, "D3DFMT_A16B16G16R16F"},
    {D3DFMT_R32F, Format::R32F, 4, false, false, true, {R, O, O, O}, "D3DFMT_R32F"},
    {D3DFMT_G32R32F, Format::RG32F, 8, false, false, true, {R, G, O, O}, "D3DFMT_G32R32F"},
    {D3DFMT_A32B32G32R32F, Format::RGBA32F, 16, false, false, true, {0, 0, 0, 0}, "D3DFMT_A32B32G32R32F"},
    {D3DFMT_DXT1, Format::BC1, 8, true, false, false, {0, 0, 0, 0}, "D3DFMT_DXT1"},
    {D3DFMT_DXT2, Format::BC2, 16, true, false, false, {0, 0, 0, 0}, "D3DFMT_DXT2"},
    {D3DFMT_DXT3, Format::BC2, 16, true, false, false, {0, 0, 0, 0}, "D3DFMT_DXT3"},
    {D3DFMT_DXT4, Format::BC3, 16, true, false, false, {0, 0, 0, 0}, "D3DFMT_DXT4"},
    {D3DFMT_DXT5, Format::BC3, 16, true, false, false, {0, 0, 0, 0}, "D3DFMT_DXT5"},
    {D3DFMT_D16, Format::D16, 2, false, true, false, {0, 0, 0, 0}, "D3DFMT_D16"},
    {D3DFMT_D24X8, Format::D24S8, 4, false, true, false, {0, 0, 0, 0}, "D3DFMT_D24X8"},
    {D3DFMT_D24S8, Format::D24S8, 4, false, true, false, {0, 0, 0, 0}, "D3DFMT_D24S8"},
    {D3DFMT_D32, Format::D32, 4, false, true, false, {0, 0, 0, 0}, "D3DFMT_D32"},
    // Known by name, not made.
    {D3DFMT_R8G8B8, Format::Unknown, 3, false, false, false, {0, 0, 0, 0}, "D3DFMT_R8G8B8"},
    {D3DFMT_R3G3B2, Format::Unknown, 1, false, false, false, {0, 0, 0, 0}, "D3DFMT_R3G3B2"},
    {D3DFMT_A8R3G3B2, Format::Unknown, 2, false, false, false, {0, 0, 0, 0}, "D3DFMT_A8R3G3B2"},
    {D3DFMT_X4R4G4B4, Format::Unknown, 2, false, false, false, {0, 0, 0, 0}, "D3DFMT_X4R4G4B4"},
    {D3DFMT_A2B10G10R10, Format::Unknown, 4, false, false, false, {0, 0, 0, 0}, "D3DFMT_A2B10G10R10"},
    {D3DFMT_A2R10G10B10, Format::Unknown, 4, false, false, false, {0, 0, 0, 0}, "D3DFMT_A2R10G10B10"},
    {D3DFMT_V8U8, Format::Unknown, 2, false, false, false, {0, 0, 0, 0}, "D3DFMT_V8U8"},
};
// clang-format on

void Put16(uint8_t* out, uint32_t value)
{
    // Stores the low 16 bits of value in host byte order.
    const auto word = static_cast<uint16_t>(value);
    std::memcpy(out, &word, 2);
}

// IEEE half of a value in 0..1.
uint16_t Half(float value)
{
    // Zero and negative inputs give 0. The exponent is rebiased from 127 to 15, values too small
    // for a normal half give 0, and the mantissa is truncated to its top 10 bits. For example,
    // 1.0f gives 15 << 10 = 0x3C00, and 0.5f gives 0x3800.
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    if (value <= 0) return 0;
    const int exponent = static_cast<int>(bits >> 23 & 0xFF) - 127 + 15;
    if (exponent <= 0) return 0;
    return static_cast<uint16_t>(exponent << 10 | (bits >> 13 & 0x3FF));
}

}  // namespace

const FormatInfo* FormatOf(D3DFORMAT format)
{
    // A linear search over the table; it returns null for any format not listed, including
    // D3DFMT_UNKNOWN.
    for (const FormatInfo& info : kFormats)
        if (info.format == format) return &info;
    return nullptr;
}

bool FormatUsable(D3DFORMAT format, DWORD usage)
{
    const FormatInfo* info = FormatOf(format);
    if (!info || info->core == Format::Unknown) return false;
    // A refusal knob applies only when its usage equals the requested usage exactly.
    for (const auto& [refusedUsage, refused] : Knobs().refused)
        if (refused == format && refusedUsage == usage) return false;
    // Depth usage needs a depth format, and depth formats refuse every other usage. Plain textures
    // always pass when uncompressed; block formats pass only under Double() or when the probe
    // reports s3tc.
    if (usage & D3DUSAGE_DEPTHSTENCIL) return info->depth;
    if (info->depth) return false;
    if (usage & D3DUSAGE_RENDERTARGET) return info->target;
    if (!info->block || Double()) return true;
    KyGpu::Caps caps{};
    return KyGpu::Probe(&caps) && caps.s3tc;
}

bool PackColour(const FormatInfo& format, D3DCOLOR colour, uint8_t* out)
{
    const uint32_t a = colour >> 24, r = colour >> 16 & 0xFF, g = colour >> 8 & 0xFF, b = colour & 0xFF;
    // The channels are kept in r, g, b, a order and scaled to 0..1, which the 16-bit and float
    // cases index by position.
    const float channels[4] = {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    switch (format.format) {
    case D3DFMT_A8R8G8B8:
    // The 32-bit colour value is copied unchanged, so its byte order is the host's.
    case D3DFMT_X8R8G8B8: std::memcpy(out, &colour, 4); return true;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        out[0] = static_cast<uint8_t>(r), out[1] = static_cast<uint8_t>(g), out[2] = static_cast<uint8_t>(b);
        out[3] = static_cast<uint8_t>(a);
        return true;
    // Each channel keeps its top bits; for example, red 0x80 becomes 16 << 11 = 0x8000, and white
    // becomes 0xFFFF.
    case D3DFMT_R5G6B5: Put16(out, (r >> 3) << 11 | (g >> 2) << 5 | b >> 3); return true;
    case D3DFMT_X1R5G5B5:
    // X1R5G5B5 also receives the alpha bit from the colour.
    case D3DFMT_A1R5G5B5: Put16(out, (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3); return true;
    case D3DFMT_A4R4G4B4: Put16(out, (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4); return true;
    case D3DFMT_L8: out[0] = static_cast<uint8_t>(r); return true;
    case D3DFMT_A8: out[0] = static_cast<uint8_t>(a); return true;
    case D3DFMT_A8L8: out[0] = static_cast<uint8_t>(r), out[1] = static_cast<uint8_t>(a); return true;
    // Multiplying by 257 widens 8 bits exactly to 16, so 0xFF becomes 0xFFFF and 0x80 becomes
    // 0x8080.
    case D3DFMT_L16: Put16(out, r * 257); return true;
    case D3DFMT_G16R16:
        Put16(out, r * 257);
        Put16(out + 2, g * 257);
        return true;
    case D3DFMT_A16B16G16R16:
        for (int i = 0; i < 4; ++i) Put16(out + 2 * i, static_cast<uint32_t>(channels[i] * 65535.0f + 0.5f));
        return true;
    case D3DFMT_R16F:
    case D3DFMT_G16R16F:
    case D3DFMT_A16B16G16R16F: {
        // bytes / 2 channels are written in r, g, b, a order: red only for R16F, red and green for
        // G16R16F, and all four for A16B16G16R16F.
        const int count = format.bytes / 2;
        for (int i = 0; i < count; ++i) Put16(out + 2 * i, Half(channels[i]));
        return true;
    }
    case D3DFMT_R32F:
    case D3DFMT_G32R32F:
    // Copies bytes worth of the float channels: 4 gives red, 8 gives red and green, and 16 gives
    // all four.
    case D3DFMT_A32B32G32R32F: std::memcpy(out, channels, format.bytes); return true;
    // Block-compressed formats, depth formats and formats that are not made cannot take a colour
    // this way.
    default: return false;
    }
}

}  // namespace KyPlatform::D9
