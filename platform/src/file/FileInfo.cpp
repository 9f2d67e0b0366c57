// Windows attributes, sizes and times from a file's status.
#include "FileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "KernelObject.h"
#include "Path.h"

namespace KyPlatform {
namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

FILETIME FileTimeFromStatx(const struct statx_timestamp& time)
{
    // Seconds become 100 ns units, the nanoseconds are cut to 100 ns, and the 1601 offset is
    // added. For example, 1 s and 500 ns give 10000005 plus the offset, which is then split into
    // the low and high 32-bit halves.
    const auto value = static_cast<uint64_t>(time.tv_sec * 10000000 + time.tv_nsec / 100 + kUnixEpochAsFileTime);
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

bool StatusOf(const std::string& path, struct statx* status)
{
    const unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_BTIME;
    // Links are followed first. If that fails, as for a dangling link, the link itself is
    // examined, so such a link still has attributes.
    if (statx(AT_FDCWD, path.c_str(), 0, mask, status) == 0) return true;
    return statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, status) == 0;
}

DWORD AttributesOf(const struct statx& status)
{
    // A folder reports only the folder bit. For anything else, the owner's write permission alone
    // decides between normal and read-only.
    if (S_ISDIR(status.stx_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return (status.stx_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

}  // namespace

DWORD AttributesOfPath(const std::string& path)
{
    struct statx status;
    if (!StatusOf(path, &status)) {
        SetLastErrorCode(ErrorFromErrno(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(status);
}

bool FindDataFromPath(const std::string& path, WIN32_FIND_DATAW* data)
{
    struct statx status;
    if (!StatusOf(path, &status)) return false;
    data->dwFileAttributes = AttributesOf(status);
    data->ftLastWriteTime = FileTimeFromStatx(status.stx_mtime);
    data->ftLastAccessTime = FileTimeFromStatx(status.stx_atime);
    data->ftCreationTime =
        (status.stx_mask & STATX_BTIME) ? FileTimeFromStatx(status.stx_btime) : data->ftLastWriteTime;
    // Folders report size 0 whatever statx gives for them.
    const uint64_t size = S_ISDIR(status.stx_mode) ? 0 : status.stx_size;
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    return true;
}

}  // namespace KyPlatform
