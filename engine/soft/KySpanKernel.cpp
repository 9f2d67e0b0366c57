#include "soft/KySpanKernel.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "base/KyMath.h"
#include "soft/KySoftPixel.h"
#include "soft/KySoftRender.h"

namespace KyLib {
namespace {

static_assert(std::endian::native == std::endian::little, "pixel layouts are read as little-endian words");

// The variant axes. The order of the enumerators is the order of the member
// table.
enum class Fmt : uint8_t { R5G6B5, X8R8G8B8 };  // = format index
enum class Src : uint8_t { Palette, Direct, DirectAlpha };
enum class Op : uint8_t { Copy, Alpha, Add, Sub, Mul, InvSrc, MulBlend };  // modes 0, 1, 2, 3, 4, 10, 11
constexpr size_t kOpCount = 7;
constexpr size_t kMemberCount = 2 * 3 * kOpCount * 8;

// Channels in the order blue, green, red, as the bright rows are kept.
template <Fmt F>
struct Layout;
template <>
struct Layout<Fmt::X8R8G8B8> : SoftPixel::Channels32 {
    static constexpr int kBytes = 4;
};
template <>
struct Layout<Fmt::R5G6B5> : SoftPixel::Channels16 {
    static constexpr int kBytes = 2;
};

template <Fmt F>
inline uint32_t LoadPixel(const uint8_t* p)
{
    if constexpr (F == Fmt::X8R8G8B8) return SoftPixel::Load32(p);
    else return SoftPixel::Load16(p);
}

template <Fmt F>
inline void StorePixel(uint8_t* p, uint32_t value)
{
    if constexpr (F == Fmt::X8R8G8B8) SoftPixel::Store32(p, value);
    else SoftPixel::Store16(p, value);
}

struct Texel {
    uint32_t colour;    // what a plain copy stores: the whole texel or palette entry, or the colour word
    uint32_t keyValue;  // compared with the transparent colour: the index, or the texel zero-extended
    uint32_t alpha;
};

template <Fmt F, Src S>
inline Texel Fetch(const TexSpanContext& c, const uint8_t* row, uint32_t column)
{
    if constexpr (S == Src::Palette) {
        const uint32_t index = row[column];
        return {LoadPixel<F>(c.palette + index * Layout<F>::kBytes), index, 0};
    } else if constexpr (F == Fmt::X8R8G8B8) {
        const uint32_t texel = SoftPixel::Load32(row + 4 * column);
        return {texel, texel, texel >> 24};
    } else if constexpr (S == Src::DirectAlpha) {
        // The colour word, then the alpha byte; the fourth byte carries nothing.
        const uint32_t texel = SoftPixel::Load32(row + 4 * column);
        return {texel & 0xFFFFu, texel & 0xFFFFu, (texel >> 16) & 0xFFu};
    } else {
        const uint32_t texel = SoftPixel::Load16(row + 2 * column);
        return {texel, texel, 0};
    }
}

// d + floor((x - d) * f / 2^M), f < 2^M: d moved toward x, rounded toward
// minus infinity.
template <int M>
inline uint32_t LerpFloor(uint32_t d, uint32_t x, uint32_t f)
{
    const int32_t delta = static_cast<int32_t>(x) - static_cast<int32_t>(d);
    if constexpr (M <= 16) {
        return static_cast<uint32_t>(static_cast<int32_t>(d) + ((delta * static_cast<int32_t>(f)) >> M));
    } else {
        return static_cast<uint32_t>(static_cast<int64_t>(d) + ((int64_t{delta} * f) >> M));
    }
}

// The amount a channel adds or subtracts. A 32-bit destination takes the
// parameter into the product once a weight is in force; a 16-bit one always
// scales last through the parameter's row, and without a blend image puts
// the alpha before the bright colour.
template <Fmt F, bool BI, bool BR, bool A>
inline uint32_t AddAmount(uint32_t s, uint32_t a, uint32_t w, const int32_t* bright, const TexSpanContext& c)
{
    constexpr int k = int{BI} + int{A};
    if constexpr (F == Fmt::R5G6B5 && A && !BI && BR) {
        return static_cast<uint32_t>(c.paramRow[bright[(s * a) >> 8]]);
    } else {
        const uint32_t t = BR ? static_cast<uint32_t>(bright[s]) : s;
        const uint32_t weight = (BI ? w : 1u) * (A ? a : 1u);
        if constexpr (k == 0) return static_cast<uint32_t>(c.paramRow[t]);
        else if constexpr (F == Fmt::X8R8G8B8) return (t * weight * c.param) >> (8 * k + 8);
        else return static_cast<uint32_t>(c.paramRow[(t * weight) >> (8 * k)]);
    }
}

// The new value of one channel (at its own width) in the modes that treat
// channels one by one. `weight` is the product of the weights in force.
template <Fmt F, Op O, bool BI, bool BR, bool A>
inline uint32_t ChannelBlend(int ch, uint32_t s, uint32_t d, uint32_t a, uint32_t weight, const TexSpanContext& c)
{
    constexpr int k = int{BI} + int{A};
    const int bits = Layout<F>::kBits[ch];
    const uint32_t max = (1u << bits) - 1;
    // The inverted-source mode inverts before the bright colour scales.
    uint32_t t = O == Op::InvSrc ? max - s : s;
    if constexpr (BR) t = static_cast<uint32_t>(c.brightRow[ch][t]);
    if constexpr (O == Op::Copy) {
        if constexpr (k == 0) return t;
        else return LerpFloor<8 * k>(d, t, weight);
    } else if constexpr (O == Op::Mul) {
        return (t * d * weight) >> (bits + 8 * k);
    } else {
        if constexpr (O == Op::MulBlend) {
            if constexpr (F == Fmt::R5G6B5 && A && !BI && !BR) {
                if (ch == 1) {
                    // Green at 1/32 of a step: floor(s * d / 2) against 32 * d.
                    const int64_t f = a * c.param;
                    const int64_t fine = int64_t{(s * d) >> 1} - 32 * int64_t{d};
                    return static_cast<uint32_t>(((int64_t{d} << 21) + fine * f) >> 21);
                }
            }
            t = (t * d) >> bits;
        }
        if constexpr (k > 0) {
            return LerpFloor<8 * k + 8>(d, t, weight * c.param);
        } else if constexpr (F == Fmt::X8R8G8B8) {
            return LerpFloor<8>(d, t, c.param);
        } else {
            // p / 255 truncated toward zero, through the signed table.
            return static_cast<uint32_t>(static_cast<int32_t>(d) +
                                         c.signedParamRow[static_cast<int32_t>(t) - static_cast<int32_t>(d)]);
        }
    }
}

// One destination pixel D from the source colour S. A says whether the
// texel's alpha is in force for this pixel.
template <Fmt F, Op O, bool BI, bool BR, bool A>
inline uint32_t BlendPixel(uint32_t D, uint32_t S, uint32_t a, uint32_t w, const TexSpanContext& c)
{
    using L = Layout<F>;
    if constexpr (O == Op::Copy && !BI && !A && !BR) {
        return S;
    } else if constexpr (O == Op::Add || O == Op::Sub) {
        uint32_t amount = 0;
#pragma GCC unroll 3
        for (int ch = 0; ch < 3; ++ch) {
            const uint32_t s = (S >> L::kShift[ch]) & L::kMax[ch];
            amount |= AddAmount<F, BI, BR, A>(s, a, w, c.brightRow[ch], c) << L::kShift[ch];
        }
        if constexpr (O == Op::Add) {
            if constexpr (F == Fmt::X8R8G8B8) return SoftPixel::PackedAdd32(D, amount);
            else return SoftPixel::PackedAdd16(D, amount);
        } else {
            if constexpr (F == Fmt::X8R8G8B8) return SoftPixel::PackedSub32(D, amount);
            else return SoftPixel::PackedSub16(D, amount);
        }
    } else {
        const uint32_t weight = (BI ? w : 1u) * (A ? a : 1u);
        uint32_t out = D & L::kKeep;
#pragma GCC unroll 3
        for (int ch = 0; ch < 3; ++ch) {
            const uint32_t max = L::kMax[ch];
            const uint32_t s = (S >> L::kShift[ch]) & max, d = (D >> L::kShift[ch]) & max;
            out |= ChannelBlend<F, O, BI, BR, A>(ch, s, d, a, weight, c) << L::kShift[ch];
        }
        return out;
    }
}

template <Fmt F, Op O, bool BI, bool BR, bool A>
inline void WritePixel(uint8_t* destination, const Texel& t, uint32_t w, const TexSpanContext& c)
{
    StorePixel<F>(destination, BlendPixel<F, O, BI, BR, A>(LoadPixel<F>(destination), t.colour, t.alpha, w, c));
}

// Whether start + i * step, i = 0 .. count - 1, never leaves the int32
// range, so that the stepped 32-bit values are the exact ones.
bool StepsStayExact(uint32_t start, uint32_t step, int32_t count)
{
    const int64_t last = int64_t{static_cast<int32_t>(start)} + int64_t{static_cast<int32_t>(step)} * (count - 1);
    return last >= INT32_MIN && last <= INT32_MAX;
}

// The run [*first, *end) of a span's pixels whose positions lie inside the
// source. With exact steps and limits up to 2^31 each position moves
// monotonically across one interval of the unsigned test, so the pixels
// inside form one run, found by trimming both ends. False when that does
// not hold.
bool InsideRun(const TexSpanContext& c, uint32_t u, uint32_t v, uint32_t du, uint32_t dv, int32_t count, int32_t* first,
               int32_t* end)
{
    if (c.limitU > 0x80000000u || c.limitV > 0x80000000u || !StepsStayExact(u, du, count) ||
        !StepsStayExact(v, dv, count))
        return false;
    int32_t i = 0;
    for (; i < count && (u >= c.limitU || v >= c.limitV); ++i, u += du, v += dv) {}
    int32_t j = count;
    if (i < count) {
        const auto left = static_cast<uint32_t>(count - 1 - i);
        uint32_t lastU = u + left * du, lastV = v + left * dv;
        for (; j > i && (lastU >= c.limitU || lastV >= c.limitV); --j, lastU -= du, lastV -= dv) {}
    }
    *first = i;
    *end = j;
    return true;
}

template <Fmt F, Src S, Op O, bool BI, bool BR, bool TR>
inline void TexPixel(const TexSpanContext& c, uint8_t* destination, uint32_t u, uint32_t v)
{
    const uint32_t column = u >> 18, line = v >> 18;
    const Texel t = Fetch<F, S>(c, c.source + static_cast<ptrdiff_t>(line) * c.sourcePitch, column);
    uint32_t w = 0;
    if constexpr (BI) w = c.weights[c.blend[static_cast<ptrdiff_t>(line) * c.blendPitch + column]];
    if constexpr (S != Src::DirectAlpha) {
        if constexpr (TR) {
            if (t.keyValue == c.key) return;
        }
        WritePixel<F, O, BI, BR, false>(destination, t, w, c);
    } else if constexpr (!TR) {
        WritePixel<F, O, BI, BR, true>(destination, t, w, c);
    } else if (t.alpha == 255) {
        // Opaque: the member's arithmetic without the alpha.
        WritePixel<F, O, BI, BR, false>(destination, t, w, c);
    } else if (t.alpha != 0 || O == Op::Mul) {
        // Alpha 0 is left out, except in the multiply, which it blackens;
        // the other modes would write the pixel back unchanged.
        WritePixel<F, O, BI, BR, true>(destination, t, w, c);
    }
}

template <Fmt F, Src S, Op O, bool BI, bool BR, bool TR>
void TexSpan(const TexSpanContext& c, uint8_t* destination, uint32_t u, uint32_t v, uint32_t du, uint32_t dv,
             int32_t count)
{
    constexpr int kBytes = Layout<F>::kBytes;
    int32_t first, end;
    if (count > 0 && InsideRun(c, u, v, du, dv, count, &first, &end)) {
        // Only the run inside the source, with no test per pixel.
        u += static_cast<uint32_t>(first) * du;
        v += static_cast<uint32_t>(first) * dv;
        destination += static_cast<ptrdiff_t>(first) * kBytes;
        for (int32_t i = first; i < end; ++i, u += du, v += dv, destination += kBytes)
            TexPixel<F, S, O, BI, BR, TR>(c, destination, u, v);
        return;
    }
    for (; count > 0; --count, u += du, v += dv, destination += kBytes) {
        if (u >= c.limitU || v >= c.limitV) continue;
        TexPixel<F, S, O, BI, BR, TR>(c, destination, u, v);
    }
}

// Member index: ((((format * 3 + source) * 7 + op) * 2 + blend image) * 2 +
// bright modulated) * 2 + transparent flag.
template <size_t I>
constexpr TexSpanFn MemberAt()
{
    constexpr size_t rest = I >> 3;
    return &TexSpan<static_cast<Fmt>(rest / kOpCount / 3), static_cast<Src>(rest / kOpCount % 3),
                    static_cast<Op>(rest % kOpCount), ((I >> 2) & 1) != 0, ((I >> 1) & 1) != 0, (I & 1) != 0>;
}

template <size_t... I>
constexpr std::array<TexSpanFn, sizeof...(I)> MakeMembers(std::index_sequence<I...>)
{
    return {MemberAt<I>()...};
}

constexpr std::array<TexSpanFn, kMemberCount> kMembers = MakeMembers(std::make_index_sequence<kMemberCount>{});

uint32_t ParamOf(int32_t param) { return static_cast<uint32_t>(std::clamp(param, 0, 255)); }

// Bytes of one texel of a store of format 0 or 1.
int32_t TexelBytes(const MemImgStore* store)
{
    if (store->paletteFlag == 1) return 1;
    return store->formatIndex == kMemImgFormat16 && store->alphaFlag != 1 ? 2 : 4;
}

}  // namespace

TexSpanFn TexSpanSelect(int32_t formatIndex, int32_t paletteFlag, int32_t alphaFlag, int32_t mode, int32_t param,
                        bool blendImage, uint32_t bright, int32_t transparentFlag)
{
    if (formatIndex != kMemImgFormat16 && formatIndex != kMemImgFormat32) return nullptr;
    const Src src = paletteFlag == 1 ? Src::Palette : alphaFlag == 1 ? Src::DirectAlpha : Src::Direct;
    const uint32_t p = ParamOf(param);
    Op op;
    switch (static_cast<uint32_t>(mode)) {
    case kSoftBlendCopy: op = Op::Copy; break;
    case kSoftBlendAlpha:
        if (p == 0) return nullptr;
        op = p == 255 ? Op::Copy : Op::Alpha;
        break;
    case kSoftBlendAdd:
        if (p == 0) return nullptr;
        op = Op::Add;
        break;
    case kSoftBlendSub:
        // A palette source still runs: its zero amount rewrites low bits.
        if (p == 0 && src != Src::Palette) return nullptr;
        op = Op::Sub;
        break;
    case kSoftBlendMul: op = Op::Mul; break;
    case kSoftBlendInvAlpha: op = Op::InvSrc; break;
    case kSoftBlendMulAlpha: op = Op::MulBlend; break;
    default: return nullptr;
    }
    const size_t index =
        ((static_cast<size_t>(formatIndex) * 3 + static_cast<size_t>(src)) * kOpCount + static_cast<size_t>(op)) * 8 +
        (blendImage ? 4 : 0) + (SoftBrightIsWhite(bright) ? 0 : 2) + (transparentFlag != 0 ? 1 : 0);
    return kMembers[index];
}

void TexSpanContextInit(TexSpanContext* context, const MEMIMG* source, const MEMIMG* blend)
{
    const MemImgStore* store = source->store;
    context->source = source->pixels;
    context->sourcePitch = store->pitch;
    context->limitU = static_cast<uint32_t>(source->width) << 18;
    context->limitV = static_cast<uint32_t>(source->height) << 18;
    context->blend = blend ? blend->pixels : nullptr;
    context->blendPitch = blend ? blend->store->pitch : 0;
    context->palette = store->palette;
    context->key = store->transparentColor;
    context->param = ParamOf(SoftRenderState.blendParam);
    context->paramRow = MulDiv255Table[context->param];
    context->signedParamRow = SignedMulDiv255Row(static_cast<int32_t>(context->param));
    const uint32_t bright = SoftRenderState.brightColor;
    for (int ch = 0; ch < 3; ++ch) context->brightRow[ch] = MulDiv255Table[(bright >> (8 * ch)) & 0xFF];
    context->weights = BlendImageWeightTable;
}

TexSpanFn TexSpanPrepare(TexSpanContext* context, const MEMIMG* source, const MEMIMG* blend, int32_t transparentFlag)
{
    const MemImgStore* store = source->store;
    const SoftRenderStateRecord& state = SoftRenderState;
    const TexSpanFn span = TexSpanSelect(store->formatIndex, store->paletteFlag, store->alphaFlag, state.blendMode,
                                         state.blendParam, blend != nullptr, state.brightColor, transparentFlag);
    if (span) TexSpanContextInit(context, source, blend);
    return span;
}

bool TexBlitImagesUsable(const MEMIMG* destination, const MEMIMG* source, const MEMIMG* blend)
{
    if (!destination || !source || !MemImgIsValid(destination) || !MemImgIsValid(source)) return false;
    const MemImgStore *ds = destination->store, *ss = source->store;
    if (ss->formatIndex != ds->formatIndex || ds->paletteFlag == 1 || ds->alphaFlag == 1) return false;
    if (ds->formatIndex == kMemImgFormat16 || ds->formatIndex == kMemImgFormat32) {
        if (MemImgBytesPerPixel(destination) != (ds->formatIndex == kMemImgFormat32 ? 4 : 2)) return false;
        if (MemImgBytesPerPixel(source) != TexelBytes(ss)) return false;
        if (ss->paletteFlag == 1 && !ss->palette) return false;
    }
    if (blend && (!MemImgIsValid(blend) || blend->width < source->width || blend->height < source->height))
        return false;
    return true;
}

RECT TexBlitClip(const MEMIMG* destination)
{
    RECT clip = SoftRenderState.clipRect;
    const RECT bounds{0, 0, destination->width, destination->height};
    ClipRect(&clip, &bounds);
    return clip;
}

}  // namespace KyLib
