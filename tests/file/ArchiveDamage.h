#pragma once
// Damaged archives: one case for each way an archive's structure or packed
// data can be broken, applied to the sample tree. The archive tests open
// them; kyarchivecorpus writes them out as the archive fuzz target's seeds.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ArchiveTestSupport.h"

namespace KyTest {

// Where the fields of a version lie.
struct FieldPlaces {
    int word;
    uint64_t headStart, fileTable, folderTable;  // in the header
    uint64_t dataOffset, size, packedSize;       // in a file entry
};

struct DamageCase {
    const char* name;
    std::function<void(BuiltArchive&, const FieldPlaces&)> damage;
    // Empty: the archive does not open. Otherwise the file that does not
    // open while the rest of the archive reads.
    const char* failingFile;
    bool logged;
};

std::vector<DamageCase> ArchiveDamageCases();

// The sample tree (Big.bin of bigSize bytes) written as the version with the
// default key, damaged by the case, then scrambled.
std::string ArchiveDamaged(const DamageCase& c, int version, size_t bigSize = 100000);

// The archive fuzz target's seed corpus, written into folder (which must
// exist): a small valid archive of every version, one with UTF-16 names, and
// every damage case.
void ArchiveCorpusWrite(const std::filesystem::path& folder);

}  // namespace KyTest
