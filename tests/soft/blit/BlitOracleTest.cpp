// Every loop of both blitters against the reference model: each blend mode
// with the parameter values that choose other loops, both formats, the three
// source kinds, with and without blend image, three bright colours, both
// transparent-flag values and both values of the MMX-usable flag, drawn at
// random positions (clipped, odd widths) and into random rectangles
// (stretched, shrunk, mirrored), on destinations framed by guard borders.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "BlitTestSupport.h"
#include "soft/KySoftRenderBlit.h"

using namespace KyLib;
using namespace KyBlitTest;
using KySoftTest::GuardedImage;
using KySoftTest::ScopedMemImg;

namespace {

enum class Member { kPlain, kStretch, kMirror, kHandOver };
const char* const kMemberNames[] = {"plain", "stretch", "mirror", "hand-over"};
const char* const kKindNames[] = {"direct", "alpha", "palette"};

struct Variant {
    int format;
    int kind;  // 0 direct, 1 alpha, 2 palette
    int mode, p;
    bool blend;
    uint32_t bright;
    int flag;
    int mmx;
};

// Builds the text that heads every failure: the member, every field of the variant, the source's
// transparent value and size, the clip and the target rectangle. The stream switches to hex only
// for bright and T and returns to decimal after each.
std::string Describe(const Variant& v, Member m, const SourceDesc& src, const RECT& clip, const RECT& where)
{
    std::ostringstream out;
    out << kMemberNames[static_cast<int>(m)] << " format " << v.format << " " << kKindNames[v.kind] << " mode "
        << v.mode << " p " << v.p << (v.blend ? " blend" : "") << " bright 0x" << std::hex << v.bright << std::dec
        << " flag " << v.flag << " mmx " << v.mmx << " T 0x" << std::hex << src.transparent << std::dec << " source "
        << src.w << "x" << src.h << " clip {" << clip.left << "," << clip.top << "," << clip.right << "," << clip.bottom
        << "} at {" << where.left << "," << where.top << "," << where.right << "," << where.bottom << "}";
    return out.str();
}

// A random source for the variant, with transparent pixels and the alpha
// values 0 and 255 well represented.
SourceDesc RandomSource(const Variant& v, std::mt19937& rng)
{
    // Returns a value in [0, n) from the shared generator, so every call advances the same
    // sequence that RunCase uses.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    SourceDesc s;
    // Widths run 1 to 13 and heights 1 to 5, so odd widths and single-row sources both occur.
    s.w = 1 + pick(13);
    s.h = 1 + pick(5);
    s.format = v.format;
    s.palette = v.kind == 2;
    s.alpha = v.kind == 1;
    // Format 1 keeps whole 32-bit values and format 0 keeps the low 16 bits; the mask is applied
    // to palette entries and direct pixels.
    const uint32_t mask = v.format == 1 ? 0xFFFFFFFFu : 0xFFFFu;
    if (s.palette) {
        const auto low = static_cast<uint32_t>(rng() & 0xFF);
        // T is either a byte, 0xFFFF, or the same byte with bit 8 set. In the last case T's low
        // byte still equals an index that pixels can hold, while T itself does not.
        const uint32_t choices[] = {low, 0xFFFF, 0x100 | low};
        s.transparent = choices[pick(3)];
        for (int e = 0; e < 256; ++e) s.entries.push_back(rng() & mask);
    } else {
        s.transparent = rng() & mask;
        if (v.format == 0 && !s.alpha && pick(3) == 0) s.transparent |= 0x10000u << pick(16);  // above 16 bits
    }
    for (int i = 0; i < s.w * s.h; ++i) {
        uint32_t value = rng();
        if (s.palette) {
            // A third of palette pixels take T's low byte as their index, and the rest take a
            // random index.
            value = pick(3) == 0 ? s.transparent & 0xFF : value & 0xFF;
        } else if (s.alpha) {
            // Alpha 0 and alpha 255 each come up for a third of alpha pixels.
            const uint32_t alphas[] = {0, 255, static_cast<uint32_t>(rng() & 0xFF)};
            const uint32_t color = pick(3) == 0 ? s.transparent : value;
            // 32-bit alpha pixels keep 24 colour bits with alpha in byte 3. 16-bit ones keep 16
            // colour bits with alpha in bits 16 to 23, plus a random top byte.
            value = v.format == 1 ? (color & 0xFFFFFF) | alphas[pick(3)] << 24
                                  : (color & 0xFFFF) | alphas[pick(3)] << 16 | (value & 0xFF000000u);
        } else {
            const int k = pick(8);
            // k is 0 or 1 for a quarter of the pixels, which then equal T. k == 2 gives T with bit
            // 24 flipped: once masked, that is T again in 16-bit, and T differing only in byte 3
            // in 32-bit.
            value = k < 2 ? s.transparent : k == 2 ? s.transparent ^ 0x01000000u : value;
            value &= mask;
        }
        s.px.push_back(value);
    }
    return s;
}

// Draws one random case with the engine and the reference; an empty result
// when they agree and the guard border is intact.
std::string RunCase(const Variant& v, Member m, std::mt19937& rng)
{
    // Returns a value from lo to hi, both ends included.
    auto range = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1)); };
    const SourceDesc desc = RandomSource(v, rng);
    ScopedMemImg source, blend;
    SourceMake(source, desc);
    if (v.blend) {
        // The blend image may be up to two pixels wider and taller than the source.
        const int bw = desc.w + range(0, 2), bh = desc.h + range(0, 2);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < bw * bh; ++i) {
            const int k = range(0, 4);
            // Weights 0 and 255 each get a fifth of the bytes.
            bytes.push_back(k == 0 ? 0 : k == 1 ? 255 : static_cast<uint8_t>(rng()));
        }
        BlendMake(blend, bw, bh, bytes);
    }

    const int dw = 17, dh = 9;
    GuardedImage dest(dw, dh, v.format, 0, rng());
    // The clip's left is 0 to 3, top 0 to 2, right 14 to 17 and bottom 7 to 9. It therefore always
    // lies inside the 17 by 9 destination and is never empty.
    const RECT clip{range(0, 3), range(0, 2), range(dw - 3, dw), range(dh - 2, dh)};
    // The state is set before StateQuery so that the reference reads the same clip, mode,
    // parameter, bright and MMX flag the engine will use.
    StateSet(clip, v.mode, v.p, v.bright, v.mmx);

    // The destination is copied before either blitter draws, and the reference then draws into
    // this copy.
    KyBlitRef::Image expected = Snapshot(dest.view());
    const KyBlitRef::Image src = Snapshot(source.image);
    const KyBlitRef::Blend blendBytes = v.blend ? BlendSnapshot(blend.image) : KyBlitRef::Blend{};
    const KyBlitRef::Blend* blendRef = v.blend ? &blendBytes : nullptr;
    const MEMIMG* blendImage = v.blend ? blend.get() : nullptr;
    const KyBlitRef::State state = StateQuery();

    RECT where{};
    if (m == Member::kPlain) {
        where = {range(-desc.w, dw), range(-desc.h, dh), 0, 0};
        where.right = where.left + desc.w, where.bottom = where.top + desc.h;
        KyBlitRef::Plain(expected, src, where.left, where.top, v.flag, blendRef, state);
        SoftBlitPlain(dest.get(), source.get(), where.left, where.top, v.flag, blendImage);
    } else {
        // The rectangle's corner may sit up to 4 pixels left and 3 above the destination.
        const int x = range(-4, dw - 1), y = range(-3, dh - 1);
        // A stretched rectangle is 1 to 34 wide and 1 to 18 high. Hand-over uses the source's own
        // size without swapping, so it reaches the scaled entry point unscaled.
        if (m == Member::kStretch) where = {x, y, x + range(1, 2 * dw), y + range(1, 2 * dh)};
        else where = {x, y, x + desc.w, y + desc.h};
        // A mirror always swaps horizontally and swaps vertically half of the time, while a
        // stretch swaps each way half of the time. Hand-over uses no generator value here because
        // of short-circuiting.
        if (m == Member::kMirror || (m == Member::kStretch && range(0, 1))) std::swap(where.left, where.right);
        if (m == Member::kMirror ? range(0, 1) : m == Member::kStretch && range(0, 1))
            std::swap(where.top, where.bottom);
        KyBlitRef::Scaled(expected, src, where, v.flag, blendRef, state);
        SoftBlitScaled(dest.get(), source.get(), &where, v.flag, blendImage);
    }

    // The comparison stops at the first differing pixel and reports it as (column, row) from the
    // index, using the row width 17.
    const std::vector<uint32_t> got = dest.Pixels();
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected.px[i]) {
            std::ostringstream out;
            out << Describe(v, m, desc, clip, where) << ": pixel (" << i % dw << "," << i / dw << ") is 0x" << std::hex
                << got[i] << ", expected 0x" << expected.px[i];
            return out.str();
        }
    }
    // The guard border is checked only once every pixel has matched.
    if (!dest.Intact()) return Describe(v, m, desc, clip, where) + ": guard border changed";
    return {};
}

// Lists the parameter values tried for each mode. Mode 1 gets the most, around 0, 128 and 255.
std::vector<int> ParamsOf(int mode)
{
    switch (mode) {
    case 1: return {0, 1, 3, 127, 128, 129, 200, 254, 255};
    case 2:
    case 3: return {0, 1, 128, 254, 255};
    case 0:
    case 4:
    case 10:
    case 11: return {0, 100, 255};
    default: return {255};  // modes that draw nothing
    }
}

class BlitOracle : public testing::TestWithParam<int> {};

TEST_P(BlitOracle, EveryVariantMatchesTheReference)
{
    const int mode = GetParam();
    // The seed depends only on the mode, so each instantiation replays the same cases.
    std::mt19937 rng(static_cast<uint32_t>(1234 + mode));
    int failures = 0, cases = 0;
    // The second bright value differs from the first in the top byte and the lowest bit, and the
    // third is a mixed colour.
    const uint32_t brights[] = {0xFFFFFFFFu, 0x00FFFFFEu, 0x004080C0u};
    for (int format = 0; format < 2; ++format) {
        for (int kind = 0; kind < 3; ++kind) {
            for (const int p : ParamsOf(mode)) {
                for (const bool blend : {false, true}) {
                    for (const uint32_t bright : brights) {
                        for (const int flag : {0, 2}) {
                            // The MMX-usable flag matters to the add and subtract only.
                            for (int mmx = mode == 2 || mode == 3 ? 0 : 1; mmx < 2; ++mmx) {
                                const Variant v{format, kind, mode, p, blend, bright, flag, mmx};
                                for (const Member m :
                                     {Member::kPlain, Member::kStretch, Member::kMirror, Member::kHandOver}) {
                                    // Each combination runs twice, and cases counts every run,
                                    // failed or not.
                                    for (int repeat = 0; repeat < 2; ++repeat, ++cases) {
                                        const std::string failure = RunCase(v, m, rng);
                                        if (failure.empty()) continue;
                                        ADD_FAILURE() << failure;
                                        // The test returns after ten failures so that one fault
                                        // does not flood the log.
                                        if (++failures == 10) return;
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    // Proves the nested loops ran at least once.
    EXPECT_GT(cases, 0);
}

// Modes 7, 12 and -1 fall to ParamsOf's default, so they are tried with p = 255 alone. The -1 case
// is named ModeMinus1 because gtest parameter names must be alphanumeric.
INSTANTIATE_TEST_SUITE_P(Modes, BlitOracle, testing::Values(0, 1, 2, 3, 4, 10, 11, 7, 12, -1),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param < 0 ? std::string("ModeMinus1") : "Mode" + std::to_string(info.param);
                         });

}  // namespace
