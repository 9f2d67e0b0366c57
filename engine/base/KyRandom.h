#pragma once
// The engine's random source: MT19937 with the 1998 reference seeding,
// tempered a block of 624 outputs at a time.
#include <cstdint>

namespace KyLib {

constexpr int kTwisterN = 624;

struct TwisterStateRecord {
    int32_t nextIndex = kTwisterN;
    int32_t seeded = 0;
    uint32_t state[kTwisterN + 1];
    int32_t mmxAvailable = 0;
    uint32_t output[kTwisterN];
};
extern TwisterStateRecord TwisterState;

void TwisterSeed(uint32_t seed);
uint32_t TwisterNext();
void TwisterRefill();
// A random integer from 0 to n inclusive; 0 for n <= 0.
int32_t RandomUpTo(int32_t n);
int CpuHasMmx();

}  // namespace KyLib
