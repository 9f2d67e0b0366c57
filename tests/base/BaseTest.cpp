// Base helpers: text-code settings, current directory, flags, truncation,
// 128-bit arithmetic and the memory functions.
#include <gtest/gtest.h>

#include <cfenv>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>

#include "KyTestSupport.h"
#include "base/KyNumeric.h"
#include "base/KyProcess.h"
#include "text/KyCodePage.h"

namespace {

using KyLib::CodePageSettings;

// Keeps the process's settings as they were around a test that changes them.
class SettingsKeeper {
public:
    // Copies the three code-page settings at construction so the destructor can write them back
    // through the setters, whatever the test cleared or refilled in between.
    SettingsKeeper()
        : set_(CodePageSettings.characterSet),
          narrow_(CodePageSettings.narrowCodePage),
          wide_(CodePageSettings.wideCodePage)
    {
    }
    ~SettingsKeeper()
    {
        KyLib::CharSetSet(set_);
        KyLib::NarrowCodePageSet(narrow_);
        KyLib::WideCodePageSet(wide_);
    }
    // Zeroes all three settings, the empty state that CharSetDefaultsInitFrom fills and that the
    // readers fill from the system on demand.
    static void Clear()
    {
        KyLib::CharSetSet(0);
        KyLib::NarrowCodePageSet(0);
        KyLib::WideCodePageSet(0);
    }

private:
    int32_t set_, narrow_, wide_;
};

TEST(Base, CharacterSetFromTheOemCodePage)
{
    SettingsKeeper keep;
    struct Case {
        uint32_t oem;
        int32_t characterSet, narrow;
    };
    // Each row gives an OEM code page, then the expected character set and narrow code page; 437
    // and 65001 give the same result as 932 (set 1, narrow 932).
    const Case cases[] = {{437, 1, 932}, {932, 1, 932}, {936, 4, 936}, {949, 2, 949}, {950, 3, 950}, {65001, 1, 932}};
    for (const Case& c : cases) {
        // Clearing first matters because the fill only happens while the settings are empty;
        // without it every row would see the first row's result.
        SettingsKeeper::Clear();
        KyLib::CharSetDefaultsInitFrom(c.oem);
        EXPECT_EQ(KyLib::CharSetGet(), c.characterSet) << c.oem;
        EXPECT_EQ(CodePageSettings.narrowCodePage, c.narrow) << c.oem;
        // The wide code page comes out 1200 for every OEM input in the table.
        EXPECT_EQ(CodePageSettings.wideCodePage, 1200) << c.oem;
    }
    // Filled once: a later call changes nothing.
    KyLib::CharSetDefaultsInitFrom(936);
    // Still the values the last row (65001) left, 1 and 932, not 4 and 936.
    EXPECT_EQ(KyLib::CharSetGet(), 1);
    EXPECT_EQ(CodePageSettings.narrowCodePage, 932);
    // The readers fill the settings from the system (932 here) when empty.
    SettingsKeeper::Clear();
    // CharSetGet alone returns the empty value 0; only NarrowCodePage triggers the fill, after
    // which the character set reads 1.
    EXPECT_EQ(KyLib::CharSetGet(), 0);
    EXPECT_EQ(KyLib::NarrowCodePage(), 932);
    EXPECT_EQ(KyLib::CharSetGet(), 1);
    SettingsKeeper::Clear();
    EXPECT_EQ(KyLib::WideCodePage(), 1200);
}

TEST(Base, Flags)
{
    // Set and Clear each report 0 here; the getter reports 1 after Set and 0 after Clear.
    EXPECT_EQ(KyLib::EndRequestFlagSet(), 0);
    EXPECT_EQ(KyLib::EndRequestFlagGet(), 1);
    EXPECT_EQ(KyLib::EndRequestFlagClear(), 0);
    EXPECT_EQ(KyLib::EndRequestFlagGet(), 0);
    // The raw value 5 is stored as given, but the getter reduces any nonzero value to 1.
    EXPECT_EQ(KyLib::AsyncLoadDefaultSet(5), 0);
    EXPECT_EQ(KyLib::AsyncLoadDefaultFlag.load(), 5);
    EXPECT_EQ(KyLib::AsyncLoadDefaultGet(), 1);
    KyLib::AsyncLoadDefaultSet(0);
    EXPECT_EQ(KyLib::AsyncLoadDefaultGet(), 0);
}

TEST(Base, TruncationWhateverTheRoundingMode)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int32_t expected;
    };
    // Truncation goes toward zero (-2.7 to -2, -0.5 to 0); out-of-range values and infinities
    // saturate to INT32_MAX or INT32_MIN, and NaN gives INT32_MIN.
    const Case cases[] = {{-2.7, -2},
                          {2.7, 2},
                          {-0.5, 0},
                          {0.9999, 0},
                          {2147483647.9, INT32_MAX},
                          {3e9, INT32_MAX},
                          {-2147483648.9, INT32_MIN},
                          {-3e9, INT32_MIN},
                          {inf, INT32_MAX},
                          {-inf, INT32_MIN},
                          {nan, INT32_MIN}};
    // Saved so the final fesetround puts the process's rounding mode back for later tests.
    const int previous = std::fegetround();
    // Under FE_UPWARD a rounding conversion would give 3 for 2.7, and under FE_DOWNWARD -3 for
    // -2.7, so each mode checks that the result does not depend on it.
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD}) {
        std::fesetround(mode);
        for (const Case& c : cases) {
            EXPECT_EQ(KyLib::DoubleToIntTrunc(c.value), c.expected) << c.value << " mode " << mode;
            // Only NaN and values below 1e9 in magnitude are also run through the float version.
            if (std::isnan(c.value) || std::fabs(c.value) < 1e9) {
                EXPECT_EQ(KyLib::FloatToIntTrunc(static_cast<float>(c.value)), c.expected) << c.value;
            }
        }
        // The conversion must leave the rounding mode as it found it.
        EXPECT_EQ(std::fegetround(), mode);
    }
    std::fesetround(previous);

    const double d[4] = {1.9, -1.9, 100.5, -0.1};
    RECT r{};
    // The four doubles fill left, top, right, bottom in that order, each truncated: 1.9 to 1, -1.9
    // to -1, 100.5 to 100, -0.1 to 0.
    KyLib::RectDoubleToInt(d, &r);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, -1);
    EXPECT_EQ(r.right, 100);
    EXPECT_EQ(r.bottom, 0);
    const float f[4] = {-7.5f, 8.5f, 1e20f, -1e20f};
    // The float version saturates too: 1e20f becomes INT32_MAX and -1e20f becomes INT32_MIN.
    KyLib::RectFloatToInt(f, &r);
    EXPECT_EQ(r.left, -7);
    EXPECT_EQ(r.top, 8);
    EXPECT_EQ(r.right, INT32_MAX);
    EXPECT_EQ(r.bottom, INT32_MIN);
}

TEST(Base, MathWrappers)
{
    EXPECT_EQ(KyLib::AbsInt(-5), 5);
    // INT32_MIN comes back unchanged because its positive value does not fit in int32_t.
    EXPECT_EQ(KyLib::AbsInt(INT32_MIN), INT32_MIN);
    // The sign bit must be cleared for -0.0f, which an equality test against 0.0f could not show.
    EXPECT_FALSE(std::signbit(KyLib::FabsFloat(-0.0f)));
    EXPECT_EQ(KyLib::FabsDouble(-2.5), 2.5);
    EXPECT_EQ(KyLib::SqrtFloat(9.0f), 3.0f);
    EXPECT_EQ(KyLib::SqrtDouble(2.25), 1.5);
    // Exact equality with the double result narrowed to float, so the wrapper must match that
    // value bit for bit.
    EXPECT_EQ(KyLib::AcosFloat(0.3f), static_cast<float>(std::acos(static_cast<double>(0.3f))));
    EXPECT_EQ(KyLib::ExpFloat(1.5f), static_cast<float>(std::exp(1.5)));
    EXPECT_EQ(KyLib::PowFloat(2.0f, 10.0f), 1024.0f);
    EXPECT_DOUBLE_EQ(KyLib::Atan2Double(1, 1), M_PI / 4);
    EXPECT_DOUBLE_EQ(KyLib::Log10Double(1000), 3);
    float s = 0, c = 0;
    KyLib::SinCosFloat(0.5f, &s, &c);
    EXPECT_FLOAT_EQ(s, std::sin(0.5f));
    EXPECT_FLOAT_EQ(c, std::cos(0.5f));
    double sd = 0, cd = 0;
    KyLib::SinCosDouble(M_PI / 2, &sd, &cd);
    EXPECT_DOUBLE_EQ(sd, 1);
    // cos(pi/2) in double is about 6e-17, not 0, hence the tolerance.
    EXPECT_NEAR(cd, 0, 1e-15);
}

TEST(Base, Arithmetic128)
{
    const uint64_t max = ~uint64_t{0};
    // (2^64 - 1)^2 = 2^128 - 2^65 + 1
    const KyLib::UInt128 square = KyLib::Mul64x64To128(max, max);
    // The low word is 1 and the high word is 2^64 - 2, from the identity above; dividing back by
    // max must return max exactly.
    EXPECT_EQ(square.low, 1u);
    EXPECT_EQ(square.high, max - 1);
    EXPECT_EQ(KyLib::Div128By64(square, max), max);

    // The fixed seed makes failures repeat. b and d are shifted right by random amounts to cover
    // small and large operands, and d is ORed with 1 so it is never zero.
    std::mt19937_64 random(5);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t a = random(), b = random() >> (random() % 64), d = (random() >> (random() % 64)) | 1;
        const KyLib::UInt128 p = KyLib::Mul64x64To128(a, b);
        // The unsigned __int128 type serves as the exact reference for both the product and the
        // quotient.
        const unsigned __int128 exact = static_cast<unsigned __int128>(a) * b;
        ASSERT_EQ(p.low, static_cast<uint64_t>(exact));
        ASSERT_EQ(p.high, static_cast<uint64_t>(exact >> 64));
        // When d is small the quotient can exceed 64 bits; the cast keeps its low 64 bits, which
        // is how Div128By64 treats such quotients below.
        ASSERT_EQ(KyLib::Div128By64(p, d), static_cast<uint64_t>(exact / d));
    }
    // A clock counter scaled to microseconds.
    EXPECT_EQ(KyLib::Div128By64(KyLib::Mul64x64To128(123456789012345ull, 1000000), 10000000), 12345678901234ull);
    // Ends for a zero divisor and for quotients beyond 64 bits (low bits).
    EXPECT_EQ(KyLib::Div128By64(square, 0), 0u);
    // With a divisor of 1 the quotient exceeds 64 bits, and only its low word, 5, comes back.
    EXPECT_EQ(KyLib::Div128By64(KyLib::UInt128{5, 1}, 1), 5u);
}

TEST(Base, MemoryFunctions)
{
    uint8_t a[16], b[16];
    // a and b both start as 0..15, and through holds the expected bytes before each overlapping
    // move.
    for (int i = 0; i < 16; ++i) a[i] = static_cast<uint8_t>(i), b[i] = static_cast<uint8_t>(i);
    uint8_t through[10];
    std::memcpy(through, a, 10);
    // Destination above source with a 7-byte overlap: the copy must run backwards, or bytes would
    // be overwritten before they are read.
    KyLib::MemMove(a + 3, a, 10);
    EXPECT_EQ(0, std::memcmp(a + 3, through, 10));
    std::memcpy(through, b + 3, 10);
    // Destination below source, the forward overlapping case.
    KyLib::MemMove(b, b + 3, 10);
    EXPECT_EQ(0, std::memcmp(b, through, 10));
    KyLib::MemMove(b, b, 16);
    // A zero-length call with null pointers must not touch memory.
    KyLib::MemMove(nullptr, nullptr, 0);

    const uint8_t low[3] = {1, 2, 3}, high[3] = {1, 2, 4};
    // MemCompare returns 1 on any difference, whichever buffer is larger, unlike memcmp's signed
    // order; it returns 0 for equal prefixes and for length 0.
    EXPECT_EQ(KyLib::MemCompare(low, high, 3), 1);
    EXPECT_EQ(KyLib::MemCompare(high, low, 3), 1);
    EXPECT_EQ(KyLib::MemCompare(low, high, 2), 0);
    EXPECT_EQ(KyLib::MemCompare(low, high, 0), 0);

    uint8_t fill[5] = {};
    // Exactly 4 bytes are written; fill[4] stays 0, showing there is no overrun.
    KyLib::MemFill(fill, 0xAB, 4);
    EXPECT_EQ(fill[3], 0xAB);
    EXPECT_EQ(fill[4], 0);
    int32_t ints[4] = {};
    // The count is in 32-bit elements, not bytes: three ints are set and the fourth stays 0.
    KyLib::IntFill(ints, -7, 3);
    EXPECT_EQ(ints[2], -7);
    EXPECT_EQ(ints[3], 0);
    uint8_t copy[4] = {};
    KyLib::MemCopy(copy, low, 3);
    EXPECT_EQ(copy[2], 3);
    KyLib::MemCopy(nullptr, nullptr, 0);
}

// Widens each byte to one UTF-16 unit, which is enough for the ASCII paths used here.
std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(Base, ProcessDirectory)
{
    KyTest::ScopedTempDir temp;
    std::filesystem::create_directory(temp.Path() / "sub");
    // The expected form of the directory is the host path with a Z: prefix and backslashes, e.g.
    // /tmp/x becomes Z:\tmp\x.
    const std::string here = std::filesystem::current_path().string();
    std::string windows = "Z:" + here;
    for (char& c : windows)
        if (c == '/') c = '\\';

    char16_t buffer[1024];
    // The size argument is sizeof, a byte count, and the return value is the buffer itself.
    EXPECT_EQ(KyLib::ProcessDirectoryGet(buffer, sizeof buffer), buffer);
    EXPECT_EQ(std::u16string(buffer), U16(windows));
    // Cut to the buffer and terminated.
    char16_t small[5];
    // 10 bytes are 5 units: four characters plus the terminator, so the text is cut to its first
    // four units.
    KyLib::ProcessDirectoryGet(small, sizeof small);
    EXPECT_EQ(std::u16string(small), U16(windows.substr(0, 4)));

    EXPECT_EQ(KyLib::ProcessDirectorySet(U16(windows + "\\sub").c_str()), 0);
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), temp.Path() / "sub"));
    // Relative paths resolve against the current directory, and forward slashes and .. are
    // accepted.
    EXPECT_EQ(KyLib::ProcessDirectorySet(u".."), 0);
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), temp.Path()));
    EXPECT_EQ(KyLib::ProcessDirectorySet(u"sub/../sub"), 0);
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), temp.Path() / "sub"));
    // Back to the starting directory; the refused calls below must leave it there.
    EXPECT_EQ(KyLib::ProcessDirectorySet(U16(windows).c_str()), 0);

    // -1 for a directory that does not exist and for the C: path.
    EXPECT_EQ(KyLib::ProcessDirectorySet(u"missing"), -1);
    EXPECT_EQ(KyLib::ProcessDirectorySet(u"C:\\Windows"), -1);
    // A path longer than 1024 units is refused, not cut to a parent.
    std::u16string longPath = U16(windows);
    while (longPath.size() < 1100) longPath += u"\\sub\\..";
    EXPECT_EQ(KyLib::ProcessDirectorySet(longPath.c_str()), -1);
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), temp.Path()));
}

}  // namespace
