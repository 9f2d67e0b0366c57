// Archives opened from memory (a copy, read-only in place, writable in
// place), every folder listed and every file opened and read in pieces with
// seeks between them; a writable image must come back as it was given.
#include <cstdint>
#include <cstring>
#include <vector>

#include "file/KyArchive.h"
#include "file/KyArchiveFile.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"

namespace {

using namespace KyLib;

constexpr uint64_t kLargestFileRead = 1 << 20;
constexpr int kMostFiles = 256;

void ReadFile(ArchiveContext* archive, const ArchiveFileEntry* entry, int* budget)
{
    const ArchiveEntryFields e = ArchiveEntryRead(archive, entry);
    if (e.size > kLargestFileRead || --*budget < 0) return;
    // The written name, opened relative to the folder that holds it.
    ArchiveOpenFile file{};
    if (ArchiveFileOpen(&file, archive, ArchiveEntryWrittenName(archive, entry), (*budget & 1)) != 0) return;
    uint8_t buffer[4099];
    uint64_t total = 0;
    for (uint64_t piece = 1;; piece = piece * 7 % sizeof buffer + 1) {
        const int64_t read = ArchiveFileRead(&file, buffer, piece);
        ArchiveFilePoll(&file);
        if (read <= 0) break;
        total += static_cast<uint64_t>(read);
    }
    // The entry opened (another of the same name may come first).
    if (total != file.fields.size && !file.damaged) __builtin_trap();
    ArchiveFileSeek(&file, -3, 2);
    ArchiveFileRead(&file, buffer, 10);
    ArchiveFileSeek(&file, 1, 0);
    ArchiveFileRead(&file, buffer, 2);
    ArchiveFileTell(&file);
    ArchiveFileEof(&file);
    ArchiveFileClose(&file);
}

void Walk(ArchiveContext* archive, const ArchiveFolderEntry* folder, int* budget)
{
    // A listing of everything in the folder.
    uint8_t star[8] = {};
    CodeCharWrite('*', archive->codePage, star, sizeof star);
    archive->currentFolder = folder;
    FileFindRecord record{};
    const intptr_t find = ArchiveFolderFindFirst(archive, star, &record);
    if (find != kFindHandleNone) {
        auto* state = reinterpret_cast<ArchiveFindState*>(find);
        for (int i = 0; i < kMostFiles && ArchiveFolderFindNext(state, &record) == 0; ++i) ++state->index;
        KY_FREE(state);
    }

    const uint64_t count = ArchiveFolderRead(archive, folder).count;
    for (uint64_t i = 0; i<count&& * budget> 0; ++i) {
        const ArchiveFileEntry* entry = ArchiveFolderEntryAt(archive, folder, i);
        const ArchiveEntryFields e = ArchiveEntryRead(archive, entry);
        if (e.folder) {
            Walk(archive, ArchiveFolderAt(archive, e.dataOffset), budget);
        } else {
            archive->currentFolder = folder;
            ReadFile(archive, entry, budget);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<uint8_t> image(data, data + size);
        ArchiveContext archive;
        ArchiveContextClear(&archive);
        if (ArchiveOpenFromImage(&archive, image.data(), static_cast<int64_t>(image.size()), mode == 0, mode == 1,
                                 nullptr, nullptr) == 0) {
            int budget = kMostFiles;
            Walk(&archive, ArchiveRootFolder(&archive), &budget);
            archive.currentFolder = ArchiveRootFolder(&archive);
            ArchiveContextClose(&archive);
        }
        if (mode != 0 && size > 0 && std::memcmp(image.data(), data, size) != 0) __builtin_trap();
    }
    return 0;
}
