// Writes the seed corpus of the archive fuzz target (fuzz/corpus/ArchiveImage):
// a small valid archive of every version, one with UTF-16 names, and every
// damage case of the archive tests.
//
//   kyarchivecorpus FOLDER
//
// The folder is made when missing; files of the same names are replaced.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "ArchiveDamage.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "%s: cannot make %s: %s\n", argv[0], argv[1], error.message().c_str());
        return 1;
    }
    try {
        KyTest::ArchiveCorpusWrite(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
