// The process's current directory, seen as a path on drive Z:; attributes
// and new folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "FileInfo.h"
#include "KernelObject.h"
#include "Path.h"
#include "win/file.h"

using namespace KyPlatform;

DWORD GetCurrentDirectoryW(DWORD length, LPWSTR buffer)
{
    const std::u16string path = WindowsPathFromPosix(CurrentPosixDirectory());
    const DWORD needed = static_cast<DWORD>(path.size()) + 1;
    // On a short or null buffer, the return counts the terminator and nothing is copied. On
    // success the terminator is not counted: "Z:\tmp" needs 7 units and returns 6.
    if (buffer == nullptr || length < needed) return needed;
    path.copy(buffer, path.size());
    buffer[path.size()] = 0;
    return needed - 1;
}

BOOL SetCurrentDirectoryW(LPCWSTR path)
{
    std::string posix;
    if (!ResolvePath(path, &posix)) return FALSE;
    struct stat info;
    // Only an existing non-folder is caught here. When stat fails, chdir runs anyway and its errno
    // supplies the error.
    if (stat(posix.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        SetLastErrorCode(ERROR_DIRECTORY);
        return FALSE;
    }
    if (chdir(posix.c_str()) != 0) {
        SetLastErrorCode(ErrorFromErrno(errno, posix));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path)
{
    std::string posix;
    if (!ResolvePath(path, &posix)) return INVALID_FILE_ATTRIBUTES;
    return AttributesOfPath(posix);
}

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES*)
{
    std::string posix;
    if (!ResolvePath(path, &posix)) return FALSE;
    if (mkdir(posix.c_str(), 0777) != 0) {
        // EEXIST becomes ERROR_ALREADY_EXISTS here, not the ERROR_FILE_EXISTS that ErrorFromErrno
        // would give.
        SetLastErrorCode(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno, posix));
        return FALSE;
    }
    return TRUE;
}
