/*
 * Maps Windows-style UTF-16 paths onto the Linux file system, where drive Z: is the root, maps
 * Linux paths back, and turns errno values into Windows error codes. ResolvePath picks a start
 * (the root, or the current directory from CurrentPosixDirectory), applies "." and ".." by name,
 * and then tries the exact spelling. When that path does not exist, it matches each missing
 * component against its folder's entries ignoring ASCII case. Failures are reported through
 * SetLastErrorCode. ErrorFromErrno tells a missing file from a missing folder by checking the
 * parent folder.
 */
#include "Path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "KernelObject.h"
#include "TextConvert.h"
#include "win/file.h"

namespace KyPlatform {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// path[1] is read only when path[0] is a letter, so an empty string stops at its terminator.
bool IsDriveZ(const char16_t* path)
{
    return (path[0] == u'Z' || path[0] == u'z') && path[1] == u':';
}

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

}  // namespace

// The buffer doubles (256, 512, 1024…) while getcwd reports ERANGE; any other failure gives "/".
// The resize trims the unused zeros.
std::string CurrentPosixDirectory()
{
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
    // "/home//a/" gives "home" and "a".
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts->push_back(path.substr(start, end - start));
        start = end + 1;
    }
}

// Only ASCII letters fold; the UTF-8 bytes of other letters must match exactly.
bool EqualsIgnoreAsciiCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The entry of folder whose name equals name ignoring ASCII case; the
// smallest such name when several do, so that the choice is stable.
bool FindIgnoringCase(const std::string& folder, const std::string& name, std::string* found)
{
    // An empty folder stands for the root.
    DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
    if (!dir) return false;
    bool any = false;
    while (const dirent* entry = readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (EqualsIgnoreAsciiCase(candidate, name) && (!any || candidate < *found)) {
            *found = candidate;
            any = true;
        }
    }
    closedir(dir);
    return any;
}

bool Exists(const std::string& path)
{
    struct stat info;
    // lstat, so a symlink counts as existing even when its target is missing.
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
    if (IsDriveZ(path)) {
        rest = path + 2;
        // "Z:foo" is relative to the current directory, while "Z:\foo" starts at the root.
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
    // "<=" also handles a trailing empty component; "a\..\b" pushes a, pops it, then pushes b, and
    // ".." at the root stays at the root.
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
    // Once a component cannot be found, later ones are appended unchanged, as their folder cannot
    // exist. "/Home/User/new.txt" with /home/user present becomes "/home/user/new.txt", and the
    // call still succeeds so that new files can be created.
    bool folderExists = true;
    for (const auto& part : parts) {
        const size_t folderLength = resolved.size();
        resolved.append(1, '/').append(part);
        if (folderExists && !Exists(resolved)) {
            std::string found;
            const std::string folder = resolved.substr(0, folderLength);
            if (FindIgnoringCase(folder, part, &found)) resolved = folder + '/' + found;
            else folderExists = false;
        }
    }
    *out = resolved.empty() ? "/" : resolved;
    return true;
}

// "/tmp/a" gives "Z:\tmp\a"; "/" or an empty path gives "Z:\".
std::u16string WindowsPathFromPosix(const std::string& path)
{
    std::u16string out = u"Z:";
    for (char16_t c : Utf8ToUtf16(path)) out += c == u'/' ? u'\\' : c;
    if (out.size() == 2) out += u'\\';
    return out;
}

DWORD ErrorFromErrno(int error, const std::string& path)
{
    switch (error) {
    case ENOENT: {
        // The parent decides the code: "/a/b" checks "/a", while "/a" or a name without a slash
        // checks "/".
        const size_t slash = path.rfind('/');
        const std::string folder = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        struct stat info;
        return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                          : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: case EISDIR: case EBADF: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace KyPlatform
