// The load pipeline: the decoder table, file and memory sources, mirroring
// and separate alpha images.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include <png.h>

#include "ImageTestSupport.h"
#include "KyTestSupport.h"

using namespace KyLib;
using namespace KyTest;

namespace {

// A 3 x 2 RGBA PNG whose row bytes start at seed and at 3 * seed, so different seeds give
// different images.
Bytes SmallPng(uint8_t seed)
{
    PngSpec s;
    s.width = 3;
    s.height = 2;
    s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    s.rows = {Bytes(12), Bytes(12)};
    for (int i = 0; i < 12; ++i)
        s.rows[0][i] = static_cast<uint8_t>(seed + i), s.rows[1][i] = static_cast<uint8_t>(seed * 3 + i);
    return MakePng(s);
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each char of the narrow path is widened to one char16_t, unit for unit.
std::u16string Wide(const std::filesystem::path& path)
{
    std::u16string out;
    for (char c : path.string()) out += static_cast<char16_t>(c);
    return out;
}

// Formats are compared byte for byte, then width, height and pitch; only when all of these match
// are pitch * height pixel bytes compared.
bool SameImage(const BaseImage& a, const BaseImage& b)
{
    if (std::memcmp(&a.format, &b.format, sizeof a.format) != 0 || a.width != b.width || a.height != b.height ||
        a.pitch != b.pitch)
        return false;
    return std::memcmp(a.pixels, b.pixels, static_cast<size_t>(a.pitch) * a.height) == 0;
}

TEST(ImageLoad, SystemStartsAndEndsOnce)
{
    // Shutting down first puts the system in a known stopped state, whatever earlier tests left. A
    // second start-up or shut-down in a row returns -1.
    ImageSystemShutDown();
    EXPECT_EQ(ImageSystemStartUp(), 0);
    EXPECT_EQ(ImageSystemStartUp(), -1);
    EXPECT_EQ(ImageSystemShutDown(), 0);
    EXPECT_EQ(ImageSystemShutDown(), -1);
}

TEST(ImageLoad, GarbageFailsAndLeavesTheImageAlone)
{
    TrackedBaseline baseline;
    BaseImage image;
    // The image is filled with 0x5A, so any write by a failed load shows up in the byte
    // comparison.
    std::memset(&image, 0x5A, sizeof image);
    const BaseImage before = image;
    // The inputs are empty data, a bare 'BM', 3000 bytes of 0xFF, and a DDS magic with no header.
    for (const Bytes& garbage : {Bytes{}, Bytes{'B', 'M'}, Bytes(3000, 0xFF), Bytes{'D', 'D', 'S', ' ', 1, 2}}) {
        EXPECT_EQ(LoadMemory(garbage, &image), -1);
        EXPECT_EQ(0, std::memcmp(&image, &before, sizeof image));
    }
    ImageLoadParams params;
    ImageLoadParamsDefault(&params, 0);
    // Giving no path and no data at all also fails.
    EXPECT_EQ(ImageLoadCore(&params, nullptr, nullptr, 0, 1, 0, 0, &image, nullptr, nullptr), -1);
}

TEST(ImageLoad, RecognitionIsByContentAndFilesEqualMemory)
{
    ScopedTempDir dir;
    const Bytes png = SmallPng(10);
    // PNG bytes are saved under a .bmp name: the decoder is chosen from the content, not the
    // extension.
    WriteFile(dir.Path() / "picture.bmp", png);
    const ImageLoadParams params = FileParams();
    // Taken after the file is written, so only the loads are measured.
    TrackedBaseline baseline;
    ScopedImage fromFile, fromMemory;
    const std::u16string path = Wide(dir.Path() / "picture.bmp");
    ASSERT_EQ(ImageLoadCore(&params, path.c_str(), nullptr, 0, 0, 0, 0, fromFile.get(), nullptr, nullptr), 0);
    ASSERT_EQ(LoadMemory(png, fromMemory.get()), 0);
    EXPECT_EQ(fromFile->format.alphaMask, 0xFF000000u);
    EXPECT_TRUE(SameImage(fromFile.image, fromMemory.image));
    const std::u16string missing = Wide(dir.Path() / "missing.png");
    ScopedImage none;
    // A path that does not exist fails with -1.
    EXPECT_EQ(ImageLoadCore(&params, missing.c_str(), nullptr, 0, 0, 0, 0, none.get(), nullptr, nullptr), -1);
}

TEST(ImageLoad, OnlyMirrorFlagOneMirrors)
{
    const Bytes png = SmallPng(1);
    TrackedBaseline baseline;
    ScopedImage plain, two, one;
    ASSERT_EQ(LoadMemory(png, plain.get()), 0);
    // Flag 2 leaves the image as plain. Flag 1 mirrors each row, so in the 3-wide image column 0
    // takes column 2 and the middle column 1 stays put.
    ASSERT_EQ(LoadMemory(png, two.get(), 2), 0);
    ASSERT_EQ(LoadMemory(png, one.get(), 1), 0);
    EXPECT_TRUE(SameImage(plain.image, two.image));
    EXPECT_EQ(PixelAt(one.image, 0, 1), PixelAt(plain.image, 2, 1));
    EXPECT_EQ(PixelAt(one.image, 1, 0), PixelAt(plain.image, 1, 0));
}

TEST(ImageLoad, SeparateAlphaImages)
{
    ScopedTempDir dir;
    WriteFile(dir.Path() / "pic.png", SmallPng(1));
    WriteFile(dir.Path() / "pic_a.png", SmallPng(2));
    WriteFile(dir.Path() / "lone.png", SmallPng(3));
    const ImageLoadParams params = FileParams();
    TrackedBaseline baseline;
    {
        ScopedImage color, alpha;
        const std::u16string pic = Wide(dir.Path() / "pic.png");
        // pic_a.png sits beside pic.png, so both images load and the call returns 0.
        EXPECT_EQ(
            ImageLoadWithAlphaCore(&params, pic.c_str(), nullptr, 0, 0, nullptr, 0, 0, color.get(), alpha.get(), 0), 0);
        EXPECT_NE(alpha->pixels, nullptr);
        ScopedImage lone, loneAlpha;
        const std::u16string path = Wide(dir.Path() / "lone.png");
        // lone.png has no lone_a.png. The colour image still loads, the call returns 1 and the
        // alpha image gets no buffer.
        EXPECT_EQ(
            ImageLoadWithAlphaCore(&params, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, lone.get(), loneAlpha.get(), 0),
            1);
        EXPECT_NE(lone->pixels, nullptr);
        EXPECT_EQ(loneAlpha->pixels, nullptr);
    }
    const Bytes color = SmallPng(4), alpha = SmallPng(5);
    // Source 1 with somewhere to put the alpha gives 0. Source 0 or 7, or no alpha output, gives
    // 1, the colour-only result seen above.
    struct Case {
        int source;
        bool alphaOut;
        int expected;
    } cases[] = {{1, true, 0}, {0, true, 1}, {7, true, 1}, {1, false, 1}};
    for (const Case& c : cases) {
        ScopedImage image, alphaImage;
        EXPECT_EQ(ImageLoadWithAlphaW(nullptr, color.data(), static_cast<uint32_t>(color.size()), 1, alpha.data(),
                                      static_cast<uint32_t>(alpha.size()), c.source, image.get(),
                                      c.alphaOut ? alphaImage.get() : nullptr, 0),
                  c.expected)
            << c.source;
    }
    ScopedImage image;
    // A colour file that cannot be decoded fails with -1 even when the alpha data is valid.
    EXPECT_EQ(ImageLoadWithAlphaW(nullptr, "xy", 2, 1, alpha.data(), static_cast<uint32_t>(alpha.size()), 1,
                                  image.get(), nullptr, 0),
              -1);
}

TEST(ImageLoad, AlphaImagePaths)
{
    // _a goes before the last dot anywhere in the path, even when that dot is in a directory name;
    // with no dot it is appended.
    struct Case {
        const char16_t* path;
        const char16_t* expected;
    } cases[] = {{u"picture.png", u"picture_a.png"},
                 {u"picture", u"picture_a"},
                 {u"maps.old\\picture", u"maps_a.old\\picture"},
                 {u"a.b.c", u"a.b_a.c"}};
    for (const Case& c : cases) {
        char16_t out[64];
        // The size is in bytes: 64 char16_t take 128.
        EXPECT_EQ(AlphaImagePathMake(c.path, out, sizeof out), 0);
        EXPECT_EQ(std::u16string(out), std::u16string(c.expected));
    }
    char16_t small[8];
    // abcdef_a.png needs 13 units with its terminator, more than the 8 available, so the call
    // fails and leaves an empty string.
    EXPECT_EQ(AlphaImagePathMake(u"abcdef.png", small, sizeof small), -1);
    EXPECT_EQ(small[0], 0);
}

TEST(ImageLoad, SizeOnlyDecodesAllocateNothing)
{
    ImageLoadParams params;
    // The 1 asks for a size-only decode: each format must report 3 x 2 and allocate no pixels.
    ImageLoadParamsDefault(&params, 1);
    const Bytes files[] = {SmallPng(1), MakeJpeg(3, 2, 1, Bytes(6, 9)), MakeRaw(0x08080808, 3, 2, Bytes(24)),
                           MakeTiff(3, 2, Bytes(24), false, 1), MakeBmp(3, -2, 24, 0, {}, Bytes(24))};
    TrackedBaseline baseline;
    for (const Bytes& file : files) {
        MemoryStreamData* m = MemoryStreamDataCreate(file.data(), static_cast<uint32_t>(file.size()));
        StreamDescriptor d{*MemoryStreamFunctionsQuery(), m};
        BaseImage image{};
        EXPECT_EQ(ImageDecodeStream(&params, &d, &image), 0);
        EXPECT_EQ(image.width, 3);
        EXPECT_EQ(image.height, 2);
        EXPECT_EQ(image.pixels, nullptr);
        // The stream is closed through its own function table after each decode.
        d.functions.close(m);
    }
}

}  // namespace
