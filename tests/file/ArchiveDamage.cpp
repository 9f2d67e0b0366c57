/*
 * Builds damaged archive images for the archive reader's tests and a fuzzer corpus. Each damage
 * case is a lambda that edits a freshly built sample archive in place, using the entry offsets
 * recorded in its layout and field offsets chosen by format version. ArchiveDamaged builds the
 * sample, applies one case and only then scrambles the bytes with the default key, so the damage
 * sits under the same scrambling as an intact file. ArchiveCorpusWrite writes one valid archive
 * per version 1 to 6, one with UTF-16 names and every damage case in version 6.
 */
#include "ArchiveDamage.h"

#include <fstream>
#include <stdexcept>

namespace KyTest {

namespace {

// Version 6 gets field offsets spaced 8 apart; every other version, including unknown ones, shares
// the second layout, whose offsets run from 4 to 40.
FieldPlaces PlacesFor(int version)
{
    if (version == 6) return {8, 16, 24, 32, 40, 48, 56};
    return {4, 12, 16, 20, 32, 36, 40};
}

// Reads width bytes little-endian by walking from the highest byte down and shifting left; bytes
// 0x34 0x12 at width 2 give 0x1234. The caller keeps offset + width within bytes.
uint64_t GetLe(const std::string& bytes, uint64_t offset, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[offset + static_cast<uint64_t>(i)]);
    return value;
}

// Entries of the sample tree in file-table order (folders breadth first).
constexpr int kBigEntry = 1;
// Indices into the layout's file entries, in the file-table order described above.
constexpr int kSubEntry = 4;
constexpr int kDeepEntry = 7;

uint64_t NameEntryOf(const BuiltArchive& a, const FieldPlaces& f, int entry)
{
    // The first field of a file entry holds the name's offset from the start of the head block, so
    // adding headStart gives its place in the image.
    return a.layout.headStart + GetLe(a.bytes, a.layout.fileEntries[static_cast<size_t>(entry)], f.word);
}

}  // namespace

std::vector<DamageCase> ArchiveDamageCases()
{
    // Each case carries a name, the edit, a file name (set only for the cases that damage
    // Big.bin's stored data) and a flag that is false only for the version and magic cases.
    return {
        {"truncated_header", [](BuiltArchive& a, const FieldPlaces&) { a.bytes.resize(10); }, nullptr, true},
        {"truncated_head",
         [](BuiltArchive& a, const FieldPlaces&) { a.bytes.resize(a.layout.headStart + a.layout.headSize / 2); },
         nullptr, true},
        {"head_beyond_end",
         [](BuiltArchive& a, const FieldPlaces& f) { PutLe(a.bytes, f.headStart, a.bytes.size(), f.word); }, nullptr,
         true},
        {"head_size_zero", [](BuiltArchive& a, const FieldPlaces&) { PutLe(a.bytes, 4, 0, 4); }, nullptr, true},
        {"tables_beyond_head",
         [](BuiltArchive& a, const FieldPlaces& f) { PutLe(a.bytes, f.fileTable, a.layout.headSize + 4, f.word); },
         nullptr, true},
        {"tables_out_of_order",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // The folder table now starts 4 bytes before the file table.
             PutLe(a.bytes, f.folderTable, a.layout.fileTableOffset - 4, f.word);
         },
         nullptr, true},
        {"folder_table_too_small",
         [](BuiltArchive& a, const FieldPlaces& f) { PutLe(a.bytes, f.folderTable, a.layout.headSize - 1, f.word); },
         nullptr, true},
        {"root_parent",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // The root folder entry's second field is set to 0.
             PutLe(a.bytes, a.layout.folderEntries[0] + static_cast<uint64_t>(f.word), 0, f.word);
         },
         nullptr, true},
        {"folder_is_the_root",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // Sub's data offset is set to 0, the offset of the root's folder entry.
             PutLe(a.bytes, a.layout.fileEntries[kSubEntry] + f.dataOffset, 0, f.word);
         },
         nullptr, true},
        {"self_referencing_folder",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // deep lists itself, and says it is its own parent.
             const uint64_t deep = a.layout.folderEntries[3] - a.layout.headStart - a.layout.folderTableOffset;
             // deep is folder entry 3's offset within the folder table; it is written into that
             // entry's second field and into file entry 9's data offset.
             PutLe(a.bytes, a.layout.folderEntries[3] + static_cast<uint64_t>(f.word), deep, f.word);
             PutLe(a.bytes, a.layout.fileEntries[9] + f.dataOffset, deep, f.word);
             PutLe(a.bytes, a.layout.fileEntries[9] + static_cast<uint64_t>(f.word), 0x10, f.word);
         },
         nullptr, true},
        {"folder_cycle",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // deep points back at sub.
             PutLe(a.bytes, a.layout.fileEntries[kDeepEntry] + f.dataOffset, a.layout.folderEntryBytes, f.word);
         },
         nullptr, true},
        {"folder_beyond_table",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // A folder offset equal to the head size lies past the end of every table.
             PutLe(a.bytes, a.layout.fileEntries[kSubEntry] + f.dataOffset, a.layout.headSize, f.word);
         },
         nullptr, true},
        {"folder_count_huge",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // The root entry's third field is set to 0xFFFFFFFF.
             PutLe(a.bytes, a.layout.folderEntries[0] + 2ull * static_cast<uint64_t>(f.word), 0xFFFFFFFF, f.word);
         },
         nullptr, true},
        {"folder_first_beyond",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // The root entry's fourth field is set to the folder table offset minus the file
             // table offset.
             PutLe(a.bytes, a.layout.folderEntries[0] + 3ull * static_cast<uint64_t>(f.word),
                   a.layout.folderTableOffset - a.layout.fileTableOffset, f.word);
         },
         nullptr, true},
        {"name_beyond_table",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // The name offset of entry 0 now lies 2 bytes before the file table.
             PutLe(a.bytes, a.layout.fileEntries[0], a.layout.fileTableOffset - 2, f.word);
         },
         nullptr, true},
        {"name_length_huge",
         [](BuiltArchive& a, const FieldPlaces& f) { PutLe(a.bytes, NameEntryOf(a, f, 2), 0xFFFF, 2); }, nullptr, true},
        {"name_unterminated",
         [](BuiltArchive& a, const FieldPlaces& f) {
             const uint64_t entry = NameEntryOf(a, f, 0);
             const uint64_t words = GetLe(a.bytes, entry, 2);
             // The name's 2-byte length counts 4-byte units after a 4-byte header, so with 3 units
             // the byte at entry + 15 is the name's last byte. It is overwritten with 'x'.
             a.bytes[entry + 4 + words * 4 - 1] = 'x';
         },
         nullptr, true},
        {"data_beyond_image",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // The data offset of Big.bin is set to 0xFFFFFF00.
             PutLe(a.bytes, a.layout.fileEntries[kBigEntry] + f.dataOffset, 0xFFFFFF00, f.word);
         },
         nullptr, true},
        {"data_over_head_block",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // Data offsets count from dataStart, so this offset points at the head block.
             PutLe(a.bytes, a.layout.fileEntries[0] + f.dataOffset, a.layout.headStart - a.layout.dataStart, f.word);
         },
         nullptr, true},
        {"stored_size_beyond_image",
         [](BuiltArchive& a, const FieldPlaces& f) {
             // The packed size is set to the length of the whole image.
             PutLe(a.bytes, a.layout.fileEntries[kBigEntry] + f.packedSize, a.bytes.size(), f.word);
         },
         nullptr, true},
        {"version_7", [](BuiltArchive& a, const FieldPlaces&) { PutLe(a.bytes, 2, 7, 2); }, nullptr, false},
        {"version_0", [](BuiltArchive& a, const FieldPlaces&) { PutLe(a.bytes, 2, 0, 2); }, nullptr, false},
        {"bad_magic", [](BuiltArchive& a, const FieldPlaces&) { a.bytes[1] = 'X'; }, nullptr, false},
        {"lz_size_mismatch",
         [](BuiltArchive& a, const FieldPlaces& f) {
             const uint64_t at = a.layout.fileEntries[kBigEntry] + f.size;
             // The recorded size is one more than the size that decompression yields.
             PutLe(a.bytes, at, GetLe(a.bytes, at, f.word) + 1, f.word);
         },
         "Big.bin", true},
        {"lz_block_longer_than_entry",
         [](BuiltArchive& a, const FieldPlaces&) {
             const auto& stored = a.layout.files[kBigEntry];
             // The stored block's length field is set 100 bytes beyond the stored data.
             PutLe(a.bytes, stored.offset + 4, stored.bytes + 100, 4);
         },
         "Big.bin", true},
        {"lz_stream_damaged",
         [](BuiltArchive& a, const FieldPlaces&) {
             const auto& stored = a.layout.files[kBigEntry];
             // The stream starts with a match that reaches before the output.
             a.bytes[stored.offset + 9] = a.bytes[stored.offset + 8];
             a.bytes[stored.offset + 10] = 0x40;
             a.bytes[stored.offset + 11] = '\xFF';
         },
         "Big.bin", true},
    };
}

std::string ArchiveDamaged(const DamageCase& c, int version, size_t bigSize)
{
    BuiltArchive built = ArchiveBuild(SampleTree(true, bigSize), OptionsFor(version, DefaultArchiveKey()));
    // Field places must match the version the archive was built with. The damage goes in before
    // scrambling because the layout offsets refer to the unscrambled bytes.
    c.damage(built, PlacesFor(version));
    ArchiveScramble(built.bytes, built.layout, DefaultArchiveKey());
    return built.bytes;
}

void ArchiveCorpusWrite(const std::filesystem::path& folder)
{
    // Small inputs suit a fuzzer.
    constexpr size_t kCorpusBigSize = 600;
    auto put = [&folder](const std::string& name, const std::string& bytes) {
        std::ofstream out(folder / name, std::ios::binary);
        out << bytes;
        // A failed write throws instead of leaving a short corpus file.
        if (!out.flush()) throw std::runtime_error("cannot write " + (folder / name).string());
    };
    for (int version = 1; version <= 6; ++version) {
        // Version 4 alone uses the alternate key, and the first SampleTree argument is true for
        // even versions.
        const ArchiveKey key = version == 4 ? AlternateArchiveKey() : DefaultArchiveKey();
        put("valid_v" + std::to_string(version),
            ArchiveWrite(SampleTree(version % 2 == 0, kCorpusBigSize), OptionsFor(version, key)));
    }
    // The names are UTF-16LE byte strings with explicit lengths, because the embedded zero bytes
    // would end a plain string literal.
    const ArchiveNode utf16 =
        ArchiveFolder("", {ArchiveFile(std::string("a\0.\0t\0x\0t\0", 10), "x"),
                           ArchiveFolder(std::string("d\0", 2), {ArchiveFile(std::string("b\0", 2), "yyyy", true)})});
    put("valid_utf16", ArchiveWrite(utf16, OptionsFor(6, DefaultArchiveKey(), 1200)));
    // Every damage case is written in version 6 with the small 600-byte Big.bin.
    for (const DamageCase& c : ArchiveDamageCases()) put(c.name, ArchiveDamaged(c, 6, kCorpusBigSize));
}

}  // namespace KyTest
