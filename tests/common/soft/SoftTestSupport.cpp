/*
 * Provides pixel reads and writes for any pixel width, and a GuardedImage that frames a test view
 * with a seeded border so that writes past the view's edges can be caught. The constructor fills
 * the whole backing image from a seeded generator, row padding included, and keeps a byte copy of
 * it. Intact compares every byte outside the view with that copy. Randomize, Pixels and SetPixels
 * only reach the view through WritePixel and ReadPixel, so they leave the border as it was.
 */
#include "SoftTestSupport.h"

#include <gtest/gtest.h>

#include <random>

#include "memory/KyMemory.h"

namespace KySoftTest {

using namespace KyLib;

uint32_t ReadPixel(const MEMIMG& image, int x, int y)
{
    const int bytes = MemImgBytesPerPixel(&image);
    uint32_t v = 0;
    // Only the first `bytes` bytes of v are filled and the rest stays zero, so a 2-byte pixel
    // reads as a value below 0x10000 on a little-endian host.
    std::memcpy(&v, image.pixels + static_cast<ptrdiff_t>(y) * image.store->pitch + x * bytes, bytes);
    return v;
}

void WritePixel(MEMIMG& image, int x, int y, uint32_t value)
{
    const int bytes = MemImgBytesPerPixel(&image);
    std::memcpy(image.pixels + static_cast<ptrdiff_t>(y) * image.store->pitch + x * bytes, &value, bytes);
}

GuardedImage::GuardedImage(int w, int h, int formatIndex, int alphaFlag, uint32_t seed)
{
    // The backing image is kGuard pixels larger on every side: with kGuard 3, a 10 x 10 view sits
    // in a 16 x 16 image at offset (3, 3).
    EXPECT_EQ(MemImgCreate(&whole_, w + 2 * kGuard, h + 2 * kGuard, 0, formatIndex, 0, alphaFlag), 0);
    const size_t size = static_cast<size_t>(whole_.store->pitch) * whole_.height;
    std::mt19937 rng(seed);
    // The fill runs over pitch * height bytes, so the padding at the end of each row also gets the
    // pattern that Intact checks.
    for (size_t i = 0; i < size; ++i) whole_.pixels[i] = static_cast<uint8_t>(rng());
    snapshot_.assign(whole_.pixels, whole_.pixels + size);
    MemImgSubView(&view_, &whole_, kGuard, kGuard, w, h);
}

GuardedImage::~GuardedImage()
{
    MemImgRelease(&view_);
    MemImgRelease(&whole_);
}

bool GuardedImage::Intact() const
{
    const int bytes = MemImgBytesPerPixel(&whole_);
    const ptrdiff_t pitch = whole_.store->pitch;
    for (int y = 0; y < whole_.height; ++y) {
        for (ptrdiff_t i = 0; i < pitch; ++i) {
            // Byte i of a row belongs to pixel i / bytes. Padding bytes past the last pixel give x
            // >= kGuard + width, so they count as outside and must match.
            const ptrdiff_t x = i / bytes;
            const bool inside = y >= kGuard && y < kGuard + view_.height && x >= kGuard && x < kGuard + view_.width;
            if (!inside && whole_.pixels[y * pitch + i] != snapshot_[y * pitch + i]) return false;
        }
    }
    return true;
}

void GuardedImage::Randomize(uint32_t seed)
{
    std::mt19937 rng(seed);
    for (int y = 0; y < view_.height; ++y)
        for (int x = 0; x < view_.width; ++x) WritePixel(view_, x, y, rng());
}

std::vector<uint32_t> GuardedImage::Pixels() const
{
    std::vector<uint32_t> out;
    for (int y = 0; y < view_.height; ++y)
        for (int x = 0; x < view_.width; ++x) out.push_back(ReadPixel(view_, x, y));
    return out;
}

void GuardedImage::SetPixels(const std::vector<uint32_t>& pixels)
{
    size_t i = 0;
    for (int y = 0; y < view_.height; ++y)
        for (int x = 0; x < view_.width; ++x) WritePixel(view_, x, y, pixels[i++]);
}

}  // namespace KySoftTest
