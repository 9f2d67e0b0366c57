/*
 * Copies a rectangle of pixels from one block into another, converting between layouts that
 * ColorFormatDesc describes, with optional mirroring, colour keying, a separate alpha image and
 * palette remapping. ConvertPixelsBetweenFormats packs its arguments into a Job and decides
 * whether keying and the alpha image apply. It then tries its paths in a fixed order: float
 * formats, four-bit output, palette remap, quantising to 8-bit indices, index copy, byte copy,
 * same-layout keying, fast paths for common 16/24/32-bit pairs, and last the per-channel general
 * converter. The first path that matches handles the call, so a pair served early never reaches
 * the later paths.
 */
#include "image/KyPixelConvert.h"

#include <bit>
#include <cstring>

namespace KyLib {
namespace {

// One conversion call: blocks, rectangle and the flags after preparation.
struct Job {
    // Destination block and its row pitch in bytes; rows are addressed as dst + row * dstPitch.
    uint8_t* dst;
    ptrdiff_t dstPitch;
    const ColorFormatDesc* df;
    const uint8_t* src;
    ptrdiff_t srcPitch;
    const ColorFormatDesc* sf;
    // Separate alpha image, read with the same left/top offsets as the source; only used when
    // useAlphaImage is set.
    const uint8_t* alpha;
    ptrdiff_t alphaPitch;
    // Never null once set up: a null alphaFormat is replaced with an all-zero format, whose zero
    // bytesPerPixel makes GeneralInteger return -1 if the alpha image would be needed.
    const ColorFormatDesc* af;
    // dstX/dstY place the output; left/top/width/height are the source rectangle, and width and
    // height are also the output size.
    int dstX, dstY, left, top, width, height;
    // Nonzero reads each source row right to left; only the general and float paths honour it, and
    // the other paths are reached only when it is zero.
    int mirror;
    bool colorKey;
    // Colour key as 0xRRGGBB in its low 24 bits; meaningful only when colorKey is set.
    uint32_t key;
    bool zeroColor, alphaFromRed, useAlphaImage;
};

// The row's start only; callers add the column offset in bytes themselves.
const uint8_t* SrcRow(const Job& j, int y) { return j.src + (j.top + y) * j.srcPitch; }
uint8_t* DstRow(const Job& j, int y) { return j.dst + (j.dstY + y) * j.dstPitch; }

// Reads all four bytes of the palette slot as one little-endian word, so the channel masks of the
// format are applied to that word.
uint32_t PaletteEntry(const ColorFormatDesc& f, uint8_t index) { return LoadPixel(f.palette[index], 4); }

bool Is(const ColorFormatDesc* f, int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return ColorFormatIs(*f, bits, r, g, b, a);
}
bool IsR5G6B5(const ColorFormatDesc* f) { return Is(f, 16, 0xF800, 0x07E0, 0x001F, 0); }
bool IsX1R5G5B5(const ColorFormatDesc* f) { return Is(f, 16, 0x7C00, 0x03E0, 0x001F, 0); }
bool IsA1R5G5B5(const ColorFormatDesc* f) { return Is(f, 16, 0x7C00, 0x03E0, 0x001F, 0x8000); }
bool IsB8G8R8(const ColorFormatDesc* f) { return Is(f, 24, 0xFF0000, 0xFF00, 0xFF, 0); }
bool IsX8R8G8B8(const ColorFormatDesc* f) { return Is(f, 32, 0xFF0000, 0xFF00, 0xFF, 0); }
bool IsA8R8G8B8(const ColorFormatDesc* f) { return Is(f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u); }
bool IsA8B8G8R8(const ColorFormatDesc* f) { return Is(f, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u); }
// Checks only the uncompressed 32-bit size and the three colour masks, not the alpha mask, so
// layouts with and without alpha both match.
bool Is32Rgb(const ColorFormatDesc* f, uint32_t r, uint32_t b)
{
    return f->compression == 0 && f->channelCount == 0 && f->bitsPerPixel == 32 && f->redMask == r &&
           f->greenMask == 0xFF00 && f->blueMask == b;
}
// Any uncompressed 8-bit format counts as palette-indexed here, whatever its masks.
bool IsPalette(const ColorFormatDesc* f) { return f->compression == 0 && f->bitsPerPixel == 8; }

// Pixels of a fixed size; 16- and 32-bit ones as whole words, which lets the
// compiler vectorise the loops (pixel values are little-endian, as the host).
static_assert(std::endian::native == std::endian::little);
// Loads a little-endian pixel of Bytes bytes; 2 and 4 use one memcpy, which needs no alignment,
// and 1 or 3 fall back to LoadPixel.
template <int Bytes>
uint32_t LoadFixed(const uint8_t* p)
{
    if constexpr (Bytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else if constexpr (Bytes == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        return LoadPixel(p, Bytes);
    }
}
template <int Bytes>
void StoreFixed(uint8_t* p, uint32_t v)
{
    if constexpr (Bytes == 2) {
        const auto w = static_cast<uint16_t>(v);
        std::memcpy(p, &w, 2);
    } else if constexpr (Bytes == 4) {
        std::memcpy(p, &v, 4);
    } else {
        StorePixel(p, Bytes, v);
    }
}

// Runs `convert` over every pixel of the rectangle with fixed pixel sizes.
template <int SrcBytes, int DstBytes, typename F>
void ForEachPixel(const Job& j, F convert)
{
    for (int y = 0; y < j.height; ++y) {
        const uint8_t* s = SrcRow(j, y) + static_cast<ptrdiff_t>(j.left) * SrcBytes;
        uint8_t* d = DstRow(j, y) + static_cast<ptrdiff_t>(j.dstX) * DstBytes;
        int x = 0;
        if constexpr (SrcBytes == 3) {
            // Three-byte pixels load as words, all but the last of the row,
            // whose fourth byte may lie past the block.
            for (; x + 1 < j.width; ++x)
                StoreFixed<DstBytes>(d + x * DstBytes, convert(LoadFixed<4>(s + x * 3) & 0xFFFFFFu));
        }
        for (; x < j.width; ++x) StoreFixed<DstBytes>(d + x * DstBytes, convert(LoadFixed<SrcBytes>(s + x * SrcBytes)));
    }
}

// An 8-bit source through a table of 256 results.
template <int DstBytes>
void FromIndexTable(const Job& j, const uint32_t (&table)[256])
{
    // The table is indexed by the raw byte, so every value 0..255 needs an entry.
    ForEachPixel<1, DstBytes>(j, [&](uint32_t v) { return table[v]; });
}

template <typename F>
bool IndexFastPath(const Job& j, int dstBytes, F entryToPixel)
{
    uint32_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = entryToPixel(PaletteEntry(*j.sf, static_cast<uint8_t>(i)));
    if (dstBytes == 2) FromIndexTable<2>(j, table);
    else FromIndexTable<4>(j, table);
    return true;
}

// Keeps the top 5/6/5 bits of R, G and B from a 0x00RRGGBB word. Example: 0xFF8040 gives red 31 at
// 0xF800, green 32 at 0x0400 and blue 8, so 0xFC08.
uint32_t Rgb565From888(uint32_t v) { return (v >> 8 & 0xF800) | (v >> 5 & 0x07E0) | (v >> 3 & 0x001F); }
uint32_t Rgb555From888(uint32_t v) { return (v >> 9 & 0x7C00) | (v >> 6 & 0x03E0) | (v >> 3 & 0x001F); }
// Shifts each channel to the top of its byte and leaves the low bits zero, so 0xFFFF becomes
// 0xF8FCF8 rather than 0xFFFFFF.
uint32_t Rgb888From565(uint32_t v) { return (v & 0x1F) << 3 | (v >> 5 & 0x3F) << 10 | (v >> 11 & 0x1F) << 19; }
// Moves red and the upper five green bits down one place and drops green's lowest bit; 0xFFFF
// becomes 0x7FFF.
uint32_t Rgb555From565(uint32_t v) { return (v & 0xFFC0) >> 1 | (v & 0x001F); }
// Exchanges the low and third bytes and keeps the second and top ones, turning 0xAARRGGBB into
// 0xAABBGGRR and back.
uint32_t SwapRb(uint32_t v) { return (v & 0xFF00FF00u) | (v >> 16 & 0xFF) | (v & 0xFF) << 16; }

// Direct loops for common layout pairs without a colour key. Returns true when the pair was
// converted and false when the general path must do it. Palette sources always go through
// IndexFastPath, and other sources through ForEachPixel with a fixed pixel size.
bool FastPathNoKey(const Job& j)
{
    const ColorFormatDesc *s = j.sf, *d = j.df;
    if (IsPalette(s)) {
        if (IsR5G6B5(d)) return IndexFastPath(j, 2, Rgb565From888);
        // Top bit 0x8000 is set on every output pixel.
        if (IsX1R5G5B5(d)) return IndexFastPath(j, 2, [](uint32_t e) { return Rgb555From888(e) | 0x8000; });
        if (IsX8R8G8B8(d)) return IndexFastPath(j, 4, [](uint32_t e) { return e | 0xFF000000u; });
        return false;
    }
    // The comma operator runs the loop and then yields true as the result.
    if (IsA8R8G8B8(s) && IsA8B8G8R8(d)) return ForEachPixel<4, 4>(j, SwapRb), true;
    // Any source alpha is dropped into R5G6B5 exactly as the general path
    // drops it, so A8R8G8B8 sources take the same loop.
    if (Is32Rgb(s, 0xFF0000, 0xFF) && IsR5G6B5(d)) return ForEachPixel<4, 2>(j, Rgb565From888), true;
    if (IsA1R5G5B5(s) && IsA8B8G8R8(d)) {
        // Puts red in the low byte, green in the second and blue in the third, each shifted to the
        // top of its byte, and widens the single alpha bit to 0xFF or 0.
        return ForEachPixel<2, 4>(j,
                                  [](uint32_t v) {
                                      return (v >> 10 & 0x1F) << 3 | (v >> 5 & 0x1F) << 11 | (v & 0x1F) << 19 |
                                             (v & 0x8000 ? 0xFF000000u : 0u);
                                  }),
               true;
    }
    if (IsR5G6B5(s)) {
        if (IsB8G8R8(d)) return ForEachPixel<2, 3>(j, Rgb888From565), true;
        if (IsX8R8G8B8(d)) return ForEachPixel<2, 4>(j, Rgb888From565), true;
        if (IsX1R5G5B5(d)) return ForEachPixel<2, 2>(j, Rgb555From565), true;
        return false;
    }
    if (IsX1R5G5B5(s) && IsR5G6B5(d))
        return ForEachPixel<2, 2>(j, [](uint32_t v) { return (v & 0x7FE0) << 1 | (v & 0x3F); }), true;
    if (IsB8G8R8(s)) {
        if (IsR5G6B5(d)) return ForEachPixel<3, 2>(j, Rgb565From888), true;
        if (IsX1R5G5B5(d)) return ForEachPixel<3, 2>(j, [](uint32_t v) { return Rgb555From888(v) | 0x8000; }), true;
        // Masks 0xFF0000/0xFF match both X8R8G8B8 and A8R8G8B8 destinations, and the alpha byte is
        // set to 0xFF for both.
        if (Is32Rgb(d, 0xFF0000, 0xFF)) return ForEachPixel<3, 4>(j, [](uint32_t v) { return v | 0xFF000000u; }), true;
        if (Is32Rgb(d, 0xFF, 0xFF0000))
            return ForEachPixel<3, 4>(j, [](uint32_t v) { return SwapRb(v) | 0xFF000000u; }), true;
    }
    return false;
}

// Key fast paths: a pixel whose colour equals the key gets alpha 0, and every other pixel gets
// full alpha. Only destinations with an alpha channel appear here, because colorKey is only set
// for those. Returns false for pairs left to the general path.
bool FastPathKey(const Job& j)
{
    const ColorFormatDesc *s = j.sf, *d = j.df;
    // Compared with 24-bit colours, so any bits of the key above bit 23 are ignored.
    const uint32_t key = j.key & 0xFFFFFF;
    // The key reduced to R5G5B5 for 16-bit sources, so the match is on the 5-bit channels and
    // several 24-bit keys can hit the same pixel.
    const uint32_t key555 = Rgb555From888(key);
    if (IsPalette(s)) {
        if (IsA1R5G5B5(d)) {
            return IndexFastPath(j, 2, [&](uint32_t e) {
                // Bit 24 marks a non-key colour. The next line shifts it right by 9 to 0x8000, and
                // its 0xFC00 mask keeps both that alpha bit and the five red bits: 0xFF0000
                // becomes 0xFC00 with alpha, 0x7C00 as the key.
                if (e != key) e |= 0x1000000;
                return (e >> 9 & 0xFC00) | (e >> 6 & 0x03E0) | (e >> 3 & 0x001F);
            });
        }
        if (IsA8R8G8B8(d)) return IndexFastPath(j, 4, [&](uint32_t e) { return e != key ? e | 0xFF000000u : e; });
        if (IsA8B8G8R8(d)) {
            return IndexFastPath(j, 4,
                                 [&](uint32_t e) { return (SwapRb(e) & 0xFFFFFF) | (e == key ? 0 : 0xFF000000u); });
        }
        return false;
    }
    if (IsB8G8R8(s)) {
        if (IsA1R5G5B5(d))
            return ForEachPixel<3, 2>(j, [&](uint32_t v) { return Rgb555From888(v) | (v == key ? 0 : 0x8000); }), true;
        if (IsA8R8G8B8(d))
            return ForEachPixel<3, 4>(j, [&](uint32_t v) { return v | (v == key ? 0 : 0xFF000000u); }), true;
        if (IsA8B8G8R8(d))
            return ForEachPixel<3, 4>(j, [&](uint32_t v) { return SwapRb(v) | (v == key ? 0 : 0xFF000000u); }), true;
        return false;
    }
    if (IsR5G6B5(s)) {
        if (IsA1R5G5B5(d)) {
            return ForEachPixel<2, 2>(j,
                                      [&](uint32_t v) {
                                          const uint32_t c = Rgb555From565(v);
                                          // Green's lowest bit is dropped before the compare, so
                                          // two 565 colours that differ only there match the same
                                          // key.
                                          return c | (c == key555 ? 0 : 0x8000);
                                      }),
                   true;
        }
        if (IsA8R8G8B8(d)) {
            return ForEachPixel<2, 4>(
                       j,
                       [&](uint32_t v) { return Rgb888From565(v) | (Rgb555From565(v) == key555 ? 0 : 0xFF000000u); }),
                   true;
        }
    }
    return false;
}

// Widening or narrowing of one channel from `from` bits to `to` bits.
uint32_t AdjustWidth(uint32_t c, int from, int to)
{
    if (from == 0) return 0;
    if (from == to || to == 0) return to == 0 ? 0 : c;
    if (from > to) return c >> (from - to);
    return static_cast<uint32_t>(uint64_t{c} * ((uint64_t{1} << to) - 1) / ((uint64_t{1} << from) - 1));
}

// A channel lookup of up to 8 source bits, built once per call.
struct ChannelMap {
    int from = 0, to = 0;
    bool identity = true;
    uint32_t table[256];
    void Build(int f, int t, bool adjust)
    {
        from = f;
        to = t;
        // No table is built when no adjustment was asked for, when the widths are equal, or when
        // the source is wider than 8 bits.
        identity = !adjust || f == t || f > 8;
        if (!identity)
            for (uint32_t c = 0; c < 256; ++c) table[c] = AdjustWidth(c & ((1u << f) - 1), f, t);
    }
    uint32_t operator()(uint32_t c) const
    {
        // In identity mode only sources wider than 8 bits with a different nonzero target are
        // rescaled; everything else passes through unchanged.
        if (identity) return from > 8 && from != to && to != 0 ? AdjustWidth(c, from, to) : c;
        return table[c & 0xFF];
    }
};

uint32_t SourceValue(const ColorFormatDesc& f, const uint8_t* p)
{
    // One-byte pixels are treated as palette indices and return their palette word; other sizes
    // return the raw pixel.
    return f.bytesPerPixel == 1 ? PaletteEntry(f, *p) : LoadPixel(p, f.bytesPerPixel);
}

void StoreInteger(const ColorFormatDesc& d, uint8_t* p, uint32_t v)
{
    // Unused bits named by the format are forced on for 2- and 4-byte pixels only; 1- and 3-byte
    // pixels are stored exactly as assembled.
    if (d.bytesPerPixel == 2 || d.bytesPerPixel == 4) v |= d.unusedMask;
    StorePixel(p, d.bytesPerPixel, v);
}

// Per-pixel conversion for any pair of integer layouts of 1 to 4 bytes. It splits each source
// pixel into channels with the source masks, picks alpha by flag priority (alpha from red, key,
// alpha image, opaque, source alpha), rescales through ChannelMaps, and reassembles with the
// destination masks. Returns -1 for unsupported pixel sizes and 0 otherwise.
int GeneralInteger(const Job& j)
{
    const ColorFormatDesc &s = *j.sf, &d = *j.df;
    const int sb = s.bytesPerPixel, db = d.bytesPerPixel;
    if (sb < 1 || sb > 4 || db < 1 || db > 4) return -1;
    const int ab = j.useAlphaImage ? j.af->bytesPerPixel : 0;
    if (j.useAlphaImage && (ab < 1 || ab > 4)) return -1;
    const bool sourceHasAlpha = s.alphaWidth != 0, destHasAlpha = d.alphaWidth != 0;
    // Largest alpha value the destination can hold, e.g. 0xFF for mask 0xFF000000 with shift 24; 0
    // when the destination has no alpha.
    const uint32_t fullAlpha = d.alphaWidth ? d.alphaMask >> d.alphaShift : 0;

    // One flag for all channels: if any of these widths differ, every ChannelMap rescales,
    // including those whose own widths already match.
    const bool adjust =
        s.redWidth != d.redWidth || s.greenWidth != d.greenWidth || (j.useAlphaImage && j.af->redWidth != d.alphaWidth);
    ChannelMap mr, mg, mb, ma;
    mr.Build(s.redWidth, d.redWidth, adjust);
    mg.Build(s.greenWidth, d.greenWidth, adjust);
    mb.Build(s.blueWidth, d.blueWidth, adjust);
    // Where the alpha comes from, and its width there (0 = already in the
    // destination's units).
    int alphaFrom = 0;
    // Alpha copied from red starts in red's width; an alpha image gives its own red width; source
    // alpha is used only when both sides carry alpha. Keyed and opaque alpha stay at 0.
    if (j.alphaFromRed) alphaFrom = s.redWidth;
    else if (!j.colorKey && j.useAlphaImage) alphaFrom = j.af->redWidth;
    else if (!j.colorKey && sourceHasAlpha && destHasAlpha) alphaFrom = s.alphaWidth;
    // An 8-bit destination reached here holds alpha-only output: 8 bits.
    ma.Build(alphaFrom, d.alphaWidth ? d.alphaWidth : (db == 1 ? 8 : 0), adjust);

    // The key's channels as the source format holds them.
    uint32_t keyR = 0, keyG = 0, keyB = 0;
    if (j.colorKey) {
        const int kr = j.key >> 16 & 0xFF, kg = j.key >> 8 & 0xFF, kb = j.key & 0xFF;
        // The key is packed into the source format and split with the source masks, so the compare
        // happens at the source's channel precision. For palette sources PackColor gives an index,
        // which is swapped for its palette word first.
        uint32_t k = PackColor(&s, kr, kg, kb, 255);
        if (sb == 1) k = PaletteEntry(s, static_cast<uint8_t>(k));
        keyR = (k & s.redMask) >> s.redShift;
        keyG = (k & s.greenMask) >> s.greenShift;
        keyB = (k & s.blueMask) >> s.blueShift;
    }

    for (int y = 0; y < j.height; ++y) {
        const uint8_t* srow = SrcRow(j, y);
        const uint8_t* arow = j.useAlphaImage ? j.alpha + (j.top + y) * j.alphaPitch : nullptr;
        uint8_t* dp = DstRow(j, y) + static_cast<ptrdiff_t>(j.dstX) * db;
        for (int x = 0; x < j.width; ++x, dp += db) {
            // Mirroring flips only the source column; the destination still advances left to
            // right.
            const int sx = j.mirror ? j.left + j.width - 1 - x : j.left + x;
            const uint32_t v = SourceValue(s, srow + static_cast<ptrdiff_t>(sx) * sb);
            uint32_t r = (v & s.redMask) >> s.redShift, g = (v & s.greenMask) >> s.greenShift,
                     b = (v & s.blueMask) >> s.blueShift;
            uint32_t a;
            if (j.alphaFromRed) {
                a = r;
            } else if (j.colorKey) {
                a = (r == keyR && g == keyG && b == keyB) ? 0 : fullAlpha;
            } else if (j.useAlphaImage) {
                const uint32_t av = SourceValue(*j.af, arow + static_cast<ptrdiff_t>(sx) * ab);
                a = (av & j.af->redMask) >> j.af->redShift;
            } else if (!sourceHasAlpha) {
                a = fullAlpha;
            } else {
                // Source alpha is kept only when the destination can hold it.
                a = destHasAlpha ? (v & s.alphaMask) >> s.alphaShift : 0;
            }
            r = mr(r);
            g = mg(g);
            b = mb(b);
            // When alphaFrom is 0, a is either a key or opaque result already in destination
            // units, or 0, and skips rescaling.
            if (alphaFrom) a = ma(a);
            // Colour is cleared after alpha is chosen, so alpha-from-red still sees the original
            // red.
            if (j.zeroColor) r = g = b = 0;
            const uint32_t p = (a << d.alphaShift & d.alphaMask) | (b << d.blueShift & d.blueMask) |
                               (g << d.greenShift & d.greenMask) | (r << d.redShift & d.redMask);
            if (db == 1) {
                // Alpha-only 8-bit output: the low byte of the assembled pixel.
                *dp = static_cast<uint8_t>(a << d.alphaShift | b << d.blueShift | g << d.greenShift | r << d.redShift);
            } else {
                StoreInteger(d, dp, p);
            }
        }
    }
    return 0;
}

// Float channels of a pixel, missing ones 1.0.
void ReadFloats(const ColorFormatDesc& f, const uint8_t* p, float out[4])
{
    if (f.floatFlag) {
        for (int i = 0; i < 4; ++i) {
            if (i >= f.channelCount) {
                out[i] = 1.0f;
            } else if (f.channelBits == 16) {
                uint16_t h;
                std::memcpy(&h, p + 2 * i, 2);
                out[i] = HalfToFloat(h);
            } else {
                std::memcpy(&out[i], p + 4 * i, 4);
            }
        }
        return;
    }
    const uint32_t v = SourceValue(f, p);
    const uint32_t masks[4] = {f.redMask, f.greenMask, f.blueMask, f.alphaMask};
    const uint8_t shifts[4] = {f.redShift, f.greenShift, f.blueShift, f.alphaShift};
    const uint8_t widths[4] = {f.redWidth, f.greenWidth, f.blueWidth, f.alphaWidth};
    for (int i = 0; i < 4; ++i) {
        out[i] = widths[i] == 0 ? 1.0f
                                : static_cast<float>((v & masks[i]) >> shifts[i]) /
                                      static_cast<float>((uint64_t{1} << widths[i]) - 1);
    }
}

// Clamps to 0..1 and truncates: 0.5 gives 127, and NaN falls through both tests to 0.
uint32_t FloatTo255(float f)
{
    if (f > 1.0f) return 255;
    if (f > 0.0f) return static_cast<uint32_t>(f * 255.0f);
    return 0;
}

// Conversion when either side is float. Identical float layouts without mirroring are copied row
// by row; other float destinations receive the four channels written straight back out. Integer
// destinations get channels clamped to 0..255 and then rescaled from the widths
// ColorFormatSetArgb8 gives. Returns -1 for unsupported channel or pixel sizes.
int GeneralFloat(const Job& j)
{
    const ColorFormatDesc &s = *j.sf, &d = *j.df;
    if (s.floatFlag && s.channelBits != 16 && s.channelBits != 32) return -1;
    if (d.floatFlag && d.channelBits != 16 && d.channelBits != 32) return -1;
    if (!s.floatFlag && (s.bytesPerPixel < 1 || s.bytesPerPixel > 4)) return -1;
    if (!d.floatFlag && (d.bytesPerPixel < 1 || d.bytesPerPixel > 4)) return -1;
    const int sb = s.bytesPerPixel, db = d.bytesPerPixel;
    if (s.floatFlag && d.floatFlag && s.channelBits == d.channelBits && s.channelCount == d.channelCount && sb == db &&
        !j.mirror) {
        for (int y = 0; y < j.height; ++y)
            std::memcpy(DstRow(j, y) + static_cast<ptrdiff_t>(j.dstX) * db,
                        SrcRow(j, y) + static_cast<ptrdiff_t>(j.left) * sb, static_cast<size_t>(j.width) * sb);
        return 0;
    }
    ColorFormatDesc argb;
    ColorFormatSetArgb8(&argb);
    const bool destHasAlpha = d.alphaWidth != 0;
    for (int y = 0; y < j.height; ++y) {
        const uint8_t* srow = SrcRow(j, y);
        uint8_t* dp = DstRow(j, y) + static_cast<ptrdiff_t>(j.dstX) * db;
        for (int x = 0; x < j.width; ++x, dp += db) {
            const int sx = j.mirror ? j.left + j.width - 1 - x : j.left + x;
            float c[4];
            ReadFloats(s, srow + static_cast<ptrdiff_t>(sx) * sb, c);
            if (d.floatFlag) {
                // Channels past four are not written, and the rest of the pixel keeps its old
                // bytes.
                for (int i = 0; i < d.channelCount && i < 4; ++i) {
                    if (d.channelBits == 16) {
                        const uint16_t h = FloatToHalf(c[i]);
                        std::memcpy(dp + 2 * i, &h, 2);
                    } else {
                        std::memcpy(dp + 4 * i, &c[i], 4);
                    }
                }
                // Skips the integer assembly below; the float channels are already stored.
                continue;
            }
            // A float source as A8R8G8B8 into an integer destination.
            uint32_t r = FloatTo255(c[0]), g = FloatTo255(c[1]), b = FloatTo255(c[2]), a = FloatTo255(c[3]);
            // Source alpha is narrowed to the destination width first; alpha-from-red then
            // overrides it with the red value before red itself is rescaled.
            a = destHasAlpha ? AdjustWidth(a, 8, d.alphaWidth) : 0;
            if (j.alphaFromRed) a = r;
            r = AdjustWidth(r, argb.redWidth, d.redWidth);
            g = AdjustWidth(g, argb.greenWidth, d.greenWidth);
            b = AdjustWidth(b, argb.blueWidth, d.blueWidth);
            if (j.zeroColor) r = g = b = 0;
            const uint32_t p = (a << d.alphaShift & d.alphaMask) | (b << d.blueShift & d.blueMask) |
                               (g << d.greenShift & d.greenMask) | (r << d.redShift & d.redMask);
            // A 1-byte destination takes the bare alpha value when alpha comes from red or colours
            // are zeroed, and the assembled pixel otherwise.
            if (db == 1) *dp = static_cast<uint8_t>(j.alphaFromRed || j.zeroColor ? a : p);
            else StoreInteger(d, dp, p);
        }
    }
    return 0;
}

// Packs 8-bit indices two to a byte, the first pixel in the low nibble and the second in the high
// nibble. It requires an 8-bit source and an even dstX, so every output byte starts on a pixel
// pair; otherwise it returns -1. An odd last pixel is stored as its whole source byte.
int FourBitDestination(const Job& j)
{
    if (j.sf->bitsPerPixel != 8 || (j.dstX & 1)) return -1;
    for (int y = 0; y < j.height; ++y) {
        const uint8_t* s = SrcRow(j, y) + j.left;
        uint8_t* d = DstRow(j, y) + j.dstX / 2;
        int x = 0;
        for (; x + 1 < j.width; x += 2) *d++ = static_cast<uint8_t>(s[x + 1] << 4 | (s[x] & 0x0F));
        if (x < j.width) *d = s[x];
    }
    return 0;
}

}  // namespace

int ConvertPixelsBetweenFormats(void* dstPixels, int dstPitch, const ColorFormatDesc* dstFormat, const void* srcPixels,
                                int srcPitch, const ColorFormatDesc* srcFormat, const void* alphaPixels, int alphaPitch,
                                const ColorFormatDesc* alphaFormat, int dstX, int dstY, const RECT* srcRect, int mirror,
                                int colorKeyFlag, uint32_t colorKey, int /*ditherSelector*/, int zeroColorFlag,
                                int alphaFromRedFlag, int /*skipKeyFlag*/, int paletteRemapFlag)
{
    // Value-initialised, so every field of this fallback format is zero.
    static const ColorFormatDesc kEmptyFormat{};
    Job j{};
    j.dst = static_cast<uint8_t*>(dstPixels);
    j.dstPitch = dstPitch;
    j.df = dstFormat;
    j.src = static_cast<const uint8_t*>(srcPixels);
    j.srcPitch = srcPitch;
    j.sf = srcFormat;
    j.alpha = static_cast<const uint8_t*>(alphaPixels);
    j.alphaPitch = alphaPitch;
    j.af = alphaFormat ? alphaFormat : &kEmptyFormat;
    j.dstX = dstX;
    j.dstY = dstY;
    j.left = srcRect->left;
    j.top = srcRect->top;
    j.width = srcRect->right - srcRect->left;
    j.height = srcRect->bottom - srcRect->top;
    j.mirror = mirror;
    j.key = colorKey;
    j.zeroColor = zeroColorFlag != 0;
    j.alphaFromRed = alphaFromRedFlag != 0;

    const ColorFormatDesc &s = *srcFormat, &d = *dstFormat;
    const bool destHasAlpha = d.alphaWidth != 0, sourceHasAlpha = s.alphaWidth != 0;
    // True when the destination has alpha and either an alpha image or source alpha can fill it.
    const bool alphaSourcePresent = destHasAlpha && (alphaPixels || sourceHasAlpha);
    // The alpha image is used only when the source has no alpha of its own.
    j.useAlphaImage = destHasAlpha && alphaPixels && !sourceHasAlpha;
    // Keying is used only when the destination can hold alpha, nothing else supplies alpha, and
    // alpha is not taken from red; otherwise colorKeyFlag is ignored.
    j.colorKey = colorKeyFlag != 0 && !alphaSourcePresent && destHasAlpha && !j.alphaFromRed;
    // Checked after the flags are set, but before any pixel is touched; srcRect must not be null
    // since it was read above.
    if (j.width <= 0 || j.height <= 0) return -1;
    if (s.compression != 0 || d.compression != 0) return -1;

    if (s.floatFlag || d.floatFlag) return GeneralFloat(j);

    if (d.bitsPerPixel == 4) return FourBitDestination(j);

    // Only runs when the two palettes differ; equal palettes fall through to the plain index copy
    // below.
    if (paletteRemapFlag && s.bitsPerPixel == 8 && d.bitsPerPixel == 8 &&
        std::memcmp(s.palette, d.palette, sizeof s.palette) != 0) {
        uint8_t map[256];
        // Looks up each source palette entry's colour in the destination format, reading bytes 2,
        // 1 and 0 as red, green and blue. This builds a 256-entry index map, so each pixel costs
        // one lookup.
        for (int i = 0; i < 256; ++i)
            map[i] = static_cast<uint8_t>(PackColor(&d, s.palette[i][2], s.palette[i][1], s.palette[i][0], 0));
        for (int y = 0; y < j.height; ++y) {
            const uint8_t* sp = SrcRow(j, y) + j.left;
            uint8_t* dp = DstRow(j, y) + j.dstX;
            for (int x = 0; x < j.width; ++x) dp[x] = map[sp[x]];
        }
        return 0;
    }

    // Quantises 16/24/32-bit colour down to 8-bit destination indices. Each channel is widened or
    // narrowed to 8 bits before PackColor chooses an index, and the mirror, key and alpha flags
    // are ignored.
    if (d.bitsPerPixel == 8 && !j.alphaFromRed && s.bitsPerPixel != 8) {
        const int sb = s.bytesPerPixel;
        if (s.bitsPerPixel != 16 && s.bitsPerPixel != 24 && s.bitsPerPixel != 32) return -1;
        // Starts at a value no 24-bit colour can equal, so the first pixel always calls PackColor;
        // after that, runs of one colour reuse the cached index.
        uint32_t lastColor = 0xFFFFFFFFu;
        uint8_t lastIndex = 0;
        for (int y = 0; y < j.height; ++y) {
            const uint8_t* sp = SrcRow(j, y) + static_cast<ptrdiff_t>(j.left) * sb;
            uint8_t* dp = DstRow(j, y) + j.dstX;
            for (int x = 0; x < j.width; ++x, sp += sb) {
                const uint32_t v = LoadPixel(sp, sb);
                const uint32_t r = AdjustWidth((v & s.redMask) >> s.redShift, s.redWidth, 8),
                               g = AdjustWidth((v & s.greenMask) >> s.greenShift, s.greenWidth, 8),
                               b = AdjustWidth((v & s.blueMask) >> s.blueShift, s.blueWidth, 8);
                const uint32_t color = r << 16 | g << 8 | b;
                if (color != lastColor) {
                    lastColor = color;
                    lastIndex = static_cast<uint8_t>(
                        PackColor(&d, static_cast<int>(r), static_cast<int>(g), static_cast<int>(b), 0));
                }
                dp[x] = lastIndex;
            }
        }
        return 0;
    }

    // Plain index copy that also reports the highest index seen; for example, a rectangle holding
    // indices 3, 9 and 4 returns 9. Mirror and key are ignored here.
    if (d.bitsPerPixel == 8 && s.bitsPerPixel == 8 && !j.zeroColor && !j.alphaFromRed) {
        int highest = 0;
        for (int y = 0; y < j.height; ++y) {
            const uint8_t* sp = SrcRow(j, y) + j.left;
            uint8_t* dp = DstRow(j, y) + j.dstX;
            std::memcpy(dp, sp, static_cast<size_t>(j.width));
            for (int x = 0; x < j.width; ++x)
                if (sp[x] > highest) highest = sp[x];
        }
        return highest;
    }

    const bool plainFlags = !j.zeroColor && !j.alphaFromRed;
    const bool sameRgb = s.bitsPerPixel == d.bitsPerPixel && s.redMask == d.redMask && s.greenMask == d.greenMask &&
                         s.blueMask == d.blueMask;
    // Identical layouts with nothing to change are copied as bytes; memmove keeps this correct
    // when source and destination overlap within one block.
    if (!j.colorKey && !j.useAlphaImage && plainFlags && sameRgb && s.alphaMask == d.alphaMask && !mirror) {
        const size_t bytes = static_cast<size_t>(j.width) * s.bytesPerPixel;
        for (int y = 0; y < j.height; ++y)
            std::memmove(DstRow(j, y) + static_cast<ptrdiff_t>(j.dstX) * d.bytesPerPixel,
                         SrcRow(j, y) + static_cast<ptrdiff_t>(j.left) * s.bytesPerPixel, bytes);
        return 0;
    }

    // Same colour layout with a key: pixels matching the key in the RGB mask get their alpha bits
    // cleared, and all others get them set. 32-bit destinations also get their unused bits set.
    if (j.colorKey && plainFlags && sameRgb && !mirror && s.bytesPerPixel >= 2 && s.bytesPerPixel <= 4) {
        const uint32_t k = PackColor(&d, j.key >> 16 & 0xFF, j.key >> 8 & 0xFF, j.key & 0xFF, 255);
        const uint32_t rgb = d.redMask | d.greenMask | d.blueMask;
        const uint32_t extra = d.bitsPerPixel == 32 ? d.unusedMask : 0;
        const int bytes = d.bytesPerPixel;
        for (int y = 0; y < j.height; ++y) {
            const uint8_t* sp = SrcRow(j, y) + static_cast<ptrdiff_t>(j.left) * bytes;
            uint8_t* dp = DstRow(j, y) + static_cast<ptrdiff_t>(j.dstX) * bytes;
            for (int x = 0; x < j.width; ++x, sp += bytes, dp += bytes) {
                const uint32_t v = LoadPixel(sp, bytes);
                const uint32_t out = (v & rgb) == (k & rgb) ? v & ~d.alphaMask : v | d.alphaMask;
                StorePixel(dp, bytes, out | extra);
            }
        }
        return 0;
    }

    if (plainFlags && !alphaPixels && !mirror) {
        // Fast paths cover only unmirrored calls without an alpha image or extra flags; a false
        // result falls through to the general converter.
        if (!j.colorKey ? FastPathNoKey(j) : FastPathKey(j)) return 0;
    }
    return GeneralInteger(j);
}

}  // namespace KyLib
