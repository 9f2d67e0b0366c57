// The Mersenne Twister with the 1998 seeding, and RandomUpTo.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <sstream>

#include "base/KyRandom.h"

namespace {

// A reference generator in the 1998 seeded state, independent of the engine:
// the seeded words are loaded into std::mt19937 through its text state.
std::mt19937 ReferenceSeeded(uint32_t seed)
{
    std::ostringstream state;
    // The seed state steps twice per word as x = 69069x + 1 mod 2^32. The upper 16 bits of x
    // before the first step become the word's high half, and those after it become its low half.
    uint32_t x = seed;
    for (int i = 0; i < 624; ++i) {
        uint32_t word = x & 0xFFFF0000u;
        x = 69069u * x + 1u;
        word |= (x & 0xFFFF0000u) >> 16;
        x = 69069u * x + 1u;
        state << word << ' ';
    }
    state << 624;  // the block is used up: the first draw regenerates
    std::mt19937 reference;
    std::istringstream in(state.str());
    in >> reference;
    return reference;
}

void ResetTwister()
{
    // Setting nextIndex to kTwisterN and seeded to 0 makes the next draw take the path for a
    // generator that was never seeded.
    KyLib::TwisterState.nextIndex = KyLib::kTwisterN;
    KyLib::TwisterState.seeded = 0;
}

TEST(Twister, MatchesTheReferenceAcrossRefills)
{
    for (uint32_t seed : {4357u, 1u, 0xDEADBEEFu}) {
        SCOPED_TRACE(seed);
        std::mt19937 reference = ReferenceSeeded(seed);
        KyLib::TwisterSeed(seed);
        // 2000 draws cross three blocks of 624 words, so every refill of the state is compared
        // against the reference.
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(KyLib::TwisterNext(), reference()) << "draw " << i;
    }
}

TEST(Twister, DrawingUnseededSeedsWith4357)
{
    ResetTwister();
    std::mt19937 reference = ReferenceSeeded(4357);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(KyLib::TwisterNext(), reference());
    // The unseeded draw has to record that it seeded itself, so later draws carry on without
    // seeding again.
    EXPECT_EQ(KyLib::TwisterState.seeded, 1);
}

TEST(RandomUpTo, StaysWithinZeroToN)
{
    KyLib::TwisterSeed(4357);
    std::set<int32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(KyLib::RandomUpTo(0), 0);
        const int32_t one = KyLib::RandomUpTo(1);
        // Over 1000 draws both 0 and 1 must appear, as the size of seen checks below.
        ASSERT_TRUE(one == 0 || one == 1);
        seen.insert(one);
        const int32_t six = KyLib::RandomUpTo(5);
        ASSERT_GE(six, 0);
        ASSERT_LE(six, 5);
        const int32_t large = KyLib::RandomUpTo(1000000000);
        ASSERT_GE(large, 0);
        ASSERT_LE(large, 1000000000);
        // INT32_MAX must not overflow into a negative result, because n + 1 is formed in 64 bits.
        ASSERT_GE(KyLib::RandomUpTo(INT32_MAX), 0);
    }
    EXPECT_EQ(seen.size(), 2u);
}

TEST(RandomUpTo, ScalesTheDrawByNPlusOne)
{
    KyLib::TwisterSeed(99);
    std::mt19937 reference = ReferenceSeeded(99);
    for (int32_t n : {1, 7, 100, 65535, 1 << 30, INT32_MAX}) {
        const uint64_t draw = reference();
        // The expected value is the 32-bit draw times n + 1, shifted right by 32. For example, n =
        // 7 with a draw of 0x80000000 gives 8 × 2^31 >> 32 = 4.
        EXPECT_EQ(KyLib::RandomUpTo(n), static_cast<int32_t>((draw * (static_cast<uint64_t>(n) + 1)) >> 32));
    }
}

TEST(RandomUpTo, NegativeNGivesZeroAndStillDraws)
{
    KyLib::TwisterSeed(7);
    std::mt19937 reference = ReferenceSeeded(7);
    for (int32_t n : {-1, -2, INT32_MIN}) {
        EXPECT_EQ(KyLib::RandomUpTo(n), 0);
        // The reference skips a draw for each negative n, so the final comparison proves that
        // RandomUpTo used up a draw each time.
        reference();
    }
    EXPECT_EQ(KyLib::TwisterNext(), reference());
}

}  // namespace
