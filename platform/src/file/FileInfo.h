#pragma once
// What the listings and attribute queries report of a file: Windows
// attributes, sizes and times from the file's status.
#include <string>

#include "win/file.h"

namespace KyPlatform {

// The attributes of a file or folder, or INVALID_FILE_ATTRIBUTES with the
// error set when the path names nothing. Links are followed; a dangling link
// reports itself.
DWORD AttributesOfPath(const std::string& path);

// Fills the attributes, times and size of a listing entry (not its name).
// The creation time is the file's birth time where the file system keeps
// one, else its last-write time. False when the path names nothing.
bool FindDataFromPath(const std::string& path, WIN32_FIND_DATAW* data);

// Windows-style wildcard match of a name against a pattern (see
// FindFirstFileW).
bool WildcardMatch(const std::u16string& name, const std::u16string& pattern);

}  // namespace KyPlatform
