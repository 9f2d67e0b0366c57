#pragma once
// Files of the platform layer: opening, reading, writing, seeking, sizes,
// deleting, attributes, folders, listings, temporary files and the current
// directory. Paths are Windows paths over the
// Linux file system, which appears as drive Z: ("Z:\home\..."); both
// separators are accepted and each path component is matched exactly first,
// then ignoring ASCII case. File handles are closed with CloseHandle.
#include "kernel.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_GEN_FAILURE 31u
#define ERROR_BAD_NETPATH 53u
#define ERROR_DISK_FULL 112u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DIRECTORY 267u

// One entry of a folder listing.
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

// Of the overlapped record only the offset is read, by the byte-range locks.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

// Opens or creates a file. Share modes and attributes are accepted and
// ignored; CREATE_NEW fails on an existing file (ERROR_FILE_EXISTS), and
// CREATE_ALWAYS and OPEN_ALWAYS report an existing one through
// ERROR_ALREADY_EXISTS. A folder cannot be opened. INVALID_HANDLE_VALUE on
// failure.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// Synchronous only (overlapped must be null). Reading at the end succeeds
// with 0 bytes.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, DWORD* bytesWritten, OVERLAPPED* overlapped);
// Without high, distance is a signed 32-bit move and the new position must fit
// in 32 bits; with high, the two form a signed 64-bit move and *high receives
// the new position's high half. Returns the new position's low half, or
// INVALID_SET_FILE_POINTER with the error set (a valid low half of
// 0xFFFFFFFF leaves the error at ERROR_SUCCESS).
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
// The low half of the size, the high half in *high when given.
DWORD GetFileSize(HANDLE file, DWORD* high);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL DeleteFileW(LPCWSTR path);

#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u
#define ERROR_LOCK_VIOLATION 33u
// Byte-range locks, from the overlapped record's offset, for the bytes
// given: an exclusive lock keeps every other handle (in this process or
// another) from locking the range, a shared one keeps others to shared
// locks. A lock belongs to its handle and ends with it, however the process
// ends. With LOCKFILE_FAIL_IMMEDIATELY a range held elsewhere fails at once
// (ERROR_LOCK_VIOLATION), else the call waits for it. The range may lie past
// the end of the file. An exclusive lock needs write access, a shared one
// read access. The locks are advisory: reads and writes ignore them.
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, OVERLAPPED* overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, OVERLAPPED* overlapped);

// The current directory as "Z:\..." in length units at most: the units
// written without the terminator, or, when the buffer is too small, the units
// needed with the terminator (the buffer is then left as it was).
DWORD GetCurrentDirectoryW(DWORD length, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);

// The attributes of a file or folder: FILE_ATTRIBUTE_DIRECTORY for a folder,
// FILE_ATTRIBUTE_READONLY for what its owner cannot write, else
// FILE_ATTRIBUTE_NORMAL. INVALID_FILE_ATTRIBUTES, with the error set, when
// the path names nothing.
DWORD GetFileAttributesW(LPCWSTR path);
// A new folder; ERROR_ALREADY_EXISTS when the name is taken.
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* security);

// Listings. The pattern is the last component of the path; "*" matches any
// run of characters, "?" any one, letters match ignoring ASCII case, "*.*"
// matches every name and a final "." matches names without an extension.
// Entries are listed in name order, after "." and ".." (which the root does
// not have); the entries are those of the folder when FindFirstFileW ran.
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing matches, or
// ERROR_PATH_NOT_FOUND when the folder does not exist. Names that do not fit
// cFileName are not listed. Closed with FindClose.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
// FALSE with ERROR_NO_MORE_FILES after the last match.
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

// The temporary folder ("Z:\tmp\" or $TMPDIR), ending with "\": the units
// written without the terminator, or the units needed with the terminator
// when the buffer is too small; 0 on failure.
DWORD GetTempPathW(DWORD length, LPWSTR buffer);
// Names a file "<folder>\<first three units of prefix><hex number>.TMP" in
// out (MAX_PATH units). With unique 0 the number is chosen so that the file
// is new, and the empty file is created; otherwise the name is only formed.
// The number used, or 0 on failure.
UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR out);
