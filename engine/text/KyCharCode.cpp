/*
 * Converts text and single characters between the engine's code pages: the double-byte pages, an
 * 8-bit page, and the UTF-8, UTF-16 and UTF-32 forms. Whole-string conversion first looks for a
 * direct converter, which is a Source reader paired with a Target emitter through
 * kDirectConverters. Any other pair goes to GeneralConvert, which reads, maps and writes one
 * character at a time through CodeCharReadCore, CodeCharConvert and CodeCharWriteCore. Mapping to
 * and from the double-byte pages passes through Unicode using the shared CodeTables, which are
 * expanded from embedded blobs once, on first use. CodeCharConvert and CodeTextConvert make sure
 * the tables are built before they read them.
 */
#include "text/KyCharCode.h"

#include <bit>
#include <cstring>
#include <mutex>

#include "base/KyEmbeddedData.h"
#include "base/KyPackLz.h"
#include "log/KyLog.h"

namespace KyLib {

// constinit zero-initialises CodeTables before any code runs, so built reads 0 and every reverse
// entry that no code maps to stays 0.
constinit CodeTablesRecord CodeTables{};

namespace {

// ---- Units in a page's byte order ---------------------------------------------

inline uint32_t Load16(const uint8_t* p, bool bigEndian)
{
    // Big endian puts the high byte first: bytes 30 42 read as 0x3042 in big-endian order and as
    // 0x4230 in little-endian order.
    return bigEndian ? static_cast<uint32_t>(p[0]) << 8 | p[1] : static_cast<uint32_t>(p[1]) << 8 | p[0];
}

inline uint32_t Load32(const uint8_t* p, bool bigEndian)
{
    if (bigEndian)
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
           p[0];
}

inline void Store16(uint8_t* p, uint32_t value, bool bigEndian)
{
    p[bigEndian ? 0 : 1] = static_cast<uint8_t>(value >> 8);
    p[bigEndian ? 1 : 0] = static_cast<uint8_t>(value);
}

inline void Store32(uint8_t* p, uint32_t value, bool bigEndian)
{
    // Byte i of the value, counted from its low end, goes to offset i for little endian and to 3 -
    // i for big endian, so 0x0001F600 stored big-endian becomes 00 01 F6 00.
    for (int i = 0; i < 4; ++i) p[bigEndian ? 3 - i : i] = static_cast<uint8_t>(value >> (8 * i));
}

inline bool IsSjisLead(uint32_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

inline bool IsDoubleBytePage(CodePage page) { return page == 932 || page == 936 || page == 949 || page == 950; }

inline bool IsUnicodePage(CodePage page)
{
    return page == 1200 || page == 1201 || page == 32766 || page == 32767 || page == 65001;
}

// Shift-JIS has its own lead ranges; the other double-byte pages treat any byte from 0x80 up as a
// lead byte.
inline bool IsLeadByte(CodePage page, uint32_t b) { return page == 932 ? IsSjisLead(b) : b >= 0x80; }

// ---- UTF-8 and UTF-16 forms -----------------------------------------------------

// Bytes of the character that a UTF-8 lead byte starts; 0 for a byte that
// starts none (0x80-0xBF, 0xFE, 0xFF).
inline int Utf8LengthOfLead(uint32_t b)
{
    if (b < 0x80) return 1;
    if (b < 0xC0) return 0;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF8) return 4;
    if (b < 0xFC) return 5;
    if (b < 0xFE) return 6;
    return 0;
}

// Decodes one UTF-8 character: the lead byte's payload bits, then the low 6
// bits of each following byte whatever its top bits are. Returns its bytes,
// or 0 at the end of the string: a zero byte, an invalid lead byte, or a
// zero byte inside the character.
inline int CodeUtf8Decode(const uint8_t* p, uint32_t* code)
{
    const uint32_t lead = p[0];
    if (lead < 0x80) {
        *code = lead;
        return lead ? 1 : 0;
    }
    const int length = Utf8LengthOfLead(lead);
    if (length == 0) return 0;
    // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes and 0x0F for three. For E3
    // 81 82 the value grows 0x3, 0xC1, 0x3042.
    uint32_t value = lead & (0x7Fu >> length);
    for (int i = 1; i < length; ++i) {
        // Stopping at a zero byte keeps the read from passing the terminator when a lead byte
        // promises more bytes than the string has.
        if (p[i] == 0) return 0;
        value = value << 6 | (p[i] & 0x3Fu);
    }
    *code = value;
    return length;
}

// The shortest UTF-8 form of a code (1 to 6 bytes); 0 for a code with bit 31.
inline uint32_t CodeUtf8Emit(uint32_t code, uint8_t* out)
{
    if (code < 0x80) {
        out[0] = static_cast<uint8_t>(code);
        return 1;
    }
    uint32_t length;
    if (code < 0x800) length = 2;
    else if (code < 0x10000) length = 3;
    else if (code < 0x200000) length = 4;
    else if (code < 0x4000000) length = 5;
    else if (code < 0x80000000u) length = 6;
    else return 0;
    // (0xFF00 >> length) & 0xFF gives the lead marker, 0xC0 for two bytes and 0xE0 for three, so
    // 0x3042 becomes E3 81 82.
    out[0] = static_cast<uint8_t>(((0xFF00u >> length) & 0xFF) | (code >> (6 * (length - 1))));
    for (uint32_t i = 1; i < length; ++i)
        out[i] = static_cast<uint8_t>(0x80 | ((code >> (6 * (length - 1 - i))) & 0x3F));
    return length;
}

// One UTF-16 unit, or a surrogate pair above 0xFFFF; 0 above 0x10FFFF.
inline uint32_t CodeUtf16Emit(uint32_t code, uint8_t* out, bool bigEndian)
{
    if (code <= 0xFFFF) {
        Store16(out, code, bigEndian);
        return 2;
    }
    if (code > 0x10FFFF) return 0;
    // The pair carries code - 0x10000 split into two 10-bit halves; subtracting 0x40 from code >>
    // 10 removes the 0x10000 from the high half, so 0x1F600 gives D83D DE00.
    Store16(out, 0xD800 | (((code >> 10) - 0x40) & 0x3FF), bigEndian);
    Store16(out + 2, 0xDC00 | (code & 0x3FF), bigEndian);
    return 4;
}

inline uint32_t CodeUtf16LeEmit(uint32_t code, uint8_t* out) { return CodeUtf16Emit(code, out, false); }
inline uint32_t CodeUtf16BeEmit(uint32_t code, uint8_t* out) { return CodeUtf16Emit(code, out, true); }

// ---- Direct converters ---------------------------------------------------------
//
// A reader gives the next code of its source and the bytes it took, 0 at the
// end of the source. An emitter encodes one code into at most 6 bytes and
// gives their count, 0 when the destination cannot hold the code (it is then
// dropped).

struct SjisSource {
    static int Next(const uint8_t* p, uint32_t* code)
    {
        const uint32_t b = p[0];
        if (b == 0) return 0;
        if (!IsSjisLead(b)) {
            *code = CodeTables.forward[0][b];
            return 1;
        }
        // A lead byte followed by the terminator ends the string; the terminator is never read as
        // a trail byte.
        if (p[1] == 0) return 0;
        *code = CodeTables.forward[0][b << 8 | p[1]];
        return 2;
    }
};

template <bool BigEndian>
struct Utf16Source {
    static int Next(const uint8_t* p, uint32_t* code)
    {
        const uint32_t first = Load16(p, BigEndian);
        if (first == 0) return 0;
        // Only a high surrogate takes a second unit. A zero there ends the string, and otherwise
        // only the second unit's low 10 bits are used.
        if (first < 0xD800 || first > 0xDBFF) {
            *code = first;
            return 2;
        }
        const uint32_t second = Load16(p + 2, BigEndian);
        if (second == 0) return 0;
        *code = (((first & 0x3FF) << 10) | (second & 0x3FF)) + 0x10000;
        return 4;
    }
};

template <bool BigEndian>
struct Utf32Source {
    static int Next(const uint8_t* p, uint32_t* code)
    {
        *code = Load32(p, BigEndian);
        return *code ? 4 : 0;
    }
};

struct Utf8Source {
    static int Next(const uint8_t* p, uint32_t* code) { return CodeUtf8Decode(p, code); }
};

struct Latin1Target {
    // kTerminator is the byte width of the destination's zero unit, which is written after the
    // text and counted in the size.
    static constexpr uint32_t kTerminator = 1;
    static uint32_t Encode(uint32_t code, uint8_t* out)
    {
        // Codes above 0xFF have no 8-bit form and are dropped by DirectConvert.
        if (code > 0xFF) return 0;
        out[0] = static_cast<uint8_t>(code);
        return 1;
    }
};

struct SjisTarget {
    static constexpr uint32_t kTerminator = 1;
    static uint32_t Encode(uint32_t code, uint8_t* out)
    {
        // The reverse table covers only 16-bit units, so codes above 0xFFFF are dropped; a result
        // below 0x100 is a single-byte character.
        if (code > 0xFFFF) return 0;
        const uint32_t c = CodeTables.reverse[0][code];
        if (c < 0x100) {
            out[0] = static_cast<uint8_t>(c);
            return 1;
        }
        out[0] = static_cast<uint8_t>(c >> 8);
        out[1] = static_cast<uint8_t>(c);
        return 2;
    }
};

template <bool BigEndian>
struct Utf16Target {
    static constexpr uint32_t kTerminator = 2;
    static uint32_t Encode(uint32_t code, uint8_t* out)
    {
        return BigEndian ? CodeUtf16BeEmit(code, out) : CodeUtf16LeEmit(code, out);
    }
};

template <bool BigEndian>
struct Utf32Target {
    static constexpr uint32_t kTerminator = 4;
    static uint32_t Encode(uint32_t code, uint8_t* out)
    {
        // UTF-32 holds any 32-bit code, so this emitter never drops one.
        Store32(out, code, BigEndian);
        return 4;
    }
};

struct Utf8Target {
    static constexpr uint32_t kTerminator = 1;
    static uint32_t Encode(uint32_t code, uint8_t* out) { return CodeUtf8Emit(code, out); }
};

// Converts character by character. A character that the destination cannot
// hold, or that does not fit together with the terminator in what is left, is
// skipped and the conversion goes on, so a later, shorter one may still fit.
template <class Source, class Target>
uint32_t DirectConvert(const uint8_t* source, uint8_t* destination, uint32_t size)
{
    constexpr uint32_t kTerminator = Target::kTerminator;
    // When not even the terminator fits, nothing is written and 0 is returned.
    if (size < kTerminator) return 0;
    uint32_t written = 0;
    uint32_t code = 0;
    uint8_t bytes[8];
    for (int step; (step = Source::Next(source, &code)) != 0; source += step) {
        // With room for the longest form the code is encoded in place.
        if (destination && size - written >= 6 + kTerminator) {
            written += Target::Encode(code, destination + written);
            continue;
        }
        // Otherwise the code goes to a scratch buffer first, so a form that would not fit with the
        // terminator never touches the destination. For example, with a UTF-16 target and 6 bytes
        // left, a 4-byte pair still fits, since 4 + 2 <= 6.
        const uint32_t n = Target::Encode(code, bytes);
        if (n == 0 || size - written < n + kTerminator) continue;
        // With a null destination only the count advances, so measuring gives the same result as
        // writing into size bytes.
        if (destination) std::memcpy(destination + written, bytes, n);
        written += n;
    }
    // The terminator always fits here, because every accepted character left at least kTerminator
    // bytes free.
    if (destination) std::memset(destination + written, 0, kTerminator);
    return written + kTerminator;
}

using DirectConverter = uint32_t (*)(const uint8_t*, uint8_t*, uint32_t);

// There is one row per source, indexed by the destination's DirectIndex. The column for the
// source's own page is never used, because FindDirectConverter rejects equal pages.
template <class Source>
constexpr DirectConverter kConvertersFrom[7] = {
    DirectConvert<Source, SjisTarget>,        DirectConvert<Source, Utf16Target<false>>,
    DirectConvert<Source, Utf16Target<true>>, DirectConvert<Source, Utf32Target<false>>,
    DirectConvert<Source, Utf32Target<true>>, DirectConvert<Source, Utf8Target>,
    DirectConvert<Source, Latin1Target>,
};

// Sources and destinations in the order 932, 1200, 1201, 32766, 32767,
// 65001, and 1252 as a destination only.
constexpr const DirectConverter* kDirectConverters[6] = {
    kConvertersFrom<SjisSource>,         kConvertersFrom<Utf16Source<false>>, kConvertersFrom<Utf16Source<true>>,
    kConvertersFrom<Utf32Source<false>>, kConvertersFrom<Utf32Source<true>>,  kConvertersFrom<Utf8Source>,
};

int DirectIndex(CodePage page)
{
    switch (page) {
    case 932: return 0;
    case 1200: return 1;
    case 1201: return 2;
    case 32766: return 3;
    case 32767: return 4;
    case 65001: return 5;
    case 1252: return 6;
    default: return -1;
    }
}

DirectConverter FindDirectConverter(CodePage sourcePage, CodePage destinationPage)
{
    const int from = DirectIndex(sourcePage);
    const int to = DirectIndex(destinationPage);
    // 1252 (index 6) is a destination only. Same-page pairs and the double-byte pages other than
    // 932 get null, so CodeTextConvert falls back to GeneralConvert.
    if (from < 0 || from > 5 || to < 0 || from == to) return nullptr;
    return kDirectConverters[from][to];
}

// Every other pair: read, map and write one character at a time, and stop at
// the first character that does not fit.
uint32_t GeneralConvert(const uint8_t* source, CodePage sourcePage, uint8_t* destination, uint32_t size,
                        CodePage destinationPage)
{
    // Writing code 0 with the full size measures the destination's terminator width. It yields 0
    // when even that does not fit or the page is unsupported, and the conversion then ends at
    // once.
    const uint32_t terminator = CodeCharWriteCore(0, destinationPage, destination, size);
    if (terminator == 0) return 0;
    uint32_t left = size;
    uint32_t written = 0;
    for (;;) {
        int length = 0;
        const uint32_t code = CodeCharReadCore(source, sourcePage, &length);
        if (code == 0) break;
        source += length;
        const uint32_t mapped = CodeCharConvert(code, sourcePage, destinationPage);
        // The character is written before its fit is checked. destination only advances on
        // success, so a rejected character is overwritten by the terminator written below.
        const uint32_t n = CodeCharWriteCore(mapped, destinationPage, destination, left);
        if (n == 0 || left < n + terminator) break;
        if (destination) destination += n;
        left -= n;
        written += n;
        // Once no more than the terminator is left, no character can fit. For example, to 936 with
        // size 5, two 2-byte characters leave 3 and then 1 byte, the loop stops, and 5 is
        // returned.
        if (left <= terminator) break;
    }
    // The terminator goes at the current position; left is still at least its width, because every
    // accepted character kept that much free.
    CodeCharWriteCore(0, destinationPage, destination, left);
    return written + terminator;
}

// Four zero bytes end a string of any page, UTF-32 included, so a null source reads as empty.
const uint8_t kEmptyText[4] = {0, 0, 0, 0};

int BuildTablesOnce()
{
    for (int i = 0; i < kCodeTableCount; ++i) {
        CodePageBlobRecord& blob = CodePageBlobs[i];
        uint16_t* forward = CodeTables.forward[i];
        // The text is decoded into its own buffer, so it can be decoded only once; call_once in
        // CodeTablesBuild keeps this to a single run.
        const int64_t blockBytes = EmbeddedTextBlobDecode(blob.text, blob.textLength, blob.text, blob.textLength);
        if (blockBytes < 0) return -1;
        // The expanded table must fill exactly 65536 units; any other length fails the whole
        // build.
        if (PackLzExpand(blob.text, static_cast<size_t>(blockBytes), forward, sizeof CodeTables.forward[i]) !=
            static_cast<int64_t>(sizeof CodeTables.forward[i]))
            return -1;
        // The table bytes are little endian, so big-endian hosts swap each unit.
        if constexpr (std::endian::native == std::endian::big) {
            for (int code = 0; code < 65536; ++code)
                forward[code] = static_cast<uint16_t>(forward[code] << 8 | forward[code] >> 8);
        }
        // Upward, so the highest code wins; codes without a unit are left
        // out, so that unit 0 keeps code 0.
        uint16_t* reverse = CodeTables.reverse[i];
        for (uint32_t code = 1; code < 65536; ++code)
            if (forward[code] != 0) reverse[forward[code]] = static_cast<uint16_t>(code);
    }
    return 0;
}

}  // namespace

// ---- Tables ---------------------------------------------------------------------

int CodeTableIndex(CodePage page)
{
    switch (page) {
    case 932: return 0;
    case 936: return 1;
    case 949: return 2;
    case 950: return 3;
    default: return -1;
    }
}

int CodeTablesBuild()
{
    static std::once_flag once;
    static int result = 0;
    // call_once runs the build a single time, even with concurrent callers. result is cached, so a
    // failed build is not retried and later calls simply return -1.
    std::call_once(once, [] {
        result = BuildTablesOnce();
        // The release store publishes the filled tables to the acquire load in EnsureCodeTables.
        if (result == 0) CodeTables.built.store(1, std::memory_order_release);
    });
    if (result != 0) {
        // After a failure every call lands here, so the exchange limits the log message to the
        // first one.
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true)) LogTextAddWide(u"文字コードテーブルの展開に失敗しました\n");
    }
    return result;
}

namespace {
inline void EnsureCodeTables()
{
    // Once built is 1, the tables are read without locking. While it is 0, including after a
    // failed build, each call goes through CodeTablesBuild.
    if (CodeTables.built.load(std::memory_order_acquire) == 0) CodeTablesBuild();
}
}  // namespace

// ---- One character --------------------------------------------------------------

int CodePageUnitSizeCore(CodePage page)
{
    // The unit size is also the width of the page's terminator.
    switch (page) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1252:
    case 65001: return 1;
    case 1200:
    case 1201: return 2;
    case 32766:
    case 32767: return 4;
    default: return -1;
    }
}

int CodeCharByteLengthCore(const void* text, CodePage page)
{
    const auto* p = static_cast<const uint8_t*>(text);
    switch (page) {
    case 932:
    case 936:
    case 949:
    // Only the first byte is checked, so a lead byte counts as 2 even when its trail is the
    // terminator.
    case 950: return IsLeadByte(page, p[0]) ? 2 : 1;
    case 1252: return 1;
    // Byte 1 is the high byte of a little-endian unit; D8 to DB marks a high surrogate, which
    // takes a pair.
    case 1200: return p[1] >= 0xD8 && p[1] <= 0xDB ? 4 : 2;
    case 1201: return p[0] >= 0xD8 && p[0] <= 0xDB ? 4 : 2;
    case 32766:
    case 32767: return 4;
    case 65001: {
        const int length = Utf8LengthOfLead(p[0]);
        return length ? length : -1;
    }
    default: return -1;
    }
}

uint32_t CodeCharReadCore(const void* text, CodePage page, int* byteLength)
{
    const auto* p = static_cast<const uint8_t*>(text);
    int length = 0;
    uint32_t code = 0;
    switch (page) {
    case 932:
    case 936:
    case 949:
    case 950:
        length = 1;
        // A lead byte followed by a zero leaves code 0 with length 1, so callers see the end of
        // the string.
        if (p[0] != 0 && IsLeadByte(page, p[0])) {
            if (p[1] != 0) code = static_cast<uint32_t>(p[0]) << 8 | p[1], length = 2;
        } else {
            code = p[0];
        }
        break;
    case 1252:
        length = 1;
        code = p[0];
        break;
    case 1200:
    case 1201: {
        const bool big = page == 1201;
        length = 2;
        // A zero first unit yields code 0 with length 2. A high surrogate followed by a zero unit
        // also yields 0, which ends the string there.
        const uint32_t first = Load16(p, big);
        if (first < 0xD800 || first > 0xDBFF) {
            code = first;
        } else if (const uint32_t second = Load16(p + 2, big); second != 0) {
            code = (((first & 0x3FF) << 10) | (second & 0x3FF)) + 0x10000;
            length = 4;
        }
        break;
    }
    case 32766:
    case 32767:
        length = 4;
        code = Load32(p, page == 32767);
        break;
    case 65001:
        length = CodeUtf8Decode(p, &code);
        // An invalid or cut UTF-8 form reads as code 0 with length 1, the end of the string.
        if (length == 0) code = 0, length = 1;
        break;
    default: return 0;
    }
    if (byteLength) *byteLength = length;
    return code;
}

uint32_t CodeCharWriteCore(uint32_t code, CodePage page, void* destination, uint32_t limit)
{
    uint8_t bytes[8];
    uint32_t length;
    switch (page) {
    case 932:
    case 936:
    case 949:
    case 950:
        if (code > 0xFFFF) return 0;
        // Codes of 0x100 and up are lead x 256 + trail and are stored lead first, so 0x82A0
        // becomes 82 A0.
        if (code >= 0x100) {
            bytes[0] = static_cast<uint8_t>(code >> 8);
            bytes[1] = static_cast<uint8_t>(code);
            length = 2;
        } else {
            bytes[0] = static_cast<uint8_t>(code);
            length = 1;
        }
        break;
    case 1252:
        // Only the low byte of the code is stored, so writing to 1252 never fails for lack of a
        // form.
        bytes[0] = static_cast<uint8_t>(code);
        length = 1;
        break;
    case 1200: length = CodeUtf16LeEmit(code, bytes); break;
    case 1201: length = CodeUtf16BeEmit(code, bytes); break;
    case 32766:
    case 32767:
        Store32(bytes, code, page == 32767);
        length = 4;
        break;
    case 65001: length = CodeUtf8Emit(code, bytes); break;
    default: return 0;
    }
    // Encoding into the local bytes first means a form longer than limit is rejected without
    // touching the destination.
    if (length == 0 || length > limit) return 0;
    if (destination) std::memcpy(destination, bytes, length);
    return length;
}

uint32_t CodeCharWriteUnbounded(uint32_t code, CodePage page, void* destination)
{
    // With the largest limit, only a code the page cannot encode returns 0; the destination must
    // have room for up to 6 bytes.
    return CodeCharWriteCore(code, page, destination, 0xFFFFFFFFu);
}

int CodePageUnitSize(CodePage page) { return CodePageUnitSizeCore(page); }
int CodeCharByteLength(const void* text, CodePage page) { return CodeCharByteLengthCore(text, page); }
uint32_t CodeCharRead(const void* text, CodePage page, int* byteLength)
{
    return CodeCharReadCore(text, page, byteLength);
}
uint32_t CodeCharWrite(uint32_t code, CodePage page, void* destination, uint32_t limit)
{
    return CodeCharWriteCore(code, page, destination, limit);
}

uint32_t CodeCharConvert(uint32_t code, CodePage sourcePage, CodePage destinationPage)
{
    EnsureCodeTables();
    // A 1252 source passes its code through unchanged, whatever the destination.
    if (sourcePage == destinationPage || sourcePage == 1252) return code;
    const int destinationTable = CodeTableIndex(destinationPage);
    if (IsDoubleBytePage(sourcePage)) {
        // Toward 1252 a double-byte code is kept as it is when it is a single byte; lead-trail
        // codes have no 8-bit form.
        if (destinationPage == 1252) return code < 0x100 ? code : 0;
        if (code > 0xFFFF) return 0;
        // The code becomes its UTF-16 unit through forward, then, for another double-byte page, a
        // code through reverse. An unmapped code gives unit 0, and reverse[..][0] is never
        // written, so 0 comes out.
        const uint32_t unit = CodeTables.forward[CodeTableIndex(sourcePage)][code];
        if (destinationTable >= 0) return CodeTables.reverse[destinationTable][unit];
        return IsUnicodePage(destinationPage) ? unit : 0;
    }
    if (IsUnicodePage(sourcePage)) {
        // Unicode reaches the double-byte pages only from the 16-bit range, through reverse.
        if (destinationTable >= 0) return code <= 0xFFFF ? CodeTables.reverse[destinationTable][code] : 0;
        if (IsUnicodePage(destinationPage)) return code;
        if (destinationPage == 1252) return code < 0x100 ? code : 0;
    }
    return 0;
}

// ---- Whole strings --------------------------------------------------------------

uint32_t CodeTextConvert(const void* source, CodePage sourcePage, void* destination, uint32_t destinationBytes,
                         CodePage destinationPage)
{
    // The tables must be built before the direct converters run, because the Shift-JIS source and
    // target read them directly.
    EnsureCodeTables();
    const auto* in = source ? static_cast<const uint8_t*>(source) : kEmptyText;
    auto* out = static_cast<uint8_t*>(destination);
    if (const DirectConverter direct = FindDirectConverter(sourcePage, destinationPage))
        return direct(in, out, destinationBytes);
    return GeneralConvert(in, sourcePage, out, destinationBytes, destinationPage);
}

uint32_t CodeTextToCodePoints(const void* text, CodePage page, uint32_t* destination)
{
    const auto* p = static_cast<const uint8_t*>(text);
    uint32_t count = 0;
    for (;;) {
        int length = 0;
        const uint32_t code = CodeCharReadCore(p, page, &length);
        if (code == 0) break;
        if (destination) destination[count] = code;
        ++count;
        p += length;
    }
    if (destination) destination[count] = 0;
    // The result is the bytes needed for the codes and the final zero: for "AB" it is 4 x 3 = 12.
    return 4 * (count + 1);
}

const void* CodeCharAt(const void* text, CodePage page, int n)
{
    const auto* p = static_cast<const uint8_t*>(text);
    // For n of 0 or less the loop does not run, and text comes back as given, even for an
    // unsupported page.
    for (int i = 0; i < n; ++i) {
        int length = 0;
        if (CodeCharReadCore(p, page, &length) == 0) return nullptr;
        p += length;
    }
    return p;
}

int CodeCharCount(const void* text, CodePage page)
{
    const auto* p = static_cast<const uint8_t*>(text);
    int count = 0;
    for (;;) {
        int length = 0;
        // An unsupported page reads 0 at once, so its count is 0.
        if (CodeCharReadCore(p, page, &length) == 0) return count;
        p += length;
        ++count;
    }
}

}  // namespace KyLib
