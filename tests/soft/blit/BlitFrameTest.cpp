// What both blitters share: the calls that draw nothing, the clipped start,
// the stretched sampling and its mirror, the transparent comparison of the
// loops written for speed, and the limits kept on outside values (blend
// images smaller than the source, rectangles of any size, a clip rectangle
// that leaves the destination).
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "BlitTestSupport.h"
#include "soft/KySoftRenderBlit.h"

using namespace KyLib;
using namespace KyBlitTest;
using KySoftTest::GuardedImage;
using KySoftTest::ScopedMemImg;

namespace {

// A 32-bit source whose pixels hold their own column and row (column | row
// << 8), so that a drawn destination shows which pixels were sampled.
SourceDesc Numbered(int w, int h)
{
    SourceDesc s;
    s.w = w;
    s.h = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) s.px.push_back(static_cast<uint32_t>(x | y << 8 | 0x01000000));
    return s;
}

// The source columns a stretched copy shows along the destination's row 0.
std::vector<int> Columns(const SourceDesc& desc, const RECT& rect, int dw, const RECT* clip = nullptr)
{
    ScopedMemImg source;
    SourceMake(source, desc);
    GuardedImage dest(dw, 1, 1);
    dest.SetPixels(std::vector<uint32_t>(dw, 0));
    StateSet(clip ? *clip : RECT{0, 0, dw, 1}, 0, 255);
    SoftBlitScaled(dest.get(), source.get(), &rect, 0, nullptr);
    EXPECT_TRUE(dest.Intact());
    std::vector<int> out;
    for (const uint32_t v : dest.Pixels()) out.push_back(v ? static_cast<int>(v & 0xFF) : -1);
    return out;
}

std::vector<int> Sequence(int n, int step, int repeat = 1)
{
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
        for (int r = 0; r < repeat; ++r) out.push_back(i * step);
    return out;
}

TEST(BlitFrame, CallsThatDrawNothing)
{
    struct Case {
        const char* what;
        int srcFormat, srcPalette, dstFormat, dstPalette, dstAlpha;
        int x;
    };
    const Case cases[] = {
        {"formats differ", 0, 0, 1, 0, 0, 0},
        {"destination with a palette", 1, 0, 1, 1, 0, 0},
        {"destination with alpha", 1, 0, 1, 0, 1, 0},
        {"one-byte images", 2, 0, 2, 0, 0, 0},
        {"source outside the clip rectangle", 1, 0, 1, 0, 0, 40},
        {"source just left of it", 1, 0, 1, 0, 0, -3},
    };
    for (const Case& c : cases) {
        ScopedMemImg source, dest;
        ASSERT_EQ(MemImgCreate(source.get(), 3, 2, 0, c.srcFormat, c.srcPalette, 0), 0);
        MemImgFillRect(source.get(), nullptr, 0x12345678);
        ASSERT_EQ(MemImgCreate(dest.get(), 6, 4, 0, c.dstFormat, c.dstPalette, c.dstAlpha), 0);
        MemImgFillRect(dest.get(), nullptr, 0);
        StateSet({0, 0, 6, 4}, 0, 255);
        SoftBlitPlain(dest.get(), source.get(), c.x, 0, 0, nullptr);
        const RECT stretch{c.x, 0, c.x + 3, 4};
        SoftBlitScaled(dest.get(), source.get(), &stretch, 0, nullptr);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) ASSERT_EQ(KySoftTest::ReadPixel(dest.image, x, y), 0u) << c.what;
    }

    // Empty or released images, null pointers, empty rectangles.
    ScopedMemImg source, released;
    SourceMake(source, Numbered(3, 2));
    SourceMake(released, Numbered(3, 2));
    MemImgRelease(released.get());
    GuardedImage dest(6, 4, 1);
    StateSet({0, 0, 6, 4}, 0, 255);
    const std::vector<uint32_t> before = dest.Pixels();
    const RECT flat{10, 10, 10, 50}, line{1, 1, 5, 1};
    SoftBlitPlain(dest.get(), released.get(), 0, 0, 0, nullptr);
    SoftBlitPlain(dest.get(), nullptr, 0, 0, 0, nullptr);
    SoftBlitPlain(dest.get(), source.get(), 0, 0, 0, released.get());
    SoftBlitScaled(dest.get(), source.get(), &flat, 0, nullptr);
    SoftBlitScaled(dest.get(), source.get(), &line, 0, nullptr);
    SoftBlitScaled(dest.get(), source.get(), nullptr, 0, nullptr);
    StateSet({2, 2, 2, 3}, 0, 255);  // empty clip rectangle
    SoftBlitPlain(dest.get(), source.get(), 0, 0, 0, nullptr);
    EXPECT_EQ(dest.Pixels(), before);
    EXPECT_TRUE(dest.Intact());
}

TEST(BlitFrame, ClippedStartReadsSourceAndBlendImageFromTheOffset)
{
    ScopedMemImg source, blend;
    SourceMake(source, Numbered(5, 4));
    std::vector<uint8_t> weights;
    for (int i = 0; i < 20; ++i) weights.push_back(static_cast<uint8_t>(i * 13));
    BlendMake(blend, 5, 4, weights);
    GuardedImage dest(4, 3, 1);
    dest.SetPixels(std::vector<uint32_t>(12, 0));
    StateSet({1, 1, 4, 3}, 0, 255);
    SoftBlitPlain(dest.get(), source.get(), -1, -2, 0, blend.get());  // source (2, 3) lands on (1, 1)
    EXPECT_EQ(KySoftTest::ReadPixel(dest.view(), 0, 0), 0u);
    for (int y = 1; y < 3; ++y) {
        for (int x = 1; x < 4; ++x) {
            const int sx = x + 1, sy = y + 2;
            if (sy == 4) {  // below the source
                EXPECT_EQ(KySoftTest::ReadPixel(dest.view(), x, y), 0u);
                continue;
            }
            const uint32_t w = weights[sy * 5 + sx];
            const uint32_t blue = (sx * w) >> 8, green = (sy * w) >> 8;  // the weight mix over 0
            EXPECT_EQ(KySoftTest::ReadPixel(dest.view(), x, y), blue | green << 8) << x << "," << y;
        }
    }
    EXPECT_TRUE(dest.Intact());
}

TEST(BlitStretch, SamplingFollowsTheSteps)
{
    EXPECT_EQ(Columns(Numbered(3, 1), {0, 0, 7, 1}, 7), (std::vector<int>{0, 0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(Columns(Numbered(64, 1), {0, 0, 32, 1}, 32), Sequence(32, 2));
    EXPECT_EQ(Columns(Numbered(64, 1), {0, 0, 128, 1}, 128), Sequence(64, 1, 2));
    // Mirrored at the source's own size: stretched loops, column W - 1 - j.
    EXPECT_EQ(Columns(Numbered(5, 1), {5, 0, 0, 1}, 5), (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(Columns(Numbered(3, 1), {7, 0, 0, 1}, 7), (std::vector<int>{2, 2, 2, 1, 1, 0, 0}));
    // Not mirrored at its own size: handed to the plain copy.
    EXPECT_EQ(Columns(Numbered(5, 1), {0, 0, 5, 1}, 5), Sequence(5, 1));
}

TEST(BlitStretch, ClippedEdgesContinueTheUnclippedSequence)
{
    const SourceDesc desc = Numbered(7, 1);
    for (const bool mirror : {false, true}) {
        // 7 columns over 30 pixels; the clipped drawing starts 11 pixels in.
        const std::vector<int> whole = Columns(desc, mirror ? RECT{30, 0, 0, 1} : RECT{0, 0, 30, 1}, 30);
        const RECT clip{0, 0, 19, 1};
        const std::vector<int> part = Columns(desc, mirror ? RECT{19, 0, -11, 1} : RECT{-11, 0, 19, 1}, 19, &clip);
        EXPECT_EQ(part, std::vector<int>(whole.begin() + 11, whole.end())) << mirror;
    }
    // Rows: the same sequence down a column.
    ScopedMemImg source;
    SourceMake(source, Numbered(1, 5));
    GuardedImage whole(1, 17, 1), part(1, 10, 1);
    StateSet({0, 0, 1, 17}, 0, 255);
    const RECT full{0, 0, 1, 17}, cut{0, -7, 1, 10};
    SoftBlitScaled(whole.get(), source.get(), &full, 0, nullptr);
    StateSet({0, 0, 1, 10}, 0, 255);
    SoftBlitScaled(part.get(), source.get(), &cut, 0, nullptr);
    const std::vector<uint32_t> all = whole.Pixels();
    EXPECT_EQ(part.Pixels(), std::vector<uint32_t>(all.begin() + 7, all.end()));
}

TEST(BlitStretch, RectanglesOfAnySizeStepExactly)
{
    // Widths of 2^15 and more, up to the whole int32 range: the visible part
    // shows source column floor(j * 65536 / step), never past the source.
    const SourceDesc desc = Numbered(7, 1);
    const RECT rects[] = {
        {-40000, 0, 40000, 1}, {INT_MIN, 0, INT_MAX, 1}, {INT_MAX, 0, INT_MIN, 1}, {-70000, 0, 12, 1}};
    for (const RECT& r : rects) {
        const int64_t left = std::min<int64_t>(r.left, r.right), wd = std::max<int64_t>(r.left, r.right) - left;
        const int64_t step = (wd << 16) / desc.w;
        std::vector<int> want;
        for (int64_t j = -left; j < 12 - left; ++j) {
            const int column = static_cast<int>(j * 65536 / step);
            want.push_back(r.left > r.right ? desc.w - 1 - column : column);
        }
        EXPECT_EQ(Columns(desc, r, 12), want) << r.left << ".." << r.right;
    }
    // A tall source shrunk into one row reads its first row only.
    EXPECT_EQ(Columns(Numbered(3, 300), {0, 0, 3, 1}, 3), Sequence(3, 1));
}

// The loops written for speed compare a palette index with the transparent
// colour's low byte; the others with the whole colour, so a palette graph's
// 0xFFFF makes index 255 transparent in the first only.
TEST(BlitFrame, PaletteTransparentFFFFSkipsIndex255OnlyInTheFastLoops)
{
    struct Case {
        const char* what;
        int format;
        bool stretched;
        int mode, p;
        uint32_t bright;
        bool blend;
        bool skipped;
    };
    const Case cases[] = {
        {"plain copy", 1, false, 0, 0, 0xFFFFFF, false, true},
        {"plain copy, 16-bit", 0, false, 0, 0, 0xFFFFFF, false, true},
        {"plain copy with bright 0xFEFEFE", 1, false, 0, 0, 0xFEFEFE, false, false},
        {"plain copy with a blend image", 1, false, 0, 0, 0xFFFFFF, true, false},
        {"stretched copy", 1, true, 0, 0, 0xFFFFFF, false, false},
        {"stretched copy, 16-bit", 0, true, 0, 0, 0xFFFFFF, false, false},
        {"alpha-blend p = 128", 1, false, 1, 128, 0xFFFFFF, false, true},
        {"alpha-blend p = 100", 1, false, 1, 100, 0xFFFFFF, false, false},
        {"16-bit alpha-blend p = 100", 0, false, 1, 100, 0xFFFFFF, false, true},
        {"16-bit alpha-blend p = 100, bright 0xFFFFFE", 0, false, 1, 100, 0xFFFFFE, false, false},
        {"alpha-blend p = 255 as the copy", 1, false, 1, 255, 0xFFFFFF, false, true},
        {"add p = 254", 1, false, 2, 254, 0xFFFFFF, false, false},
        {"add p = 255", 1, false, 2, 255, 0xFFFFFF, false, true},
        {"16-bit add p = 255", 0, false, 2, 255, 0xFFFFFF, false, true},
        {"stretched add p = 255", 1, true, 2, 255, 0xFFFFFF, false, false},
        {"subtract p = 254", 1, false, 3, 254, 0xFFFFFF, false, false},
        {"subtract p = 255", 1, false, 3, 255, 0xFFFFFF, false, true},
        {"16-bit subtract p = 255", 0, false, 3, 255, 0xFFFFFF, false, true},
        {"stretched subtract p = 255", 1, true, 3, 255, 0xFFFFFF, false, false},
        {"multiply", 1, false, 4, 255, 0xFFFFFF, false, false},
    };
    for (const int mmx : {0, 1}) {
        for (const Case& c : cases) {
            SourceDesc desc;
            desc.w = 5;
            desc.format = c.format;
            desc.palette = true;
            desc.transparent = 0xFFFF;
            desc.px = {0, 255, 7, 255, 255};
            for (int e = 0; e < 256; ++e) desc.entries.push_back(c.format == 1 ? 0x00404040u : 0x4208u);
            ScopedMemImg source, blend;
            SourceMake(source, desc);
            if (c.blend) BlendMake(blend, 5, 1, std::vector<uint8_t>(5, 200));
            GuardedImage dest(5, 1, c.format);
            const uint32_t start = c.format == 1 ? 0x00808080u : 0x8410u;
            dest.SetPixels(std::vector<uint32_t>(5, start));
            StateSet({0, 0, 5, 1}, c.mode, c.p, c.bright, mmx);
            const RECT mirrored{5, 0, 0, 1};
            if (c.stretched) SoftBlitScaled(dest.get(), source.get(), &mirrored, 1, c.blend ? blend.get() : nullptr);
            else SoftBlitPlain(dest.get(), source.get(), 0, 0, 1, c.blend ? blend.get() : nullptr);
            const std::vector<uint32_t> got = dest.Pixels();
            const size_t index255[] = {1, 3, c.stretched ? 0u : 4u};  // mirrored: source 4 lands on 0
            for (const size_t i : index255) EXPECT_EQ(got[i] == start, c.skipped) << c.what << " mmx " << mmx;
        }
    }
}

// Mode 1 at p = 255 runs the copy mode's loops in every variant.
TEST(BlitFrame, AlphaBlendAt255IsTheCopyMode)
{
    std::mt19937 rng(7);
    // Every combination of format, source kind, blend image, bright colour,
    // transparent flag and member.
    for (int combo = 0; combo < 2 * 3 * 2 * 2 * 2 * 2; ++combo) {
        const int format = combo % 2, kind = combo / 2 % 3;
        const bool blend = combo / 6 % 2, white = combo / 12 % 2, flag = combo / 24 % 2, stretched = combo / 48;
        SourceDesc desc;
        desc.w = 7;
        desc.h = 3;
        desc.format = format;
        desc.palette = kind == 2;
        desc.alpha = kind == 1;
        desc.transparent = kind == 2 ? 0xFFFF : 0;
        for (int i = 0; i < 21; ++i) {
            const uint32_t v = static_cast<uint32_t>(rng());
            desc.px.push_back(kind == 2 ? 253 + v % 3 : v % 3 ? v : 0);
        }
        for (int e = 0; e < 256; ++e) desc.entries.push_back(static_cast<uint32_t>(rng()));
        ScopedMemImg source, weights;
        SourceMake(source, desc);
        BlendMake(weights, 7, 3, std::vector<uint8_t>(21, 99));
        std::vector<uint32_t> results[2];
        for (const int mode : {0, 1}) {
            GuardedImage dest(9, 5, format, 0, 3);
            dest.Randomize(5);
            StateSet({0, 0, 9, 5}, mode, 255, white ? 0xFFFFFF : 0x4080C0);
            const RECT rect{8, 0, 1, 4};
            const MEMIMG* blendImage = blend ? weights.get() : nullptr;
            if (stretched) SoftBlitScaled(dest.get(), source.get(), &rect, flag, blendImage);
            else SoftBlitPlain(dest.get(), source.get(), 1, 1, flag, blendImage);
            results[mode] = dest.Pixels();
        }
        EXPECT_EQ(results[0], results[1]) << "combination " << combo;
    }
}

TEST(BlitFrame, BlendImageSmallerThanTheSourceLimitsTheDrawing)
{
    SourceDesc white;
    white.w = 5;
    white.h = 3;
    white.px.assign(15, 0x00FFFFFF);
    ScopedMemImg source, blend;
    SourceMake(source, white);
    BlendMake(blend, 3, 2, std::vector<uint8_t>(6, 255));
    GuardedImage dest(6, 4, 1);
    dest.SetPixels(std::vector<uint32_t>(24, 0));
    StateSet({0, 0, 6, 4}, 0, 255);
    // The plain copy draws the part that the blend image covers.
    SoftBlitPlain(dest.get(), source.get(), 1, 1, 0, blend.get());
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const bool covered = x >= 1 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(KySoftTest::ReadPixel(dest.view(), x, y), covered ? 0x00FEFEFEu : 0u) << x << "," << y;
        }
    }
    // The stretched copy reads anywhere in the source: it draws nothing.
    dest.SetPixels(std::vector<uint32_t>(24, 0));
    const RECT rect{0, 0, 6, 4};
    SoftBlitScaled(dest.get(), source.get(), &rect, 0, blend.get());
    EXPECT_EQ(dest.Pixels(), std::vector<uint32_t>(24, 0));
    EXPECT_TRUE(dest.Intact());
}

TEST(BlitFrame, ClipRectangleIsKeptInsideTheDestination)
{
    ScopedMemImg source;
    SourceMake(source, Numbered(9, 7));
    GuardedImage dest(4, 3, 1);
    StateSet({-5, -5, 100, 100}, 0, 255);
    SoftBlitPlain(dest.get(), source.get(), -2, -2, 0, nullptr);
    EXPECT_EQ(KySoftTest::ReadPixel(dest.view(), 0, 0), 0x01000202u);
    const RECT rect{-3, -3, 20, 20};
    SoftBlitScaled(dest.get(), source.get(), &rect, 0, nullptr);
    EXPECT_TRUE(dest.Intact());
}

TEST(BlitFrame, SourceViewsReadOnlyTheirOwnPixels)
{
    // The source is a view inside a larger image whose other pixels hold a
    // marker that must never reach the destination.
    ScopedMemImg parent, view;
    ASSERT_EQ(MemImgCreate(parent.get(), 11, 9, 0, 1, 0, 0), 0);
    MemImgFillRect(parent.get(), nullptr, 0xDEADBEEF);
    MemImgSubView(view.get(), parent.get(), 3, 2, 5, 4);
    MemImgFillRect(view.get(), nullptr, 0x00112233);
    const RECT rects[] = {{0, 0, 23, 11}, {23, 11, 0, 0}, {2, 1, 3, 2}, {22, 0, 0, 11}, {INT_MIN, 0, INT_MAX, 11}};
    for (const RECT& r : rects) {
        GuardedImage dest(23, 11, 1);
        dest.SetPixels(std::vector<uint32_t>(23 * 11, 0));
        StateSet({0, 0, 23, 11}, 0, 255);
        SoftBlitScaled(dest.get(), view.get(), &r, 0, nullptr);
        for (const uint32_t v : dest.Pixels()) ASSERT_NE(v, 0xDEADBEEFu) << r.left << "," << r.right;
    }
}

}  // namespace
