// String functions over the units of a code page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text/KyCodeStr.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A buffer of size bytes preset to 0xEE, with 8 guard bytes behind it.
struct Guarded {
    // Every byte starts as 0xEE, content and guard alike, so a content position the function never
    // wrote can be told apart from a written zero. The expected vectors rely on this.
    explicit Guarded(size_t size) : size(size), bytes(size + 8, 0xEE) {}
    uint8_t* data() { return bytes.data(); }
    // Returns only the size bytes under test. The guard bytes are checked separately by
    // GuardIntact.
    Bytes Content() const { return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)); }
    bool GuardIntact() const
    {
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != 0xEE) return false;
        return true;
    }
    size_t size;
    Bytes bytes;
};

// Keeps the terminating zero of text, then appends extra bytes of 0xEE. With the default extra of
// 0, Narrow("ab") is {'a', 'b', 0}.
Bytes Narrow(const char* text, size_t extra = 0)
{
    Bytes b(text, text + std::strlen(text) + 1);
    b.resize(b.size() + extra, 0xEE);
    return b;
}

TEST(CodeStr, LengthCopyAndAppend)
{
    EXPECT_EQ(KyLib::CodeStrLength(932, "abcdef"), 6);
    // Length counts units, not characters: the emoji is a surrogate pair, so three characters give
    // four UTF-16 units.
    EXPECT_EQ(KyLib::CodeStrLength(1200, u"ab\U0001F600"), 4);
    const char32_t wide32[] = U"xyz";
    EXPECT_EQ(KyLib::CodeStrLength(32766, wide32), 3);
    // Page 437 is not handled, so the length comes back as 0 rather than 3.
    EXPECT_EQ(KyLib::CodeStrLength(437, "abc"), 0);

    char16_t buffer[16] = u"ab";
    KyLib::CodeStrAppend(1200, buffer, u"cd");
    EXPECT_EQ(std::u16string(buffer), u"abcd");
    KyLib::CodeStrCopy(1200, buffer, u"z");
    EXPECT_EQ(std::u16string(buffer), u"z");
    KyLib::WideStrAppend(buffer, u"y");
    // Copying to buffer + 2 writes over the terminator that follows "zy", which extends the string
    // to "zyx".
    KyLib::WideStrCopy(buffer + 2, u"x");
    EXPECT_EQ(std::u16string(buffer), u"zyx");
    EXPECT_EQ(KyLib::WideStrLength(buffer), 3);
    EXPECT_EQ(KyLib::NarrowStrLength("four"), 4);
}

// The size is in bytes, and only whole units that fit are written, with one unit kept for the
// terminator. For example, UTF-16 at size 7 holds three whole units, so two characters and a
// terminator are written and the seventh byte stays 0xEE. A shorter source is not zero-padded past
// its terminator.
TEST(CodeStr, BoundedCopies)
{
    struct Case {
        const char* name;
        int page;
        Bytes source;
        uint32_t size;
        Bytes expected;  // the size bytes after the copy
    };
    const Case cases[] = {
        {"narrow size 4", 932, Narrow("abcdef"), 4, {'a', 'b', 'c', 0}},
        {"narrow size 1", 932, Narrow("abcdef"), 1, {0}},
        {"narrow size 0", 932, Narrow("abcdef"), 0, {}},
        {"short source", 65001, Narrow("ab"), 5, {'a', 'b', 0, 0xEE, 0xEE}},
        {"UTF-16 size 7: two units, the seventh byte untouched",
         1200,
         {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 0, 0},
         7,
         {'a', 0, 'b', 0, 0, 0, 0xEE}},
        {"UTF-16 size 1: nothing", 1200, {'a', 0, 0, 0}, 1, {0xEE}},
        {"UTF-32 size 7: terminator only", 32767, {0, 0, 0, 'a', 0, 0, 0, 0}, 7, {0, 0, 0, 0, 0xEE, 0xEE, 0xEE}},
        {"unsupported page", 437, Narrow("abc"), 4, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        // Names the failing case in the test output.
        SCOPED_TRACE(c.name);
        Guarded out(c.size);
        KyLib::CodeStrCopyBounded(c.page, out.data(), c.size, c.source.data());
        EXPECT_EQ(out.Content(), c.expected);
        EXPECT_TRUE(out.GuardIntact());
    }
    char16_t wide[4];
    // sizeof wide is 8 bytes, which is four UTF-16 units: three characters plus the terminator.
    KyLib::WideStrCopyBounded(wide, sizeof wide, u"abcdef");
    EXPECT_EQ(std::u16string(wide), u"abc");
    char narrow[3];
    // Three bytes hold two characters and the terminator.
    KyLib::NarrowStrCopyBounded(narrow, sizeof narrow, "xyz");
    EXPECT_STREQ(narrow, "xy");
}

TEST(CodeStr, BoundedAppends)
{
    // Already size - 1 characters: nothing is appended.
    Guarded full(6);
    std::memcpy(full.data(), "abcde", 6);
    KyLib::CodeStrAppendBounded(932, full.data(), 6, "xy");
    EXPECT_EQ(full.Content(), Narrow("abcde"));

    Guarded room(6);
    std::memcpy(room.data(), "ab", 3);
    // Six bytes holding "ab" leave room for three more characters and a terminator, so "xyzw" is
    // cut to "xyz".
    KyLib::CodeStrAppendBounded(932, room.data(), 6, "xyzw");
    EXPECT_EQ(room.Content(), Narrow("abxyz"));
    EXPECT_TRUE(room.GuardIntact());

    // A destination without a terminator within the size is left alone.
    Guarded unterminated(4);
    // The bytes behind these four are guard bytes of 0xEE, not zero, so no terminator lies within
    // the size.
    std::memcpy(unterminated.data(), "abcd", 4);
    KyLib::CodeStrAppendBounded(932, unterminated.data(), 4, "x");
    EXPECT_EQ(unterminated.Content(), (Bytes{'a', 'b', 'c', 'd'}));
    EXPECT_TRUE(unterminated.GuardIntact());

    char16_t wide[5] = u"ab";
    // Five units hold four characters, so only "cd" of "cdef" fits after "ab".
    KyLib::WideStrAppendBounded(wide, sizeof wide, u"cdef");
    EXPECT_EQ(std::u16string(wide), u"abcd");
    char narrow[5] = "a";
    KyLib::NarrowStrAppendBounded(narrow, sizeof narrow, "bcdef");
    EXPECT_STREQ(narrow, "abcd");
}

// CodeStrCopyCount copies at most n units. A shorter source is padded with zero units up to n; a
// longer one is cut at n with no terminator added.
TEST(CodeStr, CountedCopies)
{
    Guarded padded(6);
    KyLib::CodeStrCopyCount(932, padded.data(), "ab", 5);
    // "ab" is followed by three zeros to reach n = 5, and the sixth byte is left as it was.
    EXPECT_EQ(padded.Content(), (Bytes{'a', 'b', 0, 0, 0, 0xEE}));

    Guarded cut(6);
    KyLib::CodeStrCopyCount(932, cut.data(), "abcdefg", 5);
    EXPECT_EQ(cut.Content(), (Bytes{'a', 'b', 'c', 'd', 'e', 0xEE}));

    Guarded none(2);
    KyLib::CodeStrCopyCount(932, none.data(), "ab", 0);
    // Zero and negative counts both write nothing.
    KyLib::CodeStrCopyCount(932, none.data(), "ab", -3);
    EXPECT_EQ(none.Content(), (Bytes{0xEE, 0xEE}));

    // Bounded: n cut to the whole units of the size.
    Guarded bounded(5);
    // Five bytes give two whole UTF-16 units, so n of 4 becomes 2. 'a' and 'b' are copied with no
    // terminator, and the fifth byte stays 0xEE.
    KyLib::CodeStrCopyCountBounded(1200, bounded.data(), 5, u"abcdef", 4);
    EXPECT_EQ(bounded.Content(), (Bytes{'a', 0, 'b', 0, 0xEE}));
    EXPECT_TRUE(bounded.GuardIntact());
    Guarded tiny(1);
    // One byte holds no whole two-byte unit, so nothing is written.
    KyLib::CodeStrCopyCountBounded(1200, tiny.data(), 1, u"abcdef", 4);
    EXPECT_EQ(tiny.Content(), (Bytes{0xEE}));

    char16_t wide[6];
    std::fill(std::begin(wide), std::end(wide), u'#');
    // 8 bytes are four units, so n of 6 becomes 4: "x" plus three zero units. The last two
    // elements keep '#'.
    KyLib::WideStrCopyCountBounded(wide, 8, u"x", 6);
    EXPECT_EQ(std::u16string(wide, 6), std::u16string(u"x\0\0\0##", 6));
}

TEST(CodeStr, Compare)
{
    // Results come out as -1, 0 or 1, not as a difference of units.
    EXPECT_EQ(KyLib::CodeStrCompare(932, "abc", "abd"), -1);
    EXPECT_EQ(KyLib::CodeStrCompare(932, "abc", "ab"), 1);
    EXPECT_EQ(KyLib::CodeStrCompare(932, "", ""), 0);
    EXPECT_EQ(KyLib::CodeStrCompare(932, "\xFF", "A"), 1);  // unsigned bytes
    EXPECT_EQ(KyLib::CodeStrCompare(1200, u"\xFF00", u"A"), 1);
    // Page 437 gives 0 even for unequal strings.
    EXPECT_EQ(KyLib::CodeStrCompare(437, "a", "b"), 0);
    // UTF-16BE units compare by their big-endian value: 0x0100 above 0x00FF.
    const uint8_t be100[] = {0x01, 0x00, 0, 0}, beFF[] = {0x00, 0xFF, 0, 0};
    EXPECT_EQ(KyLib::CodeStrCompare(1201, be100, beFF), 1);
    // Read as UTF-16LE, the same bytes are 0x0001 and 0xFF00, so the order flips.
    EXPECT_EQ(KyLib::CodeStrCompare(1200, be100, beFF), -1);
    EXPECT_EQ(KyLib::CodeStrCompareAscii(1200, u"abc", "abc"), 0);
    EXPECT_EQ(KyLib::CodeStrCompareAscii(1200, u"ab", "abc"), -1);
    // 0xE9 is above 0x01, so the wide side is greater although both strings share the prefix "ab".
    EXPECT_EQ(KyLib::CodeStrCompareAscii(1200, u"ab\xE9", "ab\x01"), 1);
    EXPECT_EQ(KyLib::WideStrCompare(u"b", u"a"), 1);
    EXPECT_EQ(KyLib::NarrowStrCompare("a", "b"), -1);
}

TEST(CodeStr, Search)
{
    const char abc[] = "abc";
    EXPECT_EQ(KyLib::CodeStrFind(932, abc, ""), abc);
    EXPECT_EQ(KyLib::CodeStrFind(932, "", "x"), nullptr);
    // An empty haystack gives nullptr even for an empty needle, while a non-empty haystack with an
    // empty needle gives its start.
    EXPECT_EQ(KyLib::CodeStrFind(932, "", ""), nullptr);
    EXPECT_EQ(KyLib::CodeStrFind(932, abc, "bc"), abc + 1);
    EXPECT_EQ(KyLib::CodeStrFind(932, abc, "bd"), nullptr);
    const char aab[] = "aab";
    // The partial match at position 0 fails on the second byte, and the search restarts at
    // position 1.
    EXPECT_EQ(KyLib::CodeStrFind(932, aab, "ab"), aab + 1);
    const char16_t wide[] = u"xxyxyz";
    EXPECT_EQ(KyLib::WideStrFind(wide, u"xyz"), wide + 3);
    EXPECT_EQ(KyLib::WideStrFind(wide, u"xyzz"), nullptr);

    // Stepping by characters: the trail byte 0x5C of the Shift-JIS pair 0x815C
    // is not the backslash searched for.
    const char sjis[] =
        "\x81\x5C"
        "a\\";
    EXPECT_EQ(KyLib::CodeStrFindChar(932, sjis, '\\'), sjis + 3);
    // The two-byte character is matched by its whole value 0x815C at the pair's first byte.
    EXPECT_EQ(KyLib::CodeStrFindChar(932, sjis, 0x815C), sjis);
    // A three-byte UTF-8 character whose bytes include 0x81 is stepped over.
    const char utf8[] =
        "\xE3\x81\x82"
        "b";
    EXPECT_EQ(KyLib::CodeStrFindChar(65001, utf8, 'b'), utf8 + 3);
    EXPECT_EQ(KyLib::CodeStrFindChar(65001, utf8, 0x3042), utf8);
    EXPECT_EQ(KyLib::CodeStrFindChar(65001, utf8, 0x81), nullptr);
    // Searching for zero does not return the terminator's position.
    EXPECT_EQ(KyLib::CodeStrFindChar(65001, utf8, 0), nullptr);
    const char16_t pair[] = u"a\U0001F600b";
    EXPECT_EQ(KyLib::CodeStrFindChar(1200, pair, 0x1F600), pair + 1);
    // The low surrogate alone is not found, because the search steps over the pair as one
    // character.
    EXPECT_EQ(KyLib::CodeStrFindChar(1200, pair, 0xDE00), nullptr);
    EXPECT_EQ(KyLib::WideStrFindChar(pair, u'b'), pair + 3);
}

TEST(CodeStr, UpperAscii)
{
    char16_t wide[] = u"a\u00E91z";
    // The function returns its argument. Only a to z change, so U+00E9 and '1' are kept.
    EXPECT_EQ(KyLib::WideStrUpperAscii(wide), wide);
    EXPECT_EQ(std::u16string(wide), u"A\u00E91Z");
    // Trail bytes in "a" to "z" are never changed: 0x8261 is a full-width "Ａ".
    char sjis[] =
        "\x82\x61"
        "b\x82\x7A";
    KyLib::CodeStrUpperAscii(932, sjis);
    EXPECT_STREQ(sjis,
                 "\x82\x61"
                 "B\x82\x7A");
    uint8_t be32[] = {0, 0, 0, 'q', 0, 1, 0xF6, 0, 0, 0, 0, 0};
    // Only the 'q' unit is checked. Each four-byte big-endian unit is treated as one character.
    KyLib::CodeStrUpperAscii(32767, be32);
    EXPECT_EQ(be32[3], 'Q');
    char unsupported[] = "abc";
    KyLib::CodeStrUpperAscii(437, unsupported);
    EXPECT_STREQ(unsupported, "abc");
}

TEST(CodeStr, IntToText)
{
    char16_t wide[40];
    // The call returns the buffer. INT32_MIN is printed in full, so its magnitude is produced
    // without overflow.
    EXPECT_EQ(KyLib::CodeIntToText(1200, INT32_MIN, wide, 10), wide);
    EXPECT_EQ(std::u16string(wide), u"-2147483648");
    char narrow[40];
    KyLib::CodeIntToText(65001, 255, narrow, 16);
    EXPECT_STREQ(narrow, "ff");
    KyLib::CodeIntToText(932, 0, narrow, 2);
    EXPECT_STREQ(narrow, "0");
    KyLib::CodeIntToText(932, -5, narrow, 2);
    // Negative values in any base get a sign and their magnitude, not a two's-complement bit
    // pattern.
    EXPECT_STREQ(narrow, "-101");
    KyLib::CodeIntToText(932, 35, narrow, 36);
    EXPECT_STREQ(narrow, "z");
    KyLib::CodeIntToText(932, INT32_MIN, narrow, 2);
    EXPECT_STREQ(narrow, "-10000000000000000000000000000000");
    uint8_t be32[16] = {};
    KyLib::CodeIntToText(32767, 7, be32, 10);
    // Each digit becomes a four-byte big-endian unit, followed by a four-byte zero terminator.
    EXPECT_EQ(Bytes(be32, be32 + 8), (Bytes{0, 0, 0, '7', 0, 0, 0, 0}));
    // A base outside 2 to 36 writes only the terminator.
    std::memset(narrow, 'x', sizeof narrow);
    KyLib::CodeIntToText(932, 12, narrow, 1);
    EXPECT_STREQ(narrow, "");
    KyLib::CodeIntToText(932, 12, narrow, 37);
    EXPECT_STREQ(narrow, "");
    // An unsupported page writes nothing.
    std::memset(narrow, 'x', sizeof narrow);
    // The buffer is still returned, but not a single unit is written.
    EXPECT_EQ(KyLib::CodeIntToText(437, 12, narrow, 10), narrow);
    EXPECT_EQ(narrow[0], 'x');
    EXPECT_EQ(std::u16string(KyLib::WideIntToText(-42, wide, 10)), u"-42");
}

}  // namespace
