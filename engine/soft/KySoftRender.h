#pragma once
// The software renderer's drawing state and the arithmetic tables that every
// shape and blitter reads in place of divisions: the state follows the
// graphics core's draw settings through four setters; the tables are built at
// every graphics start-up.
#include <cstdint>

#include "win/types.h"

namespace KyLib {

// Blend modes of the software renderer; 5 to 9 and values outside 0..11
// draw nothing.
enum SoftBlendMode : int32_t {
    kSoftBlendCopy = 0,
    kSoftBlendAlpha = 1,
    kSoftBlendAdd = 2,
    kSoftBlendSub = 3,
    kSoftBlendMul = 4,
    kSoftBlendInvAlpha = 10,
    kSoftBlendMulAlpha = 11,
};

struct SoftRenderStateRecord {
    int32_t defaultFormatIndex;  // MEMIMG format index for "-1": 1 with 32 colour bits, else 0
    RECT clipRect;               // right and bottom exclusive; lies inside every destination
    int32_t blendMode;
    int32_t blendParam;    // 0..255
    uint32_t brightColor;  // 0x00RRGGBB; white (no modulation) when the low 24 bits are set
};
extern SoftRenderStateRecord SoftRenderState;

// [a][x] = a * x / 255, rounded down.
extern int32_t MulDiv255Table[256][256];
// [a][j] = a * (j - 255) / 255, truncated toward zero; the 512th entry of a
// row is not part of the table. SignedMulDiv255Row gives the row's centre,
// indexed by a signed difference -255..255.
extern int32_t SignedMulDiv255Table[256][512];
// [k][m][j] = (k * m + (63 - k) * j) / 63, rounded down.
extern uint8_t Lerp63Table[64][64][64];
// Weight 0..255 of a blend-image pixel of each value.
extern uint8_t BlendImageWeightTable[256];

int SoftRenderDefaultFormatSet(int32_t formatIndex);
// Copies the rectangle; the caller has clipped it to the draw target.
int SoftRenderClipRectSet(const RECT* rect);
// The parameter is kept within 0..255, so every table row chosen by it
// exists.
int SoftRenderBlendSet(int32_t mode, int32_t param);
int SoftRenderBrightSet(uint32_t color);
// Fills SignedMulDiv255Table, MulDiv255Table and Lerp63Table.
int SoftRenderTablesBuild();
// Refills BlendImageWeightTable for a blend graph with a border and a range
// (each taken within 0..255).
void BlendImageWeightTableBuild(int32_t border, int32_t range);

inline bool SoftBrightIsWhite(uint32_t color) { return (color & 0xFFFFFFu) == 0xFFFFFFu; }
inline const int32_t* SignedMulDiv255Row(int32_t a) { return &SignedMulDiv255Table[a][255]; }

}  // namespace KyLib
