// The process's current directory, with the Linux file system shown as
// drive Z:.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "TextConvert.h"
#include "win/kernel.h"

namespace {

// The Linux form of a Windows path: "Z:" is the root, "\" and "/" both
// separate. False for another drive.
bool LinuxPath(const char16_t* path, std::string& out)
{
    std::u16string text(path);
    if (text.size() >= 2 && text[1] == u':') {
        if (KyPlatform::AsciiLower(text[0]) != u'z') return false;
        text.erase(0, 2);
        if (text.empty() || (text[0] != u'\\' && text[0] != u'/')) text.insert(0, 1, u'/');
    }
    for (char16_t& c : text)
        if (c == u'\\') c = u'/';
    out = KyPlatform::Utf16ToUtf8(text.c_str(), text.size());
    return true;
}

}  // namespace

BOOL SetCurrentDirectoryW(LPCWSTR path)
{
    std::string linuxPath;
    if (path == nullptr || path[0] == 0 || !LinuxPath(path, linuxPath)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (chdir(linuxPath.c_str()) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer)
{
    char linuxPath[PATH_MAX];
    if (getcwd(linuxPath, sizeof linuxPath) == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    std::u16string path = u"Z:" + KyPlatform::Utf8ToUtf16(linuxPath);
    for (char16_t& c : path)
        if (c == u'/') c = u'\\';
    if (path.size() + 1 > bufferLength || buffer == nullptr) return static_cast<DWORD>(path.size() + 1);
    path.copy(buffer, path.size());
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}
