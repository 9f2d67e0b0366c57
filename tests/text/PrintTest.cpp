// The formatted-print engine: its conversion table, cut output, argument
// pages, and the floating-point texts against an exact oracle.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "KyTestSupport.h"
#include "text/KyCharCode.h"
#include "text/KyPrint.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Formats with output page 932 (flag 0, argument pages 932 and 1200) into a
// block of size units with guard bytes behind it.
struct Formatted {
    // The engine's return value; every call in this file expects 0, including cut output.
    int result;
    // Text up to the first zero within the size, or empty when the size is 0.
    std::string text;
    bool guardIntact;
};

Formatted FormatInto(uint32_t size, const char* format, ...)
{
    // Fills with 0x7F, a value the tests never print, so any write past size shows up in the guard
    // check.
    std::vector<char> buffer(size + 8, '\x7F');
    va_list args;
    va_start(args, format);
    Formatted f;
    f.result = KyLib::CodeFormatEngine(932, 0, 932, 1200, buffer.data(), size, format, args);
    va_end(args);
    f.guardIntact = true;
    for (size_t i = size; i < buffer.size(); ++i) f.guardIntact = f.guardIntact && buffer[i] == '\x7F';
    // strnlen stops at size, so output without a terminator cannot read into the guard bytes.
    f.text = size ? std::string(buffer.data(), strnlen(buffer.data(), size)) : std::string();
    return f;
}

std::string Narrow(const char* format, ...)
{
    char buffer[4096];
    va_list args;
    va_start(args, format);
    // 4096 bytes is enough for the longest text these tests expect from Narrow. The returned
    // string stops at the first zero.
    KyLib::CodeFormatEngine(932, 0, 932, 1200, buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

using Arg = std::variant<int, long long, unsigned, double, const char*, const void*>;

// std::visit instantiates Narrow for every combination of alternatives, so each argument reaches
// the variadic engine with its own C type: int, long long, unsigned, double or pointer. Rows here
// supply at most two arguments.
std::string NarrowWith(const char* format, const std::vector<Arg>& args)
{
    switch (args.size()) {
    case 0: return Narrow(format);
    case 1: return std::visit([&](auto a) { return Narrow(format, a); }, args[0]);
    default: return std::visit([&](auto a, auto b) { return Narrow(format, a, b); }, args[0], args[1]);
    }
}

TEST(Print, ConversionTable)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* format;
        std::vector<Arg> args;
        const char* expected;
    };
    // The expectations fix several rules. '+' wins over ' '. '0' is ignored for integers that have
    // a precision. %p prints eight upper-case hex digits and ignores precision. '0' pads %s and
    // %c. A null %s prints nothing and ignores width. An unknown letter, or a flag after the
    // width, ends the spec and prints the rest literally. %n and %Z print nothing. Exact decimal
    // halves, such as 2.5 at %.0f, round down.
    const Row rows[] = {
        {"%5d", {42}, "   42"},
        {"%-5d", {42}, "42   "},
        {"%05d", {-42}, "-0042"},
        {"%+d", {5}, "+5"},
        {"%+ d", {5}, "+5"},
        {"% d", {5}, " 5"},
        {"%.0d", {0}, "0"},
        {"%.3d", {7}, "007"},
        {"%08.3d", {7}, "     007"},
        {"%#o", {8}, "010"},
        {"%#o", {0}, "00"},
        {"%#x", {255}, "0xff"},
        {"%#X", {255}, "0XFF"},
        {"%#x", {0}, "0x0"},
        {"%#u", {5}, "5"},
        {"%hd", {65535}, "-1"},
        {"%hu", {65536}, "0"},
        {"%p", {reinterpret_cast<const void*>(0x1234)}, "00001234"},
        {"%#p", {reinterpret_cast<const void*>(0x1234)}, "0X00001234"},
        {"%.2p", {reinterpret_cast<const void*>(0x1234)}, "00001234"},
        {"%.2s", {"abc"}, "ab"},
        {"%5s", {"abc"}, "  abc"},
        {"%-5s", {"abc"}, "abc  "},
        {"%05s", {"abc"}, "00abc"},
        {"[%5s]", {static_cast<const char*>(nullptr)}, "[]"},
        {"%f", {1.5}, "1.500000"},
        {"%.0f", {2.5}, "2"},
        {"%.0f", {2.51}, "3"},
        {"%.2f", {0.125}, "0.12"},
        {"%e", {12345.678}, "1.234568e+004"},
        {"%E", {0.0}, "0.000000E+000"},
        {"%e", {0.00001}, "1.000000e-005"},
        {"%g", {0.0001}, "0.0001"},
        {"%g", {0.00001}, "1e-005"},
        {"%g", {123456.0}, "123456"},
        {"%g", {1234567.0}, "1.23457e+006"},
        {"%#g", {1.0}, "1.00000"},
        {"%g", {0.0}, "0"},
        {"%a", {1.0}, "0x1.000000p+0"},
        {"%A", {255.5}, "0x1.FF0000P+7"},
        {"%.1a", {1.03125}, "0x1.0p+0"},
        {"%f", {inf}, "1.#INF00"},
        {"%f", {nan}, "1.#QNAN0"},
        {"%e", {-inf}, "-1.#INF00e+000"},
        {"%.2f", {inf}, "1.#J"},
        {"%g", {nan}, "1.#QNAN"},
        {"%a", {inf}, "0x1.#INF00p+0"},
        {"%+f", {nan}, "+1.#QNAN0"},
        {"%f", {-0.0}, "0.000000"},
        {"%y", {}, "y"},
        {"%-5y", {}, "y"},
        {"%5-d", {3}, "-d"},
        {"a%nb%Zc", {}, "abc"},
        {"%%", {}, "%"},
        {"%*d", {-5, 7}, "7"},
        {"end%", {}, "end"},
        // Beyond the table of the format rules.
        {"%.*f", {2, 3.14159}, "3.14"},
        {"%lld", {-1234567890123LL}, "-1234567890123"},
        {"%I64x", {0x123456789ALL}, "123456789a"},
        {"%I32d", {-3}, "-3"},
        {"%I5d", {4}, "5d"},
        {"%lu", {4000000000u}, "4000000000"},
        {"%hhd", {0x1FF}, "511"},
        {"%ld", {-8}, "-8"},
        {"%wd", {9}, "9"},
        {"%.0e", {9.5}, "9e+000"},
        {"%.0e", {9.6}, "1e+001"},
        {"%.2e", {9.995}, "9.99e+000"},
        {"%.2e", {9.996}, "1.00e+001"},
        {"%.0f", {0.5}, "0"},
        {"%.0f", {1.5}, "1"},
        {"%#.0f", {3.0}, "3."},
        {"%#.0e", {3.0}, "3.e+000"},
        {"%G", {1e-10}, "1E-010"},
        {"%g", {1e100}, "1e+100"},
        {"%e", {1e-300}, "1.000000e-300"},
        {"%.0a", {1.5}, "0x1p+0"},
        {"%.0a", {1.75}, "0x1p+1"},
        {"%a", {0.0}, "0x0.000000p+0"},
        {"%a", {-0.5}, "-0x1.000000p-1"},
        {"%.3g", {0.0001234}, "0.000123"},
        {"%10.3f", {-3.14159}, "    -3.142"},
        {"%-10.1f|", {2.25}, "2.2       |"},
        {"%010.2f", {-1.5}, "-000001.50"},
        {"%+.1e", {0.0}, "+0.0e+000"},
        {"% g", {inf}, " 1.#INF"},
        {"%08f", {-inf}, "-1.#INF00"},
        {"%010f", {inf}, "001.#INF00"},
        {"%.0f", {nan}, "1"},
        {"%#.0f", {nan}, "1."},
        {"%.1e", {nan}, "1.$e+000"},
        {"%.3f", {nan}, "1.#QO"},
        {"%.4f", {nan}, "1.#QNB"},
        {"%.3f", {inf}, "1.#IO"},
        {"%.0g", {inf}, "1"},
        {"%.3g", {inf}, "1.#J"},
        {"%.8e", {inf}, "1.#INF0000e+000"},
        {"%3c|%-3c", {'a', 'b'}, "  a|b  "},
        {"%03c", {'c'}, "00c"},
        {"%c%c", {'x', 'y'}, "xy"},
        {"%5%d", {}, "%d"},
        {"%.5.2d", {}, ".2d"},
        {"%h5d", {}, "5d"},
        {"%l*d", {}, "*d"},
        {"%#+x", {255}, "0xff"},
        {"% u", {7}, "7"},
        {"%-#8o|", {8}, "010     |"},
        {"%#08x", {255}, "0x0000ff"},
        {"%.0x", {0}, "0"},
        {"%5.0d", {0}, "    0"},
        {"%d", {INT32_MIN}, "-2147483648"},
        {"%x", {-1}, "ffffffff"},
        {"%llx", {-1LL}, "ffffffffffffffff"},
        {"%I64d", {INT64_MIN}, "-9223372036854775808"},
        {"%3$d", {}, "$d"},
    };
    // Infinity and NaN print as text like "1.#INF00". Precision rounds the characters after the
    // point as if they were digits. For example, %.2f of infinity keeps "#I"; the next character
    // 'N' is above '5', so 'I' becomes 'J'. %.1e of NaN turns '#' into '$' the same way.
    for (const Row& row : rows) EXPECT_EQ(NarrowWith(row.format, row.args), row.expected) << row.format;
}

TEST(Print, WideWidthAndRuleCasesInEveryUnitSize)
{
    // The rules do not depend on the unit size.
    for (int page : {1200, 1201, 32766, 32767, 65001}) {
        SCOPED_TRACE(page);
        // The buffer below is 1024 bytes, so its size in units is 1024 divided by this unit size.
        const auto unit = static_cast<uint32_t>(KyLib::CodePageUnitSize(page));
        auto inPage = [page](const char* text) {
            Bytes converted(256);
            converted.resize(KyLib::CodeTextConvert(text, 932, converted.data(), 256, page));
            return converted;
        };
        // Format, argument string and expected text are all converted from page 932 into the page
        // under test. All three pages are that page, so the result should be the same text in
        // every unit size.
        const Bytes format = inPage("%5d|%-5x|%05.1f|%#o %+d %c %s"), ok = inPage("ok");
        const Bytes expected = inPage("   42|ff   |002.5|010 +3 Z ok");
        Bytes out(1024, 0xEE);
        KyLib::CodeFormatBounded(page, 0, page, page, out.data(), 1024 / unit, format.data(), 42, 255, 2.5, 8, 3, 'Z',
                                 ok.data());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    }
    char16_t wide[8];
    // With flag 1 and UTF-16 output, %c takes a wide argument. The first four bytes are 'A' and a
    // zero terminator unit.
    KyLib::CodeFormatBounded(1200, 1, 932, 1200, wide, 8, u"%c", 'A');
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(wide), reinterpret_cast<uint8_t*>(wide) + 4), (Bytes{0x41, 0, 0, 0}));
}

TEST(Print, ArgumentPages)
{
    // A narrow Shift-JIS format printing a UTF-16 string converts it.
    EXPECT_EQ(Narrow("[%S]", u"\u3042A"),
              "[\x82\xA0"
              "A]");
    EXPECT_EQ(Narrow("%C", static_cast<int>(u'\u3042')), "\x82\xA0");
    // UTF-8 output, flag 0: "%C" takes the UTF-16 argument page.
    char utf8[16];
    // %C of 0xE9 becomes two UTF-8 bytes, and the page-932 string in %s becomes the three-byte
    // UTF-8 form.
    KyLib::CodeFormatBounded(65001, 0, 932, 1200, utf8, sizeof utf8, "%C|%s", 0xE9, "\x82\xA0");
    EXPECT_STREQ(utf8, "\xC3\xA9|\xE3\x81\x82");
    // A wide format: "%s" takes the wide page, "%S" the narrow one.
    char16_t wide[32];
    // Flag 1 swaps the pages: %s and %c are wide, while %S and %C read page 932. The single byte
    // 0xB1 becomes U+FF71.
    KyLib::CodeFormatBounded(1200, 1, 932, 1200, wide, 32, u"%s/%S/%c/%C", u"w", "\x82\xA0", u'\u00E9', 0xB1);
    EXPECT_EQ(std::u16string(wide), u"w/\u3042/\u00E9/\uFF71");
    // Unsupported argument pages: "%c" prints a zero unit but consumes its
    // argument; "%s" prints none of its argument; what follows is intact.
    char narrow[32];
    KyLib::CodeFormatBounded(932, 0, 437, 1200, narrow, sizeof narrow, "%s|%d", "lost", 17);
    EXPECT_STREQ(narrow, "|17");
    std::memset(narrow, 'x', sizeof narrow);
    KyLib::CodeFormatBounded(932, 0, 437, 1200, narrow, sizeof narrow, "a%cb%d", 'q', 23);
    // Six bytes are compared so the zero unit printed by %c and the final terminator both count. A
    // plain string would stop at the first zero.
    EXPECT_EQ(std::string(narrow, 6), std::string("a\0b23\0", 6));
    // A converted string above 512 bytes takes an allocated buffer.
    const std::u16string longWide(700, u'\u3042');
    std::vector<char> big(2000);
    // 700 two-byte characters are 1400 bytes, and the 2000-byte target holds them plus "!" and the
    // terminator.
    KyLib::CodeFormatBounded(932, 0, 932, 1200, big.data(), 2000, "%S!", longWide.c_str());
    std::string expected;
    for (int i = 0; i < 700; ++i) expected += "\x82\xA0";
    EXPECT_EQ(std::string(big.data()), expected + "!");
}

TEST(Print, CutOutputStaysTerminatedAtACharacterBoundary)
{
    // Four bytes hold three characters and the terminator.
    const Formatted four = FormatInto(4, "abcdef");
    EXPECT_EQ(four.result, 0);
    EXPECT_EQ(four.text, "abc");
    EXPECT_TRUE(four.guardIntact);

    const Formatted none = FormatInto(0, "abc");
    EXPECT_EQ(none.result, 0);
    EXPECT_TRUE(none.guardIntact);

    // Every size, every kind of field: the output is the start of the full
    // text, cut where a whole character ends.
    const char* format = "x%5d|%-6s|%.3f|%c%#x|%S|%%|%e\x82\xA0";
    // The full text is the reference. Sizes run from 0 to two past its length, so both cut and
    // uncut sizes are covered.
    const std::string full = Narrow(format, -12, "ab\x82\xA0", 3.14159, 'q', 255, u"\u3044z", 1e10);
    for (uint32_t size = 0; size <= full.size() + 2; ++size) {
        const Formatted cut = FormatInto(size, format, -12, "ab\x82\xA0", 3.14159, 'q', 255, u"\u3044z", 1e10);
        ASSERT_TRUE(cut.guardIntact) << size;
        ASSERT_EQ(cut.result, 0);
        if (size == 0) continue;
        // Strictly below size, because one unit always goes to the terminator.
        ASSERT_LT(cut.text.size(), size);
        ASSERT_EQ(full.compare(0, cut.text.size(), cut.text), 0) << size << ": " << cut.text;
        size_t at = 0;
        while (at < cut.text.size()) at += static_cast<size_t>(KyLib::CodeCharByteLength(cut.text.c_str() + at, 932));
        ASSERT_EQ(at, cut.text.size()) << size;
    }
    // UTF-16: a surrogate pair is never split.
    char16_t wide[4];
    // "ab" plus the pair needs four units and a terminator, five in all. Four units do not fit the
    // pair, so it is dropped whole. "a" plus the pair fits in four.
    KyLib::CodeFormatBounded(1200, 1, 932, 1200, wide, 4, u"ab%s", u"\U0001F600");
    EXPECT_EQ(std::u16string(wide), u"ab");
    KyLib::CodeFormatBounded(1200, 1, 932, 1200, wide, 4, u"a%s", u"\U0001F600");
    EXPECT_EQ(std::u16string(wide), u"a\U0001F600");
    // An unsupported output page writes nothing.
    char untouched[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(KyLib::CodeFormatBounded(437, 0, 932, 1200, untouched, 4, "ab"), 0);
    EXPECT_EQ(untouched[0], 'x');
    // Widths far beyond the buffer stop at its end.
    EXPECT_EQ(FormatInto(8, "%999999999d", 1).text, "       ");
    EXPECT_EQ(FormatInto(8, "%-2147483647d|", 1).text, "1      ");
    // A width past the int range is checked only for writes beyond the buffer.
    EXPECT_EQ(FormatInto(8, "%99999999999999999999d", 1).guardIntact, true);
}

TEST(Print, LongFormatsAndWrappers)
{
    // Above 1007 characters the format copy is allocated.
    std::string format(3000, '.');
    format += "%d";
    std::vector<char> out(4000);
    KyLib::CodeFormatBounded(932, 0, 932, 1200, out.data(), 4000, format.c_str(), 5);
    EXPECT_EQ(std::string(out.data()), std::string(3000, '.') + "5");

    char narrow[16];
    // Six bytes give five characters, so "1234" is cut to "12", and the result is still 0.
    EXPECT_EQ(KyLib::NarrowFormatBounded(narrow, 6, "%s-%d", "ab", 1234), 0);
    EXPECT_STREQ(narrow, "ab-12");
    char16_t wide[16];
    EXPECT_EQ(KyLib::WideFormatBounded(wide, 16, u"%s=%S", u"k", "v"), 0);
    EXPECT_EQ(std::u16string(wide), u"k=v");
    // WideFormat and CodeFormat take no size.
    EXPECT_EQ(KyLib::WideFormat(wide, u"%03d", 7), 0);
    EXPECT_EQ(std::u16string(wide), u"007");
    EXPECT_EQ(KyLib::CodeFormat(932, 0, 932, 1200, narrow, "%x", 48879), 0);
    EXPECT_STREQ(narrow, "beef");
}

TEST(Print, FatalTextFormatLogsAndExits)
{
    KyTest::ScopedTempDir temp;
    // EXPECT_EXIT runs the call in a child process and expects exit code 255. The log is then
    // searched for the UTF-16LE bytes of the formatted message.
    EXPECT_EXIT(KyLib::FatalTextFormat(u"失敗 %d %s", 42, u"テスト"), testing::ExitedWithCode(255), "");
    const std::string log = KyTest::ReadFileBytes("Log.txt");
    EXPECT_NE(log.find(KyTest::Utf16LeBytes(u"失敗 42 テスト")), std::string::npos);
}

// ---- Floating point against an exact oracle ----------------------------------------------

// The exact decimal expansion of x > 0: its digits (no leading zero) and the
// exponent of the first one. The C library prints exact digits.
struct Exact {
    // 1101 significant digits, the first at text[0] and the rest after the point.
    std::string digits;
    // The power of ten of the first digit.
    int exponent;
};

// Empty digits for 0.
Exact ExactDecimal(double x)
{
    if (x == 0) return Exact{"", 0};
    static char text[1300];
    // 1101 significant digits exceed the longest exact decimal expansion of any double, so the
    // digits are exact and the tail is zeros.
    std::snprintf(text, sizeof text, "%.1100e", x);
    Exact e;
    // Skips the '.' at text[1].
    e.digits = std::string(1, text[0]) + std::string(text + 2, 1100);
    e.exponent = std::atoi(std::strchr(text, 'e') + 1);
    return e;
}

// Keeps the digits before position `keep` of a digit string and rounds by
// the engine's rule: up only when what is dropped is above half. Returns
// the kept digits, with one more when the carry runs out.
std::string RoundDigits(const std::string& digits, int keep)
{
    // A negative keep is used by OracleF callers only when nothing is to be kept, and gives an
    // empty result.
    if (keep < 0) return std::string();
    std::string kept = digits.substr(0, static_cast<size_t>(keep));
    kept.resize(static_cast<size_t>(keep), '0');
    const std::string rest = static_cast<size_t>(keep) < digits.size() ? digits.substr(static_cast<size_t>(keep)) : "";
    const bool up =
        !rest.empty() && (rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos));
    if (!up) return kept;
    int i = keep - 1;
    for (; i >= 0 && kept[static_cast<size_t>(i)] == '9'; --i) kept[static_cast<size_t>(i)] = '0';
    if (i >= 0) ++kept[static_cast<size_t>(i)];
    else kept.insert(kept.begin(), '1');
    return kept;
}

std::string ExponentText(int exponent, char letter)
{
    char text[16];
    // The exponent takes at least three digits, as in "e+004" and "e+100".
    std::snprintf(text, sizeof text, "%c%c%03d", letter, exponent < 0 ? '-' : '+', std::abs(exponent));
    return text;
}

// Rounds to p + 1 significant digits. A carry that adds a digit, such as 9.996 at p = 2 giving
// "1000", drops the last digit and raises the exponent, giving "1.00e+001".
std::string OracleE(const Exact& e, int p, bool upper)
{
    std::string digits(static_cast<size_t>(p) + 1, '0');
    int exponent = 0;
    if (!e.digits.empty()) {
        digits = RoundDigits(e.digits, p + 1);
        exponent = e.exponent;
        if (digits.size() > static_cast<size_t>(p) + 1) digits.pop_back(), ++exponent;
    }
    return digits.substr(0, 1) + (p > 0 ? "." + digits.substr(1) : "") + ExponentText(exponent, upper ? 'E' : 'e');
}

std::string OracleF(const Exact& e, int p)
{
    if (e.digits.empty()) return "0" + (p > 0 ? "." + std::string(static_cast<size_t>(p), '0') : "");
    // The digits from the units place on.
    std::string all = e.digits;
    int units = e.exponent + 1;
    // For x below 1, leading zeros are inserted so the digits start at the units place. For 0.0123
    // the exponent is -2, so units is -1, two zeros go in, and units becomes 1.
    if (units <= 0) all.insert(0, static_cast<size_t>(1 - units), '0'), units = 1;
    const std::string kept = RoundDigits(all, units + p);
    // A carry out of the top digit, as in 9.96 at one decimal, adds an integer digit.
    if (kept.size() > static_cast<size_t>(units + p)) ++units;
    std::string integer = kept.substr(0, static_cast<size_t>(units));
    // Strips leading zeros of the integer part but keeps at least one.
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
    return integer + (p > 0 ? "." + kept.substr(static_cast<size_t>(units)) : "");
}

std::string WithoutTrailingZeros(std::string number)
{
    if (number.find('.') == std::string::npos) return number;
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
    return number;
}

// Precision 0 counts as 1. The exponent comes from the rounded E form, so a carry can move a value
// into the F range. With p = 6, 123456 has exponent 5 and prints in F form, while 1234567 has
// exponent 6 and stays in E form as "1.23457e+006".
std::string OracleG(const Exact& e, int precision, bool upper)
{
    const int p = precision == 0 ? 1 : precision;
    const char letter = upper ? 'E' : 'e';
    const std::string form = OracleE(e, p - 1, upper);
    const int exponent = std::atoi(form.c_str() + form.find(letter) + 1);
    if (exponent >= -4 && exponent < p) return WithoutTrailingZeros(OracleF(e, p - 1 - exponent));
    return WithoutTrailingZeros(form.substr(0, form.find(letter))) + ExponentText(exponent, letter);
}

// Thirteen hex digits hold the 52 fraction bits. Subnormals are scaled by 2^64 so snprintf prints
// them with a leading 1, and the shift is then taken back from the exponent.
std::string OracleA(double x, int p, bool upper)
{
    if (x == 0) return "0x0" + (p > 0 ? "." + std::string(static_cast<size_t>(p), '0') : "") + (upper ? "P+0" : "p+0");
    int shift = 0;
    if (x < DBL_MIN) x = std::ldexp(x, 64), shift = 64;
    char text[64];
    std::snprintf(text, sizeof text, "%.13a", x);  // 0x1.hhhhhhhhhhhhhp+E
    // Skips "0x1." and keeps the thirteen fraction digits.
    std::string hex(text + 4, 13);
    int exponent = std::atoi(std::strchr(text, 'p') + 1) - shift;
    std::string lead = "1";
    if (p < 13) {
        const std::string rest = hex.substr(static_cast<size_t>(p));
        hex.resize(static_cast<size_t>(p));
        // Rounds up only when the dropped part is above half. At %.0a, 1.5 is 0x1.8, exactly half,
        // and stays 1. 1.75 is 0x1.c, which carries past every digit and raises the exponent.
        const bool up = rest[0] > '8' || (rest[0] == '8' && rest.find_first_not_of('0', 1) != std::string::npos);
        if (up) {
            int i = p - 1;
            for (; i >= 0 && hex[static_cast<size_t>(i)] == 'f'; --i) hex[static_cast<size_t>(i)] = '0';
            if (i >= 0)
                hex[static_cast<size_t>(i)] =
                    "0123456789abcdef"[std::strtol(std::string(1, hex[static_cast<size_t>(i)]).c_str(), nullptr, 16) +
                                       1];
            else ++exponent;  // 2.0 is 1.0 with the next exponent
        }
    } else {
        // Precisions beyond 13 are padded with zeros; the value has no more bits.
        hex.append(static_cast<size_t>(p - 13), '0');
    }
    std::string out = "0x" + lead + (p > 0 ? "." + hex : "") + (upper ? "P" : "p") + (exponent < 0 ? "-" : "+") +
                      std::to_string(std::abs(exponent));
    // Upper-casing starts after "0x1", so the prefix stays lower case, as in "0x1.FF0000P+7".
    if (upper)
        for (size_t i = 3; i < out.size(); ++i)
            out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
    return out;
}

std::vector<double> OracleValues()
{
    // A fixed seed keeps the value list the same on every run.
    std::mt19937_64 random(2024);
    std::vector<double> values = {0.0,  1.0,         0.5,    2.5,    0.125,   9.5,     99.5,
                                  0.05, 1e22,        1e23,   5e-324, DBL_MIN, DBL_MAX, 9.999999999999999e22,
                                  0.1,  123456789.0, 1.0 / 3};
    for (int i = 0; i < 400; ++i) {
        // The sign bit is cleared; the test checks each value's negation itself.
        uint64_t bits = random() & ~(uint64_t{1} << 63);
        // An all-ones exponent field is an infinity or a NaN, which the oracle does not model.
        if ((bits >> 52) == 0x7FF) continue;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    std::uniform_real_distribution<double> moderate(-12, 12);
    for (int i = 0; i < 800; ++i) values.push_back(std::pow(10.0, moderate(random)));
    // Exact halves at many decimal places: k / 2^n.
    for (int i = 0; i < 200; ++i)
        values.push_back(std::ldexp(static_cast<double>(random() % 100000), -static_cast<int>(random() % 20)));
    // Just below powers of ten and of two.
    for (int k = -20; k <= 20; ++k) {
        // The largest doubles just below a power of ten and of two, where rounding carries ripple
        // through many digits.
        values.push_back(std::nextafter(std::pow(10.0, k), 0.0));
        values.push_back(std::nextafter(std::ldexp(1.0, k * 3), 0.0));
    }
    return values;
}

TEST(Print, FloatingPointMatchesAnExactOracle)
{
    char format[16];
    int checked = 0;
    for (const double x : OracleValues()) {
        const Exact exact = ExactDecimal(x);
        for (int p = 0; p <= 20; ++p) {
            for (const char letter : {'e', 'f', 'g', 'a', 'E', 'G', 'A'}) {
                // Builds a spec such as "%.7g" for each precision and letter.
                std::snprintf(format, sizeof format, "%%.%d%c", p, letter);
                const bool upper = letter == 'E' || letter == 'G' || letter == 'A';
                std::string expected;
                switch (letter) {
                case 'e':
                case 'E': expected = OracleE(exact, p, upper); break;
                case 'f': expected = OracleF(exact, p); break;
                case 'g':
                case 'G': expected = OracleG(exact, p, upper); break;
                default: expected = OracleA(x, p, upper); break;
                }
                ASSERT_EQ(Narrow(format, x), expected) << format << " of " << std::hexfloat << x;
                // For zero no '-' is expected, because -0.0 prints without a sign.
                ASSERT_EQ(Narrow(format, -x), (x != 0 ? "-" : "") + expected)
                    << format << " of -" << std::hexfloat << x;
                ++checked;
            }
        }
    }
    // About 1700 values, times 21 precisions, times 7 letters, so the count shows the loops ran in
    // full.
    EXPECT_GT(checked, 150000);
    // Default precisions.
    const Exact e = ExactDecimal(3.75);
    // Without a precision, each conversion behaves as precision 6.
    EXPECT_EQ(Narrow("%f|%e|%g|%a", 3.75, 3.75, 3.75, 3.75),
              OracleF(e, 6) + "|" + OracleE(e, 6, false) + "|" + OracleG(e, 6, false) + "|" + OracleA(3.75, 6, false));
}

TEST(Print, LongPrecisionsStayInTheirBuffers)
{
    const Exact tiny = ExactDecimal(5e-324);
    // The smallest subnormal at 900 decimals checks that long digit runs stay exact.
    const std::string e = Narrow("%.900e", 5e-324);
    EXPECT_EQ(e, OracleE(tiny, 900, false));
    EXPECT_EQ(e.substr(0, 10), tiny.digits.substr(0, 1) + "." + tiny.digits.substr(1, 8));
    // Precisions beyond the text buffer are cut to what fits.
    std::vector<char> big(8000);
    KyLib::CodeFormatBounded(932, 0, 932, 1200, big.data(), 8000, "%.5000e", 1.0);
    // A precision of 5000 is cut to 1000 digits.
    EXPECT_EQ(std::string(big.data()), "1." + std::string(1000, '0') + "e+000");
    KyLib::CodeFormatBounded(932, 0, 932, 1200, big.data(), 8000, "%.5000f", DBL_MAX);
    EXPECT_LT(std::strlen(big.data()), 1024u);
    // DBL_MAX has 309 integer digits, so 320 characters cover the point and the first fraction
    // digits.
    EXPECT_EQ(std::string(big.data()).substr(0, 320), OracleF(ExactDecimal(DBL_MAX), 700).substr(0, 320));
    KyLib::CodeFormatBounded(932, 0, 932, 1200, big.data(), 8000, "%.5000f", 5e-324);
    EXPECT_EQ(std::string(big.data()).substr(0, 2), "0.");
    KyLib::CodeFormatBounded(932, 0, 932, 1200, big.data(), 8000, "%.5000g|%.5000a", 0.1, 0.1);
    // Both long fields are cut, so together they stay under 2048 bytes.
    EXPECT_LT(std::strlen(big.data()), 2048u);
}

}  // namespace
