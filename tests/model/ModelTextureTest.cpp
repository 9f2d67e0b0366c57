// The default textures of model drawing and the colour and alpha images of
// model textures made from their file images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "graphics/KyGraphicsRestore.h"
#include "image/KyImageLoad.h"

namespace {

using namespace KyLib;
using namespace ModelFixture;

// Uses real software images, so graph sizes and pixels can be read back.
class ModelTextures : public ModelOverSoftwareTest {};

// Returns the image even when the load fails, after the failure has been recorded; the caller
// releases it.
BaseImage Decode(const void* file, int size)
{
    BaseImage image{};
    EXPECT_EQ(ImageLoadToBaseImageA(nullptr, file, static_cast<uint32_t>(size), 1, &image, 0), 0);
    return image;
}

TEST(ModelDefaultImages, TheEmbeddedFilesDecodeToTheirPixels)
{
    struct Case {
        const char* name;
        const ModelEmbeddedImage& file;
        int size, width, height;
        uint32_t (*pixel)(int x);  // 0xAARRGGBB
    };
    const Case cases[] = {
        {"white", ModelWhiteTga, 84, 8, 8, [](int) { return 0xFFFFFFFFu; }},
        {"black", ModelBlackTga, 76, 8, 8, [](int) { return 0xFF000000u; }},
        {"four-step ramp", ModelFourStepRampTga, 172, 256, 8,
         [](int x) {
             // Four bands of 64 columns: x from 0 to 63 gives 0, 64 to 127 gives 0x55, 128 to 191
             // gives 0xAA and 192 to 255 gives 0xFF, in each of red, green and blue.
             const uint32_t g = static_cast<uint32_t>(x / 64 * 0x55);
             return 0xFF000000u | g << 16 | g << 8 | g;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.file.size, c.size);
        // A TGA 2.0 file ends with an 18-byte signature that includes its final zero byte, which
        // the explicit length keeps.
        const std::string footer(reinterpret_cast<const char*>(c.file.bytes) + c.size - 18, 18);
        EXPECT_EQ(footer, std::string("TRUEVISION-XFILE.\0", 18));
        BaseImage image = Decode(c.file.bytes, c.file.size);
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, c.height);
        // Every seventh row is checked across the full width: rows 0 and 7 for these heights of 8.
        for (int y = 0; y < c.height; y += 7)
            for (int x = 0; x < c.width; ++x) {
                const uint32_t argb = BaseImagePixelArgb(&image, x, y);
                const uint32_t expected = c.pixel(x);
                // Images without alpha bits read as opaque or as 0: compare
                // the colour, and the alpha where the file has it.
                ASSERT_EQ(argb & 0xFFFFFF, expected & 0xFFFFFF) << x << "," << y;
                // Byte 16 of a TGA header holds the bits per pixel, and only the 32-bit files
                // carry alpha.
                if (c.file.bytes[16] == 32) {
                    ASSERT_EQ(argb >> 24, expected >> 24);
                }
            }
        BaseImageRelease(&image);
    }
}

TEST_F(ModelTextures, DefaultTexturesAreMadeOnceAndAgainAfterARestart)
{
    // Only -1 and -2 name a default texture here; 0 and -3 return -1.
    EXPECT_EQ(ModelDefaultTexture(0), -1);
    EXPECT_EQ(ModelDefaultTexture(-3), -1);
    const int graphs = HandleManagers[HandleKindGraph].liveCount.load();
    EXPECT_EQ(HandleManagers[HandleKindGraph].liveCount.load(), graphs);

    for (int which : {-1, -2}) {
        SCOPED_TRACE(which);
        const HandleValue first = ModelDefaultTexture(which);
        ASSERT_GE(first, 0);
        // A second request returns the same handle instead of making another graph, which the
        // graph count rising by only 2 confirms.
        EXPECT_EQ(ModelDefaultTexture(which), first);
        int width = 0, height = 0;
        GetGraphSize(first, &width, &height);
        EXPECT_EQ(width, 256);
        EXPECT_EQ(height, 8);
    }
    EXPECT_EQ(HandleManagers[HandleKindGraph].liveCount.load(), graphs + 2);
    // Makes the white and black textures, whose slots are checked below.
    EXPECT_EQ(ModelPlainTexturesCreate(), 0);
    EXPECT_GE(ModelDefaultTextures.white, 0);
    EXPECT_GE(ModelDefaultTextures.black, 0);

    // The restart deletes them all and the slots go back to -1.
    const HandleValue ramp = ModelDefaultTextures.greyRamp;
    // Deletes all four default textures and sets their slots to -1, bringing the graph count back
    // to where it started.
    DeleteGraphsMarkedForReset();
    EXPECT_EQ(ModelDefaultTextures.white, -1);
    EXPECT_EQ(ModelDefaultTextures.black, -1);
    EXPECT_EQ(ModelDefaultTextures.fourStepRamp, -1);
    EXPECT_EQ(ModelDefaultTextures.greyRamp, -1);
    EXPECT_EQ(HandleManagers[HandleKindGraph].liveCount.load(), graphs);
    const HandleValue again = ModelDefaultTexture(-2);
    EXPECT_GE(again, 0);
    // The texture is made again on request, under a new handle.
    EXPECT_NE(again, ramp);
}

// 24-bit BMP files of the given size; the red channel from red(x, y).
std::vector<uint8_t> Bmp(int width, int height, uint32_t (*rgb)(int x, int y) = nullptr)
{
    // Pixels are row-major at index y * width + x, each the value rgb returns, or 0x808080
    // everywhere when rgb is null.
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y) * width + x] = rgb ? rgb(x, y) : 0x808080;
    const std::string file = KyTest::BmpFile(width, height, pixels);
    return {file.begin(), file.end()};
}

TEST_F(ModelTextures, ImagesAreBroughtToPowerOfTwoSizes)
{
    struct Case {
        const char* name;
        int colourW, colourH;  // 0: no colour file
        int alphaW, alphaH;    // 0: no alpha file
        int maxTexture;
        int outW, outH;            // colour image
        int alphaOutW, alphaOutH;  // alpha image
    };
    // Results from the cases: 100 x 60 rounds up to 128 x 64, and with a maximum of 128 it comes
    // out 64 x 64. Sizes that are already powers of two are kept, even at a maximum of 64. The
    // smaller of a colour and an alpha image grows to the larger. Without a colour file, the
    // colour image is plain white at the alpha file's loaded size while the alpha is rounded up,
    // 30 x 20 to 32 x 32.
    const Case cases[] = {
        {"100 x 60", 100, 60, 0, 0, 4096, 128, 64, 0, 0},
        {"capped at half the largest texture", 100, 60, 0, 0, 128, 64, 64, 0, 0},
        {"power-of-two sizes stay", 64, 32, 0, 0, 64, 64, 32, 0, 0},
        {"a smaller alpha image grows", 64, 64, 32, 32, 4096, 64, 64, 64, 64},
        {"a smaller colour image grows", 32, 32, 64, 64, 4096, 64, 64, 64, 64},
        {"equal sizes", 16, 16, 16, 16, 4096, 16, 16, 16, 16},
        {"alpha only: white colour at the loaded size", 0, 0, 30, 20, 4096, 30, 20, 32, 32},
    };
    // The maximum is global, so it is saved here and put back after the loop.
    const int keptMax = GraphicsState.maxTextureSize;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsState.maxTextureSize = c.maxTexture;
        const std::vector<uint8_t> colour = c.colourW ? Bmp(c.colourW, c.colourH) : std::vector<uint8_t>{};
        const std::vector<uint8_t> alpha = c.alphaW ? Bmp(c.alphaW, c.alphaH) : std::vector<uint8_t>{};
        BaseImage colourOut{}, alphaOut{};
        ASSERT_EQ(MV1CreateTextureColorBaseImage(&colourOut, &alphaOut, c.colourW ? colour.data() : nullptr,
                                                 static_cast<int>(colour.size()), c.alphaW ? alpha.data() : nullptr,
                                                 static_cast<int>(alpha.size()), 0, 0.0f, 0),
                  0);
        EXPECT_EQ(colourOut.width, c.outW);
        EXPECT_EQ(colourOut.height, c.outH);
        EXPECT_EQ(alphaOut.width, c.alphaOutW);
        EXPECT_EQ(alphaOut.height, c.alphaOutH);
        if (!c.colourW) {
            EXPECT_EQ(BaseImagePixelArgb(&colourOut, 3, 3) & 0xFFFFFF, 0xFFFFFFu);
        }
        BaseImageRelease(&colourOut);
        BaseImageRelease(&alphaOut);
    }
    GraphicsState.maxTextureSize = keptMax;
}

TEST_F(ModelTextures, AFlatHeightMapBecomesAnUprightNormalMap)
{
    const std::vector<uint8_t> flat = Bmp(4, 4);
    struct Case {
        float height;
        uint32_t pixel;  // 0xAARRGGBB
    };
    // With 1 and the height factor in place of 0 and 0.0f, a flat image at factor 1.0 gives red
    // and green 0x7F and blue 0xFF with alpha 0. Factor 0.01 gives all zero bits.
    for (const Case& c : {Case{1.0f, 0x007F7FFFu}, Case{0.01f, 0x00000000u}}) {
        SCOPED_TRACE(c.height);
        BaseImage colour{}, alpha{};
        ASSERT_EQ(MV1CreateTextureColorBaseImage(&colour, &alpha, flat.data(), static_cast<int>(flat.size()), nullptr,
                                                 0, 1, c.height, 0),
                  0);
        // Reads the first pixel's raw 32-bit value, alpha included.
        EXPECT_EQ(*static_cast<uint32_t*>(colour.pixels), c.pixel);
        BaseImageRelease(&colour);
    }
    // A slope along x tilts the normal towards -x.
    const std::vector<uint8_t> slope = Bmp(4, 4, [](int x, int) { return static_cast<uint32_t>(x * 64) << 16; });
    BaseImage colour{}, alpha{};
    ASSERT_EQ(MV1CreateTextureColorBaseImage(&colour, &alpha, slope.data(), static_cast<int>(slope.size()), nullptr, 0,
                                             1, 1.0f, 0),
              0);
    // At (0, 0), red falls below 127 while green stays at 127.
    EXPECT_LT(BaseImagePixelArgb(&colour, 0, 0) >> 16 & 0xFF, 127u);
    EXPECT_EQ(BaseImagePixelArgb(&colour, 0, 0) >> 8 & 0xFF, 127u);
    BaseImageRelease(&colour);
}

TEST_F(ModelTextures, BadFileImagesFailWithTheirStep)
{
    const std::vector<uint8_t> good = Bmp(8, 8);
    // 16 bytes that the cases below expect to be rejected.
    const uint8_t junk[16] = {1, 2, 3};
    struct Case {
        const char* name;
        const void* colour;
        int colourSize;
        const void* alpha;
        int alphaSize;
    };
    const Case cases[] = {
        {"colour unreadable", junk, 16, nullptr, 0},
        {"alpha unreadable", good.data(), static_cast<int>(good.size()), junk, 16},
        {"a size of 0", good.data(), 0, nullptr, 0},
        {"neither image", nullptr, 0, nullptr, 0},
    };
    const int blocks = TrackedAllocCountQuery();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BaseImage colour{}, alpha{};
        EXPECT_EQ(
            MV1CreateTextureColorBaseImage(&colour, &alpha, c.colour, c.colourSize, c.alpha, c.alphaSize, 0, 0, 0), -1);
        EXPECT_EQ(colour.pixels, nullptr);
        EXPECT_EQ(alpha.pixels, nullptr);
    }
    // The block count is unchanged after all four failures, so each failed call frees the blocks
    // it made.
    EXPECT_EQ(TrackedAllocCountQuery(), blocks);
}

TEST_F(ModelTextures, TheRestoreRefillsBaseAndReplacedTexturesFromTheirFiles)
{
    const int graph = KyTest::MakeGraph(4, 4, [](int, int) { return 0u; });
    const int replaced = KyTest::MakeGraph(4, 4, [](int, int) { return 0u; });
    ModelSpec spec = SeveralMaterials(graph, -1);
    // Texture 0 of the base gets a solid 0x336699 colour file, and texture 1 of the instance is
    // then marked replaced, given the second graph and a file image of its own in a tracked block.
    spec.textures[0].colorFile = Bmp(4, 4, [](int, int) { return 0x336699u; });
    const HandleValue instance = BuildInstance(BuildBase(spec));
    ModelTexture& t = Instance(instance)->textures[1];
    const std::vector<uint8_t> file = Bmp(4, 4, [](int, int) { return 0xCC0000u; });
    t.replaced = 1;
    t.graph = replaced;
    t.colorFileImage = KY_ALLOC(file.size());
    std::memcpy(t.colorFileImage, file.data(), file.size());
    t.colorFileImageSize = static_cast<int>(file.size());

    // The restore redraws the base texture's graph from the base file and the replaced texture's
    // graph from its own file, so both black graphs take the file colours.
    EXPECT_EQ(ModelTexturesRestore(), 0);
    // GraphPixel is compared with ScreenColour of the file colour rather than with the raw value.
    EXPECT_EQ(KyTest::GraphPixel(graph, 1, 1), KyTest::ScreenColour(0x336699));
    EXPECT_EQ(KyTest::GraphPixel(replaced, 2, 2), KyTest::ScreenColour(0xCC0000));
}

}  // namespace
