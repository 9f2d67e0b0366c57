/*
 * Generates 32-bit random numbers in blocks. TwisterSeed fills the state from a seed, and
 * TwisterRefill twists all 624 words and tempers them into output. TwisterNext hands the words out
 * one at a time and refills when the block is spent. All state lives in the shared TwisterState
 * record, and an unseeded first call seeds with 4357.
 */
#include "base/KyRandom.h"

#include "win/kyplatform.h"

namespace KyLib {

constinit TwisterStateRecord TwisterState{};

namespace {
constexpr int kM = 397;
constexpr uint32_t kMatrix = 0x9908B0DFu;
constexpr uint32_t kUpper = 0x80000000u;
constexpr uint32_t kLower = 0x7FFFFFFFu;

inline uint32_t Twist(uint32_t current, uint32_t next, uint32_t far)
{
    const uint32_t y = (current & kUpper) | (next & kLower);
    return far ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
}
}  // namespace

int CpuHasMmx()
{
    uint32_t regs[4];
    if (!KyPlatform::CpuId(0, regs) || regs[0] < 1) return 0;
    KyPlatform::CpuId(1, regs);
    return (regs[3] >> 23) & 1u;
}

void TwisterSeed(uint32_t seed)
{
    uint32_t x = seed;
    for (int i = 0; i < kTwisterN; ++i) {
        // Each word takes the top 16 bits of two successive linear-congruential steps, high half
        // first.
        uint32_t word = x & 0xFFFF0000u;
        x = 69069u * x + 1u;
        word |= (x & 0xFFFF0000u) >> 16;
        x = 69069u * x + 1u;
        TwisterState.state[i] = word;
    }
    TwisterState.mmxAvailable = CpuHasMmx();
    TwisterState.seeded = 1;
    TwisterRefill();
}

// The vector form of the refill computes the same words; one scalar loop
// serves both.
void TwisterRefill()
{
    uint32_t* mt = TwisterState.state;
    int k = 0;
    for (; k < kTwisterN - kM; ++k) mt[k] = Twist(mt[k], mt[k + 1], mt[k + kM]);
    for (; k < kTwisterN - 1; ++k) mt[k] = Twist(mt[k], mt[k + 1], mt[k + kM - kTwisterN]);
    // The spare slot copies the already twisted mt[0] so the last word's twist can read its
    // successor as mt[kTwisterN].
    mt[kTwisterN] = mt[0];
    mt[kTwisterN - 1] = Twist(mt[kTwisterN - 1], mt[kTwisterN], mt[kM - 1]);

    for (int i = 0; i < kTwisterN; ++i) {
        uint32_t y = mt[i];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        TwisterState.output[i] = y;
    }
    TwisterState.nextIndex = 0;
}

uint32_t TwisterNext()
{
    if (TwisterState.nextIndex >= kTwisterN) {
        if (!TwisterState.seeded) TwisterSeed(4357);
        else TwisterRefill();
    }
    return TwisterState.output[TwisterState.nextIndex++];
}

int32_t RandomUpTo(int32_t n)
{
    // The draw comes before the n test, so every call advances the sequence; scaling by n + 1 and
    // keeping the top 32 bits maps the draw onto 0..n, e.g. n = 5 and draw 0x80000000 give 3.
    const uint32_t draw = TwisterNext();
    // n + 1 is formed in 64 bits, so n = INT32_MAX does not overflow; n below
    // 0 gives 0 like n = 0.
    if (n <= 0) return 0;
    const uint64_t range = static_cast<uint64_t>(n) + 1u;
    return static_cast<int32_t>((static_cast<uint64_t>(draw) * range) >> 32);
}

}  // namespace KyLib
