// Streams given what a hostile caller would give them: null and forged
// stream values, a file that shrinks while open, seeks near the ends of
// int64_t, null pointers and application tables with empty slots.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "ArchiveTestSupport.h"
#include "KyTestSupport.h"
#include "LogTestSupport.h"
#include "file/KyArchiveStream.h"
#include "file/KyFile.h"
#include "file/KyFilePlain.h"
#include "file/KyStream.h"

namespace {

using namespace KyLib;
using namespace KyTest;
namespace fs = std::filesystem;

// ---- Streams ------------------------------------------------------------------------------

class HostileStreams : public testing::Test {
protected:
    // Each test starts from the default table with the archive layer running, so a hostile call in
    // one test cannot leave a selected table behind for the next.
    void SetUp() override
    {
        ResetLogState();
        StreamTableSelect(nullptr);
        // The layer is started only when its state says it is not running, so a layer left running
        // is not started twice.
        if (!ArchiveLayerState.started) ArchiveLayerStartUp();
    }
    void TearDown() override
    {
        StreamTableSelect(nullptr);
        // The layer is shut down after every test, which is why SetUp checks started before
        // starting it again.
        ArchiveLayerShutDown();
        ResetLogState();
    }
    ScopedTempDir dir_;
};

TEST_F(HostileStreams, NullAndForgedStreamValuesAreRefused)
{
    WriteBytes("first.bin", "first caller's file");
    void* stream = ArchiveStreamOpen(u"first.bin", 0, 1, 0);
    ASSERT_NE(stream, nullptr);
    // The first stream opened is slot 0, and its value is the tag itself; the forged values below
    // are built around that tag.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(stream), uintptr_t{kArchiveStreamTag}) << "the value of slot 0";

    // The list mixes small and high raw values with the tag joined to slot bits that name no open
    // file, with a bit above 32 set, and with all bits set. Each must be refused without touching
    // the open slot 0.
    const uintptr_t forged[] = {0,
                                1,
                                0x10,
                                0x0FFFFFFF,
                                0xE0000000,
                                uintptr_t{kArchiveStreamTag} | 1,  // a slot with no file
                                uintptr_t{kArchiveStreamTag} | 0x7FFF,
                                uintptr_t{kArchiveStreamTag} | 0x8000,
                                (uintptr_t{1} << 32) | kArchiveStreamTag,
                                ~uintptr_t{0}};
    for (const uintptr_t value : forged) {
        SCOPED_TRACE(testing::Message() << std::hex << value);
        void* bad = reinterpret_cast<void*>(value);
        // The zeroed buffer shows that a refused read writes nothing, not just that it reports
        // zero.
        char buffer[8] = {};
        EXPECT_EQ(ArchiveStreamRead(buffer, 1, 5, bad), 0u);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(ArchiveStreamTell(bad), -1);
        EXPECT_EQ(ArchiveStreamSeek(bad, 0, kStreamSeekSet), -1);
        EXPECT_EQ(ArchiveStreamEof(bad), -1);
        EXPECT_EQ(ArchiveStreamIdle(bad), -1);
        // Close is tried last for each value, after Seek, so a forged close that reached slot 0
        // would also show as the read below failing.
        EXPECT_EQ(ArchiveStreamClose(bad), -1);
    }
    // The real file is still open and reads from its start.
    char buffer[6] = {};
    // Reading five bytes from offset 0 shows that none of the forged seeks or closes reached slot
    // 0.
    EXPECT_EQ(ArchiveStreamRead(buffer, 1, 5, stream), 5u);
    EXPECT_EQ(std::string(buffer), "first");
    EXPECT_EQ(ArchiveStreamClose(stream), 0);
    EXPECT_EQ(ArchiveStreamClose(stream), -1) << "closed streams are refused too";
}

TEST_F(HostileStreams, ACachedReadOfAShrunkFileReturnsWhatItRead)
{
    WriteBytes("shrink.bin", std::string(100, 'x'));
    PlainFileRecord* file = PlainFileOpen(u"shrink.bin", 1, 1, 0);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->threadMode, 1);
    // The size is taken at open time as 100 bytes, before the file is cut to 10.
    ASSERT_EQ(file->size, 100);
    fs::resize_file("shrink.bin", 10);
    char buffer[128];
    std::memset(buffer, '#', sizeof buffer);
    // Asked for 100 one-byte elements against the recorded size of 100, the read stops at the 10
    // bytes actually there and returns 10; the 11th and 12th bytes keep their '#' fill.
    EXPECT_EQ(PlainFileRead(buffer, 1, 100, file), 10u);
    EXPECT_EQ(std::string(buffer, 12), "xxxxxxxxxx##");
    EXPECT_EQ(PlainFileTell(file), 10);
    // Whole elements only: 10 bytes hold two of four.
    PlainFileSeek(file, 0, kStreamSeekSet);
    // With 4-byte elements and 25 asked for, the 10 bytes hold 2 whole elements (8 bytes), so 2 is
    // returned and the 2 leftover bytes are not counted.
    EXPECT_EQ(PlainFileRead(buffer, 4, 25, file), 2u);
    EXPECT_EQ(PlainFileClose(file), 0);
}

TEST_F(HostileStreams, SeeksNearTheEndsOfInt64AreHeldToTheStream)
{
    const std::string data = SampleBytes(50, 3);
    WriteBytes("pak.kya",
               ArchiveWrite(ArchiveFolder("", {ArchiveFile("p.bin", data, true), ArchiveFile("u.bin", data)}),
                            OptionsFor(6, DefaultArchiveKey())));
    WriteBytes("plain.bin", data);
    // The same seeks run on both archive entries and on a plain file, all holding the same 50
    // bytes.
    for (const char16_t* path : {u"pak\\p.bin", u"pak\\u.bin", u"plain.bin"}) {
        void* stream = StreamTableOpen(path, 0, 1, 0);
        ASSERT_NE(stream, nullptr);
        char byte;
        ASSERT_EQ(StreamTableRead(&byte, 1, 1, stream), 1u);
        // From position 1, adding INT64_MAX would overflow int64_t; the seek still returns 0 and
        // the position is held at the stream's end, 50.
        EXPECT_EQ(StreamTableSeek(stream, INT64_MAX, kStreamSeekCur), 0);
        EXPECT_EQ(StreamTableTell(stream), 50);
        EXPECT_EQ(StreamTableSeek(stream, INT64_MAX, kStreamSeekEnd), 0);
        EXPECT_EQ(StreamTableTell(stream), 50);
        // INT64_MIN added to the current position, or to the end at 50, would go below zero; the
        // position is held at 0 and the seek still returns 0.
        EXPECT_EQ(StreamTableSeek(stream, INT64_MIN, kStreamSeekCur), 0);
        EXPECT_EQ(StreamTableTell(stream), 0);
        EXPECT_EQ(StreamTableSeek(stream, INT64_MIN, kStreamSeekEnd), 0);
        EXPECT_EQ(StreamTableTell(stream), 0);
        EXPECT_EQ(StreamTableClose(stream), 0);
    }

    MemoryStreamData* memory = MemoryStreamDataCreate(data.data(), 50);
    ASSERT_NE(memory, nullptr);
    // The stream is moved to 10 first, so the INT64_MAX seek from the current position starts from
    // a nonzero base.
    MemoryStreamSeek(memory, 10, kStreamSeekSet);
    EXPECT_EQ(MemoryStreamSeek(memory, INT64_MAX, kStreamSeekCur), 0);
    EXPECT_EQ(MemoryStreamTell(memory), 50);
    EXPECT_EQ(MemoryStreamSeek(memory, INT64_MIN, kStreamSeekEnd), 0);
    EXPECT_EQ(MemoryStreamTell(memory), 0);
    MemoryStreamDataRelease(memory);
}

TEST_F(HostileStreams, NullPointersGiveTheFailureValue)
{
    char buffer[4];
    EXPECT_EQ(MemoryStreamDataCreate(nullptr, 4), nullptr);
    EXPECT_EQ(MemoryStreamTell(nullptr), -1);
    EXPECT_EQ(MemoryStreamSeek(nullptr, 0, kStreamSeekSet), -1);
    EXPECT_EQ(MemoryStreamRead(buffer, 1, 4, nullptr), 0u);
    EXPECT_EQ(MemoryStreamEof(nullptr), -1);
    EXPECT_EQ(MemoryStreamDataRelease(nullptr), -1);
    MemoryStreamData* memory = MemoryStreamDataCreate("abcd", 4);
    ASSERT_NE(memory, nullptr);
    // A null destination reads nothing and leaves the position at 0, so a later read still starts
    // from the first byte.
    EXPECT_EQ(MemoryStreamRead(nullptr, 1, 4, memory), 0u);
    EXPECT_EQ(MemoryStreamTell(memory), 0);
    MemoryStreamDataRelease(memory);

    ArchiveContext context;
    // The context is cleared first, so the context-null and path-null cases differ only in the one
    // argument each tests.
    ArchiveContextClear(&context);
    EXPECT_EQ(ArchiveOpenFromPath(nullptr, u"x.kya", nullptr), -1);
    EXPECT_EQ(ArchiveOpenFromPath(&context, nullptr, nullptr), -1);
    // A null image with a nonzero length, and a null context with a real buffer, are each refused
    // on their own.
    EXPECT_EQ(ArchiveOpenFromImage(&context, nullptr, 100, 0, 1, nullptr, nullptr), -1);
    EXPECT_EQ(ArchiveOpenFromImage(nullptr, buffer, 4, 0, 1, nullptr, nullptr), -1);
    ArchiveOpenFile file;
    EXPECT_EQ(ArchiveFileOpen(nullptr, &context, "a", 0), -1);
    EXPECT_EQ(ArchiveFileOpen(&file, nullptr, "a", 0), -1);
    EXPECT_EQ(ArchiveFileOpen(&file, &context, nullptr, 0), -1);
    EXPECT_EQ(ArchiveStreamOpen(nullptr, 0, 1, 0), nullptr);
}

// An application table with an empty slot is refused, and the table in use
// stays as it was.
TEST_F(HostileStreams, AUserTableWithEmptySlotsIsRefused)
{
    WriteBytes("kept.bin", "kept");
    UserStreamFunctionTable empty{};
    // A zero-initialised table has every slot empty.
    EXPECT_EQ(StreamTableSelect(&empty), -1);
    UserStreamFunctionTable partial{};
    // Only open and close are set and the other slots stay null, so this table is refused too.
    partial.open = [](const char*, int32_t, int32_t, int32_t) -> void* { return nullptr; };
    partial.close = [](void*) -> int32_t { return 0; };
    EXPECT_EQ(StreamTableSelect(&partial), -1);
    // After both refusals the default table still opens files from disk.
    void* stream = StreamTableOpen(u"kept.bin", 0, 1, 0);
    ASSERT_NE(stream, nullptr) << "the archive-aware table is still in use";
    char buffer[5] = {};
    EXPECT_EQ(StreamTableRead(buffer, 1, 4, stream), 4u);
    EXPECT_EQ(std::string(buffer), "kept");
    EXPECT_EQ(StreamTableClose(stream), 0);
}

}  // namespace
