/*
 * Maps Windows-style UTF-16 paths onto the POSIX tree and back. Only drive Z: and paths without a
 * drive are accepted: relative ones are joined to the current directory, and "." and ".." are
 * applied by name. The exact spelling is tried first. Failing that, each component is looked up
 * ignoring ASCII case in folder listings, which are cached under a mutex and checked against the
 * folder's device, inode and change time. WindowsPathFromPosix goes the other way by prefixing Z:
 * and turning slashes into backslashes. ErrorFromErrno turns errno values into Windows error
 * codes.
 */
#include "Path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "KernelObject.h"
#include "TextConvert.h"
#include "win/file.h"

namespace KyPlatform {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveZ(const char16_t* path) { return (path[0] == u'Z' || path[0] == u'z') && path[1] == u':'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

}  // namespace

std::string CurrentPosixDirectory()
{
    // The buffer starts at 256 bytes and doubles while getcwd reports ERANGE. Any other failure
    // falls back to "/".
    std::string buffer(256, '\0');
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE) return "/";
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// Splits a POSIX path into its components, dropping empty ones.
void SplitInto(const std::string& path, std::vector<std::string>* parts)
{
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // Empty components are dropped, so "//a///b" gives "a" and "b".
        if (end > start) parts->push_back(path.substr(start, end - start));
        start = end + 1;
    }
}

std::string FoldAsciiCase(const std::string& name)
{
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// The names of one folder by their ASCII-folded form, with the smallest
// spelling where several fold alike, so that the choice is stable.
using FoldedNames = std::unordered_map<std::string, std::string>;

bool ListFolder(const std::string& folder, FoldedNames* names)
{
    DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
    if (!dir) return false;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        auto [at, inserted] = names->try_emplace(FoldAsciiCase(name), name);
        // Where several names fold alike, the smallest in byte order is kept: "README" and
        // "Readme" both fold to "readme", and "README" is kept.
        if (!inserted && name < at->second) at->second = name;
    }
    closedir(dir);
    return true;
}

// Listings kept for the case-ignoring lookups, so that a failed probe costs a
// few stat calls rather than a folder scan per component. A listing is kept
// only when its folder has not changed for two seconds: a change made later
// gives the folder a newer time, whatever the file system's time step.
struct CachedListing {
    dev_t device;
    ino_t inode;
    timespec changed;
    FoldedNames names;
};

constexpr size_t kCachedListingLimit = 256;
constexpr time_t kSettledSeconds = 2;

std::mutex gListingMutex;
std::unordered_map<std::string, CachedListing> gListings;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The entry of folder whose name equals name ignoring ASCII case.
bool FindIgnoringCase(const std::string& folder, const std::string& name, std::string* found)
{
    // An empty folder stands for the root.
    const std::string key = folder.empty() ? "/" : folder;
    struct stat info;
    // Missing folders and non-folders fail before the mutex is taken.
    if (stat(key.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    const std::string folded = FoldAsciiCase(name);
    auto answer = [&](const FoldedNames& names) {
        const auto at = names.find(folded);
        if (at == names.end()) return false;
        *found = at->second;
        return true;
    };

    std::lock_guard<std::mutex> lock(gListingMutex);
    const auto cached = gListings.find(key);
    if (cached != gListings.end()) {
        const CachedListing& listing = cached->second;
        // A cached listing is used only for the same device, inode and change time. A folder
        // replaced at the same path, or changed since, is listed again.
        if (listing.device == info.st_dev && listing.inode == info.st_ino && SameTime(listing.changed, info.st_mtim))
            return answer(listing.names);
        gListings.erase(cached);
    }
    FoldedNames names;
    if (!ListFolder(key, &names)) return false;
    const bool result = answer(names);
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Example: a folder changed at second 100 is listed again at second 101 but is cached when
    // listed at 102.
    if (now.tv_sec - info.st_mtim.tv_sec >= kSettledSeconds) {
        // When the cache is full it is emptied completely, not trimmed one listing at a time.
        if (gListings.size() >= kCachedListingLimit) gListings.clear();
        gListings.emplace(key, CachedListing{info.st_dev, info.st_ino, info.st_mtim, std::move(names)});
    }
    return result;
}

bool Exists(const std::string& path)
{
    struct stat info;
    // lstat makes a dangling link count as existing.
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

bool ResolvePath(const char16_t* path, std::string* out)
{
    if (path == nullptr) {
        SetLastErrorCode(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (path[0] == 0) {
        SetLastErrorCode(ERROR_PATH_NOT_FOUND);
        return false;
    }

    // Where the path starts: the root, or the current directory.
    std::vector<std::string> parts;
    const char16_t* rest = path;
    // "Z:\a" starts from the root, while "Z:a" starts from the current directory.
    if (IsDriveZ(path)) {
        rest = path + 2;
        if (!IsSeparator(*rest)) SplitInto(CurrentPosixDirectory(), &parts);
    } else if (IsDriveLetter(path[0]) && path[1] == u':') {
        SetLastErrorCode(ERROR_PATH_NOT_FOUND);  // no other drive exists
        return false;
    } else if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        SetLastErrorCode(ERROR_BAD_NETPATH);  // no network shares
        return false;
    } else if (!IsSeparator(path[0])) {
        SplitInto(CurrentPosixDirectory(), &parts);
    }

    // Components of the rest, with "." and ".." applied by name.
    const std::string text = Utf16ToUtf8(rest);
    size_t start = 0;
    // ".." at the root stays at the root: "Z:\a\..\..\b" resolves to "/b".
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && text[end] != '\\' && text[end] != '/') ++end;
        const std::string part = text.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }

    // Exact spelling first; otherwise each component is matched by itself.
    std::string exact(parts.empty() ? 1 : 0, '/');
    for (const auto& part : parts) exact.append(1, '/').append(part);
    if (Exists(exact)) {
        *out = exact;
        return true;
    }
    std::string resolved;
    bool folderExists = true;
    for (const auto& part : parts) {
        const size_t folderLength = resolved.size();
        resolved.append(1, '/').append(part);
        // Once a component cannot be found even ignoring case, the rest are appended as given and
        // success is still returned. The caller's own call on the path then reports what is
        // missing.
        if (folderExists && !Exists(resolved)) {
            std::string found;
            const std::string folder = resolved.substr(0, folderLength);
            // The first component has an empty folder, which FindIgnoringCase reads as the root.
            // "/Tmp/x" thus becomes "/tmp/x" when only "/tmp" exists.
            if (FindIgnoringCase(folder, part, &found)) resolved = folder + '/' + found;
            else folderExists = false;
        }
    }
    *out = resolved.empty() ? "/" : resolved;
    return true;
}

std::u16string WindowsPathFromPosix(const std::string& path)
{
    std::u16string out = u"Z:";
    for (char16_t c : Utf8ToUtf16(path)) out += c == u'/' ? u'\\' : c;
    // An empty path, like "/", ends as "Z:\".
    if (out.size() == 2) out += u'\\';
    return out;
}

DWORD ErrorFromErrno(int error, const std::string& path)
{
    switch (error) {
    case ENOENT: {
        const size_t slash = path.rfind('/');
        // ENOENT is split on the parent folder: "/tmp/x" with "/tmp" present gives
        // ERROR_FILE_NOT_FOUND, while "/nope/x" gives ERROR_PATH_NOT_FOUND.
        const std::string folder = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        struct stat info;
        return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBADF: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace KyPlatform
