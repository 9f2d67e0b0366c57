// The LZ expander and the text-blob decoder, against hand-made blocks and
// against the packer and encoder of tools/packlz.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "PackLzWriter.h"
#include "base/KyEmbeddedData.h"
#include "base/KyPackLz.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A block around a code stream; the sizes may be given to make it lie.
Bytes Block(uint8_t escape, const Bytes& stream, uint32_t expanded, int64_t packed = -1)
{
    // Without a packed size the header claims 9 bytes plus the stream, so a 3-byte stream gives
    // 12; passing a value lets a case make the header disagree with the block it sits in.
    const uint32_t packedSize = packed < 0 ? static_cast<uint32_t>(9 + stream.size()) : static_cast<uint32_t>(packed);
    Bytes block;
    // Both sizes go in low byte first, so an expanded size of 5 becomes 05 00 00 00, followed by
    // the packed size the same way.
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(expanded >> (8 * i)));
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(packedSize >> (8 * i)));
    // The escape byte comes after the eight size bytes, which makes the header the 9 bytes counted
    // in packedSize.
    block.push_back(escape);
    block.insert(block.end(), stream.begin(), stream.end());
    return block;
}

// Expands into an exactly sized heap block, so that AddressSanitizer sees
// any write past it.
int64_t Expand(const Bytes& block, Bytes& out, size_t capacity)
{
    // The 0xCC fill makes any byte the expander fails to write show up as a mismatch against the
    // expected output.
    out.assign(capacity, 0xCC);
    // A capacity of 0 passes a null output, the size-only call, which is how the empty-stream case
    // gets its 0.
    return KyLib::PackLzExpand(block.data(), block.size(), capacity ? out.data() : nullptr, capacity);
}

// Copies the characters without the terminating zero.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

struct StreamCase {
    const char* name;
    uint8_t escape;
    Bytes stream;
    Bytes expected;
};

TEST(PackLzExpand, DecodesEveryItemKind)
{
    // Each case gives an escape byte, a code stream and the output it must expand to; the loop
    // wraps the stream in a header whose expanded size is the expected size.
    const StreamCase cases[] = {
        {"escaped literal", 0xF0, {0x41, 0xF0, 0xF0}, {0x41, 0xF0}},
        {"control 0 repeats the last byte", 0xF0, {0x61, 0xF0, 0x00, 0x00}, Bytes(5, 0x61)},
        // Escape 0x10: control 0x11 is c' 0x10, length 6, one-byte distance.
        {"control above the escape", 0x10, {'A', 'B', 0x10, 0x11, 0x01}, Text("ABABABAB")},
        // Control 0x0B is c' 0x0B: length 5, distance form 3 (previous 0 + 1).
        {"first form-3 match has distance 1", 0x10, {'A', 0x10, 0x0B}, Text("AAAAAA")},
        // Control 0x0C has the length flag: length (1 | 1 << 5) + 4 = 37.
        {"extra length byte", 0x10, {'A', 0x10, 0x0C, 0x01, 0x00}, Bytes(38, 'A')},
        // Distance 5, then form 3: distance 6.
        {"form 3 after distance 5",
         0xF0,
         {'A', 'B', 'C', 'D', 'E', 0xF0, 0x00, 0x04, 0xF0, 0x03},
         Text("ABCDEABCDDEAB")},
        {"two-byte distance field", 0xF0, {'x', 'y', 'z', 'w', 0xF0, 0x01, 0x03, 0x00}, Text("xyzwxyzw")},
        {"three-byte distance field", 0xF0, {'x', 'y', 'z', 'w', 0xF0, 0x02, 0x03, 0x00, 0x00}, Text("xyzwxyzw")},
        {"escape byte 0: every control is above it", 0x00, {'A', 0x00, 0x01, 0x00}, Bytes(5, 'A')},
        {"empty stream", 0x55, {}, {}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The header's expanded size and the output capacity are both exactly the expected size,
        // so a single extra or missing byte fails the case.
        const Bytes block = Block(c.escape, c.stream, static_cast<uint32_t>(c.expected.size()));
        Bytes out;
        EXPECT_EQ(Expand(block, out, c.expected.size()), static_cast<int64_t>(c.expected.size()));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(PackLzExpand, NullOutputGivesTheExpandedSize)
{
    const Bytes block = Block(0xF0, {0x61, 0xF0, 0x00, 0x00}, 5);
    // With a null output and a capacity of 0, the expected result is the expanded size from the
    // header.
    EXPECT_EQ(KyLib::PackLzExpand(block.data(), block.size(), nullptr, 0), 5);
    // Even a damaged stream: only the header is read.
    const Bytes lying = Block(0xF0, {0xF0}, 1000);
    // A stream of only the escape byte fails a real expansion, as the "stream ends after the
    // escape" case below shows.
    EXPECT_EQ(KyLib::PackLzExpand(lying.data(), lying.size(), nullptr, 0), 1000);
}

TEST(PackLzExpand, RefusesDamagedBlocks)
{
    struct Damaged {
        const char* name;
        Bytes block;
        size_t capacity;
    };
    // A valid block that expands to five 'A's into a capacity of 5; the cases below each change
    // one thing about such a block.
    const Bytes good = Block(0xF0, {'A', 0xF0, 0x00, 0x00}, 5);
    const Damaged cases[] = {
        {"shorter than the header", Bytes(good.begin(), good.begin() + 8), 5},
        {"packed size below the header", Block(0xF0, {'A'}, 1, 8), 1},
        {"packed size beyond the block", Block(0xF0, {'A'}, 1, 11), 1},
        {"output smaller than the expanded size", good, 4},
        {"stream ends after the escape", Block(0xF0, {'A', 0xF0}, 5), 5},
        {"stream ends before the extra length byte", Block(0x10, {'A', 0x10, 0x0C}, 38), 38},
        {"stream ends inside the distance field", Block(0xF0, {'A', 'B', 0xF0, 0x01, 0x00}, 6), 6},
        {"match reaches before the output", Block(0xF0, {'A', 0xF0, 0x00, 0x01}, 5), 5},
        {"first match with nothing before it", Block(0xF0, {0xF0, 0x03}, 4), 4},
        {"match runs past the expanded size", Block(0xF0, {'A', 0xF0, 0x00, 0x00}, 4), 4},
        {"literal past the expanded size", Block(0xF0, {'A', 'B'}, 1), 1},
        {"escaped literal past the expanded size", Block(0xF0, {'A', 0xF0, 0xF0}, 1), 1},
        {"output comes out short", Block(0xF0, {'A', 'B'}, 3), 3},
    };
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        // -1 is the only failure result; Expand still allocates the exact capacity, so a write
        // past it is caught under AddressSanitizer.
        EXPECT_EQ(Expand(c.block, out, c.capacity), -1);
    }
    // A null input with a non-zero size must be refused rather than read.
    EXPECT_EQ(KyLib::PackLzExpand(nullptr, 20, nullptr, 0), -1);
}

// Data whose packing exercises every item kind.
std::vector<std::pair<std::string, Bytes>> RoundTripData()
{
    // A fixed seed gives the same data on every run, so a failing round trip can be reproduced.
    std::mt19937 random(1234);
    std::vector<std::pair<std::string, Bytes>> data;
    data.push_back({"empty", {}});
    data.push_back({"one byte", {0x42}});
    // 70000 bytes is more than 65536, which lets "far repeats" below place a copy further back
    // than that.
    Bytes noise(70000);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    data.push_back({"random bytes", noise});
    data.push_back({"zeros (longest matches)", Bytes(100000, 0)});
    // Short periods make matches overlap their own output.
    Bytes periods;
    // Periods 2 to 40 with 9000 bytes each give 39 × 9000 = 351000 bytes.
    for (int period = 2; period <= 40; ++period)
        for (int i = 0; i < 9000; ++i) periods.push_back(static_cast<uint8_t>('a' + (i % period)));
    data.push_back({"short periods", periods});
    // Every byte value equally often, so the escape byte is in the data.
    Bytes allValues;
    for (int round = 0; round < 64; ++round)
        for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>((v * 7 + round) & 0xFF));
    data.push_back({"all byte values", allValues});
    // Words repeated at distances beyond 256 and 65536.
    Bytes far(noise.begin(), noise.begin() + 300);
    // This 100-byte copy of noise[0..100) lies 300 bytes after its first copy, more than 256 back.
    far.insert(far.end(), noise.begin(), noise.begin() + 100);
    far.insert(far.end(), noise.begin() + 300, noise.end());
    // noise[1000] first sits at index 400 + 700 = 1100; this copy starts at 70100, a distance of
    // 69000, which is more than 65536.
    far.insert(far.end(), noise.begin() + 1000, noise.begin() + 1200);
    data.push_back({"far repeats", far});
    // Runs of lengths around the short and long limits.
    Bytes runs;
    // Each run's byte is its length cut to 8 bits: 8195 gives 3, 8196 gives 4 and 9000 gives 40.
    // Neighbouring runs differ, so each run stays separate.
    for (int length : {4, 5, 35, 36, 37, 67, 68, 8195, 8196, 9000})
        for (int i = 0; i < length; ++i) runs.push_back(static_cast<uint8_t>(length));
    data.push_back({"run lengths at the limits", runs});
    return data;
}

TEST(PackLzExpand, RoundTripsThePacker)
{
    for (const auto& [name, data] : RoundTripData()) {
        SCOPED_TRACE(name);
        // The packer of tools/packlz must produce a block that the library expander turns back
        // into exactly the input.
        const Bytes block = KyTool::PackLzCompress(data.data(), data.size());
        Bytes out;
        // ASSERT stops the case on a wrong size before the comparison below reports a long list of
        // differing bytes.
        ASSERT_EQ(Expand(block, out, data.size()), static_cast<int64_t>(data.size()));
        EXPECT_EQ(out, data);
        // The packer's header must carry the expanded size, since the size-only call reads nothing
        // else.
        EXPECT_EQ(KyLib::PackLzExpand(block.data(), block.size(), nullptr, 0), static_cast<int64_t>(data.size()));
    }
}

TEST(PackLzExpand, PackerCompressesRepeats)
{
    const Bytes zeros(100000, 0);
    // 100000 bytes in 8195-byte matches: about 13 items of 4 bytes.
    EXPECT_LT(KyTool::PackLzCompress(zeros.data(), zeros.size()).size(), 80u);
    const std::string text = "the quick brown fox jumps over the lazy dog; ";
    Bytes repeated;
    for (int i = 0; i < 100; ++i) repeated.insert(repeated.end(), text.begin(), text.end());
    // 100 copies of the 45-character sentence make 4500 bytes, which must pack into fewer than
    // 120.
    EXPECT_LT(KyTool::PackLzCompress(repeated.data(), repeated.size()).size(), 120u);
}

TEST(EmbeddedTextBlob, SizesOfTheTextForm)
{
    // Empty input still gives 5 characters. Eight bytes give one group of 7 bytes as 8 characters,
    // and the leftover byte as 2 more.
    EXPECT_EQ(KyTool::EmbeddedTextBlobEncode(nullptr, 0).size(), 5u);
    const Bytes eight(8, 0xAB);
    EXPECT_EQ(KyTool::EmbeddedTextBlobEncode(eight.data(), eight.size()).size(), 5u + 8 + 2);
    for (uint32_t size = 0; size < 30; ++size)
        EXPECT_EQ(KyLib::EmbeddedBlobTextLength(size), 5 + size / 7 * 8 + (size % 7 ? size % 7 + 1 : 0));
}

TEST(EmbeddedTextBlob, RoundTripsInPlaceAndOutOfPlace)
{
    std::mt19937 random(99);
    // The sizes sit around the 7-byte group, with an empty and a large case.
    for (size_t size : {size_t{0}, size_t{1}, size_t{6}, size_t{7}, size_t{8}, size_t{13}, size_t{14}, size_t{1000}}) {
        SCOPED_TRACE(size);
        Bytes data(size);
        for (auto& b : data) b = static_cast<uint8_t>(random());
        const std::string text = KyTool::EmbeddedTextBlobEncode(data.data(), data.size());
        for (char c : text) {
            const auto u = static_cast<uint8_t>(c);
            // Every encoded character must be printable ASCII or lie in 0xA1 to 0xC1; the value is
            // printed on failure.
            EXPECT_TRUE((u >= 0x20 && u <= 0x7E) || (u >= 0xA1 && u <= 0xC1)) << int(u);
        }
        // A null output with a capacity of 0 asks only for the decoded size.
        EXPECT_EQ(KyLib::EmbeddedTextBlobDecode(text.data(), text.size(), nullptr, 0), static_cast<int64_t>(size));
        Bytes out(size);
        EXPECT_EQ(KyLib::EmbeddedTextBlobDecode(text.data(), text.size(), out.data(), out.size()),
                  static_cast<int64_t>(size));
        EXPECT_EQ(out, data);
        std::vector<char> inPlace(text.begin(), text.end());
        // In place, the output overlaps the text it is decoding, and the decoded bytes land at the
        // front of the buffer.
        EXPECT_EQ(KyLib::EmbeddedTextBlobDecode(inPlace.data(), inPlace.size(), inPlace.data(), inPlace.size()),
                  static_cast<int64_t>(size));
        EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + static_cast<std::ptrdiff_t>(size)), data);
    }
}

TEST(EmbeddedTextBlob, RefusesDamagedText)
{
    // Ten bytes encode to 17 characters by the length formula above.
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::string text = KyTool::EmbeddedTextBlobEncode(data.data(), data.size());
    Bytes out(data.size());
    // Shorter than the size says.
    EXPECT_EQ(KyLib::EmbeddedTextBlobDecode(text.data(), text.size() - 1, out.data(), out.size()), -1);
    // Four characters are fewer than the 5 that even an empty blob takes.
    EXPECT_EQ(KyLib::EmbeddedTextBlobDecode(text.data(), 4, nullptr, 0), -1);
    // Output too small.
    EXPECT_EQ(KyLib::EmbeddedTextBlobDecode(text.data(), text.size(), out.data(), out.size() - 1), -1);
    // A character that stands for no value leaves an in-place text as it was.
    for (const char bad : {'\x7F', '\x0A', '\xC2', '\xFF'}) {
        std::string damaged = text;
        // The second-to-last character lies inside the last, 3-byte group, so the damage is only
        // found near the end.
        damaged[damaged.size() - 2] = bad;
        const std::string before = damaged;
        EXPECT_EQ(KyLib::EmbeddedTextBlobDecode(damaged.data(), damaged.size(), damaged.data(), damaged.size()), -1);
        EXPECT_EQ(damaged, before);
    }
    // A null text with a non-zero length must be refused rather than read.
    EXPECT_EQ(KyLib::EmbeddedTextBlobDecode(nullptr, 100, nullptr, 0), -1);
}

TEST(EmbeddedTextBlob, CarriesAnLzBlock)
{
    // Index 4 is the "short periods" data, which packs into a block much smaller than its 351000
    // bytes.
    const auto data = RoundTripData()[4].second;
    const Bytes block = KyTool::PackLzCompress(data.data(), data.size());
    std::string text = KyTool::EmbeddedTextBlobEncode(block.data(), block.size());
    // The block is decoded in place, so its bytes end up at the front of the text's own buffer.
    const int64_t blockBytes = KyLib::EmbeddedTextBlobDecode(text.data(), text.size(), text.data(), text.size());
    ASSERT_EQ(blockBytes, static_cast<int64_t>(block.size()));
    Bytes out(data.size());
    // The expander reads straight from that decoded front part, with no copy in between.
    EXPECT_EQ(KyLib::PackLzExpand(text.data(), static_cast<size_t>(blockBytes), out.data(), out.size()),
              static_cast<int64_t>(data.size()));
    EXPECT_EQ(out, data);
}

}  // namespace
