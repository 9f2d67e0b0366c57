#pragma once
// Names that other processes see, kept as lock files in one per-user folder:
// a name is held while some process keeps an exclusive flock on its file.
// The kernel drops a process's locks when it ends, however it ends, so a
// file left behind never blocks. Window classes (user windows) and named
// mutexes keep their files side by side, told apart by the suffix.
#include <string>

namespace KyPlatform {

// The folder: the one set below, else $XDG_RUNTIME_DIR/kyplatform, else
// /tmp/kyplatform-<uid>; made (mode 0700) when missing.
std::string LockFolder();
// Sets the folder for the rest of the process (empty or null: the default).
void LockFolderSet(const char* folder);

// The file of a name: its UTF-8 bytes with each byte outside [a-z0-9]
// written as %XX, then the suffix. A name whose file name would be too long
// for the file system keeps its first part and adds a hash of the whole.
std::string LockFilePath(const std::u16string& name, const char* suffix);

// Opens the file (made when missing) and takes its lock without waiting:
// the open descriptor, which holds the lock until it is closed; -1 with
// *heldElsewhere true when another open file holds it, or -1 with
// *heldElsewhere false when the file cannot be opened or locked at all.
int LockFileTake(const std::string& path, bool* heldElsewhere);

}  // namespace KyPlatform
