/*
 * Builds an archive image from a tree of ArchiveNode values and then XOR-scrambles it with a
 * 12-byte key. ArchiveBuild walks the folders breadth first twice. The first walk gives each
 * folder its parent and the index of its first entry. The second walk emits folder entries, file
 * entries, name entries and the data area in that same order, recording every offset in an
 * ArchiveLayout. ArchiveScramble uses only that layout to choose which byte ranges to XOR and at
 * which key position, and ArchiveWrite runs the two steps in order. Name entries also carry a
 * search form, in which ASCII letters are uppercased character by character using the code page's
 * character widths.
 */
#include "ArchiveWriter.h"

#include <stdexcept>

#include "PackLzWriter.h"

namespace KyTool {
namespace {

// Bytes of the character at text[at] in the code page.
size_t CharBytes(uint64_t page, const std::string& text, size_t at)
{
    // Only the lead byte decides the width. For the two-byte and four-byte unit pages every
    // character has a fixed width whatever its bytes are.
    const auto lead = static_cast<uint8_t>(text[at]);
    switch (page) {
    case 932: return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
    case 936:
    case 949:
    case 950: return lead >= 0x81 && lead <= 0xFE ? 2 : 1;
    // Pages 1200/1201 use two-byte units and 32766/32767 four-byte units; SearchForm works out
    // which byte of a unit is the low one.
    case 1200:
    case 1201: return 2;
    case 32766:
    case 32767: return 4;
    // Examples: a lead of 0xC3 gives 2, 0xE3 gives 3 and 0xF0 gives 4.
    case 65001: return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    default: return 1;
    }
}

// The search form: ASCII a-z as A-Z, character by character.
std::string SearchForm(uint64_t page, const std::string& name)
{
    std::string form = name;
    // Stepping by whole characters means a trail byte that happens to lie in 'a'..'z' is never
    // changed; e.g. under 932 the pair 0x82 0x61 stays as it is.
    for (size_t at = 0; at < form.size();) {
        const size_t bytes = CharBytes(page, form, at);
        // The byte that holds the code of a one-unit ASCII character.
        size_t low = at;
        bool ascii = bytes == 1;
        // A wide unit counts as ASCII only when all its other bytes are zero; e.g. under 1200 the
        // unit 0x61 0x00 becomes 0x41 0x00, while 0x61 0x30 is left alone.
        if (page == 1200 || page == 1201) {
            low = page == 1200 ? at : at + 1;
            ascii = form[page == 1200 ? at + 1 : at] == 0;
        } else if (page == 32766 || page == 32767) {
            low = page == 32766 ? at : at + 3;
            const size_t rest = page == 32766 ? at + 1 : at;
            ascii = form[rest] == 0 && form[rest + 1] == 0 && form[rest + 2] == 0;
        }
        if (ascii && form[low] >= 'a' && form[low] <= 'z') form[low] = static_cast<char>(form[low] - 'a' + 'A');
        at += bytes;
    }
    return form;
}

// A name entry: length in words, checksum, search form and name, padded.
std::string NameEntry(uint64_t page, const std::string& name)
{
    // There is always room for at least one zero after the name: a 4-byte or 5-byte name both get
    // 2 words, so each copy takes 8 bytes.
    const size_t words = (name.size() + 4) / 4;
    const std::string form = SearchForm(page, name);
    // The checksum is a 16-bit wrapping sum over the search form, so names that differ only in
    // ASCII case get equal checksums.
    uint16_t sum = 0;
    for (char c : form) sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(c));
    std::string entry;
    // The entry holds a 2-byte word count, a 2-byte checksum, then the search form and the name,
    // each in words*4 bytes; e.g. a 5-byte name gives a 20-byte entry with the name at offset 12.
    entry.resize(4 + words * 8, '\0');
    PutLe(entry, 0, words, 2);
    PutLe(entry, 2, sum, 2);
    entry.replace(4, form.size(), form);
    entry.replace(4 + words * 4, name.size(), name);
    return entry;
}

}  // namespace

// Writes the low width bytes of value, least significant first, and drops higher bits. operator[]
// does no range check, so offset + width must lie within bytes.
void PutLe(std::string& bytes, uint64_t offset, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) bytes[offset + static_cast<uint64_t>(i)] = static_cast<char>(value >> (8 * i));
}

std::array<uint8_t, 12> ArchiveNoKeyStringKey()
{
    // The fill byte 0x6B through the key transform: (b ^ 0x3D) x 0xA7 + 0x59.
    std::array<uint8_t, 12> key{};
    // The cast keeps only the product's low 8 bits, and all twelve key bytes get that one value.
    key.fill(static_cast<uint8_t>((0x6B ^ 0x3D) * 0xA7 + 0x59));
    return key;
}

ArchiveNode ArchiveFolder(const std::string& name, std::vector<ArchiveNode> children)
{
    ArchiveNode node;
    node.name = name;
    node.folder = true;
    node.children = std::move(children);
    return node;
}

ArchiveNode ArchiveFile(const std::string& name, const std::string& data, bool pack)
{
    ArchiveNode node;
    node.name = name;
    node.data = data;
    node.pack = pack;
    return node;
}

BuiltArchive ArchiveBuild(const ArchiveNode& root, const ArchiveOptions& options)
{
    const int version = options.version;
    // Any version outside 1 to 6 throws before anything is built.
    if (version < 1 || version > 6) throw std::invalid_argument("archive version");
    const bool wide = version == 6;
    // Versions 1 to 3 have no code-page field, so their names are laid out as page 932 whatever
    // options.codePage holds.
    const uint64_t page = version >= 4 ? options.codePage : 932;
    ArchiveLayout layout;
    layout.version = version;
    // The header holds 'KY', a 2-byte version and a 4-byte head size. Four words follow, plus a
    // code-page word from version 4: 8+4*4=24, 8+5*4=28, 8+5*8=48.
    layout.headerBytes = version <= 3 ? 24 : version <= 5 ? 28 : 48;
    // A file entry holds a name offset word, an attribute word, three 8-byte times, then offset,
    // size and (from version 2) packed-size words: 40 for version 1, 44 for versions 2 to 5, 64
    // for version 6. A folder entry is four words with the first left zero.
    layout.fileEntryBytes = version == 1 ? 40 : wide ? 64 : 44;
    layout.folderEntryBytes = wide ? 32 : 16;
    const int word = wide ? 8 : 4;
    // none marks both the root's missing parent and the packed size of an unpacked file.
    const uint64_t none = wide ? ~0ull : 0xFFFFFFFFull;

    // Folders breadth first, each with the index of its parent and of its
    // first entry.
    struct FolderPlace {
        const ArchiveNode* node;
        uint64_t parent;
        uint64_t firstEntry;
    };
    // Appending while indexing by i walks the tree breadth first. entries counts the file-table
    // slots handed out so far; e.g. a root with children A (a folder with 2 children) and f gives
    // A firstEntry 2.
    std::vector<FolderPlace> folders{{&root, none, 0}};
    uint64_t entries = root.children.size();
    for (size_t i = 0; i < folders.size(); ++i) {
        for (const ArchiveNode& child : folders[i].node->children) {
            if (!child.folder) continue;
            // The parent is stored as the byte offset of the parent's entry in the folder table.
            folders.push_back({&child, i * layout.folderEntryBytes, entries});
            entries += child.children.size();
        }
    }

    std::string data, names, fileTable, folderTable;
    // Folder 0 is the root. The second walk meets child folders in the same breadth-first order as
    // the first, so counting from 1 gives each folder its own index, and a folder's entry points
    // at its folder-table entry by byte offset.
    size_t nextFolder = 1;
    for (const FolderPlace& place : folders) {
        std::string entry(layout.folderEntryBytes, '\0');
        PutLe(entry, static_cast<uint64_t>(word), place.parent, word);
        PutLe(entry, 2ull * static_cast<uint64_t>(word), place.node->children.size(), word);
        PutLe(entry, 3ull * static_cast<uint64_t>(word), place.firstEntry * layout.fileEntryBytes, word);
        layout.folderEntries.push_back(folderTable.size());
        folderTable += entry;

        for (const ArchiveNode& child : place.node->children) {
            uint64_t dataOffset = 0, size = 0, packed = none;
            if (child.folder) {
                dataOffset = (nextFolder++) * layout.folderEntryBytes;
            } else {
                std::string stored = child.data;
                // Version 1 has no packed-size field, so pack is ignored there and the data is
                // stored as given.
                if (child.pack && version >= 2) {
                    const auto block =
                        KyTool::PackLzCompress(reinterpret_cast<const uint8_t*>(child.data.data()), child.data.size());
                    stored.assign(block.begin(), block.end());
                    packed = stored.size();
                }
                // dataOffset is relative to the data area, while layout.files gets the absolute
                // offset, the stored length and the unpacked size.
                dataOffset = data.size();
                size = child.data.size();
                layout.files.push_back({layout.headerBytes + dataOffset, stored.size(), size});
                data += stored;
            }
            std::string entry(layout.fileEntryBytes, '\0');
            PutLe(entry, 0, names.size(), word);
            PutLe(entry, static_cast<uint64_t>(word), child.folder ? 0x10 : 0x20, word);
            // The times follow two words: they start at 8 with 4-byte words and at 16 with 8-byte
            // words.
            const uint64_t times = wide ? 16 : 8;
            PutLe(entry, times, child.created, 8);
            PutLe(entry, times + 8, child.accessed, 8);
            PutLe(entry, times + 16, child.written, 8);
            PutLe(entry, times + 24, dataOffset, word);
            PutLe(entry, times + 24 + static_cast<uint64_t>(word), size, word);
            if (version >= 2) PutLe(entry, times + 24 + 2ull * static_cast<uint64_t>(word), packed, word);
            layout.fileEntries.push_back(fileTable.size());
            fileTable += entry;
            // The name offset was taken before this append, so each file entry points at its own
            // name entry.
            names += NameEntry(page, child.name);
        }
    }

    // The head block follows the data. The table offsets are relative to headStart, and the entry
    // offsets recorded above can only become absolute here, once every size is known.
    layout.dataStart = layout.headerBytes;
    layout.headStart = layout.dataStart + data.size();
    layout.fileTableOffset = names.size();
    layout.folderTableOffset = names.size() + fileTable.size();
    layout.headSize = layout.folderTableOffset + folderTable.size();
    for (uint64_t& offset : layout.fileEntries) offset += layout.headStart + layout.fileTableOffset;
    for (uint64_t& offset : layout.folderEntries) offset += layout.headStart + layout.folderTableOffset;

    std::string header(layout.headerBytes, '\0');
    header[0] = 'K';
    header[1] = 'Y';
    PutLe(header, 2, static_cast<uint64_t>(version), 2);
    // The head size stays a 4-byte field even in version 6.
    PutLe(header, 4, layout.headSize, 4);
    PutLe(header, 8, layout.dataStart, word);
    PutLe(header, 8ull + static_cast<uint64_t>(word), layout.headStart, word);
    PutLe(header, 8ull + 2ull * static_cast<uint64_t>(word), layout.fileTableOffset, word);
    PutLe(header, 8ull + 3ull * static_cast<uint64_t>(word), layout.folderTableOffset, word);
    if (version >= 4) PutLe(header, 8ull + 4ull * static_cast<uint64_t>(word), options.codePage, word);
    return BuiltArchive{header + data + names + fileTable + folderTable, layout};
}

void ArchiveScramble(std::string& bytes, const ArchiveLayout& layout, const std::array<uint8_t, 12>& key)
{
    // The key index advances with the range and starts at position. The bound check lets a
    // truncated buffer be processed without writing past its end.
    auto scramble = [&](uint64_t offset, uint64_t count, uint64_t position) {
        for (uint64_t i = 0; i < count && offset + i < bytes.size(); ++i)
            bytes[offset + i] = static_cast<char>(bytes[offset + i] ^ key[(position + i) % 12]);
    };
    // Versions up to 4 XOR the whole file as one stream starting at key position 0.
    if (layout.version <= 4) {
        scramble(0, bytes.size(), 0);
        return;
    }
    scramble(0, layout.headerBytes, 0);
    scramble(layout.headStart, layout.headSize, 0);
    // From version 5 only the header, the head block and each file's stored bytes are scrambled.
    // Each file's stream starts at its unpacked size mod 12; e.g. a file of size 30 starts at
    // key[6].
    for (const auto& file : layout.files) scramble(file.offset, file.bytes, file.size);
}

std::string ArchiveWrite(const ArchiveNode& root, const ArchiveOptions& options)
{
    // Scrambling needs the finished layout, so building must come first.
    BuiltArchive built = ArchiveBuild(root, options);
    ArchiveScramble(built.bytes, built.layout, options.key);
    return built.bytes;
}

}  // namespace KyTool
