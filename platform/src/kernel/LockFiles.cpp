// Lock files of names seen by other processes, in one per-user folder.
#include "LockFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace KyPlatform {
namespace {

std::mutex gFolderMutex;
std::string gFolder;
// The last line written about the folders, so that a program that asks for
// many names says it once.
std::string gTold;

// An escaped name longer than this keeps this much and a hash of the whole,
// well inside the file system's 255 bytes with any suffix.
constexpr size_t kNameKeep = 180;

// Why the folder is not the user's own, or empty when it is: a directory
// itself (lstat: a link in its place is refused, wherever it points), owned
// by the user, that no group or other user may write in, and that the user
// can write in.
std::string NotOwnFolder(const std::string& folder)
{
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return std::string("cannot be made (") + std::strerror(errno) + ")";
    if (S_ISLNK(info.st_mode)) return "is a link";
    if (!S_ISDIR(info.st_mode)) return "is not a folder";
    if (info.st_uid != getuid()) return "belongs to user " + std::to_string(info.st_uid);
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return std::string("is writable by others (mode ") + mode + ")";
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) return "cannot be written in";
    return {};
}

// Makes the folder when missing, then checks it (another user may have made
// it first, or put something else there): why it cannot be used, or empty.
std::string MadeOwnFolder(const std::string& folder)
{
    if (folder.empty()) return "is not known (no home folder)";
    mkdir(folder.c_str(), 0700);
    return NotOwnFolder(folder);
}

// The default folder, in a place other users may share (/tmp).
std::string SharedFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/kyplatform";
    return "/tmp/kyplatform-" + std::to_string(getuid());
}

// The user's private folder, under the home folder; its parent is made when
// missing. Empty when the user has no home folder.
std::string PrivateFolder()
{
    std::string cache;
    if (const char* set = std::getenv("XDG_CACHE_HOME"); set && set[0] == '/') {
        cache = set;
    } else {
        std::string home;
        if (const char* value = std::getenv("HOME"); value && value[0] == '/') {
            home = value;
        } else {
            passwd entry{}, *found = nullptr;
            char buffer[4096];
            if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
                found->pw_dir[0] == '/')
                home = found->pw_dir;
        }
        if (home.empty()) return {};
        cache = home + "/.cache";
    }
    mkdir(cache.c_str(), 0700);
    return cache + "/kyplatform";
}

// Writes the line on standard error unless it was the last one written.
void Tell(const std::string& line)
{
    std::lock_guard<std::mutex> lock(gFolderMutex);
    if (gTold == line) return;
    gTold = line;
    std::fputs(line.c_str(), stderr);
}

}  // namespace

std::string LockFolder()
{
    std::string set;
    {
        std::lock_guard<std::mutex> lock(gFolderMutex);
        set = gFolder;
    }
    const std::string off =
        "; no other process sees this process's named mutexes and windows, so a program's "
        "one-copy check is off\n";
    if (!set.empty()) {
        const std::string why = MadeOwnFolder(set);
        if (why.empty()) return set;
        Tell("Lock folder " + set + " " + why + off);
        return {};
    }
    const std::string shared = SharedFolder();
    const std::string sharedWhy = MadeOwnFolder(shared);
    if (sharedWhy.empty()) return shared;
    const std::string own = PrivateFolder();
    const std::string ownWhy = MadeOwnFolder(own);
    if (ownWhy.empty()) {
        Tell("Lock folder " + shared + " " + sharedWhy + ": using " + own + "\n");
        return own;
    }
    Tell("Lock folder " + shared + " " + sharedWhy + ", and " + (own.empty() ? "the private one" : own) + " " + ownWhy +
         off);
    return {};
}

void LockFolderSet(const char* folder)
{
    std::lock_guard<std::mutex> lock(gFolderMutex);
    gFolder = folder ? folder : "";
}

std::string LockFilePath(const std::u16string& name, const char* suffix)
{
    const std::string folder = LockFolder();
    if (folder.empty()) return {};
    static const char kHex[] = "0123456789ABCDEF";
    // Each unit on its own, so that text that is not well-formed (a lone
    // surrogate) names a file of its own.
    std::string escaped;
    size_t whole = 0;  // the end of the last unit written out within kNameKeep
    for (const char16_t unit : name) {
        if ((unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9')) {
            escaped += static_cast<char>(unit);
        } else {
            escaped += '%';
            if (unit >= 0x80) escaped += 'u';
            for (int shift = unit >= 0x80 ? 12 : 4; shift >= 0; shift -= 4) escaped += kHex[(unit >> shift) & 15];
        }
        if (escaped.size() <= kNameKeep) whole = escaped.size();
    }
    if (escaped.size() > kNameKeep) {
        // FNV-1a of the whole name's units; '~' never comes out of the
        // escaping, so a shortened name meets no name that is written out in
        // full.
        uint64_t hash = 14695981039346656037ull;
        for (const char16_t unit : name) {
            hash = (hash ^ (unit & 0xFFu)) * 1099511628211ull;
            hash = (hash ^ (unit >> 8)) * 1099511628211ull;
        }
        escaped.resize(whole);
        escaped += '~';
        for (int shift = 60; shift >= 0; shift -= 4) escaped += kHex[(hash >> shift) & 15];
    }
    return folder + "/" + escaped + suffix;
}

int LockFileTake(const std::string& path, bool* heldElsewhere)
{
    *heldElsewhere = false;
    if (path.empty()) return -1;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    int result;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return fd;
    *heldElsewhere = errno == EWOULDBLOCK;
    close(fd);
    return -1;
}

}  // namespace KyPlatform
