/*
 * Supports the kernel tests. ScopedSoftState copies the global drawing state and the blend weight
 * table on construction, installs known defaults, and writes both back in its destructor, so a
 * test may change either freely within a scope. The free functions create and fill source, blend
 * and coordinate-coded images.
 */
#include "KernelTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace KernelTest {

using namespace KyLib;

ScopedSoftState::ScopedSoftState() : saved_(SoftRenderState)
{
    // The tables are built once per process, through a comma expression in a static initialiser.
    static const bool built = (SoftRenderTablesBuild(), true);
    (void)built;
    // The weights are saved before the rebuild overwrites them; the destructor copies them back.
    std::memcpy(savedWeights_, BlendImageWeightTable, sizeof savedWeights_);
    BlendImageWeightTableBuild(128, 255);
    Clip({0, 0, 32767, 32767});
    Blend(kSoftBlendCopy, 255);
    Bright(0xFFFFFF);
}

ScopedSoftState::~ScopedSoftState()
{
    SoftRenderState = saved_;
    std::memcpy(BlendImageWeightTable, savedWeights_, sizeof savedWeights_);
}

void CreateSource(KySoftTest::ScopedMemImg& image, int32_t format, KernelRef::Source source, int32_t w, int32_t h,
                  uint32_t key)
{
    ASSERT_EQ(MemImgCreate(image.get(), w, h, key, format, PaletteFlagOf(source), AlphaFlagOf(source)), 0);
}

void FillSource(KySoftTest::ScopedMemImg& image, uint32_t value)
{
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) KySoftTest::WritePixel(*image.get(), x, y, value);
}

void SetPalette(MEMIMG& image, const std::vector<uint32_t>& entries)
{
    const size_t bytes = image.store->formatIndex == kMemImgFormat32 ? 4 : 2;
    // Only the entries given are written, 4 bytes each for 32-bit stores and 2 otherwise.
    for (size_t i = 0; i < entries.size(); ++i) std::memcpy(image.store->palette + i * bytes, &entries[i], bytes);
}

void CreateBlend(KySoftTest::ScopedMemImg& image, int32_t w, int32_t h, uint8_t value)
{
    ASSERT_EQ(MemImgCreate(image.get(), w, h, 0, kMemImgFormat8, 0, 0), 0);
    // Rows are set one at a time because they lie pitch bytes apart.
    for (int32_t y = 0; y < h; ++y) std::memset(image->pixels + y * image->store->pitch, value, w);
}

uint32_t CoordTexel(int32_t format, int32_t x, int32_t y)
{
    // Column 3, row 2 gives 0x40800203 in 32 bits and 2 << 11 | 3 << 5 = 0x1060 in 16 bits, whose
    // blue is 0. Larger coordinates spill past their field.
    if (format == kMemImgFormat32) return 0x40800000u | static_cast<uint32_t>(y) << 8 | static_cast<uint32_t>(x);
    return static_cast<uint32_t>(y) << 11 | static_cast<uint32_t>(x) << 5;
}

void CreateCoordSource(KySoftTest::ScopedMemImg& image, int32_t format, int32_t w, int32_t h)
{
    CreateSource(image, format, KernelRef::Source::Direct, w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) KySoftTest::WritePixel(*image.get(), x, y, CoordTexel(format, x, y));
}

}  // namespace KernelTest
