/*
 * A fixture for the font suite resets the global font defaults before and after each test and
 * installs the font start-up and shut-down hooks in the graphics core, so starting the screen also
 * starts fonts. Helpers read the draw target back as packed 0x00RRGGBB pixels and write such
 * pixels as a binary PPM image. ResetFontDefaults keeps the embedded image's decoded fields across
 * the reset.
 */
#include "FontTestSupport.h"

#include <cstdio>

#include "base/KyScreenColor.h"
#include "graphics/KyGraphics.h"

namespace KyTest {

void ResetFontDefaults()
{
    KyLib::FontDefaultsRecord& d = KyLib::FontDefaults;
    const int32_t decoded = d.embeddedDecoded, decodedSize = d.fallbackImageSize;
    d = KyLib::FontDefaultsRecord{};
    d.embeddedDecoded = decoded;
    d.fallbackImageSize = decodedSize;
}

void FontTest::SetUp()
{
    GraphicsTest::SetUp();
    ResetFontDefaults();
    KyLib::GraphicsHooks.FontSystemStartUp = KyLib::FontSystemStartUp;
    KyLib::GraphicsHooks.FontSystemShutDown = KyLib::FontSystemShutDown;
}

void FontTest::TearDown()
{
    GraphicsTest::TearDown();
    // The shut-down runs only when a test actually started the font system; the defaults are then
    // reset for the next test.
    if (KyLib::FontDefaults.initialised) KyLib::FontSystemShutDown();
    ResetFontDefaults();
}

int FontTest::StartFonts(int bits, int width, int height) { return Start(bits, width, height); }

std::vector<uint32_t> TargetRgb(int width, int height)
{
    std::vector<uint32_t> out(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int r = 0, g = 0, b = 0;
            KyLib::ScreenColorSplit(TargetPixel(x, y), &r, &g, &b);
            // Each channel is shifted into its byte of the 0x00RRGGBB word.
            out[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(r << 16 | g << 8 | b);
        }
    return out;
}

void WritePpm(const std::string& path, int width, int height, const std::vector<uint32_t>& rgb)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    // If the file cannot be opened, nothing is written and no error is reported.
    if (!file) return;
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    for (uint32_t p : rgb) {
        const unsigned char c[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                    static_cast<unsigned char>(p)};
        std::fwrite(c, 1, 3, file);
    }
    std::fclose(file);
}

}  // namespace KyTest
