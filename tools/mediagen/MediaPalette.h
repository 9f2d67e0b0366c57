#pragma once
// Colour ramps shared by the drawing code, darkest tone first, so that one
// material looks the same on every sheet.
#include "MediaDraw.h"

namespace KyMedia {

inline const Ramp kGold{Hex(0xb86a10), Hex(0xf0a818), Hex(0xffdc48), Hex(0xfff8c0)};
inline const Ramp kAmber{Hex(0xc05010), Hex(0xf08c20), Hex(0xffc84a), Hex(0xfff4b0)};
inline const Ramp kFlame{Hex(0xc02810), Hex(0xf07820), Hex(0xffc840), Hex(0xfff8d0)};
inline const Ramp kWood{Hex(0x5a3418), Hex(0x8c5a2c), Hex(0xb87c40), Hex(0xdca460)};
inline const Ramp kSand{Hex(0x7a5430), Hex(0xb08450), Hex(0xd4ac70), Hex(0xf0d49c)};
inline const Ramp kSteel{Hex(0x343c52), Hex(0x5a6a86), Hex(0x8496b4), Hex(0xc4d2e8)};
inline const Ramp kChrome{Hex(0x465064), Hex(0x78849a), Hex(0xb4bece), Hex(0xf0f4fa)};
inline const Ramp kBlade{Hex(0x3a3648), Hex(0x6c6880), Hex(0xa8a6bc), Hex(0xe8e8f4)};
inline const Ramp kBlueCloth{Hex(0x1c3c8c), Hex(0x2c64d0), Hex(0x5a9cf8), Hex(0xb0d8ff)};
inline const Ramp kFeather{Hex(0x8c96c0), Hex(0xc8d0ec), Hex(0xf0f4ff), Hex(0xffffff)};
inline const Ramp kGrass{Hex(0x2c7434), Hex(0x44a040), Hex(0x70c850), Hex(0xa8e878)};
inline const Ramp kHorn{Hex(0x8c6a3c), Hex(0xc8a060), Hex(0xecd49c), Hex(0xfff4d8)};

}  // namespace KyMedia
