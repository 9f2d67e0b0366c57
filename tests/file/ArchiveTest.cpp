// The archive reader: every version through every way of opening, keys,
// names, lookups and the structure checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ArchiveTestSupport.h"
#include "KyTestSupport.h"
#include "file/KyArchive.h"
#include "file/KyArchiveFile.h"
#include "text/KyCharCode.h"

namespace {

using namespace KyLib;
using namespace KyTest;

// The ways of opening an archive; each yields an open context or fails.
enum class OpenWay { Path, Preload, PreloadAsync, ImageCopy, ImageReadOnly, ImageWritable };

// Every value of OpenWay, in the order the loops below use.
const OpenWay kAllWays[] = {OpenWay::Path,      OpenWay::Preload,       OpenWay::PreloadAsync,
                            OpenWay::ImageCopy, OpenWay::ImageReadOnly, OpenWay::ImageWritable};

// The text passed to SCOPED_TRACE, so that a failure names its way.
const char* Name(OpenWay way)
{
    switch (way) {
    case OpenWay::Path: return "path";
    case OpenWay::Preload: return "preload";
    case OpenWay::PreloadAsync: return "preload async";
    case OpenWay::ImageCopy: return "image copy";
    case OpenWay::ImageReadOnly: return "image read-only";
    case OpenWay::ImageWritable: return "image writable";
    }
    return "?";
}

class Archive : public testing::Test {
protected:
    // Opens bytes the given way: from the file "test.KYA" or from image_.
    int Open(ArchiveContext* context, const std::string& bytes, OpenWay way, const char* keyString = nullptr)
    {
        // The context is cleared before each open, because an open on a context that is already
        // open fails, as the last test shows.
        ArchiveContextClear(context);
        // image_ is a member, so the block stays alive while the context may point into it. Tests
        // can then compare it with the written bytes after the close.
        image_ = bytes;
        // The file is written on every call, even for the image ways, so this one helper serves
        // all six ways.
        WriteBytes("test.KYA", bytes);
        switch (way) {
        case OpenWay::Path: return ArchiveOpenFromPath(context, u"test.KYA", keyString);
        case OpenWay::Preload: return ArchiveOpenFromPathPreload(context, u"test.KYA", keyString, 0);
        case OpenWay::PreloadAsync: {
            // Only after ArchivePreloadWait is the whole image in memory, and the wait runs only
            // when the open succeeded.
            const int result = ArchiveOpenFromPathPreload(context, u"test.KYA", keyString, 1);
            if (result == 0) ArchivePreloadWait(context);
            return result;
        }
        // Of the two flags after the size, the first asks for a copy and the second marks the
        // block read-only. ImageWritable sets neither and also passes a name.
        case OpenWay::ImageCopy:
            return ArchiveOpenFromImage(context, image_.data(), static_cast<int64_t>(image_.size()), 1, 0, keyString,
                                        nullptr);
        case OpenWay::ImageReadOnly:
            return ArchiveOpenFromImage(context, image_.data(), static_cast<int64_t>(image_.size()), 0, 1, keyString,
                                        nullptr);
        case OpenWay::ImageWritable:
            return ArchiveOpenFromImage(context, image_.data(), static_cast<int64_t>(image_.size()), 0, 0, keyString,
                                        u"image");
        }
        // Reached only with a value outside the enum. The helper returns -1, the open functions'
        // own failure value.
        return -1;
    }

    std::string image_;
    ScopedTempDir dir_;
};

TEST_F(Archive, EveryVersionReadsTheSameTreeEveryWay)
{
    const std::vector<TreeFile> files = SampleTreeFiles();
    // Versions 1 to 6, each unpacked and packed, are read through all six ways, synchronously and
    // asynchronously: 6 x 2 x 6 x 2 = 144 passes over the sample tree.
    for (int version = 1; version <= 6; ++version) {
        for (bool pack : {false, true}) {
            const std::string bytes = ArchiveWrite(SampleTree(pack), OptionsFor(version, DefaultArchiveKey()));
            for (OpenWay way : kAllWays) {
                SCOPED_TRACE(testing::Message() << "version " << version << (pack ? " packed, " : ", ") << Name(way));
                ArchiveContext context;
                ASSERT_EQ(Open(&context, bytes, way), 0);
                for (int32_t async : {0, 1}) {
                    for (const TreeFile& file : files) {
                        std::string read;
                        ASSERT_TRUE(ReadArchiveFile(&context, file.path, async, 4096, &read)) << file.path;
                        EXPECT_TRUE(read == file.data) << file.path;
                    }
                }
                EXPECT_EQ(ArchiveContextClose(&context), 0);
                // Checked for the two ways that open image_ itself without the copy flag.
                if (way == OpenWay::ImageWritable || way == OpenWay::ImageReadOnly) {
                    EXPECT_TRUE(image_ == bytes) << "the caller's block comes back as it was given";
                }
            }
        }
    }
}

TEST_F(Archive, KeysAlternateKeyAndWrongKey)
{
    struct Case {
        ArchiveKey written;
        const char* keyString;
        bool opens;
    };
    // written is the key the archive is scrambled with, and keyString is what the open is given.
    // An archive written with the alternate key opens both without a key string and with "secret".
    // One written from "secret" opens only when "secret" is given.
    const Case cases[] = {
        {DefaultArchiveKey(), nullptr, true},
        {DefaultArchiveKey(), "", true},  // an empty key string is no key string
        {AlternateArchiveKey(), nullptr, true},
        {AlternateArchiveKey(), "secret", true},
        {ArchiveKeyFrom("secret"), "secret", true},
        {ArchiveKeyFrom("secret"), nullptr, false},
        {ArchiveKeyFrom("a much longer key string"), "a much longer key", true},  // cut to 12 bytes
        {ArchiveKeyFrom("abc"), "abcabcabcabc", true},                            // repeated to 12 bytes
    };
    for (const Case& c : cases) {
        // One version from each of the two groups whose key positions differ: versions 1 to 4, and
        // versions 5 and 6.
        for (int version : {3, 6}) {
            const std::string bytes = ArchiveWrite(SampleTree(true), OptionsFor(version, c.written));
            for (OpenWay way : {OpenWay::Path, OpenWay::ImageWritable}) {
                SCOPED_TRACE(testing::Message()
                             << (c.keyString ? c.keyString : "(none)") << ", version " << version << ", " << Name(way));
                ArchiveContext context;
                EXPECT_EQ(Open(&context, bytes, way, c.keyString), c.opens ? 0 : -1);
                std::string read;
                if (c.opens) EXPECT_TRUE(ReadArchiveFile(&context, "sub\\c.txt", 0, 7, &read) && read == "in sub");
                else EXPECT_EQ(context.image, nullptr) << "a failed open leaves the context clear";
                ArchiveContextClose(&context);
                // Even an open with a wrong key must leave the caller's block as it was given.
                EXPECT_TRUE(image_ == bytes);
            }
        }
    }
}

TEST_F(Archive, KeyPreparationFollowsTheSettings)
{
    // The settings are global, so they are saved here and put back before the checks that rely on
    // the default transform.
    const ArchiveKeySettingsRecord saved = ArchiveKeySettings;
    ArchiveKeySettings = ArchiveKeySettingsRecord{0x10, 0, 1, 0, 0x99};  // identity transform
    uint8_t key[12];
    // With these settings, preparing no key string fills all 12 bytes with the first field, 0x10,
    // and the alternate key is 12 bytes of the last field, 0x99.
    ArchiveKeyPrepare(nullptr, key);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 12), std::string(12, '\x10'));
    // "abcde" is repeated until it fills 12 bytes: abcde, abcde, ab.
    ArchiveKeyPrepare("abcde", key);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 12), "abcdeabcdeab");
    ArchiveKeyAlternate(key);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 12), std::string(12, '\x99'));
    ArchiveKeySettings = saved;

    // The default transform is one-to-one: different key strings stay apart.
    EXPECT_NE(ArchiveKeyFrom("A"), ArchiveKeyFrom("B"));
    EXPECT_NE(DefaultArchiveKey(), AlternateArchiveKey());
}

TEST_F(Archive, XorMatchesTheBytewiseReferenceFromAnyPositionAndAlignment)
{
    // Random keys and contents against a byte-at-a-time reference: every key
    // index to start from (positions far out and below 0 included), every
    // length up to 100, long runs with every rest, and buffers at every
    // alignment; the bytes around the buffer stay untouched.
    uint32_t state = 0x2545F491u;
    // An xorshift generator with a fixed seed, so every run draws the same keys, data and shifts,
    // and a failure repeats.
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::vector<size_t> lengths;
    // Every length from 0 to 100, then lengths around 192 and long runs whose lengths leave
    // different remainders.
    for (size_t length = 0; length <= 100; ++length) lengths.push_back(length);
    for (size_t length : {191u, 192u, 193u, 4096u, 4109u, 65536u + 77u}) lengths.push_back(length);
    // Bytes on each side of the buffer that must come out unchanged.
    constexpr size_t kGuard = 40;
    for (int round = 0; round < 3; ++round) {
        uint8_t key[kArchiveKeyBytes];
        for (uint8_t& byte : key) byte = static_cast<uint8_t>(next());
        // Start positions near 0, far out at 2^40 and below 0, each one shifted by every phase of
        // the key.
        for (int64_t base : {int64_t{0}, int64_t{1} << 40, int64_t{-1200}}) {
            for (int64_t phase = 0; phase < kArchiveKeyBytes; ++phase) {
                const int64_t position = base + phase;
                for (size_t length : lengths) {
                    // From 0 to 31 extra bytes before the buffer vary its alignment in memory.
                    const size_t shift = next() % 32;
                    std::string data(length + shift + 2 * kGuard, '\0');
                    for (char& c : data) c = static_cast<char>(next());
                    const std::string original = data;
                    ArchiveKeyXor(data.data() + kGuard + shift, static_cast<int64_t>(length), position, key);
                    for (size_t i = 0; i < data.size(); ++i) {
                        const bool inside = i >= kGuard + shift && i < kGuard + shift + length;
                        // The key position of byte i. Outside the buffer the mask is 0, because
                        // those bytes must not change.
                        const int64_t at = position + static_cast<int64_t>(i) - static_cast<int64_t>(kGuard + shift);
                        // The modulo is made non-negative. With 12 key bytes, at = -5 gives -5 %
                        // 12 = -5 in C++, plus 12 is 7, so the mask is key[7].
                        const uint8_t mask =
                            inside ? key[((at % kArchiveKeyBytes) + kArchiveKeyBytes) % kArchiveKeyBytes] : 0;
                        ASSERT_EQ(static_cast<uint8_t>(data[i] ^ original[i]), mask)
                            << "position " << position << ", length " << length << ", shift " << shift << ", byte "
                            << i;
                    }
                }
            }
        }
    }
}

TEST_F(Archive, EntrySizesPackingAndCodePages)
{
    struct Case {
        int version;
        uint64_t codePageField;
        uint32_t entryBytes;
        int32_t codePage;
    };
    // Entries take 40 bytes in version 1, 44 in versions 2 to 5 and 64 in version 6. The value
    // 0x100000000 | 1200 has 1200 in its low half but 1 in its high half, so it reads as 932.
    const Case cases[] = {
        {1, 0, 40, 932},       {2, 0, 44, 932},
        {3, 0, 44, 932},                                             // no code-page field: always 932
        {4, 65001, 44, 65001}, {5, 1234, 44, 932},                   // unknown pages read as 932
        {6, 1200, 64, 1200},   {6, 0x100000000ull | 1200, 64, 932},  // a high half that is not 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The archive holds one packed file of 300 bytes. It is built without scrambling, so its
        // layout can be checked before ArchiveScramble runs.
        const BuiltArchive built = ArchiveBuild(ArchiveFolder("", {ArchiveFile("f.bin", SampleBytes(300, 4), true)}),
                                                OptionsFor(c.version, DefaultArchiveKey(), c.codePageField));
        EXPECT_EQ(built.layout.fileEntryBytes, c.entryBytes);
        std::string bytes = built.bytes;
        // The bytes are scrambled with the default key, which the open uses when it is given no
        // key string.
        ArchiveScramble(bytes, built.layout, DefaultArchiveKey());
        ArchiveContext context;
        ASSERT_EQ(Open(&context, bytes, OpenWay::ImageCopy), 0);
        EXPECT_EQ(context.codePage, c.codePage);
        EXPECT_EQ(context.fileEntrySize, c.entryBytes);
        const ArchiveEntryFields e =
            ArchiveEntryRead(&context, ArchiveFolderEntryAt(&context, ArchiveRootFolder(&context), 0));
        EXPECT_EQ(e.packed, c.version >= 2) << "version 1 has no packed size";
        EXPECT_EQ(e.size, 300u);
        ArchiveContextClose(&context);
    }
}

TEST_F(Archive, NamesInUnicodeCodePages)
{
    // "Ab" and "データ" in UTF-16LE, UTF-16BE, UTF-32LE and UTF-8.
    const std::u16string folder = u"データ";
    for (int32_t page : {1200, 1201, 32766, 65001}) {
        SCOPED_TRACE(page);
        auto encode = [&](const std::u16string& text) {
            std::string out(text.size() * 8 + 8, '\0');
            const uint32_t bytes =
                CodeTextConvert(text.c_str(), 1200, out.data(), static_cast<uint32_t>(out.size()), page);
            // The returned count includes a terminator of CodePageUnitSize(page) bytes. That
            // terminator is cut off, so the names hold only their text.
            out.resize(bytes - static_cast<uint32_t>(CodePageUnitSize(page)));
            return out;
        };
        const ArchiveNode tree =
            ArchiveFolder("", {ArchiveFolder(encode(folder), {ArchiveFile(encode(u"Ab.txt"), "unicode")})});
        // The page goes into the code-page field of version 5, so the reader compares names
        // through it.
        const std::string bytes = ArchiveWrite(tree, OptionsFor(5, DefaultArchiveKey(), static_cast<uint64_t>(page)));
        ArchiveContext context;
        ASSERT_EQ(Open(&context, bytes, OpenWay::ImageReadOnly), 0);
        // Looked up in any case, through the archive's own code page.
        std::string path = encode(folder + u"\\aB.TXT");
        // std::string supplies only one zero byte. Eight more end the path in every page,
        // including UTF-32 with its four-byte zero.
        path.append(8, '\0');
        std::string read;
        EXPECT_TRUE(ReadArchiveFile(&context, path, 0, 3, &read));
        EXPECT_EQ(read, "unicode");
        uint64_t offset = 0, size = 0;
        // The path is given in UTF-16 with a '/' separator, unlike the archive's own page. 7 is
        // the size of "unicode".
        EXPECT_EQ(ArchiveEntryLocate(&context, u"データ/AB.txt", 1200, &offset, &size), 0);
        EXPECT_EQ(size, 7u);
        ArchiveContextClose(&context);
    }
}

TEST_F(Archive, SearchFormsAndLookups)
{
    const std::string bytes = ArchiveWrite(SampleTree(false), OptionsFor(6, DefaultArchiveKey()));
    ArchiveContext context;
    ASSERT_EQ(Open(&context, bytes, OpenWay::Path), 0);

    struct PackCase {
        const char* name;
        uint16_t words;
        int32_t consumed;
    };
    // The packed form holds 4 bytes per word and keeps at least one zero byte after the name, so
    // words = consumed / 4 + 1. "abc" takes 1 word, "abcd" 2, and "abcdefg\\x" stops at the
    // separator after 7 bytes. In "\x95\x5C/x", the 0x5C is taken as the second byte of one
    // character, not as a separator, so packing stops at the '/' after 2 bytes.
    const PackCase packs[] = {{"abc", 1, 3}, {"abcd", 2, 4}, {"abcdefg\\x", 2, 7}, {"", 1, 0}, {"\x95\x5C/x", 1, 2}};
    for (const PackCase& p : packs) {
        ArchiveSearchName name{};
        int32_t consumed = -1;
        ASSERT_EQ(ArchiveNamePack(&context, &name, p.name, &consumed), 0) << p.name;
        EXPECT_EQ(name.length, p.words) << p.name;
        EXPECT_EQ(consumed, p.consumed) << p.name;
    }
    ArchiveSearchName upper{};
    // Only ASCII letters are raised: 0x61 after the lead byte 0x83 stays 0x61, while the last 'z'
    // becomes 'Z'.
    ArchiveNamePack(&context, &upper, "aB\x83\x61z", nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(upper.words), 8), std::string("AB\x83\x61Z\0\0\0", 8))
        << "ASCII letters only, never a second byte";
    // The checksum is the 16-bit sum of the raised bytes.
    EXPECT_EQ(upper.checksum, static_cast<uint16_t>('A' + 'B' + 0x83 + 0x61 + 'Z'));
    const std::string tooLong(1024, 'x');
    // By the rule above, 1024 bytes would need 1024 / 4 + 1 = 257 words and are refused, while
    // 1023 bytes need 256 and fit.
    EXPECT_EQ(ArchiveNamePack(&context, &upper, tooLong.c_str(), nullptr), -1) << "a form that does not fit";
    EXPECT_EQ(ArchiveNamePack(&context, &upper, tooLong.substr(1).c_str(), nullptr), 0);

    struct LookCase {
        const char* path;
        bool found;
    };
    // A doubled separator, a folder named as a file, a file used as a folder and a file looked up
    // in the wrong folder all fail. The two two-byte names differ only in a second byte, 0x61
    // against 0x41, and only the stored one matches, since second bytes are not raised.
    const LookCase looks[] = {
        {"A.TXT", true},
        {"sub\\DEEP\\d.dat", true},
        {"\\sub/c.txt", true},
        {"sub\\\\c.txt", false},
        {"sub", false},
        {"sub\\deep", false},
        {"a.txt\\x", false},
        {"sub\\a.txt", false},
        {"missing\\c.txt", false},
        {"\x95\x5C\\\x83\x61.TXT", true},
        {"\x95\x5C\\\x83\x41.TXT", false},
        {"", false},
    };
    for (const LookCase& l : looks) {
        EXPECT_EQ(ArchiveEntrySearch(&context, l.path) != nullptr, l.found) << l.path;
        // ArchiveEntrySearch walks through folders but puts the current folder back, whether it
        // finds the entry or not.
        EXPECT_EQ(context.currentFolder, ArchiveRootFolder(&context)) << "the current folder is put back";
    }

    // Walking folders.
    EXPECT_EQ(ArchiveEntryFind(&context, "..", 1, nullptr), -1) << "the root has no parent";
    // ArchiveEntryFind with the flag set to 1 moves the current folder, and a trailing separator
    // is accepted.
    EXPECT_EQ(ArchiveEntryFind(&context, "sub\\deep\\", 1, nullptr), 0);
    const ArchiveFolderEntry* deep = context.currentFolder;
    EXPECT_NE(deep, ArchiveRootFolder(&context));
    EXPECT_NE(ArchiveEntrySearch(&context, "d.dat"), nullptr) << "relative to the current folder";
    // ".." goes back to sub and "." stays there, so c.txt is then found relative to sub.
    EXPECT_EQ(ArchiveEntryFind(&context, "..", 1, nullptr), 0);
    EXPECT_EQ(ArchiveEntryFind(&context, ".", 1, nullptr), 0);
    EXPECT_NE(ArchiveEntrySearch(&context, "c.txt"), nullptr);
    ArchiveSearchName failed{};
    // The failed walk stops at "nope" and leaves its packed, upper-cased form in failed, while the
    // current folder stays sub.
    EXPECT_EQ(ArchiveEntryFind(&context, "deep\\nope\\x", 1, &failed), -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(failed.words), 4), "NOPE");
    EXPECT_NE(ArchiveEntrySearch(&context, "c.txt"), nullptr) << "restored after the failed walk";
    // A lone separator returns to the root.
    EXPECT_EQ(ArchiveEntryFind(&context, "/", 1, nullptr), 0);
    EXPECT_EQ(context.currentFolder, ArchiveRootFolder(&context));
    ArchiveContextClose(&context);
}

TEST_F(Archive, LocateGivesStoredBytesInTheImage)
{
    std::string bytes = ArchiveWrite(SampleTree(false), OptionsFor(6, DefaultArchiveKey()));
    ArchiveContext context;
    ArchiveContextClear(&context);
    // Neither the copy flag nor the read-only flag is set, so the context uses the caller's block
    // itself, as the pointer check shows.
    ASSERT_EQ(ArchiveOpenFromImage(&context, bytes.data(), static_cast<int64_t>(bytes.size()), 0, 0, nullptr, nullptr),
              0);
    const uint8_t* image = ArchiveImagePointer(&context);
    ASSERT_EQ(image, reinterpret_cast<const uint8_t*>(bytes.data()));
    uint64_t offset = 0, size = 0;
    // The file was written unpacked, so while the context is open its located bytes in the image
    // read as its content. This lookup passes its path in page 932, the next one in UTF-16.
    ASSERT_EQ(ArchiveEntryLocate(&context, "SUB\\C.TXT", 932, &offset, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image) + offset, size), "in sub");
    EXPECT_EQ(ArchiveEntryLocate(&context, u"sub\\deep\\d.dat", 1200, &offset, &size), 0);
    EXPECT_EQ(size, 5000u);
    // A missing name returns -1.
    EXPECT_EQ(ArchiveEntryLocate(&context, "none", 932, &offset, &size), -1);
    ArchiveContextClose(&context);
}

TEST_F(Archive, PackedAndPlainVersionsAgreeAtEveryPosition)
{
    // Reads that start anywhere, of any length, give the bytes of the file:
    // the key positions of versions 1 to 4 and of 5 and 6 differ.
    const std::string data = SampleBytes(1000, 9);
    for (int version : {2, 5, 6}) {
        for (bool pack : {false, true}) {
            // "pad" stores three bytes before f, so f's data does not start at the first stored
            // byte.
            const std::string bytes =
                ArchiveWrite(ArchiveFolder("", {ArchiveFile("pad", "123"), ArchiveFile("f", data, pack)}),
                             OptionsFor(version, DefaultArchiveKey()));
            for (OpenWay way : {OpenWay::Path, OpenWay::ImageReadOnly, OpenWay::ImageCopy}) {
                SCOPED_TRACE(testing::Message() << version << (pack ? " packed " : " ") << Name(way));
                ArchiveContext context;
                ASSERT_EQ(Open(&context, bytes, way), 0);
                ArchiveOpenFile file{};
                ASSERT_EQ(ArchiveFileOpen(&file, &context, "F", 0), 0);
                // Reads start at and just after the first bytes, in the middle of the file and at
                // the last byte. The read at 999 gives the single byte left, just as substr does.
                for (int64_t start : {0, 1, 11, 13, 500, 999}) {
                    char buffer[37];
                    ArchiveFileSeek(&file, start, 0);
                    const int64_t read = ArchiveFileRead(&file, buffer, sizeof buffer);
                    EXPECT_EQ(std::string(buffer, static_cast<size_t>(read)),
                              data.substr(static_cast<size_t>(start), sizeof buffer));
                }
                ArchiveFileClose(&file);
                ArchiveContextClose(&context);
            }
        }
    }
}

TEST_F(Archive, ReadsSeeksAndEndOfAFile)
{
    const std::string data = SampleBytes(100, 5);
    const std::string bytes =
        ArchiveWrite(ArchiveFolder("", {ArchiveFile("p", data, true)}), OptionsFor(6, DefaultArchiveKey()));
    ArchiveContext context;
    ASSERT_EQ(Open(&context, bytes, OpenWay::Path), 0);
    ArchiveOpenFile file{};
    ASSERT_EQ(ArchiveFileOpen(&file, &context, "p", 0), 0);
    char buffer[30];
    // 100 bytes are read in pieces of 30. The short last read of 10 does not yet set end of file.
    for (int64_t expected : {30, 30, 30, 10}) {
        EXPECT_EQ(ArchiveFileRead(&file, buffer, sizeof buffer), expected);
        EXPECT_EQ(ArchiveFileEof(&file), 0);
    }
    // Only a read that returns 0 sets end of file. A further read stays at 0, and a seek back
    // clears the end state.
    EXPECT_EQ(ArchiveFileRead(&file, buffer, sizeof buffer), 0);
    EXPECT_EQ(ArchiveFileEof(&file), -1);
    EXPECT_EQ(ArchiveFileRead(&file, buffer, sizeof buffer), 0);
    EXPECT_EQ(ArchiveFileSeek(&file, 0, 0), 0);
    EXPECT_EQ(ArchiveFileEof(&file), 0);

    struct SeekCase {
        int64_t offset;
        int32_t origin;
        int64_t position;
    };
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. 50 past the
    // end stops at 100, -500 from 100 stops at 0, and the unknown origin 9 taken from position 0
    // lands at 7.
    const SeekCase seeks[] = {{10, 0, 10}, {5, 1, 15}, {-10, 2, 90}, {50, 2, 100}, {-500, 1, 0}, {7, 9, 7}};
    for (const SeekCase& s : seeks) {
        EXPECT_EQ(ArchiveFileSeek(&file, s.offset, s.origin), 0);
        EXPECT_EQ(ArchiveFileTell(&file), s.position) << s.offset << " from " << s.origin;
    }
    ArchiveFileClose(&file);
    ArchiveContextClose(&context);
}

TEST_F(Archive, AsynchronousReadsStayScrambledUntilPolled)
{
    const std::string data = SampleBytes(64, 6);
    for (int version : {4, 6}) {
        const std::string bytes =
            ArchiveWrite(ArchiveFolder("", {ArchiveFile("u", data), ArchiveFile("p", data, true)}),
                         OptionsFor(version, DefaultArchiveKey()));
        ArchiveContext context;
        ASSERT_EQ(Open(&context, bytes, OpenWay::Path), 0);
        ArchiveOpenFile file{};
        // An unpacked file opened for asynchronous reads returns its count at once, but its bytes
        // stay scrambled until ArchiveFilePoll returns 1.
        ASSERT_EQ(ArchiveFileOpen(&file, &context, "u", 1), 0);
        char buffer[64];
        ASSERT_EQ(ArchiveFileRead(&file, buffer, sizeof buffer), 64);
        EXPECT_EQ(file.pending, ArchiveCompletionRead);
        EXPECT_NE(std::string(buffer, 64), data) << "still scrambled";
        EXPECT_EQ(ArchiveFilePoll(&file), 1);
        EXPECT_EQ(std::string(buffer, 64), data);
        ArchiveFileClose(&file);

        // A packed file opened asynchronously has a completion pending from the open itself.
        ASSERT_EQ(ArchiveFileOpen(&file, &context, "p", 1), 0);
        EXPECT_EQ(file.pending, ArchiveCompletionPacked);
        EXPECT_EQ(ArchiveFileRead(&file, buffer, sizeof buffer), 64) << "a read finishes the completion first";
        EXPECT_EQ(std::string(buffer, 64), data);
        ArchiveFileClose(&file);
        ArchiveContextClose(&context);
    }
}

TEST_F(Archive, PreloadWaitsForTheWholeFile)
{
    const std::string bytes = ArchiveWrite(SampleTree(true), OptionsFor(5, DefaultArchiveKey()));
    WriteBytes("test.KYA", bytes);
    ArchiveContext context;
    ArchiveContextClear(&context);
    // Even with asynchronous preload, the open returns with the whole image present, no read
    // pending and no file kept.
    ASSERT_EQ(ArchiveOpenFromPathPreload(&context, u"TEST.kya", nullptr, 1), 0);
    const uint8_t* image = ArchiveImagePointer(&context);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(context.imageReadPending, 0);
    EXPECT_EQ(context.imageFile, nullptr);
    // After the release, the context is cleared again before it is reused.
    EXPECT_EQ(ArchiveContextRelease(&context), 0);

    ArchiveContextClear(&context);
    // Both path opens fail on a missing file and return -1.
    EXPECT_EQ(ArchiveOpenFromPath(&context, u"missing.KYA", nullptr), -1);
    EXPECT_EQ(ArchiveOpenFromPathPreload(&context, u"missing.KYA", nullptr, 0), -1);
    ASSERT_EQ(ArchiveOpenFromPath(&context, u"test.kya", nullptr), 0);
    // A second open on a context that is already open fails. That context, opened from its path
    // without preload, gives no image pointer.
    EXPECT_EQ(ArchiveOpenFromPath(&context, u"test.kya", nullptr), -1) << "a context already open";
    EXPECT_EQ(ArchiveImagePointer(&context), nullptr);
    ArchiveContextClose(&context);
}

}  // namespace
