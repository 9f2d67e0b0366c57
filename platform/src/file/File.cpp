// File handles over POSIX descriptors.
#include "File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "HandleTable.h"
#include "Path.h"
#include "win/file.h"

namespace KyPlatform {

// The object owns the descriptor that CreateFileW opened, so destroying the object is what closes
// the file.
FileObject::~FileObject() { close(descriptor_); }

namespace {

// Holds the handle's file for the length of one call.
struct FileRef {
    HANDLE handle;
    HandleSlot* slot = nullptr;
    FileObject* file = nullptr;
    // INVALID_HANDLE_VALUE is rejected before any lookup. Any other handle is pinned as a File
    // object, and file stays null when the pin fails, so callers only need to test file.
    explicit FileRef(HANDLE h) : handle(h)
    {
        if (handle == INVALID_HANDLE_VALUE) [[unlikely]]
            SetLastErrorCode(ERROR_INVALID_HANDLE);
        else file = static_cast<FileObject*>(HandlePin(handle, ObjectKind::File, &slot));
    }
    ~FileRef()
    {
        // Only a successful pin is undone, so a failed lookup never unpins a slot it did not take.
        if (file) HandleSlotUnpin(slot, handle);
    }
    // Copying is deleted so that each pin is matched by exactly one unpin, when the one FileRef
    // leaves scope.
    FileRef(const FileRef&) = delete;
    FileRef& operator=(const FileRef&) = delete;
};

// The error of a failed read or write, out of the transfer loops.
[[gnu::noinline, gnu::cold]] BOOL TransferFailed(DWORD error, DWORD done, DWORD* count)
{
    // The bytes already moved before the failure are reported through count, so a caller sees the
    // partial transfer as well as the error.
    SetLastErrorCode(error);
    if (count) *count = done;
    return FALSE;
}

// The conversion is given no path, so it works from the errno value alone. It is kept out of line
// so that the read and write loops stay small.
[[gnu::noinline, gnu::cold]] DWORD ErrorOfErrno(int code) { return ErrorFromErrno(code, std::string()); }

// Moves the descriptor to a 64-bit target relative to method's origin.
bool SeekTo(FileObject* file, int64_t distance, DWORD method, int64_t* position)
{
    // FILE_BEGIN leaves the origin at 0. FILE_CURRENT takes the descriptor's offset, and FILE_END
    // takes the size from fstat.
    int64_t origin = 0;
    if (method == FILE_CURRENT) {
        origin = lseek(file->Descriptor(), 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat info;
        origin = fstat(file->Descriptor(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
    } else if (method != FILE_BEGIN) {
        SetLastErrorCode(ERROR_INVALID_PARAMETER);
        return false;
    }
    // A negative origin means lseek or fstat failed on the descriptor.
    if (origin < 0) {
        SetLastErrorCode(ERROR_INVALID_HANDLE);
        return false;
    }
    // Since origin is never negative here, origin + distance cannot overflow when distance is
    // negative. Both out-of-range cases report ERROR_NEGATIVE_SEEK. For example, origin 10 with
    // distance -11 gives a target of -1, which is refused, and the file offset is left unchanged.
    if ((distance < 0 && origin + distance < 0) || (distance > 0 && origin > INT64_MAX - distance)) {
        SetLastErrorCode(ERROR_NEGATIVE_SEEK);
        return false;
    }
    const int64_t target = origin + distance;
    // The move is always absolute, to the target computed above, so FILE_END becomes SEEK_SET with
    // the fstat size folded in.
    if (lseek(file->Descriptor(), target, SEEK_SET) < 0) {
        SetLastErrorCode(ERROR_INVALID_PARAMETER);
        return false;
    }
    *position = target;
    return true;
}

}  // namespace
}  // namespace KyPlatform

using namespace KyPlatform;

// The share mode, security attributes, flags and template are accepted but take no part in the
// open.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD, HANDLE)
{
    std::string posix;
    if (!ResolvePath(path, &posix)) return INVALID_HANDLE_VALUE;
    const bool readable = (access & GENERIC_READ) != 0;
    const bool writable = (access & GENERIC_WRITE) != 0;
    // GENERIC_READ|GENERIC_WRITE gives O_RDWR and GENERIC_WRITE alone gives O_WRONLY. Anything
    // else, including 0, opens read-only. The readable and writable flags stored with the object
    // are what ReadFile, WriteFile and the locks check.
    int flags = O_CLOEXEC | (readable && writable ? O_RDWR : writable ? O_WRONLY : O_RDONLY);
    switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    default: SetLastErrorCode(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    struct stat before;
    // The path is checked before open so that a folder is refused and so that it is known whether
    // CREATE_ALWAYS or OPEN_ALWAYS found an existing file.
    const bool existed = stat(posix.c_str(), &before) == 0;
    if (existed && S_ISDIR(before.st_mode)) {
        SetLastErrorCode(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // The 0666 mode is reduced by the process umask, as for any open with O_CREAT.
    const int descriptor = open(posix.c_str(), flags, 0666);
    if (descriptor < 0) {
        SetLastErrorCode(ErrorFromErrno(errno, posix));
        return INVALID_HANDLE_VALUE;
    }
    // A successful open still sets ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS met an
    // existing file. Callers tell "opened" from "created" by reading the last error after success.
    const bool reportExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastErrorCode(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    HANDLE handle = HandleFromObject(new FileObject(descriptor, readable, writable));
    // If registering the object yields no handle, the caller gets INVALID_HANDLE_VALUE.
    return handle ? handle : INVALID_HANDLE_VALUE;
}

// Every system call here empties the translation buffers, so each code page
// that a read touches costs a miss: the read stays with the other hot
// functions and, aligned, never straddles two pages itself.
[[gnu::hot, gnu::aligned(1024)]] BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes, DWORD* bytesRead,
                                               OVERLAPPED* overlapped)
{
    // The count is cleared first, so a failure returns 0 unless TransferFailed reports a partial
    // count.
    if (bytesRead) *bytesRead = 0;
    FileRef ref(handle);
    if (!ref.file) [[unlikely]]
        return FALSE;
    // Overlapped I/O is refused. A null buffer is allowed only for a zero-byte read.
    if (overlapped != nullptr || (buffer == nullptr && bytes != 0)) [[unlikely]]
        return TransferFailed(ERROR_INVALID_PARAMETER, 0, bytesRead);
    if (!ref.file->Readable()) [[unlikely]]
        return TransferFailed(ERROR_ACCESS_DENIED, 0, bytesRead);
    const int descriptor = ref.file->Descriptor();
    DWORD done = 0;
    // The loop reads until the request is filled. End of file stops it early but still succeeds:
    // asking for 100 bytes with 40 left gives one read of 40, then a read of 0, then TRUE with 40
    // reported.
    while (done < bytes) {
        const ssize_t n = read(descriptor, static_cast<char*>(buffer) + done, bytes - done);
        if (n > 0) [[likely]] {
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n == 0) break;
        // An interrupted read is retried without losing the bytes already counted.
        if (errno == EINTR) continue;
        return TransferFailed(ErrorOfErrno(errno), done, bytesRead);
    }
    if (bytesRead) *bytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytes, DWORD* bytesWritten, OVERLAPPED* overlapped)
{
    if (bytesWritten) *bytesWritten = 0;
    FileRef ref(handle);
    if (!ref.file) return FALSE;
    if (overlapped != nullptr || (buffer == nullptr && bytes != 0))
        return TransferFailed(ERROR_INVALID_PARAMETER, 0, bytesWritten);
    if (!ref.file->Writable()) return TransferFailed(ERROR_ACCESS_DENIED, 0, bytesWritten);
    DWORD done = 0;
    // Short writes are continued from where they stopped. A write that returns 0 without an errno
    // is reported as ERROR_DISK_FULL.
    while (done < bytes) {
        const ssize_t n = write(ref.file->Descriptor(), static_cast<const char*>(buffer) + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return TransferFailed(n < 0 ? ErrorOfErrno(errno) : ERROR_DISK_FULL, done, bytesWritten);
        done += static_cast<DWORD>(n);
    }
    if (bytesWritten) *bytesWritten = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* high, DWORD method)
{
    FileRef ref(handle);
    if (!ref.file) return INVALID_SET_FILE_POINTER;
    // With high, the two halves form one signed 64-bit move: high -1 with distance -5 gives
    // 0xFFFFFFFFFFFFFFFB, which is -5. Without high, distance is only sign-extended.
    const int64_t move = high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                                     static_cast<uint32_t>(distance))
                              : static_cast<int64_t>(distance);
    // Without high, a target above 0xFFFFFFFF cannot be returned, so the offset saved in current
    // is restored and the call fails.
    if (!high) {
        // The new position must fit in 32 bits: check it before moving.
        const int64_t current = lseek(ref.file->Descriptor(), 0, SEEK_CUR);
        int64_t probe = 0;
        if (!SeekTo(ref.file, move, method, &probe)) return INVALID_SET_FILE_POINTER;
        if (probe > 0xFFFFFFFFll) {
            lseek(ref.file->Descriptor(), current, SEEK_SET);
            SetLastErrorCode(ERROR_INVALID_PARAMETER);
            return INVALID_SET_FILE_POINTER;
        }
        // A position whose low half is 0xFFFFFFFF equals INVALID_SET_FILE_POINTER, so success is
        // also written to the last error for callers to tell the cases apart.
        SetLastErrorCode(ERROR_SUCCESS);
        return static_cast<DWORD>(probe);
    }
    int64_t position = 0;
    if (!SeekTo(ref.file, move, method, &position)) return INVALID_SET_FILE_POINTER;
    *high = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
    SetLastErrorCode(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method)
{
    FileRef ref(handle);
    if (!ref.file) return FALSE;
    int64_t position = 0;
    if (!SeekTo(ref.file, distance.QuadPart, method, &position)) return FALSE;
    // newPosition may be null, in which case only the file offset moves.
    if (newPosition) newPosition->QuadPart = position;
    return TRUE;
}

DWORD GetFileSize(HANDLE handle, DWORD* high)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
    // The size is split into high and low halves. ERROR_SUCCESS is set because a low half of
    // 0xFFFFFFFF looks like INVALID_FILE_SIZE.
    if (high) *high = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
    SetLastErrorCode(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart);
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size)
{
    FileRef ref(handle);
    if (!ref.file) return FALSE;
    struct stat info;
    // A null size is checked after the handle, so an invalid handle reports its own error first.
    if (size == nullptr || fstat(ref.file->Descriptor(), &info) != 0) {
        SetLastErrorCode(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size->QuadPart = static_cast<LONGLONG>(info.st_size);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path)
{
    std::string posix;
    if (!ResolvePath(path, &posix)) return FALSE;
    struct stat info;
    // lstat does not follow links. A link to a folder is therefore unlinked, while a real folder
    // is refused with ERROR_ACCESS_DENIED.
    if (lstat(posix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        SetLastErrorCode(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(posix.c_str()) != 0) {
        SetLastErrorCode(ErrorFromErrno(errno, posix));
        return FALSE;
    }
    return TRUE;
}

namespace {

// Open-file-description locks: owned by the handle's descriptor, so that two
// handles of one process conflict as two processes do, and a lock never ends
// because another descriptor of the same file closes.
BOOL RangeLock(HANDLE handle, short type, bool wait, DWORD bytesLow, DWORD bytesHigh, const OVERLAPPED* overlapped)
{
    FileRef ref(handle);
    if (!ref.file) return FALSE;
    // The range starts at the offset held in the OVERLAPPED structure. The lock calls require that
    // structure, and refuse it when null below.
    const uint64_t start = overlapped ? (uint64_t{overlapped->OffsetHigh} << 32 | overlapped->Offset) : 0;
    const uint64_t length = uint64_t{bytesHigh} << 32 | bytesLow;
    // Zero-length ranges are refused. The checks keep the start and the last byte, start + length
    // - 1, within int64_t, so that fcntl's signed offsets can hold the range.
    if (!overlapped || length == 0 || start > INT64_MAX || length - 1 > INT64_MAX - start) {
        SetLastErrorCode(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A shared lock needs read access and an exclusive lock needs write access, as fcntl itself
    // requires. Unlocking needs neither.
    if ((type == F_WRLCK && !ref.file->Writable()) || (type == F_RDLCK && !ref.file->Readable())) {
        SetLastErrorCode(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(start);
    range.l_len = static_cast<off_t>(length);
    int result;
    // Interrupted calls are retried, which matters mostly for the waiting form, since it can block
    // until the conflicting lock goes.
    while ((result = fcntl(ref.file->Descriptor(), wait ? F_OFD_SETLKW : F_OFD_SETLK, &range)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        // A conflicting lock makes the non-waiting form fail with EAGAIN or EACCES, depending on
        // the system. Both become ERROR_LOCK_VIOLATION.
        SetLastErrorCode(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : ErrorOfErrno(errno));
        return FALSE;
    }
    SetLastErrorCode(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

BOOL LockFileEx(HANDLE handle, DWORD flags, DWORD, DWORD bytesLow, DWORD bytesHigh, OVERLAPPED* overlapped)
{
    // LOCKFILE_EXCLUSIVE_LOCK picks a write lock, otherwise a read lock. Waiting is used unless
    // LOCKFILE_FAIL_IMMEDIATELY is set.
    return RangeLock(handle, (flags & LOCKFILE_EXCLUSIVE_LOCK) ? F_WRLCK : F_RDLCK,
                     (flags & LOCKFILE_FAIL_IMMEDIATELY) == 0, bytesLow, bytesHigh, overlapped);
}

BOOL UnlockFileEx(HANDLE handle, DWORD, DWORD bytesLow, DWORD bytesHigh, OVERLAPPED* overlapped)
{
    // Unlocking never waits. The range must match the one given to LockFileEx through the same
    // OVERLAPPED offset and length.
    return RangeLock(handle, F_UNLCK, false, bytesLow, bytesHigh, overlapped);
}
