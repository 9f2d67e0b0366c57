// Folder listings with Windows wildcard patterns.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "FileInfo.h"
#include "KernelObject.h"
#include "Path.h"
#include "TextConvert.h"
#include "win/file.h"

namespace KyPlatform {
namespace {

// Every match is collected and sorted by FindFirstFileW. next is the index of the entry
// FindNextFileW hands out.
class FindObject final : public KernelObject {
public:
    FindObject() : KernelObject(ObjectKind::Find) {}
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
};

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The units of the character at text[at]: 2 for a surrogate pair.
size_t CharUnits(const std::u16string& text, size_t at)
{
    // A lone surrogate, or a high surrogate at the end of the text, counts as one unit.
    return at + 1 < text.size() && IsHighSurrogate(text[at]) && IsLowSurrogate(text[at + 1]) ? 2 : 1;
}

// "*" any run, "?" any one character, other characters equal ignoring ASCII
// case; the name must be used up. Backtracks to the last star only, which is
// enough for this pattern language.
bool GlobMatch(const std::u16string& name, const std::u16string& pattern)
{
    // Example: "ab.txt" against "*.t?t". The star first absorbs nothing, then retries absorbing
    // "a", then "ab". After that "." and "t" match, "?" takes "x", and "t" matches, using up both
    // strings.
    size_t n = 0, p = 0;
    size_t starPattern = std::u16string::npos, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starPattern = ++p;
            starName = n;
        } else if (p < pattern.size() && pattern[p] == u'?') {
            n += CharUnits(name, n);
            ++p;
        } else if (p < pattern.size() && AsciiLower(pattern[p]) == AsciiLower(name[n])) {
            ++n;
            ++p;
        } else if (starPattern != std::u16string::npos) {
            starName += CharUnits(name, starName);
            n = starName;
            p = starPattern;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

}  // namespace

bool WildcardMatch(const std::u16string& name, const std::u16string& pattern)
{
    // "*.*" matches every name, including names with no dot.
    if (pattern == u"*.*") return true;
    if (!pattern.empty() && pattern.back() == u'.') {
        // A final dot stands for an empty extension.
        const bool dotEntry = name == u"." || name == u"..";
        // A name that has a dot is matched against the pattern as written, so "a.txt" fails "*."
        // because the pattern's final dot needs a dot at the end of the name.
        if (!dotEntry && name.find(u'.') != std::u16string::npos) return GlobMatch(name, pattern);
        std::u16string stripped = pattern;
        while (!stripped.empty() && stripped.back() == u'.') stripped.pop_back();
        // A name without a dot, such as "readme", may also match with the final dots removed: "*."
        // becomes "*".
        return GlobMatch(name, stripped) || GlobMatch(name, pattern);
    }
    return GlobMatch(name, pattern);
}

}  // namespace KyPlatform

using namespace KyPlatform;

namespace {

// Splits a pattern path into the folder (with its final separator, so that
// roots stay roots) and the last component.
void SplitPattern(const std::u16string& path, std::u16string* folder, std::u16string* pattern)
{
    // Example: "Z:\tmp\*.txt" gives folder "Z:\tmp\" and pattern "*.txt". "Z:*.c" gives "Z:" and
    // "*.c". "*.c" alone gives the current folder ".".
    size_t cut = std::u16string::npos;
    for (size_t i = path.size(); i-- > 0;) {
        if (IsSeparator(path[i])) {
            cut = i + 1;
            break;
        }
    }
    if (cut == std::u16string::npos && path.size() >= 2 && path[1] == u':') cut = 2;
    if (cut == std::u16string::npos) {
        folder->assign(1, u'.');
        *pattern = path;
    } else {
        *folder = path.substr(0, cut);
        *pattern = path.substr(cut);
    }
}

struct Candidate {
    // The UTF-8 name builds the file's path, the key orders the listing, and the UTF-16 form is
    // what the entry reports.
    std::string name;
    std::string sortKey;
    std::u16string wide;
};

}  // namespace

HANDLE FindFirstFileW(LPCWSTR path, WIN32_FIND_DATAW* data)
{
    if (path == nullptr || data == nullptr) {
        SetLastErrorCode(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string folderText, pattern;
    SplitPattern(path, &folderText, &pattern);
    std::string folder;
    if (!ResolvePath(folderText.c_str(), &folder)) return INVALID_HANDLE_VALUE;
    struct stat info;
    // A folder that is missing, cannot be examined or is not a folder all report
    // ERROR_PATH_NOT_FOUND.
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        SetLastErrorCode(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        SetLastErrorCode(ErrorFromErrno(errno, folder));
        return INVALID_HANDLE_VALUE;
    }

    std::vector<Candidate> candidates;
    const bool root = folder == "/";
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const bool dotEntry = name == "." || name == "..";
        // Listings of "/" report no "." or ".." entries.
        if (root && dotEntry) continue;
        std::u16string wide = Utf8ToUtf16(name);
        // Names of MAX_PATH units or more are skipped. Every name copied into the zeroed cFileName
        // therefore keeps a terminating zero.
        if (wide.size() >= MAX_PATH || !WildcardMatch(wide, pattern)) continue;
        // "." and ".." first, then the names as a case-ignoring sort gives them.
        std::string key = dotEntry ? std::string(name.size(), '\1') : name;
        for (char& c : key)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        candidates.push_back(Candidate{name, key, std::move(wide)});
    }
    closedir(dir);
    // No match at all fails with ERROR_FILE_NOT_FOUND, and no handle is made.
    if (candidates.empty()) {
        SetLastErrorCode(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.sortKey != b.sortKey ? a.sortKey < b.sortKey : a.name < b.name;
    });

    auto* find = new FindObject();
    const std::string prefix = root ? "/" : folder + "/";
    for (const Candidate& candidate : candidates) {
        WIN32_FIND_DATAW entry{};
        FindDataFromPath(prefix + candidate.name, &entry);
        std::copy(candidate.wide.begin(), candidate.wide.end(), entry.cFileName);
        find->entries.push_back(entry);
    }
    *data = find->entries[0];
    find->next = 1;
    SetLastErrorCode(ERROR_SUCCESS);
    HANDLE handle = HandleFromObject(find);
    return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data)
{
    // The object from the lookup is released on every path once it is used, the same pairing
    // FindClose follows.
    auto* find = static_cast<FindObject*>(ObjectFromHandle(handle, ObjectKind::Find));
    if (!find) return FALSE;
    BOOL result = FALSE;
    if (data == nullptr) {
        SetLastErrorCode(ERROR_INVALID_PARAMETER);
    } else if (find->next >= find->entries.size()) {
        SetLastErrorCode(ERROR_NO_MORE_FILES);
    } else {
        *data = find->entries[find->next++];
        result = TRUE;
    }
    find->Release();
    return result;
}

BOOL FindClose(HANDLE handle)
{
    KernelObject* find = ObjectFromHandle(handle, ObjectKind::Find);
    if (!find) return FALSE;
    find->Release();
    // The lookup confirms the handle is a listing before it is closed, so other kinds of handle
    // are refused here.
    return CloseHandle(handle);
}
