// The Windows back end of plain files: direct reads, the access thread with
// its read-ahead cache, listings, the current directory, temporary files
// and files opened for writing.
#include <algorithm>
#include <cstring>

#include "base/KyClock.h"
#include "file/KyFilePlain.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"
#include "text/KyCodeStr.h"

namespace KyLib {
namespace {

HANDLE OpenForReading(const char16_t* path)
{
    // Read access that lets others read but not write. Failure is INVALID_HANDLE_VALUE, not null,
    // which is why callers compare against it.
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool MoveTo(HANDLE file, int64_t position)
{
    LARGE_INTEGER target{};
    target.QuadPart = position;
    // An absolute move from the start of the file. SetFilePointerEx returns nonzero on success.
    return SetFilePointerEx(file, target, nullptr, FILE_BEGIN) != 0;
}

// Waits until the previous command has finished; the caller may then write
// the command fields.
void CommandBegin(FileAccessThread& a) { WaitForSingleObject(a.doneEvent, INFINITE); }

// Starts the command whose fields were written, and waits for it when asked.
void CommandIssue(FileAccessThread& a, int32_t command, bool wait)
{
    a.command = command;
    // The done event is reset before the command event is set. In the other order, a fast thread
    // could finish and set done, the reset would then erase that signal, and the next CommandBegin
    // would wait forever.
    ResetEvent(a.doneEvent);
    SetEvent(a.commandEvent);
    if (wait) WaitForSingleObject(a.doneEvent, INFINITE);
}

// Waits, yielding, until the thread has ended.
void ThreadEndWait(HANDLE thread)
{
    // GetExitCodeThread keeps reporting STILL_ACTIVE until the thread returns. The loop polls
    // every millisecond rather than waiting on the thread handle.
    DWORD code = STILL_ACTIVE;
    while (GetExitCodeThread(thread, &code) && code == STILL_ACTIVE) Sleep(1);
}

void EventsClose(FileAccessThread& a)
{
    CloseHandle(a.commandEvent);
    CloseHandle(a.doneEvent);
    // Nulled after closing, so a later cleanup path never closes the same handle twice.
    a.commandEvent = a.doneEvent = nullptr;
}

void CacheFree(FileAccessThread& a)
{
    if (a.cache) KY_FREE(a.cache);
    a.cache = nullptr;
}

// The thread's read-ahead while the caller is idle: the bytes that follow the
// cache's content.
void ReadAhead(FileAccessThread& a)
{
    // Does nothing without a file, without a cache, or once the cache is full. For example, with
    // cachePosition 4096 and cacheFill 1000, it moves to 5096 and asks for up to 130072 more
    // bytes.
    if (!a.file || !a.cache || a.cacheFill >= static_cast<int64_t>(kReadAheadCacheBytes)) return;
    if (!MoveTo(a.file, a.cachePosition + a.cacheFill)) return;
    const uint64_t room = kReadAheadCacheBytes - static_cast<uint64_t>(a.cacheFill);
    // The fill grows by what actually arrived, so a read-ahead at the end of the file adds less or
    // nothing.
    a.cacheFill += static_cast<int64_t>(ReadFileDirect(a.file, a.cache + a.cacheFill, room));
}

void ThreadRead(FileAccessThread& a)
{
    a.readTotal = 0;
    // The cache serves a read only when the read starts exactly at cachePosition. For example,
    // with 0x8000 bytes cached and 0x3000 asked for, 0x3000 are copied and the remaining 0x5000
    // slide to the front. The file is then not touched at all.
    if (a.cache && a.cachePosition == a.readPosition && a.cacheFill > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(a.byteCount, a.cacheFill));
        std::memcpy(a.readDestination, a.cache, n);
        a.readDestination += n;
        a.readPosition += n;
        a.cachePosition += n;
        a.byteCount -= n;
        a.readTotal = n;
        a.cacheFill -= n;
        // memmove, not memcpy, because the source and destination overlap inside the same cache.
        std::memmove(a.cache, a.cache + n, static_cast<size_t>(a.cacheFill));
    }
    if (a.byteCount > 0) {
        uint32_t read = 0;
        // If the move fails, read stays 0 and the request ends short.
        if (MoveTo(a.file, a.readPosition))
            read = static_cast<uint32_t>(ReadFileDirect(a.file, a.readDestination, a.byteCount));
        // byteCount now holds what the file gave, while readTotal adds the cached part to it.
        a.byteCount = read;
        a.readTotal += read;
        if (a.cache) {
            // After a file read, the cache restarts empty just past the bytes delivered.
            // Read-ahead then continues from where the caller is likely to read next.
            a.cacheFill = 0;
            a.cachePosition = a.readPosition + read;
        }
    }
}

}  // namespace

// ---- Opening and closing -----------------------------------------------------------

int OpenFileWin(PlainFileRecord* record, const char16_t* path, int32_t cacheFlag, int32_t)
{
    record->cacheFlag = cacheFlag;
    // A cache or an asynchronous file puts the record in thread mode. reservedFlag plays no part.
    record->threadMode = cacheFlag || record->asyncFlag ? 1 : 0;
    HANDLE file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        return -1;
    }
    record->size = size.QuadPart;
    if (!record->threadMode) {
        record->file = file;
        return 0;
    }

    // The handle served only to learn the size: the thread opens its own.
    CloseHandle(file);
    FileAccessThread& a = record->access;
    if (cacheFlag) {
        a.cache = static_cast<uint8_t*>(KY_ALLOC(kReadAheadCacheBytes));
        // An allocation failure returns before any event or thread exists, so nothing else needs
        // undoing.
        if (!a.cache) {
            LogTextAddWide(u"ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            return -1;
        }
    }
    a.commandEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    a.doneEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    DWORD threadId = 0;
    // The thread starts only when both events exist. On failure, whichever event was created is
    // closed along with the cache.
    a.thread = a.commandEvent && a.doneEvent ? CreateThread(nullptr, 0, FileThreadMain, &a, 0, &threadId) : nullptr;
    if (!a.thread) {
        CacheFree(a);
        EventsClose(a);
        LogTextAddWide(u"ファイルアクセス専用スレッドの作成に失敗しました\n");
        return -1;
    }
    a.threadId = threadId;
    // Lowest priority, so that read-ahead and queued reads yield to the caller's threads.
    SetThreadPriority(a.thread, THREAD_PRIORITY_LOWEST);

    // The done event was created set, so this returns at once. The path must be in place before
    // the open command is issued.
    CommandBegin(a);
    WideStrCopyBounded(a.path, sizeof a.path, path);
    CommandIssue(a, FileThreadOpen, true);
    // On a failed open the thread has already set done and returned. ThreadEndWait therefore ends
    // promptly, and there is no thread handle to the file to close.
    if (a.openFailed) {
        CacheFree(a);
        ThreadEndWait(a.thread);
        EventsClose(a);
        CloseHandle(a.thread);
        a.thread = nullptr;
        LogTextAddWide(u"ファイルのオープンに失敗しました\n");
        return -1;
    }
    return 0;
}

int CloseFileWin(PlainFileRecord* record)
{
    // Direct mode maps CloseHandle's nonzero success to 0.
    if (!record->threadMode) return CloseHandle(record->file) ? 0 : -1;
    FileAccessThread& a = record->access;
    // Waits for any command still running, such as an asynchronous read or a seek, before asking
    // the thread to exit.
    CommandBegin(a);
    CommandIssue(a, FileThreadExit, true);
    ThreadEndWait(a.thread);
    // The cache is freed only after the thread has ended, because ReadAhead may still be writing
    // into it until then.
    CacheFree(a);
    CloseHandle(a.thread);
    a.thread = nullptr;
    EventsClose(a);
    return 0;
}

// ---- Reading and seeking -----------------------------------------------------------

uint64_t ReadFileThreadWin(void* buffer, uint64_t bytes, PlainFileRecord* record)
{
    // The thread counts in 32 bits: a larger read goes in pieces, each
    // waiting for the one before.
    // An asynchronous read counts what it asked for; a waited one what the
    // file really gave (less when the file shrank while open).
    FileAccessThread& a = record->access;
    uint64_t delivered = 0;
    for (uint64_t done = 0; done < bytes;) {
        // For example, 0x50000000 bytes go as 0x40000000 and then 0x10000000.
        const uint32_t piece = static_cast<uint32_t>(std::min(bytes - done, kFileReadPiece));
        CommandBegin(a);
        a.readDestination = static_cast<uint8_t*>(buffer) + done;
        // Each piece starts at record->position plus what earlier pieces covered. record->position
        // itself is not moved here.
        a.readPosition = record->position + static_cast<int64_t>(done);
        a.byteCount = piece;
        done += piece;
        // An asynchronous piece is not awaited. The next CommandBegin, here or in a later call,
        // waits for it instead.
        CommandIssue(a, FileThreadRead, !record->asyncFlag);
        if (record->asyncFlag) continue;
        delivered += a.readTotal;
        // A short piece means the file ran out, so later pieces are not attempted.
        if (a.readTotal < piece) break;
    }
    return record->asyncFlag ? bytes : delivered;
}

int SeekFileWin(PlainFileRecord* record, int64_t position)
{
    // In thread mode a seek cannot fail here. It is queued without waiting, and the next command's
    // CommandBegin waits for it.
    if (!record->threadMode) return MoveTo(record->file, position) ? 0 : -1;
    FileAccessThread& a = record->access;
    CommandBegin(a);
    a.seekPosition = position;
    CommandIssue(a, FileThreadSeek, false);
    return 0;
}

int IsFileIdleWin(PlainFileRecord* record)
{
    if (!record->threadMode) return 1;
    // A zero timeout tests the done event without blocking. Set means no command is in progress.
    return WaitForSingleObject(record->access.doneEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

DWORD WINAPI FileThreadMain(void* parameter)
{
    FileAccessThread& a = *static_cast<FileAccessThread*>(parameter);
    for (;;) {
        // With a cache, the thread wakes every 100 ms when idle to read ahead. Without one, it
        // sleeps until a command arrives.
        const DWORD wait = WaitForSingleObject(a.commandEvent, a.cache ? 100 : INFINITE);
        if (wait == WAIT_TIMEOUT) {
            ReadAhead(a);
            continue;
        }
        // Both events are manual reset. Leaving the command event set would run the same command
        // again on the next pass.
        ResetEvent(a.commandEvent);
        ResetEvent(a.doneEvent);
        switch (a.command) {
        case FileThreadOpen: {
            HANDLE file = OpenForReading(a.path);
            if (file == INVALID_HANDLE_VALUE) {
                a.openFailed = 1;
                SetEvent(a.doneEvent);
                // The thread ends here with done set. The opener's wait then returns and sees
                // openFailed.
                return 0;
            }
            a.file = file;
            break;
        }
        case FileThreadClose:
            if (a.file) CloseHandle(a.file);
            a.file = nullptr;
            break;
        case FileThreadRead: ThreadRead(a); break;
        case FileThreadSeek:
            if (a.file) MoveTo(a.file, a.seekPosition);
            // A seek empties the cache and anchors it at the new position. Read-ahead then fills
            // from there, and a read at that position can use it.
            if (a.cache) {
                a.cacheFill = 0;
                a.cachePosition = a.seekPosition;
            }
            break;
        case FileThreadExit:
            if (a.file) CloseHandle(a.file);
            a.file = nullptr;
            // Done is set before returning so CloseFileWin's wait ends. ThreadEndWait then sees
            // the thread finish.
            SetEvent(a.doneEvent);
            return 0;
        default: break;
        }
        // Every command that does not return signals completion here, including unknown ones.
        SetEvent(a.doneEvent);
    }
}

// ---- Listings and the current directory ----------------------------------------------

void FillFindRecord(const WIN32_FIND_DATAW* data, FileFindRecord* record)
{
    WideStrCopyBounded(record->name, sizeof record->name, data->cFileName);
    record->directory = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    // For example, a high part of 1 and a low part of 16 give 4294967312 bytes.
    record->size = static_cast<uint64_t>(data->nFileSizeHigh) << 32 | data->nFileSizeLow;
    FileTimeToDateRecord(&data->ftCreationTime, &record->created);
    FileTimeToDateRecord(&data->ftLastWriteTime, &record->written);
}

int FindFirstWin(PlainFindHandle* find, const char16_t* pattern, FileFindRecord* record)
{
    WIN32_FIND_DATAW data{};
    find->find = FindFirstFileW(pattern, &data);
    // On failure the handle is left as INVALID_HANDLE_VALUE and the record is not touched.
    if (find->find == INVALID_HANDLE_VALUE) return -1;
    if (record) FillFindRecord(&data, record);
    return 0;
}

int FindNextWin(PlainFindHandle* find, FileFindRecord* record)
{
    WIN32_FIND_DATAW data{};
    if (!FindNextFileW(find->find, &data)) return -1;
    if (record) FillFindRecord(&data, record);
    return 0;
}

int FindCloseWin(PlainFindHandle* find) { return FindClose(find->find) ? 0 : -1; }

DWORD GetCurrentDirWin(char16_t* buffer, int32_t bytes)
{
    // Bytes become whole units, so an odd byte count loses its last byte. For example, 101 bytes
    // give 50 units.
    const DWORD units = bytes > 0 ? static_cast<DWORD>(bytes / 2) : 0;
    const DWORD result = GetCurrentDirectoryW(units, buffer);
    // A directory that does not fit is not handed on half-written.
    if (units > 0 && (result == 0 || result >= units)) buffer[0] = 0;
    return result;
}

// ---- Temporary files and files opened for writing --------------------------------------

HANDLE CreateTempFileWin(char16_t* path, int32_t bytes)
{
    char16_t folder[kPlainPathUnits];
    const DWORD length = GetTempPathW(kPlainPathUnits, folder);
    // A length of zero is a failure, and a length at or above the buffer size means the path did
    // not fit.
    if (length == 0 || length >= kPlainPathUnits) return nullptr;
    if (folder[length - 1] != u'\\') {
        // Adding the separator needs room for it and for a new terminator.
        if (length + 1 >= kPlainPathUnits) return nullptr;
        folder[length] = u'\\';
        folder[length + 1] = 0;
    }
    char16_t name[kPlainPathUnits];
    // With 0 as the unique number, GetTempFileNameW creates an empty file to reserve the name.
    if (GetTempFileNameW(folder, u"tmp", 0, name) == 0) return nullptr;
    char16_t full[kPlainPathUnits];
    FullPathBuild(name, full, sizeof full, nullptr);
    // The reserved file is deleted and recreated with CREATE_NEW, unshared and open for writing.
    // CREATE_NEW fails if the name was taken again in between.
    DeleteFileW(full);
    HANDLE file = CreateFileW(full, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    // The path is copied only once the file exists, bounded by the caller's byte count.
    if (path && bytes > 0) WideStrCopyBounded(path, static_cast<uint32_t>(bytes), full);
    return file;
}

int WriteFileWin(HANDLE file, const void* data, uint32_t bytes, uint32_t* written)
{
    DWORD count = 0;
    WriteFile(file, data, bytes, &count, nullptr);
    // written reports what WriteFile wrote, and stays 0 when nothing was written.
    if (written) *written = count;
    return 0;
}

int SeekWriteFileWin(HANDLE file, int64_t offset, int32_t origin)
{
    // Origin 1 is from the current position and 2 from the end. Any other value counts from the
    // start.
    const DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    SetFilePointer(file, static_cast<LONG>(static_cast<uint32_t>(offset)), nullptr, method);
    return 0;
}

int CloseWriteFileWin(HANDLE file) { return CloseHandle(file); }

}  // namespace KyLib
