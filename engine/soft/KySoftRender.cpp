/*
 * Holds the software renderer's drawing state and fills its lookup tables. The four setters copy
 * the graphics core's settings into SoftRenderState. SoftRenderTablesBuild fills the three fixed
 * tables, and BlendImageWeightTableBuild refills the weights for a blend graph's border and range.
 */
#include "soft/KySoftRender.h"

#include <algorithm>

namespace KyLib {

constinit SoftRenderStateRecord SoftRenderState{};

alignas(64) constinit int32_t MulDiv255Table[256][256]{};
alignas(64) constinit int32_t SignedMulDiv255Table[256][512]{};
alignas(64) constinit uint8_t Lerp63Table[64][64][64]{};
alignas(64) constinit uint8_t BlendImageWeightTable[256]{};

int SoftRenderDefaultFormatSet(int32_t formatIndex)
{
    SoftRenderState.defaultFormatIndex = formatIndex;
    return 0;
}

int SoftRenderClipRectSet(const RECT* rect)
{
    SoftRenderState.clipRect = *rect;
    return 0;
}

int SoftRenderBlendSet(int32_t mode, int32_t param)
{
    SoftRenderState.blendMode = mode;
    SoftRenderState.blendParam = std::clamp(param, 0, 255);
    return 0;
}

int SoftRenderBrightSet(uint32_t color)
{
    SoftRenderState.brightColor = color;
    return 0;
}

int SoftRenderTablesBuild()
{
    for (int32_t a = 0; a < 256; ++a) {
        // acc starts at a * (0 - 255) and grows by a per entry, so entry j is a * (j - 255) / 255
        // with C++ division truncating toward zero; for a = 128, j = 0 that is -32640 / 255 =
        // -128.
        int32_t acc = -255 * a;
        for (int j = 0; j < 511; ++j, acc += a) SignedMulDiv255Table[a][j] = acc / 255;
        SignedMulDiv255Table[a][511] = 0;
    }
    for (int32_t a = 0; a < 256; ++a) {
        int32_t acc = 0;
        for (int x = 0; x < 256; ++x, acc += a) MulDiv255Table[a][x] = acc / 255;
    }
    for (int32_t k = 0; k < 64; ++k) {
        for (int32_t m = 0; m < 64; ++m) {
            int32_t acc = k * m;
            // acc is k * m + j * (63 - k); for k = 63 every entry is m, and for k = 0 every entry
            // is j.
            for (int j = 0; j < 64; ++j, acc += 63 - k) Lerp63Table[k][m][j] = static_cast<uint8_t>(acc / 63);
        }
    }
    return 0;
}

void BlendImageWeightTableBuild(int32_t border, int32_t range)
{
    border = std::clamp(border, 0, 255);
    range = std::clamp(range, 0, 255);
    const int32_t n = range + 1;
    // s is the border scaled into the units of i * 256 / n. For border 128 and range 255, n = 256
    // and s = 256, so entry i is exactly i. For border 0, every entry clamps to 255.
    const int32_t s = border * (65536 / n + 256) / 256;
    for (int32_t i = 0; i < 256; ++i)
        BlendImageWeightTable[i] = static_cast<uint8_t>(std::clamp(i * 256 / n - s + 256, 0, 255));
}

}  // namespace KyLib
