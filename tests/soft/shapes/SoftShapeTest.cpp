// Software shapes against the per-pixel reference: the box fill with every
// blend rule, lines, circles and ellipses, on small guarded images.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "SoftReference.h"
#include "SoftTestSupport.h"
#include "soft/KySoftRender.h"
#include "soft/KySoftShape.h"

using namespace KyLib;
using KySoftTest::GuardedImage;
using KySoftTest::RefImage;
using KySoftTest::RefState;
using KySoftTest::ScopedMemImg;
using KySoftTest::TrackedBaseline;

namespace {

// The rule examples below name these modes: 1 alpha, 2 add, 3 subtract, 4 multiply, 10 inverted
// alpha and 11 multiplied alpha. -1 lies outside the list and must still match the reference.
const int kModes[] = {0, 1, 2, 3, 4, 5, 9, 10, 11, 12, -1};
// Both ends of the parameter range, its midpoint, and the values next to each end.
const int kParams[] = {0, 1, 77, 128, 254, 255};
// White with and without a top byte, white with red one lower, grey, black, and a mixed colour.
const uint32_t kBrights[] = {0x00FFFFFF, 0xFFFFFFFF, 0x00FEFFFF, 0x00808080, 0x00000000, 0x0012F0A0};

class SoftShapes : public testing::Test {
protected:
    static void SetUpTestSuite() { SoftRenderTablesBuild(); }
    // The render state is global, so each test's changes are undone in TearDown.
    void SetUp() override { saved_ = SoftRenderState; }
    void TearDown() override { SoftRenderState = saved_; }

    // Sets the engine's state and returns the reference's.
    static RefState State(int format, int mode, int p, uint32_t bright, RECT clip, bool wide16 = false)
    {
        // The engine gets the clip, mode, parameter and brightness. Format and wide16 only go into
        // the returned RefState.
        SoftRenderClipRectSet(&clip);
        SoftRenderBlendSet(mode, p);
        SoftRenderBrightSet(bright);
        RefState st;
        st.format = format;
        st.wide16 = wide16;
        st.mode = mode;
        st.p = p;
        st.bright = bright;
        st.clip = clip;
        return st;
    }

    // Runs `draw` on a random guarded image and `reference` on its copy;
    // the two must agree and the guard must stay intact.
    template <class Draw, class Reference>
    static void Compare(int w, int h, int format, uint32_t seed, Draw draw, Reference reference, int alpha = 0)
    {
        // The reference starts from a copy of the randomised pixels, so any mismatch means the
        // draw and the reference disagree on a blend or on which pixels are touched. The first
        // mismatch stops the test and reports its coordinates.
        GuardedImage img(w, h, format, alpha, seed);
        // Random destination pixels exercise the modes that read what is already there.
        img.Randomize(seed * 7 + 1);
        RefImage ref{w, h, img.Pixels()};
        draw(img.get());
        reference(ref);
        const std::vector<uint32_t> got = img.Pixels();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(got[y * w + x], ref.px[y * w + x]) << "pixel " << x << "," << y;
        ASSERT_TRUE(img.Intact());
    }

    SoftRenderStateRecord saved_;
};

// Format 1 takes a full 32-bit colour, top byte included; the 16-bit format takes only the low 16
// bits.
uint32_t Color(int format, std::mt19937& rng) { return format == 1 ? rng() : rng() & 0xFFFF; }

// The rules' own examples, one pixel each.
TEST_F(SoftShapes, BoxFillRuleExamples)
{
    struct Case {
        const char* name;
        int format, mode, p;
        uint32_t bright, d, color, expected;
    };
    // Each case is one destination pixel d and one colour, and its name gives the channel
    // arithmetic. For example, add saturates blue at FF and sets green's lowest bit, and alpha 255
    // equals a copy.
    const Case cases[] = {
        {"alpha 128: 200 toward 100", 1, 1, 128, 0xFFFFFF, 0xAAC8C8C8, 0x00646464, 0xAA969696},
        {"alpha 128: 1 toward 0", 1, 1, 128, 0xFFFFFF, 0x00010101, 0, 0},
        {"alpha 255 is the copy", 1, 1, 255, 0xFFFFFF, 0x12345678, 0xFFABCDEF, 0xFFABCDEF},
        {"add: blue carry sets green's bit", 1, 2, 255, 0xFFFFFF, 0x000000C8, 0x00000064, 0x000001FF},
        {"add: red carry into the top byte", 1, 2, 255, 0xFFFFFF, 0x00800000, 0x00800000, 0x01FF0000},
        {"subtract: green 51, red 1", 1, 3, 255, 0xFFFFFF, 0x00006400, 0x00003200, 0x00013300},
        {"subtract nothing from 0", 1, 3, 255, 0xFFFFFF, 0, 0, 0x00010100},
        // Green's overflow carries into red's lowest bit.
        {"add 16: green 40 + 40", 0, 2, 255, 0xFFFFFF, 40 << 5, 40 << 5, 62 << 5 | 1 << 11},
        {"add 16: green 41 + 40", 0, 2, 255, 0xFFFFFF, 41 << 5, 40 << 5, 63 << 5 | 1 << 11},
        {"add 16: red 20 + 20", 0, 2, 255, 0xFFFFFF, 20 << 11, 20 << 11, 31 << 11},
        {"subtract 16: green 33 - 10", 0, 3, 255, 0xFFFFFF, 33 << 5, 10 << 5, 22 << 5 | 1 << 11},
        {"subtract 16: blue 5 - 3", 0, 3, 255, 0xFFFFFF, 5 | 1 << 11 | 1 << 5, 3, 2 | 1 << 11},
        {"multiply ignores p = 0", 1, 4, 0, 0xFFFFFF, 0x55FF8040, 0x00808080, 0x557F4020},
        {"multiplied alpha p = 0 keeps", 1, 11, 0, 0xFFFFFF, 0x12345678, 0x00FFFFFF, 0x12345678},
        {"inverted alpha p = 0 keeps", 0, 10, 0, 0xFFFFFF, 0x1234, 0xFFFF, 0x1234},
        {"bright FEFFFF dims every channel", 1, 0, 0, 0x00FEFFFF, 0, 0x00FFFFFF, 0x00FDFEFE},
        {"bright white keeps the colour", 1, 0, 0, 0xFFFFFFFF, 0, 0x00FFFFFF, 0x00FFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMemImg img;
        ASSERT_EQ(MemImgCreate(img.get(), 1, 1, 0, c.format, 0, 0), 0);
        // The clip is the single pixel, so the null rectangle below fills exactly that pixel.
        State(c.format, c.mode, c.p, c.bright, RECT{0, 0, 1, 1});
        KySoftTest::WritePixel(img.image, 0, 0, c.d);
        SoftShapeBoxFill(img.get(), nullptr, c.color);
        EXPECT_EQ(KySoftTest::ReadPixel(img.image, 0, 0), c.expected);
        // The reference agrees with the example too.
        RefState st;
        st.format = c.format;
        st.mode = c.mode;
        st.p = c.p;
        st.bright = c.bright;
        // An empty result from RefBlend means the pixel keeps d.
        EXPECT_EQ(KySoftTest::RefBlend(st, c.color, c.d).value_or(c.d), c.expected);
    }
}

TEST_F(SoftShapes, BoxFillEveryRuleMatchesReference)
{
    // Normal, reversed, larger than the image, reaching past the clip's right edge, and zero
    // width.
    const RECT rects[] = {{1, 1, 6, 4}, {6, 4, 1, 1}, {-5, -5, 20, 20}, {7, 0, 9, 3}, {2, 2, 2, 5}};
    // The clip leaves columns 0 and 8 of the 9x5 image outside, so any write there fails the
    // comparison.
    const RECT clip{1, 0, 8, 5};
    uint32_t seed = 1;
    std::mt19937 rng(5);
    // 2 formats, 11 modes, 6 parameters, 6 brightness values and 6 rectangles give 4752
    // comparisons.
    for (int format : {0, 1}) {
        for (int mode : kModes) {
            for (int p : kParams) {
                for (uint32_t bright : kBrights) {
                    const uint32_t color = Color(format, rng);
                    // i = -1 passes a null rectangle, and all six rectangles share one colour.
                    for (int i = -1; i < 5; ++i) {
                        SCOPED_TRACE(testing::Message() << "format " << format << " mode " << mode << " p " << p
                                                        << " bright " << std::hex << bright << " rect " << i);
                        const RECT* rect = i < 0 ? nullptr : &rects[i];
                        const RefState st = State(format, mode, p, bright, clip);
                        Compare(
                            9, 5, format, ++seed, [&](MEMIMG* m) { SoftShapeBoxFill(m, rect, color); },
                            [&](RefImage& r) { KySoftTest::RefBox(r, st, rect, color); });
                    }
                }
            }
        }
    }
}

TEST_F(SoftShapes, WideSpansMatchReference)
{
    // Rows long enough for the grouped loops, from every alignment.
    std::mt19937 rng(9);
    uint32_t seed = 100;
    for (int format : {0, 1}) {
        for (int mode : kModes) {
            for (int p : {1, 77, 128, 255}) {
                for (int left = 0; left < 4; ++left) {
                    SCOPED_TRACE(testing::Message()
                                 << "format " << format << " mode " << mode << " p " << p << " left " << left);
                    const uint32_t color = Color(format, rng);
                    // Rows of 45 or 44 pixels, starting at columns 0 to 3.
                    const RECT rect{left, 0, 45 - left % 2, 3};
                    // The first four brightness values, one for each start column.
                    const RefState st = State(format, mode, p, kBrights[left], RECT{0, 0, 45, 3});
                    Compare(
                        45, 3, format, ++seed, [&](MEMIMG* m) { SoftShapeBoxFill(m, &rect, color); },
                        [&](RefImage& r) { KySoftTest::RefBox(r, st, &rect, color); });
                    // The line runs right to left along row 1; for left = 0 it ends at -1, past
                    // the clip.
                    Compare(
                        45, 3, format, ++seed, [&](MEMIMG* m) { SoftShapeLine(m, 44 - left, 1, left - 1, 1, color); },
                        [&](RefImage& r) { KySoftTest::RefLine(r, st, 44 - left, 1, left - 1, 1, color); });
                }
            }
        }
    }
}

TEST_F(SoftShapes, SpanEdgesMatchReference)
{
    // Every width past two whole groups of the vector body, from every start
    // within a 32-byte group (the 81-pixel pitch moves each row's start by
    // one more pixel), in the modes whose 32-bit rows take the vectorised
    // fill, add and subtract; then rows and columns clipped at both ends.
    std::mt19937 rng(13);
    uint32_t seed = 500;
    // Three modes times nine starts times 72 widths give 1944 fills, with the parameter fixed at
    // 200.
    for (int mode : {kSoftBlendCopy, kSoftBlendAdd, kSoftBlendSub}) {
        for (int left = 0; left < 9; ++left) {
            for (int w = 1; w <= 72; ++w) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " left " << left << " width " << w);
                const uint32_t color = Color(1, rng);
                const RECT rect{left, 0, left + w, 3};
                // The clip covers the whole 81x3 image, so only the rectangle limits the row.
                const RefState st = State(1, mode, 200, 0x00FFFFFF, RECT{0, 0, 81, 3});
                Compare(
                    81, 3, 1, ++seed, [&](MEMIMG* m) { SoftShapeBoxFill(m, &rect, color); },
                    [&](RefImage& r) { KySoftTest::RefBox(r, st, &rect, color); });
            }
        }
    }
    // The clip covers rows 1 to 8 and columns 2 to 12 of a 16x12 image.
    const RECT clip{2, 1, 13, 9};
    struct Line {
        int x1, y1, x2, y2;
    };
    // Horizontal lines cross both side edges in each direction, and one lies on the clip's top
    // row. Vertical lines cross the top and bottom both ways, and one lies on column 12, the last
    // inside the clip.
    const Line lines[] = {{-3, 4, 20, 4}, {20, 5, -3, 5}, {0, 1, 13, 1},
                          {5, -4, 5, 15}, {6, 15, 6, -4}, {12, 0, 12, 9}};
    for (const Line& l : lines) {
        SCOPED_TRACE(testing::Message() << l.x1 << "," << l.y1 << " " << l.x2 << "," << l.y2);
        const RefState st = State(1, kSoftBlendCopy, 255, 0x00FFFFFF, clip);
        Compare(
            16, 12, 1, ++seed, [&](MEMIMG* m) { SoftShapeLine(m, l.x1, l.y1, l.x2, l.y2, 0x00123456); },
            [&](RefImage& r) { KySoftTest::RefLine(r, st, l.x1, l.y1, l.x2, l.y2, 0x00123456); });
    }
}

TEST_F(SoftShapes, BoxFillLeavesUnsuitableDestinationsAlone)
{
    State(1, 0, 255, 0xFFFFFF, RECT{0, 0, 4, 4});
    struct Kind {
        int format, palette, alpha;
    };
    // Format 2, a palette with either format, or an alpha channel with either format.
    for (const Kind k : {Kind{2, 0, 0}, Kind{1, 1, 0}, Kind{0, 1, 0}, Kind{1, 0, 1}, Kind{0, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << k.format << "/" << k.palette << "/" << k.alpha);
        ScopedMemImg img;
        ASSERT_EQ(MemImgCreate(img.get(), 4, 4, 0, k.format, k.palette, k.alpha), 0);
        MemImgFillRect(img.get(), nullptr, 0x5A5A5A5A);
        // pitch * 4 covers all four rows, including any padding.
        const std::vector<uint8_t> before(img->pixels, img->pixels + img->store->pitch * 4);
        SoftShapeBoxFill(img.get(), nullptr, 0x12345678);
        // The circle is tried only on kinds without alpha, with a fill flag of 1 for format 1 and
        // 0 otherwise.
        if (!k.alpha) SoftShapeCircle(img.get(), 1, 1, 1, 0x12345678, k.format == 1);
        EXPECT_EQ(std::memcmp(before.data(), img->pixels, before.size()), 0);
    }
}

TEST_F(SoftShapes, BoxFillOddWidth16BitTouchesOnlyTheRectangle)
{
    for (int w : {1, 2, 3, 5}) {
        SCOPED_TRACE(w);
        const RECT rect{1, 1, 1 + w, 3};
        const RefState st = State(0, 0, 0, 0xFFFFFF, RECT{0, 0, 8, 4});
        // Compare checks every pixel of the 8x4 image, so a write to the pixel after an odd-width
        // row would fail.
        Compare(
            8, 4, 0, 40 + w, [&](MEMIMG* m) { SoftShapeBoxFill(m, &rect, 0xBEEF); },
            [&](RefImage& r) { KySoftTest::RefBox(r, st, &rect, 0xBEEF); });
    }
}

// Pixels a copy-mode draw wrote, as (x, y) pairs.
std::set<std::pair<int, int>> Written(const std::function<void(MEMIMG*)>& draw, int w = 16, int h = 12,
                                      RECT clip = {0, 0, 16, 12})
{
    // A pixel counts as written when it is nonzero on the black image, so callers must draw with
    // nonzero colours.
    SoftRenderClipRectSet(&clip);
    SoftRenderBlendSet(kSoftBlendCopy, 0);
    SoftRenderBrightSet(0xFFFFFF);
    GuardedImage img(w, h, 1);
    MemImgFillRect(img.get(), nullptr, 0);
    draw(img.get());
    EXPECT_TRUE(img.Intact());
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (KySoftTest::ReadPixel(img.view(), x, y)) out.insert({x, y});
    return out;
}

using Pixels = std::set<std::pair<int, int>>;

TEST_F(SoftShapes, LineExamples)
{
    struct Case {
        int x1, y1, x2, y2;
        Pixels expected;
    };
    // The start is drawn and the end left out, in either direction. (0,0) to (4,2) steps down a
    // row at x = 2, and a zero-length line draws nothing. From (-10,0) to (10,10), y is (x + 10) /
    // 2 rounded down: x = 0 gives row 5, x = 9 gives row 9, and (10,10) is the end, so it is left
    // out.
    const Case cases[] = {
        {0, 0, 5, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {5, 0, 0, 0, {{5, 0}, {4, 0}, {3, 0}, {2, 0}, {1, 0}}},
        {0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {2, 5, 2, 1, {{2, 5}, {2, 4}, {2, 3}, {2, 2}}},
        {3, 3, 3, 3, {}},
        {20, 0, 30, 5, {}},                           // wholly right of the clip
        {13, 2, 40, 2, {{13, 2}, {14, 2}, {15, 2}}},  // inside to far outside: up to the edge pixel
        {-10, 0, 10, 10, {{0, 5}, {1, 5}, {2, 6}, {3, 6}, {4, 7}, {5, 7}, {6, 8}, {7, 8}, {8, 9}, {9, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2);
        EXPECT_EQ(Written([&](MEMIMG* m) { SoftShapeLine(m, c.x1, c.y1, c.x2, c.y2, 0xFFFFFF); }), c.expected);
    }
    // Clipped to [0, 640) x [0, 480): the line from (-10, 0) to (10, 10)
    // starts at (0, 5) and draws 10 pixels.
    const Pixels big =
        Written([](MEMIMG* m) { SoftShapeLine(m, -10, 0, 10, 10, 0xFFFFFF); }, 640, 480, RECT{0, 0, 640, 480});
    // On the large image only x = 0 clips the line, and the pixels from x = 0 to 9 remain.
    EXPECT_EQ(big.size(), 10u);
    EXPECT_TRUE(big.count({0, 5}));
    // Points whose difference overflows 32 bits are clipped in double.
    const Pixels far = Written([](MEMIMG* m) { SoftShapeLine(m, INT32_MIN, 3, INT32_MAX, 3, 0xFFFFFF); });
    // That is every pixel of row 3 in the 16-wide image.
    EXPECT_EQ(far.size(), 16u);
}

TEST_F(SoftShapes, LinesMatchReference)
{
    std::mt19937 rng(11);
    const RECT clip{1, 2, 12, 9};
    // 1500 random lines have endpoints from -6 to 17 and -5 to 14, around a clip of columns 1 to
    // 11 and rows 2 to 8, so many of them cross or miss it.
    for (int i = 0; i < 1500; ++i) {
        const int format = i % 2, mode = kModes[i % 11], p = kParams[(i / 2) % 6];
        const uint32_t bright = kBrights[(i / 3) % 6], color = Color(format, rng);
        const int x1 = int(rng() % 24) - 6, y1 = int(rng() % 20) - 5, x2 = int(rng() % 24) - 6,
                  y2 = int(rng() % 20) - 5;
        SCOPED_TRACE(testing::Message() << i << ": " << x1 << "," << y1 << " -> " << x2 << "," << y2);
        const RefState st = State(format, mode, p, bright, clip);
        Compare(
            13, 10, format, i, [&](MEMIMG* m) { SoftShapeLine(m, x1, y1, x2, y2, color); },
            [&](RefImage& r) { KySoftTest::RefLine(r, st, x1, y1, x2, y2, color); });
    }
}

TEST_F(SoftShapes, LineIntoSixteenBitImageWithAlphaKeepsAlpha)
{
    std::mt19937 rng(3);
    for (int mode : {0, 1, 2, 3, 11}) {
        SCOPED_TRACE(mode);
        // wide16 describes a 16-bit image that carries alpha, which Compare's last argument
        // creates.
        const RefState st = State(0, mode, 128, 0xFFFFFF, RECT{0, 0, 8, 6}, true);
        Compare(
            8, 6, 0, 9 + mode, [&](MEMIMG* m) { SoftShapeLine(m, 0, 1, 7, 5, 0x7BEF); },
            [&](RefImage& r) { KySoftTest::RefLine(r, st, 0, 1, 7, 5, 0x7BEF); }, 1);
    }
}

TEST_F(SoftShapes, LineListDrawsInOrder)
{
    // Add mode, so where lines overlap their colours sum.
    const RefState st = State(1, 2, 255, 0xFFFFFF, RECT{0, 0, 8, 8});
    // The first line runs along row 0, and the second starts on it at (3, 0). The third, diagonal,
    // ends at (0, 0), a point the first line draws.
    const SoftLineRecord lines[] = {{0, 0, 8, 0, 0x00000080}, {3, 0, 3, 4, 0x00000090}, {7, 7, 0, 0, 0x00100010}};
    Compare(
        8, 8, 1, 2, [&](MEMIMG* m) { SoftShapeLineList(m, lines, 3); },
        [&](RefImage& r) {
            for (const SoftLineRecord& l : lines) KySoftTest::RefLine(r, st, l.x1, l.y1, l.x2, l.y2, l.color);
        });
    // A count of 0 or -1 must leave the image as it was.
    for (int count : {0, -1}) {
        Compare(
            8, 8, 1, 3, [&](MEMIMG* m) { SoftShapeLineList(m, lines, count); }, [](RefImage&) {});
    }
}

// Rows of a filled copy-mode shape: y -> (leftmost, rightmost).
std::map<int, std::pair<int, int>> Rows(const Pixels& pixels)
{
    std::map<int, std::pair<int, int>> rows;
    for (const auto& [x, y] : pixels) {
        auto it = rows.find(y);
        if (it == rows.end()) rows[y] = {x, x};
        else it->second = {std::min(it->second.first, x), std::max(it->second.second, x)};
    }
    return rows;
}

TEST_F(SoftShapes, CircleSpans)
{
    using RowMap = std::map<int, std::pair<int, int>>;
    const int c = 10;
    // Radius 0 filled is the centre alone, and radius 1 is a plus shape. Radius 2 spans two
    // columns either side of the centre, except on its top and bottom rows.
    EXPECT_EQ(Rows(Written([&](MEMIMG* m) { SoftShapeCircle(m, c, c, 0, 0xFF, 1); }, 21, 21, {0, 0, 21, 21})),
              (RowMap{{c, {c, c}}}));
    EXPECT_EQ(Rows(Written([&](MEMIMG* m) { SoftShapeCircle(m, c, c, 1, 0xFF, 1); }, 21, 21, {0, 0, 21, 21})),
              (RowMap{{c - 1, {c, c}}, {c, {c - 1, c + 1}}, {c + 1, {c, c}}}));
    EXPECT_EQ(Rows(Written([&](MEMIMG* m) { SoftShapeCircle(m, c, c, 2, 0xFF, 1); }, 21, 21, {0, 0, 21, 21})),
              (RowMap{{c - 2, {c - 1, c + 1}},
                      {c - 1, {c - 2, c + 2}},
                      {c, {c - 2, c + 2}},
                      {c + 1, {c - 2, c + 2}},
                      {c + 2, {c - 1, c + 1}}}));
    const auto r5 = Rows(Written([&](MEMIMG* m) { SoftShapeCircle(m, c, c, 5, 0xFF, 1); }, 21, 21, {0, 0, 21, 21}));
    // The top and bottom rows of radius 5 span only the centre plus or minus 2.
    EXPECT_EQ(r5.at(c - 5), std::make_pair(c - 2, c + 2));
    EXPECT_EQ(r5.at(c + 5), std::make_pair(c - 2, c + 2));
    // The outline has the same extent on every row.
    EXPECT_EQ(Rows(Written([&](MEMIMG* m) { SoftShapeCircle(m, c, c, 5, 0xFF, 0); }, 21, 21, {0, 0, 21, 21})), r5);
    // Negative radii draw nothing.
    EXPECT_TRUE(Written([&](MEMIMG* m) { SoftShapeCircle(m, c, c, -1, 0xFF, 1); }).empty());
}

TEST_F(SoftShapes, CircleBlendCounts)
{
    // Add mode with a colour of 1 in blue counts the blends of each pixel.
    auto counts = [&](int r, int fill) {
        const RECT clip{0, 0, 16, 16};
        SoftRenderClipRectSet(&clip);
        SoftRenderBlendSet(kSoftBlendAdd, 255);
        SoftRenderBrightSet(0xFFFFFF);
        GuardedImage img(16, 16, 1);
        MemImgFillRect(img.get(), nullptr, 0);
        SoftShapeCircle(img.get(), 8, 8, r, 1, fill);
        std::map<std::pair<int, int>, uint32_t> out;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if (uint32_t v = KySoftTest::ReadPixel(img.view(), x, y)) out[{x - 8, y - 8}] = v;
        return out;
    };
    EXPECT_EQ(counts(0, 1), (std::map<std::pair<int, int>, uint32_t>{{{0, 0}, 1}}));
    // The outline of radius 0 blends the centre four times, because its symmetric copies of one
    // point are not merged.
    EXPECT_EQ(counts(0, 0), (std::map<std::pair<int, int>, uint32_t>{{{0, 0}, 4}}));
    const auto r3 = counts(3, 0);
    // The diagonal points of radius 3 are blended twice and its axis points once.
    for (auto pt : {std::pair{2, 2}, {-2, 2}, {2, -2}, {-2, -2}}) EXPECT_EQ(r3.at(pt), 2u);
    EXPECT_EQ(r3.at({3, 0}), 1u);
    EXPECT_EQ(r3.at({0, -3}), 1u);
    // Filled, every pixel is blended once.
    for (const auto& [pt, n] : counts(6, 1)) EXPECT_EQ(n, 1u);
}

TEST_F(SoftShapes, CirclesMatchReference)
{
    std::mt19937 rng(21);
    const RECT clip{1, 2, 15, 12};
    for (int i = 0; i < 600; ++i) {
        // The parameters cycle at different strides, so over 600 cases they combine in many ways.
        const int format = i % 2, mode = kModes[(i / 2) % 11], p = kParams[(i / 3) % 6], fill = (i / 5) % 2;
        const uint32_t bright = kBrights[(i / 7) % 6], color = Color(format, rng);
        const int cx = int(rng() % 26) - 5, cy = int(rng() % 22) - 5, r = int(rng() % 12);
        SCOPED_TRACE(testing::Message() << i << ": centre " << cx << "," << cy << " r " << r << " fill " << fill);
        const RefState st = State(format, mode, p, bright, clip);
        const auto outline = KySoftTest::RefCircleOutline(r);
        // A fill flag of 7 must draw what the reference draws for fill = 1.
        Compare(
            16, 13, format, i, [&](MEMIMG* m) { SoftShapeCircle(m, cx, cy, r, color, fill ? 7 : 0); },
            [&](RefImage& img) { KySoftTest::RefCurve(img, st, cx, cy, outline, color, fill); });
    }
}

TEST_F(SoftShapes, EllipseSpans)
{
    using Extents = std::map<int64_t, std::pair<int64_t, int64_t>>;
    auto rows = [](int64_t a, int64_t b) { return KySoftTest::RowExtents(KySoftTest::RefEllipseOutline(a, b)); };
    // The reference walk gives the documented extents...
    const Extents tall = rows(3, 5), wide = rows(5, 3);
    // 3x5 spans rows -5 to 5, which is 11 rows.
    EXPECT_EQ(tall.size(), 11u);
    for (int y : {-5, -4, 4, 5}) EXPECT_EQ(tall.at(y), std::make_pair(int64_t{-2}, int64_t{2})) << y;
    for (int y = -3; y <= 3; ++y) EXPECT_EQ(tall.at(y), std::make_pair(int64_t{-3}, int64_t{3})) << y;
    for (int y : {-3, 3}) EXPECT_EQ(wide.at(y), std::make_pair(int64_t{-2}, int64_t{2}));
    for (int y : {-2, 2}) EXPECT_EQ(wide.at(y), std::make_pair(int64_t{-4}, int64_t{4}));
    for (int y = -1; y <= 1; ++y) EXPECT_EQ(wide.at(y), std::make_pair(int64_t{-5}, int64_t{5}));
    struct Reach {
        int64_t a, b, top;
    };
    // Thin ellipses reach beyond b: 1x3 reaches row 4 and 1x32 reaches row 45, while 3x5, 6x10 and
    // 9x4 end at b.
    for (const Reach r :
         {Reach{1, 3, 4}, Reach{2, 7, 8}, Reach{1, 32, 45}, Reach{3, 5, 5}, Reach{6, 10, 10}, Reach{9, 4, 4}}) {
        const Extents e = rows(r.a, r.b);
        EXPECT_EQ(e.begin()->first, -r.top) << r.a << "x" << r.b;
        EXPECT_EQ(e.rbegin()->first, r.top) << r.a << "x" << r.b;
    }
    // Every row of 1x3 spans columns -1 to 1.
    for (const auto& [y, x] : rows(1, 3)) EXPECT_EQ(x, std::make_pair(int64_t{-1}, int64_t{1})) << y;
    // ... and the engine draws them, outline and filled alike.
    const int c = 12;
    const RECT clip{0, 0, 25, 25};
    for (const auto& [a, b] : {std::pair{3, 5}, {5, 3}, {1, 3}, {3, 1}, {1, 1}, {2, 7}}) {
        SCOPED_TRACE(testing::Message() << a << "x" << b);
        std::map<int, std::pair<int, int>> expected;
        for (const auto& [y, x] : rows(a, b)) expected[int(c + y)] = {int(c + x.first), int(c + x.second)};
        // The outline and the filled shape must give the same row extents.
        for (int fill : {0, 1})
            EXPECT_EQ(Rows(Written([&, a = a, b = b](MEMIMG* m) { SoftShapeEllipse(m, c, c, a, b, 0xFF, fill); }, 25,
                                   25, clip)),
                      expected);
    }
    // rx = ry = 1: four points, the centre only when filled; rx = 3, ry = 1.
    EXPECT_EQ(Written([&](MEMIMG* m) { SoftShapeEllipse(m, 5, 5, 1, 1, 0xFF, 0); }),
              (Pixels{{4, 5}, {6, 5}, {5, 4}, {5, 6}}));
    EXPECT_EQ(Written([&](MEMIMG* m) { SoftShapeEllipse(m, 5, 5, 1, 1, 0xFF, 1); }),
              (Pixels{{4, 5}, {5, 5}, {6, 5}, {5, 4}, {5, 6}}));
    // The walk of rx = 3, ry = 1 shows the quads at x = 2 and 1 on the centre
    // row and ends at (0, +-1): the centre itself is not on the outline.
    EXPECT_EQ(Written([&](MEMIMG* m) { SoftShapeEllipse(m, 5, 5, 3, 1, 0xFF, 0); }),
              (Pixels{{2, 5}, {3, 5}, {4, 5}, {6, 5}, {7, 5}, {8, 5}, {5, 4}, {5, 6}}));
    EXPECT_EQ(Written([&](MEMIMG* m) { SoftShapeEllipse(m, 5, 5, 3, 1, 0xFF, 1); }),
              (Pixels{{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {8, 5}, {5, 4}, {5, 6}}));
    // Zero radii draw nothing; negative radii equal positive ones.
    EXPECT_TRUE(Written([&](MEMIMG* m) { SoftShapeEllipse(m, 5, 5, 0, 3, 0xFF, 1); }).empty());
    EXPECT_TRUE(Written([&](MEMIMG* m) { SoftShapeEllipse(m, 5, 5, 3, 0, 0xFF, 0); }).empty());
    // Radius -5 must draw what radius 5 draws.
    for (int fill : {0, 1})
        EXPECT_EQ(Written([&](MEMIMG* m) { SoftShapeEllipse(m, 8, 6, -5, 7, 0xFF, fill); }),
                  Written([&](MEMIMG* m) { SoftShapeEllipse(m, 8, 6, 5, 7, 0xFF, fill); }));
}

TEST_F(SoftShapes, EllipseWalkSymmetricAndMatchesReference)
{
    // The outline of every pair of small radii is symmetric about both axes
    // and reaches exactly -a and +a; the engine's walk (which takes runs of
    // idle steps at once and stops past the visible rows) blends each point
    // as often as the literal walk does.
    const RECT clip{0, 0, 61, 61};
    for (int a = 1; a <= 24; ++a) {
        for (int b = 1; b <= 24; ++b) {
            const auto outline = KySoftTest::RefEllipseOutline(a, b);
            for (const auto& [pt, n] : outline) {
                ASSERT_TRUE(outline.count({-pt.first, pt.second}) && outline.count({pt.first, -pt.second}))
                    << a << "x" << b;
                ASSERT_LE(std::abs(pt.first), a);
            }
            ASSERT_TRUE(outline.count({a, 0}) && outline.count({-a, 0}));
            for (int fill : {0, 1}) {
                SCOPED_TRACE(testing::Message() << a << "x" << b << " fill " << fill);
                const RefState st = State(1, 2, 255, 0xFFFFFF, clip);
                // Colour 0x010101 in add mode turns each channel into a blend count, so any
                // difference in how often a point is blended shows up.
                Compare(
                    61, 61, 1, a * 31 + b, [&](MEMIMG* m) { SoftShapeEllipse(m, 30, 30, a, b, 0x010101, fill); },
                    [&](RefImage& r) { KySoftTest::RefCurve(r, st, 30, 30, outline, 0x010101, fill); });
            }
        }
    }
    // Long thin ellipses with many idle steps.
    for (const auto& [a, b] : {std::pair{1, 60}, {60, 1}, {2, 90}, {90, 2}, {7, 200}, {200, 7}}) {
        SCOPED_TRACE(testing::Message() << a << "x" << b);
        const auto outline = KySoftTest::RefEllipseOutline(a, b);
        const RefState st = State(1, 2, 255, 0xFFFFFF, clip);
        for (int fill : {0, 1})
            Compare(
                61, 61, 1, 5, [&, a = a, b = b](MEMIMG* m) { SoftShapeEllipse(m, 30, 30, a, b, 0x010101, fill); },
                [&](RefImage& r) { KySoftTest::RefCurve(r, st, 30, 30, outline, 0x010101, fill); });
    }
}

TEST_F(SoftShapes, EllipsesMatchReference)
{
    std::mt19937 rng(31);
    const RECT clip{2, 1, 15, 12};
    for (int i = 0; i < 600; ++i) {
        const int format = i % 2, mode = kModes[(i / 2) % 11], p = kParams[(i / 3) % 6], fill = (i / 5) % 2;
        const uint32_t bright = kBrights[(i / 7) % 6], color = Color(format, rng);
        // Radii start at 1, since a zero radius draws nothing.
        const int cx = int(rng() % 26) - 5, cy = int(rng() % 22) - 5, a = int(rng() % 12) + 1, b = int(rng() % 12) + 1;
        SCOPED_TRACE(testing::Message() << i << ": centre " << cx << "," << cy << " radii " << a << "," << b);
        const RefState st = State(format, mode, p, bright, clip);
        const auto outline = KySoftTest::RefEllipseOutline(a, b);
        Compare(
            16, 13, format, i, [&](MEMIMG* m) { SoftShapeEllipse(m, cx, cy, a, b, color, fill); },
            [&](RefImage& img) { KySoftTest::RefCurve(img, st, cx, cy, outline, color, fill); });
    }
}

TEST_F(SoftShapes, HugeRadiiEndPromptly)
{
    TrackedBaseline baseline;
    State(1, 0, 0, 0xFFFFFF, RECT{0, 0, 32, 24});
    GuardedImage img(32, 24, 1);
    // A circle and ellipses far larger than the image, centred on it: filled,
    // they cover it; outlined, they miss it.
    MemImgFillRect(img.get(), nullptr, 0);
    // Filled at the maximum radius and centred, the circle covers every pixel.
    SoftShapeCircle(img.get(), 16, 12, kSoftShapeMaxRadius, 0x00ABCDEF, 1);
    for (uint32_t v : img.Pixels()) ASSERT_EQ(v, 0x00ABCDEFu);
    MemImgFillRect(img.get(), nullptr, 0);
    SoftShapeEllipse(img.get(), 16, 12, kSoftShapeMaxRadius, kSoftShapeMaxRadius / 3, 0x00ABCDEF, 1);
    SoftShapeEllipse(img.get(), 16, 12, kSoftShapeMaxRadius / 3, kSoftShapeMaxRadius, 0x00ABCDEF, 1);
    for (uint32_t v : img.Pixels()) ASSERT_EQ(v, 0x00ABCDEFu);
    MemImgFillRect(img.get(), nullptr, 0);
    // Outlined, the circle misses the image, while the thin ellipses cross it as checked below.
    SoftShapeCircle(img.get(), 16, 12, kSoftShapeMaxRadius, 0x00ABCDEF, 0);
    SoftShapeEllipse(img.get(), 16, 12, kSoftShapeMaxRadius, 1, 0x00ABCDEF, 0);
    SoftShapeEllipse(img.get(), 16, 12, 1, kSoftShapeMaxRadius, 0x00ABCDEF, 0);
    // Beyond the limit, and far away, nothing is drawn.
    SoftShapeCircle(img.get(), 16, 12, INT32_MAX, 0x00ABCDEF, 1);
    SoftShapeEllipse(img.get(), 16, 12, INT32_MIN, 5, 0x00ABCDEF, 1);
    SoftShapeCircle(img.get(), INT32_MAX, INT32_MIN, 1000, 0x00ABCDEF, 1);
    // The thin ellipses cross the image along the centre row and beside the
    // centre column; the centre is on neither outline.
    const std::vector<uint32_t> px = img.Pixels();
    // Row 12 must be drawn everywhere except the centre column 16. On the other rows, the tall
    // ellipse of radius 1 gives columns 15 and 17.
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (y == 12) {
                EXPECT_EQ(px[y * 32 + x], x == 16 ? 0 : 0x00ABCDEFu) << x;
            } else if (px[y * 32 + x]) {
                // The wide one ends at (0, +-1).
                EXPECT_TRUE(x == 15 || x == 17 || (x == 16 && (y == 11 || y == 13))) << x << "," << y;
            }
        }
    }
    // The tall ellipse reaches the top row at column 15.
    EXPECT_EQ(px[0 * 32 + 15], 0x00ABCDEFu);
    EXPECT_TRUE(img.Intact());
}

}  // namespace
