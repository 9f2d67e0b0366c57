// Character codes: the code-page tables against iconv, one-character
// functions, and whole-string conversion between every pair of pages.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PackLzWriter.h"
#include "text/KyCharCode.h"
#include "text/KyCodeStr.h"

namespace {

using Bytes = std::vector<uint8_t>;
using KyLib::CodeTables;

// 1200 and 1201 are UTF-16 little and big endian, and 32766 and 32767 are UTF-32 in the same
// order: 32766 writes 0x12345678 as 78 56 34 12. 65001 is UTF-8 and 1252 is a single-byte page.
// Page 437 appears below as a page the functions reject.
constexpr int kAllPages[] = {932, 936, 949, 950, 1252, 1200, 1201, 32766, 32767, 65001};
// These are the double-byte pages with built tables, in the order of the table index i: the
// forward-table test checks CodePageBlobs[i].page against this list.
constexpr int kTablePages[] = {932, 936, 949, 950};

class CharCodeTest : public ::testing::Test {
protected:
    // Every test builds the tables first. Building again is harmless, as
    // BuildingTwiceChangesNothing shows.
    void SetUp() override { ASSERT_EQ(KyLib::CodeTablesBuild(), 0); }
};

// ---- Tables -----------------------------------------------------------------------------

bool LeadByte(int page, unsigned byte)
{
    // Shift-JIS lead bytes are 0x81 to 0x9F and 0xE0 to 0xFC, so 0xA1 to 0xDF (half-width kana),
    // 0x80 and 0xFD up are single bytes. The other table pages treat every byte from 0x80 as a
    // lead.
    return page == 932 ? (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) : byte >= 0x80;
}

// What iconv makes of every code the engine can read in the page: single
// bytes that are no lead bytes, lead x 256 + trail for trails 1 to 255. A
// code maps when iconv uses all of it and gives one UTF-16 unit.
std::vector<uint16_t> IconvForwardTable(int page)
{
    const std::string name = "CP" + std::to_string(page);
    iconv_t cd = iconv_open("UTF-16LE", name.c_str());
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << name;
    std::vector<uint16_t> table(65536, 0);
    // A two-byte code goes in lead byte first, as in the text. For one byte only in[0] is used,
    // since count limits the input to one byte.
    auto convert = [&](unsigned code, int count) {
        char in[2] = {static_cast<char>(count == 2 ? code >> 8 : code), static_cast<char>(code & 0xFF)};
        unsigned char out[8];
        char* inPtr = in;
        char* outPtr = reinterpret_cast<char*>(out);
        size_t inLeft = static_cast<size_t>(count), outLeft = sizeof out;
        // Resetting the converter before each code stops a failed or partial conversion from
        // carrying state into the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Only a full read giving exactly one 16-bit unit counts, so codes needing a surrogate
        // pair, and codes iconv rejects, stay 0 in the table.
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 &&
            outLeft == sizeof out - 2)
            table[code] = static_cast<uint16_t>(out[0] | out[1] << 8);
    };
    // Codes 0 and trail byte 0 are never converted, so those entries stay 0.
    for (unsigned lead = 1; lead < 256; ++lead) {
        if (!LeadByte(page, lead)) {
            // Single bytes below 0x80 are converted for every page. Page 932 also gets its
            // non-lead high bytes such as 0xA1 to 0xDF. Other pages leave high single bytes at 0,
            // as the reverse-table test requires.
            if (page == 932 || lead < 0x80) convert(lead, 1);
            continue;
        }
        for (unsigned trail = 1; trail < 256; ++trail) convert(lead << 8 | trail, 2);
    }
    iconv_close(cd);
    return table;
}

TEST_F(CharCodeTest, ForwardTablesEqualIconv)
{
    for (int i = 0; i < KyLib::kCodeTableCount; ++i) {
        const int page = kTablePages[i];
        SCOPED_TRACE(page);
        EXPECT_EQ(KyLib::CodePageBlobs[i].page, page);
        const std::vector<uint16_t> expected = IconvForwardTable(page);
        int differences = 0;
        // All 65536 entries are compared and every difference is counted, but only the first five
        // are printed, so a wrong table does not flood the output.
        for (int code = 0; code < 65536; ++code)
            if (CodeTables.forward[i][code] != expected[code] && ++differences <= 5)
                ADD_FAILURE() << std::hex << "code " << code << ": " << CodeTables.forward[i][code] << " against "
                              << expected[code];
        EXPECT_EQ(differences, 0);
        // The table is written out as little-endian 16-bit units before the CRC, so it is compared
        // with the blob's stored checksum in one fixed byte order.
        Bytes little(65536 * 2);
        for (int code = 0; code < 65536; ++code) {
            little[code * 2] = static_cast<uint8_t>(CodeTables.forward[i][code]);
            little[code * 2 + 1] = static_cast<uint8_t>(CodeTables.forward[i][code] >> 8);
        }
        EXPECT_EQ(KyTool::Crc32(little.data(), little.size()), KyLib::CodePageBlobs[i].forwardChecksum);
    }
}

// For every unit, reverse must hold the highest code mapping to it. The ascending loop lets higher
// codes overwrite lower ones. Unit 0 maps back to nothing, because codes with unit 0 are the
// unmapped ones.
TEST_F(CharCodeTest, ReverseTablesKeepTheHighestCodeAndUnitZeroFree)
{
    for (int i = 0; i < KyLib::kCodeTableCount; ++i) {
        SCOPED_TRACE(kTablePages[i]);
        std::vector<uint32_t> highest(65536, 0);
        for (uint32_t code = 1; code < 65536; ++code)
            if (CodeTables.forward[i][code] != 0) highest[CodeTables.forward[i][code]] = code;
        for (uint32_t unit = 0; unit < 65536; ++unit) ASSERT_EQ(CodeTables.reverse[i][unit], highest[unit]) << unit;
        EXPECT_EQ(CodeTables.reverse[i][0], 0);
        EXPECT_EQ(CodeTables.forward[i][0], 0);
        // A single byte from 0x80 up would read back as a lead byte.
        if (kTablePages[i] != 932) {
            for (int b = 0x80; b < 0x100; ++b) EXPECT_EQ(CodeTables.forward[i][b], 0) << b;
        }
    }
    // Spot values, and a unit that three codes map to.
    EXPECT_EQ(CodeTables.forward[0][0x82A0], 0x3042);
    // Here 0x81CA, 0xEEF9 and 0xFA54 all map to 0xFFE2, and the reverse table keeps the highest,
    // 0xFA54.
    EXPECT_EQ(CodeTables.forward[0][0x815F], 0xFF3C);
    EXPECT_EQ(CodeTables.forward[0][0xB1], 0xFF71);
    EXPECT_EQ(CodeTables.forward[2][0x8141], 0xAC02);
    EXPECT_EQ(CodeTables.forward[0][0x81CA], 0xFFE2);
    EXPECT_EQ(CodeTables.forward[0][0xEEF9], 0xFFE2);
    EXPECT_EQ(CodeTables.forward[0][0xFA54], 0xFFE2);
    EXPECT_EQ(CodeTables.reverse[0][0xFFE2], 0xFA54);
}

TEST_F(CharCodeTest, BuildingTwiceChangesNothing)
{
    // The snapshot starts at forward and spans the sizes of both tables, taking reverse to lie
    // right after forward in CodeTables.
    const std::vector<uint8_t> before(
        reinterpret_cast<const uint8_t*>(CodeTables.forward),
        reinterpret_cast<const uint8_t*>(CodeTables.forward) + sizeof CodeTables.forward + sizeof CodeTables.reverse);
    EXPECT_EQ(KyLib::CodeTablesBuild(), 0);
    EXPECT_EQ(KyLib::CodeTablesBuild(), 0);
    EXPECT_EQ(0, std::memcmp(before.data(), CodeTables.forward, before.size()));
    EXPECT_EQ(CodeTables.built.load(), 1);
}

// ---- One character -------------------------------------------------------------------

TEST_F(CharCodeTest, UnitAndCharacterLengths)
{
    // The unit size is 2 for UTF-16, 4 for UTF-32 and 1 for the byte pages, and -1 for a page the
    // functions reject. Later tests use it as the terminator's size too.
    for (int page : kAllPages)
        EXPECT_EQ(KyLib::CodePageUnitSize(page), page == 1200 || page == 1201     ? 2
                                                 : page >= 32766 && page <= 32767 ? 4
                                                                                  : 1)
            << page;
    EXPECT_EQ(KyLib::CodePageUnitSize(437), -1);
    struct Case {
        int page;
        Bytes text;
        int length;
    };
    // Lengths come from the first unit alone. In 932, 0xA1, 0xFD and 0x80 are single bytes. In
    // 936, 0x80 is a lead. A UTF-16 high surrogate gives 4 and a lone low surrogate gives 2. A
    // UTF-8 lead byte gives its full length without looking further, and continuation bytes 0x80
    // to 0xBF, 0xFE and 0xFF give -1.
    const Case cases[] = {
        {932, {0x81, 0x40}, 2},  {932, {0xA1}, 1},
        {932, {0xE0, 0x40}, 2},  {932, {0xFD}, 1},
        {932, {0x80}, 1},        {936, {0x80, 0x40}, 2},
        {949, {0x7F}, 1},        {950, {0xFE, 0x40}, 2},
        {1252, {0xE9}, 1},       {1200, {0x00, 0xD8}, 4},
        {1200, {0x00, 0xDC}, 2}, {1201, {0xD8, 0x00}, 4},
        {1201, {0x00, 0xD8}, 2}, {32767, {0, 0, 0, 0x41}, 4},
        {65001, {0x7F}, 1},      {65001, {0xC0}, 2},
        {65001, {0xE0}, 3},      {65001, {0xF0}, 4},
        {65001, {0xF8}, 5},      {65001, {0xFC}, 6},
        {65001, {0x80}, -1},     {65001, {0xBF}, -1},
        {65001, {0xFE}, -1},     {65001, {0xFF}, -1},
        {437, {0x41}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KyLib::CodeCharByteLength(c.text.data(), c.page), c.length) << c.page << " " << int(c.text[0]);
}

TEST_F(CharCodeTest, ReadsOneCharacter)
{
    struct Case {
        const char* name;
        int page;
        Bytes text;
        uint32_t code;
        int length;
    };
    // Codes of the byte pages are page codes, not Unicode: 932 0xB1 reads as 0xB1. A high
    // surrogate combines with any next unit by its low ten bits: 0x10000 + (0x3D << 10) + 0x41 =
    // 0x1F441. A UTF-8 continuation byte is not checked either: C3 29 gives (0x03 << 6) | 0x29 =
    // 0xE9.
    const Case cases[] = {
        {"Shift-JIS pair", 932, {0x82, 0xA0, 0}, 0x82A0, 2},
        {"half-width kana is one byte", 932, {0xB1, 0}, 0xB1, 1},
        {"GBK pair", 936, {0x81, 0x40, 0}, 0x8140, 2},
        {"1252 byte", 1252, {0xE9, 0}, 0xE9, 1},
        {"UTF-16LE pair", 1200, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, 0x1F600, 4},
        {"UTF-16BE pair", 1201, {0xD8, 0x3D, 0xDE, 0x00, 0, 0}, 0x1F600, 4},
        {"lone low surrogate", 1200, {0x00, 0xDC, 0, 0}, 0xDC00, 2},
        {"any unit after a high surrogate", 1200, {0x3D, 0xD8, 0x41, 0x00, 0, 0}, 0x1F441, 4},
        {"UTF-32LE", 32766, {0x00, 0xF6, 0x01, 0x00, 0, 0, 0, 0}, 0x1F600, 4},
        {"UTF-32BE", 32767, {0x00, 0x01, 0xF6, 0x00, 0, 0, 0, 0}, 0x1F600, 4},
        {"UTF-8 three bytes", 65001, {0xE3, 0x81, 0x82, 0}, 0x3042, 3},
        {"UTF-8 six bytes", 65001, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0}, 0x7FFFFFFF, 6},
        {"UTF-8 following byte taken by its low bits", 65001, {0xC3, 0x29, 0}, 0xE9, 2},
        {"UTF-8 invalid lead", 65001, {0x80, 0x41, 0}, 0, 1},
        {"UTF-16 terminator", 1200, {0, 0}, 0, 2},
        {"UTF-32 terminator", 32767, {0, 0, 0, 0}, 0, 4},
        {"narrow terminator", 936, {0}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The -7 sentinel shows whether the length is written. For page 437 it must stay -7, with
        // 0 returned.
        int length = -7;
        EXPECT_EQ(KyLib::CodeCharRead(c.text.data(), c.page, &length), c.code);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(KyLib::CodeCharRead(c.text.data(), c.page, nullptr), c.code);
    }
    int length = -7;
    EXPECT_EQ(KyLib::CodeCharRead("A", 437, &length), 0u);
    EXPECT_EQ(length, -7);
}

TEST_F(CharCodeTest, WritesOneCharacter)
{
    struct Case {
        uint32_t code;
        int page;
        uint32_t limit;
        Bytes bytes;  // empty: 0 is returned
    };
    // limit caps the bytes written. A character that does not fit whole gives 0 and nothing, e.g.
    // 0x800 needs 3 UTF-8 bytes against a limit of 2. Codes past six-byte UTF-8, past 0x10FFFF for
    // UTF-16, or past 16 bits for a table page give 0. For 1252 only the low byte is written
    // (0x1E9 gives 0xE9). Code 0 writes a whole zero unit.
    const Case cases[] = {
        {0x41, 65001, 1, {0x41}},
        {0x7FF, 65001, 2, {0xDF, 0xBF}},
        {0x800, 65001, 2, {}},
        {0xFFFF, 65001, 3, {0xEF, 0xBF, 0xBF}},
        {0x10FFFF, 65001, 4, {0xF4, 0x8F, 0xBF, 0xBF}},
        {0x3FFFFFF, 65001, 5, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
        {0x7FFFFFFF, 65001, 6, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
        {0x80000000, 65001, 8, {}},
        {0x1F600, 1200, 4, {0x3D, 0xD8, 0x00, 0xDE}},
        {0x1F600, 1201, 4, {0xD8, 0x3D, 0xDE, 0x00}},
        {0x1F600, 1200, 3, {}},
        {0x110000, 1200, 8, {}},
        {0x3042, 1201, 2, {0x30, 0x42}},
        {0x12345678, 32766, 4, {0x78, 0x56, 0x34, 0x12}},
        {0x12345678, 32767, 4, {0x12, 0x34, 0x56, 0x78}},
        {0x12345678, 32767, 3, {}},
        {0x82A0, 932, 2, {0x82, 0xA0}},
        {0x82A0, 932, 1, {}},
        {0x41, 949, 1, {0x41}},
        {0x10000, 950, 8, {}},
        {0x1E9, 1252, 1, {0xE9}},
        {0, 1200, 2, {0, 0}},
        {0, 32766, 4, {0, 0, 0, 0}},
        {0, 65001, 1, {0}},
        {0x41, 437, 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " in " << std::dec << c.page);
        uint8_t out[10];
        // Filling with 0xEE lets the out[n] check catch any byte written past the reported count.
        std::memset(out, 0xEE, sizeof out);
        const uint32_t n = KyLib::CodeCharWrite(c.code, c.page, out, c.limit);
        EXPECT_EQ(n, c.bytes.size());
        EXPECT_EQ(Bytes(out, out + n), c.bytes);
        EXPECT_EQ(out[n], 0xEE);
        // A null buffer measures: it must report the same count under the same limit, and so must
        // the unbounded writer.
        EXPECT_EQ(KyLib::CodeCharWrite(c.code, c.page, nullptr, c.limit), n);
        if (!c.bytes.empty()) {
            EXPECT_EQ(KyLib::CodeCharWriteUnbounded(c.code, c.page, nullptr), n);
        }
    }
}

TEST_F(CharCodeTest, MapsOneCharacter)
{
    // The expected GBK code for U+3042 comes from the reverse table, not from a fixed number.
    const uint32_t gbkA = CodeTables.reverse[1][0x3042];
    ASSERT_NE(gbkA, 0u);
    struct Case {
        uint32_t code;
        int from, to;
        uint32_t expected;
    };
    // The same page on both sides returns the code as it stands, even an unmapped one like 0x1234.
    // Codes below 0x100 pass between 1252 and Unicode or 932 unchanged, but 0x20AC and 932's
    // 0x82A0 have no 1252 code and give 0. Code 0, page 437, codes with no mapping, and a 936 code
    // past 16 bits give 0.
    const Case cases[] = {
        {0x1234, 932, 932, 0x1234},
        {0xE9, 1252, 932, 0xE9},
        {0xE9, 1252, 1200, 0xE9},
        {0x82A0, 932, 1252, 0},
        {0xB1, 932, 1252, 0xB1},
        {0x82A0, 932, 936, gbkA},
        {0x82A0, 932, 65001, 0x3042},
        {0x82A0, 932, 437, 0},
        {0x3042, 1200, 932, 0x82A0},
        {0x1F600, 65001, 932, 0},
        {0x1F600, 1200, 32767, 0x1F600},
        {0xE9, 65001, 1252, 0xE9},
        {0x20AC, 1201, 1252, 0},
        {0x41, 437, 1200, 0},
        {0, 1200, 932, 0},
        {0x12345, 936, 1200, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KyLib::CodeCharConvert(c.code, c.from, c.to), c.expected)
            << std::hex << c.code << std::dec << " " << c.from << " -> " << c.to;
}

TEST_F(CharCodeTest, WalksStrings)
{
    // 'a', a surrogate-pair emoji and 'c' take four units. Index 2 points at unit 3, the 'c'.
    // Index 3, equal to the count, points at the terminator. Index 4 gives null.
    const char16_t three[] = u"a\U0001F600c";
    EXPECT_EQ(KyLib::CodeCharCount(three, 1200), 3);
    EXPECT_EQ(KyLib::CodeCharAt(three, 1200, 0), three);
    EXPECT_EQ(KyLib::CodeCharAt(three, 1200, 2), three + 3);
    EXPECT_EQ(KyLib::CodeCharAt(three, 1200, 3), three + 4);
    EXPECT_EQ(KyLib::CodeCharAt(three, 1200, 4), nullptr);

    uint32_t points[4] = {9, 9, 9, 9};
    // The result is in bytes and includes a zero terminator point: (1 + 1) x 4 = 8 for one emoji,
    // and (3 + 1) x 4 = 16 for three with a null buffer, which only measures.
    EXPECT_EQ(KyLib::CodeTextToCodePoints(u"\U0001F600", 1200, points), 8u);
    EXPECT_EQ(points[0], 0x1F600u);
    EXPECT_EQ(points[1], 0u);
    EXPECT_EQ(KyLib::CodeTextToCodePoints(three, 1200, nullptr), 16u);

    // A string starting with an invalid UTF-8 lead counts as empty, and the 'A' and 'B' after it
    // are never counted.
    const char bad[] =
        "\x80"
        "AB";
    EXPECT_EQ(KyLib::CodeCharByteLength(bad, 65001), -1);
    EXPECT_EQ(KyLib::CodeCharCount(bad, 65001), 0);

    // Unsupported pages.
    EXPECT_EQ(KyLib::CodeCharCount("abc", 437), 0);
    // For page 437, index 0 still returns the start, but any later index is null. The code-point
    // conversion writes only the terminator point, 4 bytes.
    const char abc[] = "abc";
    EXPECT_EQ(KyLib::CodeCharAt(abc, 437, 0), abc);
    EXPECT_EQ(KyLib::CodeCharAt(abc, 437, 1), nullptr);
    points[0] = 9;
    EXPECT_EQ(KyLib::CodeTextToCodePoints("abc", 437, points), 4u);
    EXPECT_EQ(points[0], 0u);
}

// ---- Whole strings -------------------------------------------------------------------

struct Converted {
    // This is the converter's return value, the bytes written or needed with the terminator.
    uint32_t result;
    Bytes bytes;  // the first result bytes
    // False if any of the eight 0xEE bytes after size changed.
    bool guardIntact;
};

// Converts into a heap block of exactly size bytes plus 8 guard bytes.
Converted Convert(const Bytes& source, int from, int to, uint32_t size)
{
    // size plus 8 guard bytes, all 0xEE, so any write past size shows as a changed guard byte.
    std::vector<uint8_t> buffer(size + 8, 0xEE);
    Converted c;
    c.result = KyLib::CodeTextConvert(source.data(), from, buffer.data(), size, to);
    // Taking at most size bytes keeps a result larger than the buffer from reading past it.
    c.bytes.assign(buffer.begin(), buffer.begin() + std::min<size_t>(c.result, size));
    c.guardIntact = true;
    for (size_t i = size; i < buffer.size(); ++i) c.guardIntact = c.guardIntact && buffer[i] == 0xEE;
    return c;
}

TEST_F(CharCodeTest, ConversionEdgeCases)
{
    struct Case {
        const char* name;
        Bytes source;
        int from, to;
        uint32_t size;
        Bytes expected;
    };
    // With 3 bytes for UTF-16, 'A' (2) plus the terminator (2) do not fit, so only the terminator
    // is written. For 932 into UTF-8 in 3 bytes, the kana needs 3 plus the terminator, so it is
    // skipped and 'A' still fits. The 936 path instead stops at the first character that does not
    // fit. An unmapped character becomes a zero byte or unit, which a reader then takes as the
    // end.
    const Case cases[] = {
        {"Shift-JIS A and a kana to UTF-16LE", {0x41, 0x82, 0xA0, 0}, 932, 1200, 100, {0x41, 0, 0x42, 0x30, 0, 0}},
        {"emoji to UTF-8", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, 1200, 65001, 100, {0xF0, 0x9F, 0x98, 0x80, 0}},
        {"emoji dropped for Shift-JIS", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}, 1200, 932, 100, {0}},
        {"e-acute to 1252", {0xE9, 0, 0, 0, 0, 0, 0, 0}, 32766, 1252, 100, {0xE9, 0}},
        {"euro dropped for 1252", {0xAC, 0x20, 0, 0}, 1200, 1252, 100, {0}},
        {"no room beside the terminator", {'A', 'B', 0}, 65001, 1200, 3, {0, 0}},
        {"direct skips what does not fit", {0x82, 0xA0, 0x41, 0}, 932, 65001, 3, {0x41, 0}},
        {"general path stops at what does not fit", {0xD6, 0xD0, 0x41, 0}, 936, 65001, 3, {0}},
        {"UTF-32LE to UTF-16LE",
         {0x41, 0, 0, 0, 0x42, 0, 0, 0, 0, 0, 0, 0},
         32766,
         1200,
         100,
         {0x41, 0, 0x42, 0, 0, 0}},
        {"invalid UTF-8 lead ends the string", {0x80, 0x41, 0}, 65001, 1200, 100, {0, 0}},
        {"unsupported source: terminator only", {0x41, 0}, 437, 1200, 100, {0, 0}},
        {"1252 to UTF-8", {0xE9, 0x41, 0}, 1252, 65001, 100, {0xC3, 0xA9, 0x41, 0}},
        {"unmapped code is a zero byte (direct)", {0xAC, 0x00, 0, 0}, 1201, 932, 100, {0, 0}},
        {"unmapped code is a zero unit (general)", {0xB0, 0xA1, 0x41, 0}, 949, 932, 100, {0, 0x41, 0}},
        {"double-byte page to double-byte page", {0x82, 0xA0, 0}, 932, 949, 100, {0xAA, 0xA2, 0}},
        {"UTF-16BE to UTF-32BE", {0xD8, 0x3D, 0xDE, 0x00, 0, 0}, 1201, 32767, 100, {0, 1, 0xF6, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Converted out = Convert(c.source, c.from, c.to, c.size);
        EXPECT_EQ(out.result, c.expected.size());
        EXPECT_EQ(out.bytes, c.expected);
        EXPECT_TRUE(out.guardIntact);
    }
    // An empty source is the destination's terminator alone.
    for (int from : kAllPages)
        for (int to : kAllPages) {
            const Converted out = Convert(Bytes(4, 0), from, to, 100);
            EXPECT_EQ(out.result, static_cast<uint32_t>(KyLib::CodePageUnitSize(to))) << from << " -> " << to;
            EXPECT_EQ(out.bytes, Bytes(out.result, 0));
        }
    // Nothing for an unsupported destination or a size below one terminator.
    EXPECT_EQ(Convert({0x41, 0}, 932, 437, 100).result, 0u);
    EXPECT_EQ(Convert({0x41, 0}, 932, 437, 100).bytes, Bytes{});
    EXPECT_EQ(Convert({0x41, 0, 0, 0}, 32767, 1200, 1).result, 0u);
    EXPECT_EQ(Convert({0x41, 0, 0, 0}, 1252, 32766, 3).result, 0u);
    EXPECT_EQ(Convert({0x41, 0}, 932, 65001, 0).result, 0u);
}

// Every code whose mapping leads back to it survives page -> UTF-16 -> page,
// through the direct converters for 932 and the general path for the others.
TEST_F(CharCodeTest, RoundTripsEveryCodeOfTheTablePages)
{
    for (int i = 0; i < KyLib::kCodeTableCount; ++i) {
        const int page = kTablePages[i];
        SCOPED_TRACE(page);
        Bytes text;
        int codes = 0;
        for (uint32_t code = 1; code < 65536; ++code) {
            const uint16_t unit = CodeTables.forward[i][code];
            // Only the code each unit maps back to is kept. Of the three codes for 0xFFE2, only
            // 0xFA54 is kept, so the trip back can reproduce the text exactly.
            if (unit == 0 || CodeTables.reverse[i][unit] != code) continue;
            ASSERT_EQ(KyLib::CodeCharConvert(code, page, 1200), unit);
            // A unit below 0x10000 is also its code point, so this checks the UTF-8 side maps back
            // to the same code.
            ASSERT_EQ(KyLib::CodeCharConvert(unit, 65001, page), code);
            // Two-byte codes go in lead byte first, as the readers expect.
            if (code > 0xFF) text.push_back(static_cast<uint8_t>(code >> 8));
            text.push_back(static_cast<uint8_t>(code));
            ++codes;
        }
        // The 9000 floor keeps a near-empty table from passing the round trip by default.
        EXPECT_GT(codes, 9000);
        text.push_back(0);
        for (int middle : {1200, 65001, 32767}) {
            // A null destination with a very large size measures the bytes needed, terminator
            // included. The second call converts into a block of exactly that size.
            const uint32_t wideBytes = KyLib::CodeTextConvert(text.data(), page, nullptr, 0x7FFFFFFF, middle);
            Bytes wide(wideBytes);
            ASSERT_EQ(KyLib::CodeTextConvert(text.data(), page, wide.data(), wideBytes, middle), wideBytes);
            EXPECT_EQ(KyLib::CodeCharCount(wide.data(), middle), codes);
            Bytes back(text.size());
            // The result must be the whole source size and the bytes must match, terminator
            // included, through each of the three middle pages.
            EXPECT_EQ(
                KyLib::CodeTextConvert(wide.data(), middle, back.data(), static_cast<uint32_t>(back.size()), page),
                text.size());
            EXPECT_TRUE(back == text) << "through " << middle;
        }
    }
}

// A sample string of the page: mapped codes of a table page, random code
// points of a Unicode page, random bytes of 1252.
Bytes SampleText(int page, std::mt19937& random)
{
    Bytes text;
    // CodeTableIndex is -1 for pages without a table.
    const int index = KyLib::CodeTableIndex(page);
    for (int n = 0; n < 40; ++n) {
        uint32_t code;
        if (index >= 0) {
            // A one-byte code must not be a lead, and a two-byte code needs a lead and a nonzero
            // trail. These are the same codes IconvForwardTable converts.
            auto readable = [page](uint32_t c) {
                return c < 0x100 ? !LeadByte(page, c) : LeadByte(page, c >> 8) && (c & 0xFF) != 0;
            };
            do code = 1 + random() % 65535;
            while (!readable(code) || CodeTables.forward[index][code] == 0);
        } else if (page == 1252) {
            code = 1 + random() % 255;
        } else {
            // Picking one of the four limits first gives one-, two-, three- and four-byte UTF-8
            // characters about equally often.
            const uint32_t ranges[] = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
            // Surrogate code points are redrawn, since they cannot stand alone in UTF-16.
            do code = 1 + random() % ranges[random() % 4];
            while (code >= 0xD800 && code <= 0xDFFF);
        }
        uint8_t bytes[8];
        const uint32_t length = KyLib::CodeCharWriteUnbounded(code, page, bytes);
        text.insert(text.end(), bytes, bytes + length);
    }
    // The terminator is a full unit of zeros: 2 bytes for UTF-16, 4 for UTF-32, 1 otherwise.
    text.insert(text.end(), static_cast<size_t>(KyLib::CodePageUnitSize(page)), 0);
    return text;
}

// For every pair and every size: the result fits the size, the output is
// terminated, the bytes past the size are untouched, measuring gives the
// same result, and (but from 1252 into a double-byte page, whose bytes may
// be lead bytes) the output ends at a character boundary.
TEST_F(CharCodeTest, ConversionIsBoundedAndTerminatedForEverySize)
{
    // A fixed seed makes the sample strings the same on every run.
    std::mt19937 random(7);
    for (int from : kAllPages) {
        const Bytes source = SampleText(from, random);
        for (int to : kAllPages) {
            SCOPED_TRACE(testing::Message() << from << " -> " << to);
            const auto terminator = static_cast<uint32_t>(KyLib::CodePageUnitSize(to));
            const uint32_t full = KyLib::CodeTextConvert(source.data(), from, nullptr, 0x7FFFFFFF, to);
            // Sizes run from 0 to two past the full size, so every possible cut and some slack are
            // tried.
            for (uint32_t size = 0; size <= full + 2; ++size) {
                const Converted out = Convert(source, from, to, size);
                ASSERT_TRUE(out.guardIntact) << size;
                ASSERT_EQ(KyLib::CodeTextConvert(source.data(), from, nullptr, size, to), out.result) << size;
                // Below one terminator nothing is written, so there is nothing further to check.
                if (size < terminator) {
                    ASSERT_EQ(out.result, 0u);
                    continue;
                }
                ASSERT_LE(out.result, size);
                ASSERT_GE(out.result, terminator);
                // The last unit written must be a zero terminator of the destination's size.
                ASSERT_EQ(Bytes(out.bytes.end() - terminator, out.bytes.end()), Bytes(terminator, 0)) << size;
                if (from == 1252 && KyLib::CodeTableIndex(to) >= 0) continue;
                // Stepping character by character from the start must land exactly on the
                // terminator, so no cut character is left before it.
                uint32_t at = 0;
                while (at < out.result - terminator)
                    at += static_cast<uint32_t>(KyLib::CodeCharByteLength(out.bytes.data() + at, to));
                ASSERT_EQ(at, out.result - terminator) << size;
            }
        }
    }
}

// Strings that end in a cut character, in blocks of exactly their size:
// every reader stops at the terminator (AddressSanitizer sees any read past
// it) and takes the cut character as the end of the string.
TEST_F(CharCodeTest, CutCharactersEndTheString)
{
    struct Case {
        int page;
        Bytes text;
    };
    const Case cases[] = {
        {932, {'A', 0x82, 0}},
        {936, {'A', 0xD6, 0}},
        {950, {'A', 0xFE, 0}},
        {65001, {'A', 0xE3, 0x81, 0}},
        {65001, {'A', 0xF0, 0}},
        {65001, {'A', 0xFC, 0x80, 0x80, 0x80, 0x80, 0}},
        {1200, {'A', 0, 0x3D, 0xD8, 0, 0}},
        {1201, {0, 'A', 0xD8, 0x3D, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " of " << c.text.size() << " bytes");
        // A heap block of exactly the text's size, so AddressSanitizer catches any read past the
        // terminator.
        auto exact = std::make_unique<uint8_t[]>(c.text.size());
        std::memcpy(exact.get(), c.text.data(), c.text.size());
        const uint8_t* text = exact.get();
        // The unit size is also the offset of the cut character after the one-unit 'A'.
        const auto unit = static_cast<size_t>(KyLib::CodePageUnitSize(c.page));
        // Only the 'A' counts. Index 1 would be the end, so index 2 gives null.
        EXPECT_EQ(KyLib::CodeCharCount(text, c.page), 1);
        EXPECT_EQ(KyLib::CodeCharAt(text, c.page, 2), nullptr);
        // Reading at the cut character gives 0, the same as a terminator.
        EXPECT_EQ(KyLib::CodeCharRead(text + unit, c.page, nullptr), 0u);
        // One point for 'A' plus the terminator point: 2 x 4 = 8 bytes.
        EXPECT_EQ(KyLib::CodeTextToCodePoints(text, c.page, nullptr), 8u);
        // The search for 'B' must stop at the cut character and not read past it.
        EXPECT_EQ(KyLib::CodeStrFindChar(c.page, text, 0x42), nullptr);
        for (int to : kAllPages) {
            Bytes out(64);
            const uint32_t n = KyLib::CodeTextConvert(text, c.page, out.data(), 64, to);
            // Every destination gets only the 'A', and measuring with a null buffer gives the same
            // result.
            EXPECT_EQ(KyLib::CodeCharCount(out.data(), to), 1) << to;
            EXPECT_EQ(n, KyLib::CodeTextConvert(text, c.page, nullptr, 64, to)) << to;
        }
        auto copy = std::make_unique<uint8_t[]>(c.text.size());
        std::memcpy(copy.get(), c.text.data(), c.text.size());
        // Upper-casing runs on a copy in a block of exactly the same size. It must leave every
        // byte as it was, since 'A' is already upper case and the cut character is not touched.
        KyLib::CodeStrUpperAscii(c.page, copy.get());
        EXPECT_EQ(Bytes(copy.get(), copy.get() + c.text.size()), c.text);
    }
}

}  // namespace
