/*
 * LZ-packs byte blocks, encodes bytes as embedded text and as a C char-array definition, and
 * computes CRC-32. Packer first picks the least frequent byte value as the escape. It then scans
 * the input greedily with one step of lazy evaluation: Find tries the repeat distance and a hash
 * chain of earlier positions, scoring each candidate by the bytes it saves against literals, and
 * EmitMatch or Literal appends the chosen item to out_. Insert links positions into the chains in
 * increasing order, and Run fills the header's size fields last. EmbeddedTextBlobEncode produces
 * the text that EmbeddedBlobDefinition wraps in source.
 */
#include "PackLzWriter.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "base/KyEmbeddedData.h"
#include "base/KyPackLz.h"

namespace KyTool {
namespace {

using KyLib::kPackLzMaxDistance;
using KyLib::kPackLzMaxLength;
using KyLib::kPackLzMaxShortLength;
using KyLib::kPackLzMinLength;

// head_ gets 65536 buckets, and each chain walk stops after 256 steps, which bounds the time spent
// per position.
constexpr int kHashBits = 16;
constexpr int kMaxChainSteps = 256;

uint32_t Hash4(const uint8_t* p)
{
    const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    // The four bytes are read low byte first, multiplied by an odd constant, and the top kHashBits
    // bits are kept as the bucket index.
    return (v * 2654435761u) >> (32 - kHashBits);
}

struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
    int form = 0;  // 0 to 2: field of form + 1 bytes; 3: previous distance + 1
    int gain = 0;  // bytes saved against literals
};

int DistanceForm(uint32_t distance)
{
    // The stored field is distance - 1, so 0x100 still fits in one byte and 0x10000 in two.
    if (distance <= 0x100) return 0;
    if (distance <= 0x10000) return 1;
    return 2;
}

// Bytes of a match item: escape, control, extra length byte, distance field.
int MatchCost(uint32_t length, int form)
{
    // Examples: a short length with form 0 costs 3 bytes; form 3 costs 2.
    return 2 + (length > kPackLzMaxShortLength ? 1 : 0) + (form == 3 ? 0 : form + 1);
}

class Packer {
public:
    // previous_[p] links position p to the previous position with the same hash, forming the
    // chains.
    Packer(const uint8_t* data, size_t size) : data_(data), size_(size), previous_(size, kNone)
    {
        // Positions are held as uint32_t with 0xFFFFFFFF meaning kNone, and the size fields are 4
        // bytes, so no real position can equal kNone.
        if (size > 0xFFFFFFFFu) throw std::length_error("LZ block above 4 GiB");
        head_.fill(kNone);
        std::array<size_t, 256> counts{};
        for (size_t i = 0; i < size; ++i) ++counts[data[i]];
        // The least frequent value as escape keeps doubled literals to a minimum. Ties go to the
        // smallest value.
        escape_ = static_cast<uint8_t>(std::min_element(counts.begin(), counts.end()) - counts.begin());
        escapesBefore_.resize(size + 1);
        // escapesBefore_[i] counts escape bytes in data[0, i), so the count for any range is a
        // difference of two entries.
        for (size_t i = 0; i < size; ++i) escapesBefore_[i + 1] = escapesBefore_[i] + (data[i] == escape_ ? 1 : 0);
    }

    std::vector<uint8_t> Run()
    {
        // The header holds the unpacked size at bytes 0-3, the packed size including the header at
        // 4-7 (both written at the end), and the escape at byte 8.
        out_.assign(KyLib::kPackLzHeaderSize, 0);
        out_[8] = escape_;
        size_t pos = 0;
        while (pos < size_) {
            Match match = Find(pos);
            if (match.gain > 0 && pos + 1 < size_) {
                // One step of lazy evaluation: a better match one byte on
                // is worth a literal first.
                Insert(pos);
                // The Insert(pos) just above lets this search find distance 1.
                const Match next = Find(pos + 1);
                // Only a strictly larger gain wins, so on a tie the earlier match is kept.
                if (next.gain > match.gain) {
                    Literal(pos);
                    ++pos;
                    match = next;
                } else {
                    EmitMatch(match);
                    // pos is already inserted. Inserting the covered positions keeps the chains
                    // complete for later searches.
                    for (size_t i = pos + 1; i < pos + match.length; ++i) Insert(i);
                    pos += match.length;
                    continue;
                }
            }
            if (match.gain > 0) {
                EmitMatch(match);
                for (size_t i = pos; i < pos + match.length; ++i) Insert(i);
                pos += match.length;
            } else {
                Insert(pos);
                Literal(pos);
                ++pos;
            }
        }
        const uint64_t packed = out_.size();
        // The packed size must fit its 4-byte header field.
        if (packed > 0xFFFFFFFFu) throw std::length_error("LZ block above 4 GiB");
        for (int i = 0; i < 4; ++i) {
            out_[i] = static_cast<uint8_t>(size_ >> (8 * i));
            out_[4 + i] = static_cast<uint8_t>(packed >> (8 * i));
        }
        return std::move(out_);
    }

private:
    void Literal(size_t pos)
    {
        const uint8_t b = data_[pos];
        out_.push_back(b);
        // A literal escape is written twice. EmitMatch never writes a control byte equal to the
        // escape, so escape-escape always means a literal.
        if (b == escape_) out_.push_back(escape_);
    }

    // Bytes that the data from pos would take as literals.
    int LiteralCost(size_t pos, uint32_t length) const
    {
        // Example: 5 bytes containing one escape cost 6 bytes as literals.
        return static_cast<int>(length + escapesBefore_[pos + length] - escapesBefore_[pos]);
    }

    uint32_t MatchLength(size_t pos, uint32_t distance) const
    {
        // When distance < length the source range runs into a's own range; the comparison still
        // reads only input bytes.
        const size_t limit = std::min<size_t>(kPackLzMaxLength, size_ - pos);
        const uint8_t* a = data_ + pos;
        const uint8_t* b = a - distance;
        uint32_t n = 0;
        while (n < limit && a[n] == b[n]) ++n;
        return n;
    }

    void Consider(Match& best, size_t pos, uint32_t distance, uint32_t length, int form) const
    {
        if (length < kPackLzMinLength) return;
        // The control byte cannot say form 3 with all length bits and the
        // extra length byte set.
        if (form == 3 && length > kPackLzMaxShortLength && ((length - kPackLzMinLength) & 31) == 31) --length;
        const int gain = LiteralCost(pos, length) - MatchCost(length, form);
        // At equal gain the longer match wins, covering more input for the same saving.
        if (gain > best.gain || (gain == best.gain && gain > 0 && length > best.length)) {
            best.length = length;
            best.distance = distance;
            best.form = form;
            best.gain = gain;
        }
    }

    Match Find(size_t pos) const
    {
        Match best;
        // With fewer bytes left than the minimum length, gain stays 0 and Run writes a literal.
        if (size_ - pos < kPackLzMinLength) return best;
        // The form 3 candidate is the previous distance + 1. Before any match, previousDistance_
        // is 0, so distance 1 is tried, and only when it stays within the data (repeat <= pos).
        const uint64_t repeat = previousDistance_ + 1;
        if (repeat <= pos) {
            const auto distance = static_cast<uint32_t>(repeat);
            Consider(best, pos, distance, MatchLength(pos, distance), 3);
        }
        uint32_t candidate = head_[Hash4(data_ + pos)];
        for (int steps = 0; candidate != kNone && steps < kMaxChainSteps; ++steps) {
            const size_t distance = pos - candidate;
            // Chains run from the nearest position to the farthest, so the first candidate that is
            // too far ends the walk.
            if (distance > kPackLzMaxDistance) break;
            const uint32_t length = MatchLength(pos, static_cast<uint32_t>(distance));
            Consider(best, pos, static_cast<uint32_t>(distance), length, DistanceForm(static_cast<uint32_t>(distance)));
            // No later candidate can be longer than the maximum length.
            if (length == kPackLzMaxLength) break;
            candidate = previous_[candidate];
        }
        return best;
    }

    void Insert(size_t pos)
    {
        // inserted_ makes Insert forward-only, so inserting a position twice never links it to
        // itself.
        if (size_ - pos < kPackLzMinLength || inserted_ > pos) return;
        const uint32_t h = Hash4(data_ + pos);
        previous_[pos] = head_[h];
        head_[h] = static_cast<uint32_t>(pos);
        inserted_ = pos + 1;
    }

    void EmitMatch(const Match& match)
    {
        const uint32_t extra = match.length - kPackLzMinLength;
        const bool longLength = match.length > kPackLzMaxShortLength;
        // Example: length kPackLzMinLength + 3 with form 1 and a short length gives code 3<<3|1 =
        // 25.
        const uint32_t code = (extra & 31) << 3 | (longLength ? 4u : 0u) | static_cast<uint32_t>(match.form);
        out_.push_back(escape_);
        // Codes at or above the escape move up by one, so the control byte never equals the
        // escape; Consider keeps the code below 255 so the bump cannot wrap.
        out_.push_back(static_cast<uint8_t>(code < escape_ ? code : code + 1));
        // The extra byte carries the length bits above the control byte's five.
        if (longLength) out_.push_back(static_cast<uint8_t>(extra >> 5));
        if (match.form != 3) {
            // distance - 1 is stored low byte first in form + 1 bytes.
            const uint32_t field = match.distance - 1;
            for (int i = 0; i <= match.form; ++i) out_.push_back(static_cast<uint8_t>(field >> (8 * i)));
        }
        // This is set after every match, form 3 included, so a run of form 3 matches uses
        // distances d, d+1, d+2 and so on.
        previousDistance_ = match.distance;
    }

    const uint8_t* data_;
    size_t size_;
    uint8_t escape_ = 0;
    uint64_t previousDistance_ = 0;
    size_t inserted_ = 0;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    std::array<uint32_t, size_t{1} << kHashBits> head_{};
    std::vector<uint32_t> previous_;
    std::vector<uint32_t> escapesBefore_;
    std::vector<uint8_t> out_;
};

}  // namespace

std::vector<uint8_t> PackLzCompress(const uint8_t* data, size_t size) { return Packer(data, size).Run(); }

std::string EmbeddedTextBlobEncode(const uint8_t* data, size_t size)
{
    // The size header is only 4 bytes.
    if (size > 0xFFFFFFFFu) throw std::length_error("blob above 4 GiB");
    const auto size32 = static_cast<uint32_t>(size);
    std::string text;
    text.reserve(static_cast<size_t>(KyLib::EmbeddedBlobTextLength(size32)));
    // Writes the bytes as 7-bit values, most significant bit first; a last
    // partial value is filled with zero bits.
    auto emitBits = [&text](const uint8_t* bytes, size_t count) {
        uint32_t acc = 0;
        int bits = 0;
        for (size_t i = 0; i < count; ++i) {
            acc = acc << 8 | bytes[i];
            bits += 8;
            while (bits >= 7) {
                bits -= 7;
                text.push_back(static_cast<char>(KyLib::EmbeddedBlobCharOfValue((acc >> bits) & 0x7F)));
            }
        }
        if (bits > 0) text.push_back(static_cast<char>(KyLib::EmbeddedBlobCharOfValue((acc << (7 - bits)) & 0x7F)));
    };
    // The 4-byte little-endian size is 32 bits: four full 7-bit values plus 4 bits padded, which
    // makes 5 characters.
    const uint8_t header[4] = {static_cast<uint8_t>(size32), static_cast<uint8_t>(size32 >> 8),
                               static_cast<uint8_t>(size32 >> 16), static_cast<uint8_t>(size32 >> 24)};
    emitBits(header, 4);
    // Each 7-byte group is 56 bits, exactly 8 characters, so only the last group can be padded;
    // e.g. 10 bytes give 5 + 8 + 4 = 17 characters.
    for (size_t at = 0; at < size; at += 7) emitBits(data + at, std::min<size_t>(7, size - at));
    return text;
}

std::string EmbeddedBlobDefinition(const std::string& text, const std::string& symbol)
{
    // Adjacent string literals concatenate, so the array holds the text plus a terminating zero.
    std::string source = "char " + symbol + "[] =";
    constexpr size_t kLineChars = 96;
    if (text.empty()) source += " \"\"";
    for (size_t at = 0; at < text.size(); at += kLineChars) {
        source += "\n    \"";
        for (size_t i = at; i < std::min(text.size(), at + kLineChars); ++i) {
            const auto c = static_cast<uint8_t>(text[i]);
            // '?' is escaped so that no part of the text can form a trigraph.
            if (c == '"' || c == '\\' || c == '?') {
                source += '\\';
                source += static_cast<char>(c);
            } else if (c >= 0x20 && c < 0x7F) {
                source += static_cast<char>(c);
            } else {
                // The escape always uses three octal digits, the most an octal escape takes, so a
                // digit that follows in the text cannot extend it.
                const char octal[5] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                       static_cast<char>('0' + (c & 7)), 0};
                source += octal;
            }
        }
        source += '"';
    }
    source += ";\n";
    return source;
}

uint32_t Crc32(const uint8_t* data, size_t size)
{
    // The reflected CRC-32 table is built once, on the first call.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // The initial value and the final XOR are all ones: empty input gives 0, and "123456789" gives
    // 0xCBF43926.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace KyTool
