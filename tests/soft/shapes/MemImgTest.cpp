// Software images: creation, pitches and formats, descriptors, views and
// reference counts, release, fills, area copies and decoded images written
// into them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SoftTestSupport.h"
#include "memory/KyMemory.h"
#include "soft/KyMemImg.h"
#include "soft/KySoftRender.h"

using namespace KyLib;
using KySoftTest::ReadPixel;
using KySoftTest::ScopedMemImg;
using KySoftTest::TrackedBaseline;
using KySoftTest::WritePixel;

namespace {

TEST(MemImg, CreateGivesPitchFormatAndFlags)
{
    // The first four fields are the create arguments. The rest are the expected store fields and
    // descriptor values.
    struct Case {
        int32_t width, format, palette, alpha;
        int32_t pitch, bytes, paletteFlag, alphaFlag, bits;
        uint32_t alphaMask;
    };
    // Each pitch is width × bytes rounded up to a multiple of 16. For example, 5 × 4 = 20 becomes
    // 32, 17 × 1 becomes 32, and 640 × 4 = 2560 stays.
    const Case cases[] = {
        {3, 0, 0, 0, 16, 2, 0, 0, 16, 0},
        {640, 1, 0, 0, 2560, 4, 0, 0, 32, 0},
        {5, 2, 0, 0, 16, 1, 0, 0, 8, 0xFF},
        {5, 0, 0, 1, 32, 4, 0, 1, 32, 0xFF0000},  // R5G6B5 in the low half, alpha above
        {7, 1, 0, 1, 32, 4, 0, 1, 32, 0xFF000000u},
        {17, 1, 1, 1, 32, 1, 1, 0, 8, 0},  // a palette store never has alpha
        {1, 0, 1, 0, 16, 1, 1, 0, 8, 0},
        {9, 2, 1, 1, 16, 1, 0, 0, 8, 0xFF},  // format 2 has neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " format " << c.format << " palette " << c.palette
                                        << " alpha " << c.alpha);
        TrackedBaseline baseline;
        ScopedMemImg img;
        // Height 3 and transparent colour 0x1234 are the same in all cases, so only the table's
        // fields vary.
        ASSERT_EQ(MemImgCreate(img.get(), c.width, 3, 0x1234, c.format, c.palette, c.alpha), 0);
        EXPECT_TRUE(MemImgIsValid(img.get()));
        const MemImgStore& s = *img->store;
        EXPECT_EQ(img->magic, kMemImgMagic);
        EXPECT_EQ(img->width, c.width);
        EXPECT_EQ(img->height, 3);
        // A fresh image starts at the first byte of its store's pixel block.
        EXPECT_EQ(img->pixels, s.pixels);
        EXPECT_EQ(s.refCount, 1);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.pitch, c.pitch);
        EXPECT_EQ(s.transparentColor, 0x1234u);
        EXPECT_EQ(s.formatIndex, c.format);
        EXPECT_EQ(s.paletteFlag, c.paletteFlag);
        EXPECT_EQ(s.alphaFlag, c.alphaFlag);
        EXPECT_EQ(s.paletteCount, 0);
        EXPECT_EQ(s.format->bytesPerPixel, c.bytes);
        EXPECT_EQ(s.format->bitsPerPixel, c.bits);
        EXPECT_EQ(s.format->alphaMask, c.alphaMask);
        // The descriptor is looked up with the flags the store ended up with, not with the
        // requested ones, so a palette store asked for alpha gets a descriptor without it.
        EXPECT_EQ(s.format, MemImgColorFormat(c.format, c.alphaFlag, c.paletteFlag));
        if (c.paletteFlag) {
            ASSERT_NE(s.palette, nullptr);
            const std::vector<uint8_t> zeros(kMemImgPaletteBytes, 0);
            // A palette store starts with all kMemImgPaletteBytes bytes zero.
            EXPECT_EQ(std::memcmp(s.palette, zeros.data(), zeros.size()), 0);
        } else {
            EXPECT_EQ(s.palette, nullptr);
        }
        // The whole pixel block is there (the sanitizer reports an overrun).
        std::memset(s.pixels, 0xA5, static_cast<size_t>(s.pitch) * 3);
    }
}

TEST(MemImg, ColorFormatDescriptors)
{
    struct Case {
        int32_t format, alpha, palette;
        int bits;
        uint32_t r, g, b, a, unused;
    };
    // In the 16-bit alpha format, 5-6-5 sits in the low half with alpha at 0xFF0000. In 32-bit
    // without alpha, the fourth byte is the unused mask.
    const Case cases[] = {
        {0, 0, 0, 16, 0xF800, 0x07E0, 0x001F, 0, 0},
        {0, 1, 0, 32, 0xF800, 0x07E0, 0x001F, 0xFF0000, 0xFF000000u},
        {0, 0, 1, 8, 0xF800, 0x07E0, 0x001F, 0, 0},
        {1, 0, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000u},
        {1, 1, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0},
        {1, 0, 1, 8, 0xFF0000, 0xFF00, 0xFF, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << "/" << c.alpha << "/" << c.palette);
        const ColorFormatDesc* d = MemImgColorFormat(c.format, c.alpha, c.palette);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d, MemImgColorFormat(c.format, c.alpha, c.palette));  // built once, then shared
        ColorFormatDesc expected;
        MakeColorFormat(&expected, c.bits, c.r, c.g, c.b, c.a);
        // Comparing the whole descriptor byte for byte catches any field that MakeColorFormat sets
        // differently.
        EXPECT_EQ(std::memcmp(d, &expected, sizeof expected), 0);
        EXPECT_EQ(d->unusedMask, c.bits == 8 ? expected.unusedMask : c.unused);
    }
    // Format 2 shares one descriptor whatever alpha and palette flags are asked for.
    const ColorFormatDesc* blend = MemImgColorFormat(2, 1, 1);
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend, MemImgColorFormat(2, 0, 0));
    // The blend descriptor is one byte, with all four channels the same 8-bit value.
    ColorFormatDesc expected{};
    expected.bytesPerPixel = 1;
    expected.bitsPerPixel = 8;
    expected.redWidth = expected.greenWidth = expected.blueWidth = expected.alphaWidth = 8;
    expected.redMask = expected.greenMask = expected.blueMask = expected.alphaMask = 0xFF;
    EXPECT_EQ(std::memcmp(blend, &expected, sizeof expected), 0);
    EXPECT_EQ(MemImgColorFormat(3, 0, 0), nullptr);
    EXPECT_EQ(MemImgColorFormat(-1, 0, 0), nullptr);
}

TEST(MemImg, CreateRefusals)
{
    TrackedBaseline baseline;
    ScopedMemImg img;
    ASSERT_EQ(MemImgCreate(img.get(), 4, 4, 0, 1, 0, 0), 0);
    const MEMIMG before = img.image;
    // Creating over a valid record fails and leaves the record byte for byte the same. The
    // reference count staying at 1 shows no second store was made.
    EXPECT_EQ(MemImgCreate(img.get(), 8, 8, 0, 0, 0, 0), -1);  // already valid: nothing changes
    EXPECT_EQ(std::memcmp(&before, &img.image, sizeof before), 0);
    EXPECT_EQ(img->store->refCount, 1);

    struct Bad {
        int32_t w, h, format;
    };
    // The refused inputs are zero width, negative height, a side above the limit, format 3 and
    // format -1.
    for (const Bad& b : {Bad{0, 4, 1}, Bad{4, -1, 1}, Bad{kMemImgMaxSide + 1, 1, 0}, Bad{4, 4, 3}, Bad{4, 4, -1}}) {
        MEMIMG m{};
        EXPECT_EQ(MemImgCreate(&m, b.w, b.h, 0, b.format, 0, 0), -1);
        EXPECT_FALSE(MemImgIsValid(&m));
        // A failed create leaves the store pointer null, so nothing needs releasing.
        EXPECT_EQ(m.store, nullptr);
    }
    // A record that is not valid is created afresh whatever its store field
    // holds: the field is not followed.
    MEMIMG stale{};
    stale.store = reinterpret_cast<MemImgStore*>(uintptr_t{0x10});
    ASSERT_EQ(MemImgCreate(&stale, 2, 2, 0, 0, 0, 0), 0);
    EXPECT_EQ(stale.store->refCount, 1);
    // A plain MEMIMG is not released on its own, so the created store is released here.
    MemImgRelease(&stale);
}

TEST(MemImg, CreateDefaultUsesRenderStateFormat)
{
    TrackedBaseline baseline;
    for (int32_t def : {0, 1}) {
        // The default format is shared render state and is restored at the end so later tests see
        // format 0.
        SoftRenderDefaultFormatSet(def);
        ScopedMemImg img;
        img->magic = kMemImgMagic;  // cleared first, not taken for a valid record
        // A format of -1 asks for the render state's default.
        ASSERT_EQ(MemImgCreateDefault(img.get(), 3, 2, -1), 0);
        EXPECT_EQ(img->store->formatIndex, def);
        EXPECT_EQ(img->store->transparentColor, 0u);
        EXPECT_EQ(img->store->paletteFlag, 0);
        EXPECT_EQ(img->store->alphaFlag, 0);
        ScopedMemImg given;
        // A format given explicitly overrides the default.
        ASSERT_EQ(MemImgCreateDefault(given.get(), 3, 2, 2), 0);
        EXPECT_EQ(given->store->formatIndex, 2);
    }
    SoftRenderDefaultFormatSet(0);
}

TEST(MemImg, SubViewSharesStoreAndOutlivesParent)
{
    TrackedBaseline baseline;
    MEMIMG parent{}, view{};
    ASSERT_EQ(MemImgCreate(&parent, 640, 40, 0, 1, 0, 0), 0);
    ASSERT_EQ(parent.store->pitch, 2560);
    MemImgSubView(&view, &parent, 10, 20, 30, 15);
    ASSERT_TRUE(MemImgIsValid(&view));
    // The offset is 10 pixels × 4 bytes plus 20 rows × 2560 bytes = 51240 bytes.
    EXPECT_EQ(view.pixels, parent.pixels + 10 * 4 + 20 * 2560);
    EXPECT_EQ(view.width, 30);
    EXPECT_EQ(view.height, 15);
    EXPECT_EQ(view.store, parent.store);
    EXPECT_EQ(parent.store->refCount, 2);

    // The view writes into the parent's pixels, so (0, 0) in the view is (10, 20) in the parent.
    WritePixel(view, 0, 0, 0xCAFEBABE);
    EXPECT_EQ(ReadPixel(parent, 10, 20), 0xCAFEBABE);
    MemImgRelease(&parent);
    EXPECT_FALSE(MemImgIsValid(&parent));
    EXPECT_EQ(view.store->refCount, 1);
    // After the parent's release the view still holds a reference, so writing its last pixel (29,
    // 14) reaches live memory.
    WritePixel(view, 29, 14, 1);  // the pixels are still there
    EXPECT_EQ(ReadPixel(view, 0, 0), 0xCAFEBABE);
    MemImgRelease(&view);
}

TEST(MemImg, SubViewOutsideParentLeavesViewAlone)
{
    TrackedBaseline baseline;
    ScopedMemImg parent;
    ASSERT_EQ(MemImgCreate(parent.get(), 8, 6, 0, 0, 0, 0), 0);
    struct Rect {
        int32_t x, y, w, h;
    };
    // In turn these reach past the right edge, past the bottom, start left or above, have negative
    // width, or start at INT32_MAX, where x + w would overflow.
    for (const Rect& r : {Rect{1, 0, 8, 6}, Rect{0, 1, 8, 6}, Rect{-1, 0, 2, 2}, Rect{0, -1, 2, 2}, Rect{2, 2, -1, 1},
                          Rect{INT32_MAX, 0, 1, 1}}) {
        MEMIMG view{};
        // 77 marks the record: a refused view must leave all of it, size included, as it was.
        view.width = 77;
        MemImgSubView(&view, parent.get(), r.x, r.y, r.w, r.h);
        EXPECT_FALSE(MemImgIsValid(&view));
        EXPECT_EQ(view.width, 77);
    }
    // No refused view took a reference.
    EXPECT_EQ(parent->store->refCount, 1);
    // The whole parent and an empty view at its far corner are fine.
    ScopedMemImg whole, empty;
    MemImgSubView(whole.get(), parent.get(), 0, 0, 8, 6);
    // An empty view at (8, 6), the parent's far corner, is in bounds, and it still takes a
    // reference like the whole view.
    MemImgSubView(empty.get(), parent.get(), 8, 6, 0, 0);
    EXPECT_TRUE(MemImgIsValid(whole.get()));
    EXPECT_TRUE(MemImgIsValid(empty.get()));
    EXPECT_EQ(parent->store->refCount, 3);
    // A view of a parent that is not valid is not made.
    MEMIMG none{}, view{};
    MemImgSubView(&view, &none, 0, 0, 0, 0);
    EXPECT_FALSE(MemImgIsValid(&view));
}

TEST(MemImg, SubViewOverValidViewMovesItsReference)
{
    TrackedBaseline baseline;
    ScopedMemImg a, b, view;
    ASSERT_EQ(MemImgCreate(a.get(), 4, 4, 0, 1, 0, 0), 0);
    ASSERT_EQ(MemImgCreate(b.get(), 4, 4, 0, 1, 0, 0), 0);
    MemImgSubView(view.get(), a.get(), 1, 1, 2, 2);
    EXPECT_EQ(a->store->refCount, 2);
    // Making the view over b first gives up its reference to a.
    MemImgSubView(view.get(), b.get(), 0, 0, 4, 4);
    EXPECT_EQ(a->store->refCount, 1);
    EXPECT_EQ(b->store->refCount, 2);
    // A view made from itself keeps its store.
    MemImgSubView(view.get(), view.get(), 1, 1, 3, 3);
    EXPECT_EQ(b->store->refCount, 2);
    // This is offset (1, 1) inside the view, which starts at b's (0, 0): one 4-byte pixel plus one
    // pitch.
    EXPECT_EQ(view->pixels, b->pixels + 4 + b->store->pitch);
}

TEST(MemImg, ReleaseTwiceAndValidity)
{
    TrackedBaseline baseline;
    MEMIMG img{};
    ASSERT_EQ(MemImgCreate(&img, 4, 4, 0, 0, 1, 0), 0);
    MemImgRelease(&img);
    EXPECT_EQ(img.magic, 0);
    EXPECT_EQ(img.store, nullptr);
    EXPECT_EQ(img.width, 4);  // size and pointer keep their values
    MemImgRelease(&img);      // harmless
    EXPECT_FALSE(MemImgIsValid(&img));
    // A magic value without a store is not a valid record.
    MEMIMG magicOnly{};
    magicOnly.magic = kMemImgMagic;
    EXPECT_EQ(MemImgIsValid(&magicOnly), 0);
    MemImgRelease(&magicOnly);
    // A store pointer without the magic value is not valid either.
    MEMIMG storeOnly{};
    storeOnly.store = reinterpret_cast<MemImgStore*>(uintptr_t{0x10});
    EXPECT_EQ(MemImgIsValid(&storeOnly), 0);
}

TEST(MemImg, FillRectClipsAndWritesPixelSizedUnits)
{
    struct Case {
        const char* name;
        bool hasRect;
        RECT rect;
        RECT filled;  // expected area inside the 7 x 5 view
    };
    const Case cases[] = {
        {"null", false, {}, {0, 0, 7, 5}},
        {"inside", true, {1, 2, 4, 3}, {1, 2, 4, 3}},
        {"clipped", true, {-3, -2, 2, 9}, {0, 0, 2, 5}},
        {"reversed", true, {5, 1, 2, 4}, {0, 0, 0, 0}},
        {"outside", true, {7, 0, 12, 5}, {0, 0, 0, 0}},
        {"empty", true, {3, 3, 3, 4}, {0, 0, 0, 0}},
    };
    struct Format {
        int32_t index, alpha;
        uint32_t mask;
    };
    // The mask is what a pixel keeps of 0x89ABCDEF. 8-bit keeps 0xEF and 16-bit keeps 0xCDEF. The
    // 16-bit alpha format stores 4 bytes and keeps all of it.
    for (const Format f :
         {Format{2, 0, 0xFF}, Format{0, 0, 0xFFFF}, Format{1, 0, 0xFFFFFFFFu}, Format{0, 1, 0xFFFFFFFFu}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << f.index << " alpha " << f.alpha << " " << c.name);
            KySoftTest::GuardedImage img(7, 5, f.index, f.alpha);
            // Random contents make untouched pixels differ from the fill value.
            img.Randomize(3);
            const std::vector<uint32_t> before = img.Pixels();
            MemImgFillRect(img.get(), c.hasRect ? &c.rect : nullptr, 0x89ABCDEF);
            const std::vector<uint32_t> after = img.Pixels();
            for (int y = 0; y < 5; ++y) {
                for (int x = 0; x < 7; ++x) {
                    const bool in =
                        x >= c.filled.left && x < c.filled.right && y >= c.filled.top && y < c.filled.bottom;
                    // Inside the expected area each pixel holds the masked fill, for example
                    // 0xCDEF at 16 bits. Every other pixel keeps its old value.
                    EXPECT_EQ(after[y * 7 + x], in ? (0x89ABCDEF & f.mask) : before[y * 7 + x]) << x << "," << y;
                }
            }
            EXPECT_TRUE(img.Intact());
        }
    }
    // A palette store takes the low byte.
    ScopedMemImg pal;
    // Format 1 with a palette stores one byte per pixel, so 0x1234 is written as 0x34.
    ASSERT_EQ(MemImgCreate(pal.get(), 3, 2, 0, 1, 1, 0), 0);
    MemImgFillRect(pal.get(), nullptr, 0x1234);
    EXPECT_EQ(ReadPixel(pal.image, 2, 1), 0x34u);
    MEMIMG invalid{};
    MemImgFillRect(&invalid, nullptr, 0);  // nothing to write into
}

TEST(MemImg, CopyAreaConvertsBetweenFormats)
{
    TrackedBaseline baseline;
    ScopedMemImg src, dst;
    ASSERT_EQ(MemImgCreate(src.get(), 4, 3, 0, 1, 0, 0), 0);
    ASSERT_EQ(MemImgCreate(dst.get(), 5, 5, 0, 0, 0, 0), 0);
    // 0x5555 marks destination pixels that the copy must not touch.
    MemImgFillRect(dst.get(), nullptr, 0x5555);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) WritePixel(src.image, x, y, 0x00FF0000u >> (8 * ((x + y) % 3)));
    const RECT r{1, 1, 3, 3};
    // The 2 × 2 area starting at source (1, 1) goes to destination (2, 0) and becomes 5-6-5 there.
    EXPECT_EQ(MemImgCopyArea(dst.get(), src.get(), &r, 2, 0), 0);
    // Source colours by (x + y) % 3: red, green, blue.
    EXPECT_EQ(ReadPixel(dst.image, 2, 0), 0x001Fu);  // (1,1): blue
    EXPECT_EQ(ReadPixel(dst.image, 3, 0), 0xF800u);  // (2,1): red
    EXPECT_EQ(ReadPixel(dst.image, 2, 1), 0xF800u);  // (1,2): red
    EXPECT_EQ(ReadPixel(dst.image, 3, 1), 0x07E0u);  // (2,2): green
    EXPECT_EQ(ReadPixel(dst.image, 1, 0), 0x5555u);
    EXPECT_EQ(ReadPixel(dst.image, 4, 0), 0x5555u);
    // The whole source with a null rectangle.
    EXPECT_EQ(MemImgCopyArea(dst.get(), src.get(), nullptr, 1, 2), 0);
    // Destination (1, 2) takes source (0, 0), which is red. Destination (4, 4) takes source (3,
    // 2), where 5 % 3 = 2 gives blue.
    EXPECT_EQ(ReadPixel(dst.image, 1, 2), 0xF800u);
    EXPECT_EQ(ReadPixel(dst.image, 4, 4), 0x001Fu);
    // Areas that leave either view are refused and write nothing.
    const std::vector<uint8_t> before(dst->pixels, dst->pixels + dst->store->pitch * 5);
    const RECT outside{3, 0, 5, 1};
    // The area's right edge 5 is past the 4-wide source.
    EXPECT_EQ(MemImgCopyArea(dst.get(), src.get(), &outside, 0, 0), -1);
    // The 4 × 3 source placed at (2, 2) would reach column 6 of a 5-wide destination.
    EXPECT_EQ(MemImgCopyArea(dst.get(), src.get(), nullptr, 2, 2), -1);
    EXPECT_EQ(MemImgCopyArea(dst.get(), src.get(), nullptr, -1, 0), -1);
    EXPECT_EQ(std::memcmp(before.data(), dst->pixels, before.size()), 0);
    // An empty area is the converter's failure.
    const RECT empty{1, 1, 1, 2};
    EXPECT_EQ(MemImgCopyArea(dst.get(), src.get(), &empty, 0, 0), -1);
}

TEST(MemImg, CopyAreaBetweenPaletteStoresReportsHighestIndex)
{
    TrackedBaseline baseline;
    ScopedMemImg src, dst;
    ASSERT_EQ(MemImgCreate(src.get(), 3, 1, 0, 1, 1, 0), 0);
    ASSERT_EQ(MemImgCreate(dst.get(), 3, 1, 0, 1, 1, 0), 0);
    WritePixel(src.image, 0, 0, 4);
    WritePixel(src.image, 1, 0, 9);
    WritePixel(src.image, 2, 0, 2);
    // A copy between palette stores returns the highest index it copied: of 4, 9 and 2 that is 9.
    EXPECT_EQ(MemImgCopyArea(dst.get(), src.get(), nullptr, 0, 0), 9);
    EXPECT_EQ(ReadPixel(dst.image, 1, 0), 9u);
}

// A decoded 8-bit palette image of w x h with the given indexes.
void MakePaletteImage(BaseImage* image, int w, int h, const std::vector<uint8_t>& indexes)
{
    *image = BaseImage{};
    MakePaletteColorFormat(&image->format);
    image->width = w;
    image->height = h;
    // One byte per pixel, so the pitch equals the width.
    image->pitch = w;
    // The caller frees this block with BaseImageRelease. indexes must hold w × h bytes.
    image->pixels = KY_ALLOC(static_cast<size_t>(w) * h);
    std::memcpy(image->pixels, indexes.data(), indexes.size());
    // Entry i is blue i, green 255 - i and red i × 7 cut to a byte, so each entry differs.
    for (int i = 0; i < 256; ++i) {
        image->format.palette[i][0] = static_cast<uint8_t>(i);        // blue
        image->format.palette[i][1] = static_cast<uint8_t>(255 - i);  // green
        image->format.palette[i][2] = static_cast<uint8_t>(i * 7);    // red
    }
    image->format.palette[5][0] = 0xFF;
    image->format.palette[5][1] = 0x80;
    image->format.palette[5][2] = 0x10;
}

TEST(MemImg, FromBaseImageIntoPaletteStores)
{
    TrackedBaseline baseline;
    BaseImage src;
    MakePaletteImage(&src, 4, 2, {0, 17, 5, 3, 1, 2, 3, 4});
    for (int32_t format : {0, 1}) {
        SCOPED_TRACE(format);
        ScopedMemImg dst;
        ASSERT_EQ(MemImgCreate(dst.get(), 4, 2, 0xFFFF, format, 1, 0), 0);
        EXPECT_GE(MemImgFromBaseImage(&src, nullptr, dst.get(), 0, 0, 4, 2, 0, 0, 0), 0);
        // paletteCount is the highest index plus one: 17 + 1 = 18.
        EXPECT_EQ(dst->store->paletteCount, 18);  // highest index 17
        EXPECT_EQ(ReadPixel(dst.image, 1, 0), 17u);
        EXPECT_EQ(ReadPixel(dst.image, 3, 1), 4u);
        const uint8_t* pal = dst->store->palette;
        uint32_t entry5 = 0, entry255 = 0;
        const int size = format == 1 ? 4 : 2;
        std::memcpy(&entry5, pal + 5 * size, size);
        std::memcpy(&entry255, pal + 255 * size, size);
        // Entry 5 in 32 bits is 0x10 << 16 | 0x80 << 8 | 0xFF. In 5-6-5 it is 2 << 11 | 32 << 5 |
        // 31 = 0x141F.
        EXPECT_EQ(entry5, format == 1 ? 0x001080FFu : 0x141Fu);
        // All 256 entries are converted, not only those in use.
        const uint32_t r = (255 * 7) & 0xFF, g = 0, b = 255;
        EXPECT_EQ(entry255, format == 1 ? (r << 16 | g << 8 | b) : ((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)));
        // The bytes past the used entries stay zero.
        for (size_t i = 256 * size; i < kMemImgPaletteBytes; ++i) ASSERT_EQ(pal[i], 0) << i;
    }
    BaseImageRelease(&src);
}

TEST(MemImg, FromBaseImageWithAlphaKeepsPaletteCount)
{
    TrackedBaseline baseline;
    BaseImage src, alpha;
    MakePaletteImage(&src, 2, 1, {9, 30});
    MakePaletteImage(&alpha, 2, 1, {255, 0});
    ScopedMemImg dst;
    ASSERT_EQ(MemImgCreate(dst.get(), 2, 1, 0xFFFF, 1, 1, 0), 0);
    dst->store->paletteCount = 7;
    EXPECT_GE(MemImgFromBaseImage(&src, &alpha, dst.get(), 0, 0, 2, 1, 0, 0, 0), 0);
    // With an alpha image the store's paletteCount is left at 7 instead of being set from the
    // indexes.
    EXPECT_EQ(dst->store->paletteCount, 7);
    uint32_t entry9 = 0;
    std::memcpy(&entry9, dst->store->palette + 9 * 4, 4);
    EXPECT_EQ(entry9, uint32_t{(9 * 7) << 16 | (255 - 9) << 8 | 9});
    BaseImageRelease(&src);
    BaseImageRelease(&alpha);
}

TEST(MemImg, FromBaseImageDirectFormatsAndBlendImages)
{
    TrackedBaseline baseline;
    BaseImage src{};
    ASSERT_EQ(BaseImageCreateXrgb8(3, 2, &src), 0);
    for (int i = 0; i < 6; ++i) {
        // Pixel i has alpha 0xFF, red i × 40, green 0xFF and blue i.
        const uint32_t v = 0xFF000000u | uint32_t(i * 40) << 16 | 0x00FF00u | uint32_t(i);
        std::memcpy(static_cast<uint8_t*>(src.pixels) + (i / 3) * src.pitch + (i % 3) * 4, &v, 4);
    }
    ScopedMemImg wide, narrow, blend;
    ASSERT_EQ(MemImgCreate(wide.get(), 4, 4, 0, 1, 0, 0), 0);
    ASSERT_EQ(MemImgCreate(narrow.get(), 4, 4, 0, 0, 0, 0), 0);
    ASSERT_EQ(MemImgCreate(blend.get(), 4, 4, 0, 2, 0, 0), 0);
    EXPECT_EQ(MemImgFromBaseImage(&src, nullptr, wide.get(), 1, 0, 2, 2, 2, 1, 0), 0);
    // i = 1 gives red 40 = 0x28 and blue 1.
    EXPECT_EQ(ReadPixel(wide.image, 2, 1) & 0xFFFFFF, 0x28FF01u);  // source (1, 0)
    // i = 5 gives red 200 = 0xC8 and blue 5.
    EXPECT_EQ(ReadPixel(wide.image, 3, 2) & 0xFFFFFF, 0xC8FF05u);  // source (2, 1)
    EXPECT_EQ(MemImgFromBaseImage(&src, nullptr, narrow.get(), 0, 0, 3, 2, 0, 0, 0), 0);
    // Red 40 >> 3 = 5 goes to bits 11..15, and green 0xFF gives 0x07E0. Blue 1 >> 3 drops to 0.
    EXPECT_EQ(ReadPixel(narrow.image, 1, 0), uint32_t{(40 >> 3) << 11 | 0x07E0});
    // A direct store's paletteCount stays 0.
    EXPECT_EQ(narrow->store->paletteCount, 0);
    // A blend image receives the red channel.
    EXPECT_EQ(MemImgFromBaseImage(&src, nullptr, blend.get(), 0, 0, 3, 2, 1, 1, 0), 0);
    // Destination (1, 1) takes source (0, 0), whose red is 0. (3, 2) takes source (2, 1), whose
    // red is 200.
    EXPECT_EQ(ReadPixel(blend.image, 1, 1), 0u);
    EXPECT_EQ(ReadPixel(blend.image, 3, 2), 200u);
    // The blend image never fails, even where the converter refuses.
    EXPECT_EQ(MemImgFromBaseImage(&src, nullptr, blend.get(), 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_LT(MemImgFromBaseImage(&src, nullptr, wide.get(), 0, 0, 0, 0, 0, 0, 0), 0);
    // A rectangle that leaves the image or the destination is refused.
    EXPECT_EQ(MemImgFromBaseImage(&src, nullptr, wide.get(), 2, 0, 2, 1, 0, 0, 0), -1);
    // Destination x 2 plus width 3 is past the 4-wide destination.
    EXPECT_EQ(MemImgFromBaseImage(&src, nullptr, wide.get(), 0, 0, 3, 2, 2, 0, 0), -1);
    EXPECT_EQ(MemImgFromBaseImage(&src, nullptr, wide.get(), -1, 0, 1, 1, 0, 0, 0), -1);
    BaseImageRelease(&src);
}

}  // namespace
