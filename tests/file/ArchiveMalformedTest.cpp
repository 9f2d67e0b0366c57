// Damaged archives: every open way refuses a damaged structure cleanly, with
// a log line, and gives a caller's block back as it was; damaged packed data
// fails the file's open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ArchiveDamage.h"
#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "file/KyArchive.h"
#include "file/KyArchiveFile.h"

namespace {

using namespace KyLib;
using namespace KyTest;

// The damage cases are applied to each of these versions, and every pairing is opened all five
// ways below.
const int kVersions[] = {2, 5, 6};

class ArchiveMalformed : public testing::Test {
protected:
    void SetUp() override { ResetLogState(); }
    void TearDown() override { ResetLogState(); }
    ScopedTempDir dir_;
};

TEST_F(ArchiveMalformed, DamageFailsCleanlyEveryWay)
{
    const std::vector<TreeFile> files = SampleTreeFiles();
    for (const DamageCase& c : ArchiveDamageCases()) {
        for (int version : kVersions) {
            const std::string bytes = ArchiveDamaged(c, version);
            WriteBytes("bad.KYA", bytes);
            // Ways 0 and 1 open the file written above, from its path and preloaded. Ways 2 to 4
            // open the in-memory image: way 2 sets the copy flag, way 3 the read-only flag, and
            // way 4 neither.
            for (int way = 0; way < 5; ++way) {
                SCOPED_TRACE(testing::Message() << c.name << ", version " << version << ", way " << way);
                ResetLogState();
                // The log file is removed and the log state reset before every open, so the search
                // below sees only what this one open wrote.
                std::filesystem::remove("Log.txt");
                // Each way gets a fresh copy to open. Comparing it with bytes afterwards shows
                // whether the open left the caller's block changed.
                std::string image = bytes;
                ArchiveContext context;
                ArchiveContextClear(&context);
                int opened = -1;
                switch (way) {
                case 0: opened = ArchiveOpenFromPath(&context, u"bad.KYA", nullptr); break;
                case 1: opened = ArchiveOpenFromPathPreload(&context, u"bad.KYA", nullptr, 0); break;
                default:
                    opened = ArchiveOpenFromImage(&context, image.data(), static_cast<int64_t>(image.size()), way == 2,
                                                  way == 3, nullptr, nullptr);
                }
                // A case without a failing file must refuse the whole archive. The open returns
                // -1, keeps no header block and leaves the block unchanged, and the log holds the
                // expected text exactly when c.logged says it should.
                if (!c.failingFile) {
                    EXPECT_EQ(opened, -1);
                    EXPECT_EQ(context.headBlock, nullptr);
                    EXPECT_TRUE(image == bytes) << "the caller's block is as it was";
                    const std::u16string log = LogFileText();
                    EXPECT_EQ(log.find(u"壊れています") != std::u16string::npos, c.logged);
                    continue;
                }
                // Otherwise the structure must open, and ASSERT stops this way at once if it does
                // not. After that, only the named file may fail to read, and every other file must
                // give its sample bytes.
                ASSERT_EQ(opened, 0);
                for (const TreeFile& file : files) {
                    std::string read;
                    const bool ok = ReadArchiveFile(&context, file.path, 0, 4096, &read);
                    if (file.path == c.failingFile) EXPECT_FALSE(ok);
                    else EXPECT_TRUE(ok && read == file.data) << file.path;
                }
                ArchiveContextClose(&context);
                // The image is compared after the close, when the caller's block must be back as
                // it was given.
                EXPECT_TRUE(image == bytes);
            }
        }
    }
}

// The seeds of the archive fuzz target are the writer's output: a damage case
// added here, or a change to the archive format or its keys, needs the corpus
// written again (kyarchivecorpus fuzz/corpus/ArchiveImage).
TEST(ArchiveCorpus, TheCommittedSeedsAreWhatTheWriterWrites)
{
    ScopedTempDir dir;
    ArchiveCorpusWrite(dir.Path());
    size_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        ++written;
        // Each written seed must exist in the committed corpus folder with the same bytes. A seed
        // the writer no longer produces is caught by the count below instead.
        const std::filesystem::path committed = std::filesystem::path(KY_ARCHIVE_CORPUS_DIR) / entry.path().filename();
        EXPECT_TRUE(std::filesystem::exists(committed) && ReadFileBytes(committed) == ReadFileBytes(entry.path()))
            << committed << " differs or is missing";
    }
    // Seven files beyond the damage cases: a valid archive for each of versions 1 to 6 and one
    // with UTF-16 names. With 20 damage cases, for example, the folder must hold 27 files.
    EXPECT_EQ(written, ArchiveDamageCases().size() + 7)
        << "every damage case, a valid archive of each version and one with UTF-16 names";
}

}  // namespace
