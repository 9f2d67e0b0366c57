#pragma once
// Windows paths over the Linux file system. The file system appears as drive
// Z: ("Z:\home\..."); both "\" and "/" separate components; "." and ".." are
// resolved by name, as Windows does; each component is matched exactly
// first, then ignoring ASCII case.
#include <string>

#include "win/types.h"

namespace KyPlatform {

// Maps a Windows path (absolute on drive Z:, rooted "\...", drive-relative
// "Z:name" or relative to the current directory) to an absolute POSIX path.
// Components that do not exist keep their given spelling, so the result also
// names files about to be created. False, with the last error set, for a null
// or empty path, another drive or a UNC path.
bool ResolvePath(const char16_t* path, std::string* out);

// The process's current directory as an absolute POSIX path.
std::string CurrentPosixDirectory();

// The Windows form of an absolute POSIX path: "Z:" and the path with "\"
// separators ("/" alone gives "Z:\").
std::u16string WindowsPathFromPosix(const std::string& path);

// The Windows error code of a failed POSIX call on path (errno value):
// ERROR_FILE_NOT_FOUND when only the last component is missing,
// ERROR_PATH_NOT_FOUND when a folder on the way is.
DWORD ErrorFromErrno(int error, const std::string& path);

}  // namespace KyPlatform
