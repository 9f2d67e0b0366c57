#pragma once
// Names that other processes see, kept as lock files in one per-user folder:
// a name is held while some process keeps an exclusive flock on its file.
// The kernel drops a process's locks when it ends, however it ends, so a
// file left behind never blocks. Window classes (user windows) and named
// mutexes keep their files side by side, told apart by the suffix.
#include <string>

namespace KyPlatform {

// The folder: the one set below, else $XDG_RUNTIME_DIR/kyplatform, else
// /tmp/kyplatform-<uid>; made (mode 0700) when missing. It is used only when
// it is the user's own: a directory itself (no link), owned by the user,
// writable by the user and by no one else. When the default is not, the
// user's private one is used instead ($XDG_CACHE_HOME/kyplatform, else
// ~/.cache/kyplatform, checked the same way). Empty when no folder can be
// used (a folder that was set is not replaced); a line on standard error
// says which folder was refused, and when none is left that names are then
// seen by this process alone.
std::string LockFolder();
// Sets the folder for the rest of the process (empty or null: the default).
void LockFolderSet(const char* folder);

// The file of a name: each UTF-16 unit of the name outside [a-z0-9] written
// as %XX (below 0x80) or %uXXXX, then the suffix. A name whose file name
// would be too long for the file system keeps its first part and adds a
// hash of the whole. Empty when there is no lock folder.
std::string LockFilePath(const std::u16string& name, const char* suffix);

// Opens the file (made when missing, never through a link) and takes its
// lock without waiting: the open descriptor, which holds the lock until it
// is closed; -1 with *heldElsewhere true when another open file holds it, or
// -1 with *heldElsewhere false when the file cannot be opened or locked at
// all (an empty path included).
int LockFileTake(const std::string& path, bool* heldElsewhere);

}  // namespace KyPlatform
