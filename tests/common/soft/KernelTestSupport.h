#pragma once
// Fixtures of the kernel and blitter tests: a drawing state set for the
// scope, sources of every kind, and coordinate-coded pictures whose pixels
// tell which texel landed where.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KernelReference.h"
#include "SoftTestSupport.h"
#include "soft/KyMemImg.h"
#include "soft/KySoftRender.h"

namespace KernelTest {

// Builds the tables (once), then sets a wide clip, copy mode, parameter 255,
// white bright and the identity blend weights (weight = blend byte); gives
// the old state and weights back at the end of the scope.
class ScopedSoftState {
public:
    ScopedSoftState();
    ~ScopedSoftState();
    ScopedSoftState(const ScopedSoftState&) = delete;
    ScopedSoftState& operator=(const ScopedSoftState&) = delete;
    void Blend(int32_t mode, int32_t param) { KyLib::SoftRenderBlendSet(mode, param); }
    void Bright(uint32_t color) { KyLib::SoftRenderBrightSet(color); }
    void Clip(RECT clip) { KyLib::SoftRenderClipRectSet(&clip); }

private:
    KyLib::SoftRenderStateRecord saved_;
    uint8_t savedWeights_[256];
};

// Store flags of a source kind.
inline int32_t PaletteFlagOf(KernelRef::Source s) { return s == KernelRef::Source::Palette ? 1 : 0; }
inline int32_t AlphaFlagOf(KernelRef::Source s) { return s == KernelRef::Source::DirectAlpha ? 1 : 0; }

// Creates a source of the kind; its pixels are not set.
void CreateSource(KySoftTest::ScopedMemImg& image, int32_t format, KernelRef::Source source, int32_t w, int32_t h,
                  uint32_t key = 0xFFFFFFFFu);
// Sets every pixel of an image to `value`.
void FillSource(KySoftTest::ScopedMemImg& image, uint32_t value);
// Writes palette entries 0.. of a palette source.
void SetPalette(KyLib::MEMIMG& image, const std::vector<uint32_t>& entries);
// Creates a one-byte blend image with every pixel `value`.
void CreateBlend(KySoftTest::ScopedMemImg& image, int32_t w, int32_t h, uint8_t value);

// A direct texel that tells its position: 32-bit blue = column, green = row,
// red 0x80, fourth byte 0x40; 16-bit red = row, green = column (up to 32
// rows and 64 columns).
uint32_t CoordTexel(int32_t format, int32_t x, int32_t y);
// A direct source of that picture.
void CreateCoordSource(KySoftTest::ScopedMemImg& image, int32_t format, int32_t w, int32_t h);

// The destination must show texel(x, y) of a coordinate-coded source (a
// column and row pair) at every pixel (x, y) where that lies inside the
// w x h source, and `before` everywhere else; its guard border must be
// intact.
template <class Texel>
void ExpectPicture(KySoftTest::GuardedImage& dest, const std::vector<uint32_t>& before, int format, int w, int h,
                   Texel texel)
{
    const int dw = dest.view().width, dh = dest.view().height;
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            const auto [col, row] = texel(x, y);
            const bool inside = col >= 0 && col < w && row >= 0 && row < h;
            const uint32_t expected = inside ? CoordTexel(format, col, row) : before[y * dw + x];
            ASSERT_EQ(KySoftTest::ReadPixel(dest.view(), x, y), expected) << "pixel " << x << "," << y;
        }
    }
    EXPECT_TRUE(dest.Intact());
}

// One group of kernel members: a destination format, a source kind and a
// blend mode; the groups cover every combination, named for the test list.
struct MemberGroup {
    int format;
    KernelRef::Source source;
    int mode;
};

inline std::string MemberGroupName(const testing::TestParamInfo<MemberGroup>& info)
{
    static const char* const kSources[] = {"Palette", "Direct", "DirectAlpha"};
    return std::string(info.param.format == 1 ? "X8R8G8B8" : "R5G6B5") + "_" +
           kSources[static_cast<int>(info.param.source)] + "_Mode" + std::to_string(info.param.mode);
}

inline std::vector<MemberGroup> AllMemberGroups()
{
    std::vector<MemberGroup> groups;
    using KernelRef::Source;
    for (int format : {0, 1})
        for (Source source : {Source::Palette, Source::Direct, Source::DirectAlpha})
            for (int mode : {0, 1, 2, 3, 4, 10, 11}) groups.push_back({format, source, mode});
    return groups;
}

}  // namespace KernelTest
