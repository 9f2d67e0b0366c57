// The temporary folder and unique temporary file names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "KernelObject.h"
#include "Path.h"
#include "win/file.h"

using namespace KyPlatform;

DWORD GetTempPathW(DWORD length, LPWSTR buffer)
{
    const char* variable = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path. Trailing slashes are dropped except for a
    // lone "/": "/var/tmp//" becomes "Z:\var\tmp\", and "/" becomes "Z:\", which already ends in a
    // backslash.
    std::string folder = variable && variable[0] == '/' ? variable : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::u16string path = WindowsPathFromPosix(folder);
    if (path.back() != u'\\') path += u'\\';
    const DWORD needed = static_cast<DWORD>(path.size()) + 1;
    // As with GetCurrentDirectoryW, a short buffer returns the size including the terminator, and
    // success returns it without.
    if (buffer == nullptr || length < needed) return needed;
    path.copy(buffer, path.size());
    buffer[path.size()] = 0;
    return needed - 1;
}

namespace {

std::u16string TempName(const std::u16string& folder, LPCWSTR prefix, UINT number)
{
    std::u16string name = folder;
    if (!name.empty() && name.back() != u'\\' && name.back() != u'/') name += u'\\';
    // At most the first three prefix units are used.
    for (int i = 0; prefix && i < 3 && prefix[i]; ++i) name += prefix[i];
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string digits;
    // The number is written in uppercase hex without leading zeros: folder "Z:\tmp", prefix "abcd"
    // and number 0x1F give "Z:\tmp\abc1F.TMP".
    for (UINT n = number; n != 0; n >>= 4) digits.insert(digits.begin(), kDigits[n & 15]);
    return name + digits + u".TMP";
}

// The name must be shorter than MAX_PATH so that the terminator also fits.
bool FitsMaxPath(const std::u16string& name) { return name.size() < MAX_PATH; }

}  // namespace

UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR out)
{
    if (folder == nullptr || out == nullptr) {
        SetLastErrorCode(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string base = folder;
    // With a caller's number, only its low 16 bits are used, and the name is only built, not
    // created or checked on disk.
    if (unique != 0) {
        const std::u16string name = TempName(base, prefix, unique & 0xFFFF);
        if (!FitsMaxPath(name)) {
            SetLastErrorCode(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        name.copy(out, name.size());
        out[name.size()] = 0;
        return unique & 0xFFFF;
    }

    // Numbers from a per-process start, tried in turn until one names a new
    // file.
    static std::atomic<UINT> counter{static_cast<UINT>(getpid()) * 7919u};
    for (int attempt = 0; attempt < 0xFFFF; ++attempt) {
        const UINT number = counter.fetch_add(1) & 0xFFFF;
        // Zero is skipped because it would give a name with no digits and would not be a usable
        // return value, since 0 reports failure.
        if (number == 0) continue;
        const std::u16string name = TempName(base, prefix, number);
        if (!FitsMaxPath(name)) {
            SetLastErrorCode(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        std::string posix;
        if (!ResolvePath(name.c_str(), &posix)) return 0;
        // O_EXCL makes the creation fail if the name is taken, so the returned name is one this
        // call created. The empty file is closed and left in place.
        const int descriptor = open(posix.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            close(descriptor);
            name.copy(out, name.size());
            out[name.size()] = 0;
            SetLastErrorCode(ERROR_SUCCESS);
            return number;
        }
        // Only a taken name moves on to the next number. Any other open failure ends the search.
        if (errno != EEXIST) {
            SetLastErrorCode(ErrorFromErrno(errno, posix));
            return 0;
        }
    }
    SetLastErrorCode(ERROR_FILE_EXISTS);
    return 0;
}
