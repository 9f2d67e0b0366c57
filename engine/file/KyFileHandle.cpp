// File handles (kind 17): text files opened through the stream table, read
// line by line.
#include <atomic>

#include "base/KyProcess.h"
#include "file/KyFile.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyHandle.h"
#include "memory/KyMemory.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"
#include "text/KyCodeStr.h"

namespace KyLib {
namespace {

// Passed to HandleKindRegister as the most File handles that can exist at once.
constexpr int32_t kFileHandleMax = 32768;
constexpr int kAsyncPathBytes = 2048;
constexpr int kLocalPathBytes = 1024;
// A narrow path of up to this many units is converted into a 512-unit stack buffer (1024 bytes /
// 2); the 16 units left over give the conversion room beyond the text.
constexpr int kLocalPathUnits = 496;

// Only the stream kind is set by the shown opens; the delete callback frees memoryImage for any
// other kind.
enum FileDataKind : int32_t { FileDataStream = 0, FileDataMemory = 1 };

struct FileHandleObject {
    HandleHeader header;
    int32_t dataKind;
    void* stream;
    void* memoryImage;
};

// 1 between a successful FileSystemStartUp and FileSystemShutDown; FileHandleOpen starts the
// system itself when it is 0.
constinit std::atomic<int32_t> gStarted{0};

int32_t FileHandleInit(void*) { return 0; }

FileHandleObject* ObjectOf(int handle) { return static_cast<FileHandleObject*>(HandleResolve(handle)); }

// A live File handle that has finished loading and holds a stream.
FileHandleObject* UsableObject(int handle)
{
    // The kind is checked before resolving. FileHandleOpenJob counts loadCount down only after it
    // has stored the stream, so a handle opened with asyncLoad is refused by the reading functions
    // until its job has opened the file.
    if (HandleValueKind(handle) != HandleKindFile) return nullptr;
    FileHandleObject* object = ObjectOf(handle);
    if (!object || object->header.loadCount.load() != 0 || object->dataKind != FileDataStream || !object->stream)
        return nullptr;
    return object;
}

// The cache flag is always 0 and the reserved flag always 1; any non-zero asyncRead becomes 1.
void* OpenStream(const char16_t* path, int32_t asyncRead) { return StreamTableOpen(path, 0, 1, asyncRead ? 1 : 0); }

// Runs the open that FileHandleOpen deferred. The parameters are taken in the order PackOpenJob
// put them: handle, path, asyncRead. When the handle no longer resolves, nothing is opened and the
// load is marked failed.
int32_t FileHandleOpenJob(AsyncLoadJob* job)
{
    int32_t offset = 0;
    const int handle = JobParamTakeInt(job->params, &offset);
    const char16_t* path = JobParamTakeText(job->params, &offset);
    const int32_t asyncRead = JobParamTakeInt(job->params, &offset);
    FileHandleObject* object = ObjectOf(handle);
    void* stream = object ? OpenStream(path, asyncRead) : nullptr;
    // The stream is stored before the count-down, so once loadCount reaches 0 UsableObject finds
    // it.
    if (object) object->stream = stream;
    if (stream) HandleLoadCountDown(handle);
    else HandleLoadFailed(handle);
    return 0;
}

// Packs the job's parameters, or only measures them with a null job.
int PackOpenJob(AsyncLoadJob* job, int32_t* size, int handle, const char16_t* path, int32_t asyncRead)
{
    *size = 0;
    // Called twice: once with a null job to measure size, then again to fill a job of that size;
    // the order must match FileHandleOpenJob's reads.
    if (JobParamPutInt(job, size, handle) != 0 || JobParamPutText(job, size, path) != 0 ||
        JobParamPutInt(job, size, asyncRead) != 0)
        return -1;
    return 0;
}

// Waits, yielding, until the stream has no read in progress.
void IdleWait(void* stream)
{
    while (StreamTableIdle(stream) == 0) Sleep(0);
}

}  // namespace

// ---- Start and end ------------------------------------------------------------------

int FileSystemStartUp()
{
    // A second start-up without a shut-down between them fails.
    if (gStarted.load()) return -1;
    if (HandleKindRegister(HandleKindFile, sizeof(FileHandleObject), kFileHandleMax, FileHandleInit,
                           FileHandleDeleteCallback, u"File") != 0)
        return -1;
    gStarted.store(1);
    return 0;
}

int FileSystemShutDown()
{
    if (!gStarted.load()) return -1;
    HandleKindUnregister(HandleKindFile);
    gStarted.store(0);
    return 0;
}

int FileSystemStartedQuery() { return gStarted.load(); }

// Returns 0 in both branches.
int32_t FileHandleDeleteCallback(void* pointer)
{
    auto* object = static_cast<FileHandleObject*>(pointer);
    if (object->dataKind == FileDataStream) {
        if (object->stream) StreamTableClose(object->stream);
        object->stream = nullptr;
    } else {
        KY_FREE(object->memoryImage);
        object->memoryImage = nullptr;
    }
    return 0;
}

// ---- Opening ---------------------------------------------------------------------------

int FileHandleOpen(const char16_t* path, int32_t asyncRead, int32_t asyncLoad)
{
    // The start-up result is not checked; HandleCreate's result decides.
    if (!gStarted.load()) FileSystemStartUp();
    const int handle = HandleCreate(HandleKindFile, 0, -1);
    if (handle < 0) return -1;
    FileHandleObject* object = ObjectOf(handle);
    object->dataKind = FileDataStream;

    // Synchronous open: on failure the handle is destroyed and 0 returned.
    if (!asyncLoad) {
        object->stream = OpenStream(path, asyncRead);
        if (!object->stream) {
            HandleDestroy(handle);
            return 0;
        }
        return handle;
    }

    // The path is made full now, against the current directory at the time of the call, because
    // the job opens it later. 2048 bytes hold 1024 units.
    char16_t full[kAsyncPathBytes / sizeof(char16_t)];
    FullPathBuild(path, full, sizeof full, nullptr);
    const int32_t flag = asyncRead ? 1 : 0;
    int32_t size = 0;
    // Measure first, then allocate exactly that size; a failed measure or allocation destroys the
    // handle and returns 0.
    AsyncLoadJob* job = PackOpenJob(nullptr, &size, handle, full, flag) == 0 ? LoadJobAlloc(size) : nullptr;
    if (!job) {
        HandleDestroy(handle);
        return 0;
    }
    PackOpenJob(job, &size, handle, full, flag);
    job->procedure = FileHandleOpenJob;
    const HandleValue owners[] = {handle};
    // On a failed submit the job is not run, so it is freed here along with the handle.
    if (LoadJobSubmit(job, owners, 1) != 0) {
        KY_FREE(job);
        HandleDestroy(handle);
        return 0;
    }
    return handle;
}

int FileHandleOpenPath(const char* path, int32_t asyncRead)
{
    const int32_t asyncLoad = AsyncLoadDefaultGet();
    if (!path) return FileHandleOpen(nullptr, asyncRead, asyncLoad);
    const int32_t narrow = NarrowCodePage();
    const int units = CodeStrLength(narrow, path);
    // A 300-unit path fits the stack buffer; a 1000-unit one takes (1000 + 16) * 2 = 2032 heap
    // bytes.
    if (units <= kLocalPathUnits) {
        char16_t local[kLocalPathBytes / sizeof(char16_t)];
        CodeTextConvert(path, narrow, local, sizeof local, WideCodePage());
        return FileHandleOpen(local, asyncRead, asyncLoad);
    }
    const size_t bytes = (static_cast<size_t>(units) + 16) * sizeof(char16_t);
    auto* wide = static_cast<char16_t*>(KY_ALLOC(bytes));
    if (!wide) return -1;
    CodeTextConvert(path, narrow, wide, static_cast<uint32_t>(bytes), WideCodePage());
    const int result = FileHandleOpen(wide, asyncRead, asyncLoad);
    KY_FREE(wide);
    return result;
}

// ---- Reading -------------------------------------------------------------------------------

int FileHandleAtEndQuery(int handle)
{
    // Measures the end by seeking there and back to the saved position; the file position is
    // unchanged afterwards.
    FileHandleObject* object = UsableObject(handle);
    if (!object) return -1;
    void* stream = object->stream;
    const int64_t here = StreamTableTell(stream);
    StreamTableSeek(stream, 0, kStreamSeekEnd);
    const int64_t end = StreamTableTell(stream);
    StreamTableSeek(stream, here, kStreamSeekSet);
    return here == end ? 1 : 0;
}

int FileHandleLineRead(char* buffer, int size, int handle)
{
    FileHandleObject* object = UsableObject(handle);
    if (!object || size < 1 || !buffer) return -1;
    void* stream = object->stream;
    // A read that already reached the end (the plain set's flag) makes every later call return -1.
    if (StreamTableEof(stream) != 0) return -1;

    const int32_t page = NarrowCodePage();
    // Elements are code units of the narrow page, at least one byte each.
    const int unit = CodePageUnitSize(page) > 0 ? CodePageUnitSize(page) : 1;
    const int64_t start = StreamTableTell(stream);
    const uint32_t elements =
        StreamTableRead(buffer, static_cast<uint32_t>(unit), static_cast<uint32_t>(size - 1), stream);
    // With asynchronous reading the buffer is complete only once the stream is idle.
    IdleWait(stream);
    if (elements == 0 || elements > static_cast<uint32_t>(size - 1)) return -1;
    const size_t bytes = static_cast<size_t>(elements) * static_cast<size_t>(unit);
    // A terminator behind the bytes read keeps every character read inside
    // them; the buffer holds size units, so it fits.
    for (int i = 0; i < unit; ++i) buffer[bytes + static_cast<size_t>(i)] = 0;

    size_t stop = 0;
    while (stop < bytes) {
        const int declared = CodeCharByteLength(buffer + stop, page);
        const size_t length = static_cast<size_t>(declared > 0 ? declared : unit);
        // Example with unit 1 and size 5: 4 bytes are read; a 2-byte character at byte 3 ends at 5
        // > 4, so the stream is set back to start + 3 and 3 is returned.
        if (stop + length > bytes) {
            // A character cut by the end of the read is left for the next one,
            // unless it is all that was read.
            if (stop > 0) StreamTableSeek(stream, start + static_cast<int64_t>(stop), kStreamSeekSet);
            else stop = bytes;
            break;
        }
        int read = 0;
        const uint32_t code = CodeCharRead(buffer + stop, page, &read);
        // A zero character ends the returned text there; the stream stays after everything read.
        if (code == 0) break;
        // CR LF inside the read: the stream moves to just after the LF. For "AB\r\nCD" from 0,
        // stop is 2, the seek goes to 4, and "AB" (2) is returned.
        if (code == 13 && stop + length < bytes) {
            int nextLength = 0;
            if (CodeCharRead(buffer + stop + length, page, &nextLength) == 10) {
                StreamTableSeek(stream, start + static_cast<int64_t>(stop + length + static_cast<size_t>(nextLength)),
                                kStreamSeekSet);
                break;
            }
        } else if (code == 13) {
            // The CR is the last character read: a LF right behind it in the
            // file ends the line here, so that the pair is never split.
            char next[8] = {};
            // One more unit is read past the buffer. When it is a LF, the stream is already past
            // it. Otherwise the stream is set back so that unit starts the next call. A CR with
            // nothing after it, or with a non-LF, stays in the text.
            const uint32_t got = StreamTableRead(next, static_cast<uint32_t>(unit), 1, stream);
            IdleWait(stream);
            int nextLength = 0;
            if (got == 1 && CodeCharRead(next, page, &nextLength) == 10) break;
            if (got == 1) StreamTableSeek(stream, start + static_cast<int64_t>(bytes), kStreamSeekSet);
        }
        stop += length;
    }
    // Terminates at stop, which drops a closing CR. The result is a byte count.
    for (int i = 0; i < unit; ++i) buffer[stop + static_cast<size_t>(i)] = 0;
    return static_cast<int>(stop);
}

}  // namespace KyLib
