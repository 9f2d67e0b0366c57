// Lock files of names seen by other processes, in one per-user folder.
#include "LockFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "TextConvert.h"

namespace KyPlatform {
namespace {

std::mutex gFolderMutex;
std::string gFolder;

// An escaped name longer than this keeps this much and a hash of the whole,
// well inside the file system's 255 bytes with any suffix.
constexpr size_t kNameKeep = 180;

}  // namespace

std::string LockFolder()
{
    {
        std::lock_guard<std::mutex> lock(gFolderMutex);
        if (!gFolder.empty()) return gFolder;
    }
    std::string folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        folder = std::string(runtime) + "/kyplatform";
    else folder = "/tmp/kyplatform-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    return folder;
}

void LockFolderSet(const char* folder)
{
    std::lock_guard<std::mutex> lock(gFolderMutex);
    gFolder = folder ? folder : "";
    if (!gFolder.empty()) mkdir(gFolder.c_str(), 0700);
}

std::string LockFilePath(const std::u16string& name, const char* suffix)
{
    static const char kHex[] = "0123456789ABCDEF";
    const std::string bytes = Utf16ToUtf8(name.c_str(), name.size());
    std::string escaped;
    for (unsigned char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 15];
        }
    }
    if (escaped.size() > kNameKeep) {
        // FNV-1a of the whole name; '~' never comes out of the escaping, so
        // a shortened name meets no name that is written out in full.
        uint64_t hash = 14695981039346656037ull;
        for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
        size_t keep = kNameKeep;
        while (keep > 0 && (escaped[keep - 1] == '%' || (keep > 1 && escaped[keep - 2] == '%'))) --keep;
        escaped.resize(keep);
        escaped += '~';
        for (int shift = 60; shift >= 0; shift -= 4) escaped += kHex[(hash >> shift) & 15];
    }
    return LockFolder() + "/" + escaped + suffix;
}

int LockFileTake(const std::string& path, bool* heldElsewhere)
{
    *heldElsewhere = false;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
