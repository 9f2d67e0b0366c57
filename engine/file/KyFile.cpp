// The stream-function table's selection and slot access, full paths and the
// functions over files opened for writing.
#include "file/KyFile.h"

#include "file/KyArchiveStream.h"
#include "file/KyFilePlain.h"
#include "text/KyCodeStr.h"

namespace KyLib {

constinit StreamSettingsRecord StreamSettings{1};

// ---- The table -------------------------------------------------------------------

int StreamTableSelect(const UserStreamFunctionTable* table)
{
    StreamFunctionTable* current = StreamTableQuery();
    // Every slot is called without a check, so a table with an empty one
    // (the sized directory query aside) is refused.
    if (table &&
        (!table->open || !table->close || !table->tell || !table->seek || !table->read || !table->eof || !table->idle ||
         !table->changeDir || !table->getDir || !table->findFirst || !table->findNext || !table->findClose))
        return -1;
    if (table) {
        UserStreamTableSet(table);
        *current = UserStreamFunctionTableWrappers();
    } else {
        *current = StreamSettings.archiveUse ? ArchiveStreamFunctionTable() : PlainFileFunctionTable();
    }
    return 0;
}

void* StreamTableOpen(const char16_t* path, int32_t cacheFlag, int32_t reservedFlag, int32_t asyncFlag)
{
    return StreamTableQuery()->open(path, cacheFlag, reservedFlag, asyncFlag);
}

int32_t StreamTableClose(void* stream) { return StreamTableQuery()->close(stream); }
int64_t StreamTableTell(void* stream) { return StreamTableQuery()->tell(stream); }

int32_t StreamTableSeek(void* stream, int64_t offset, int32_t origin)
{
    return StreamTableQuery()->seek(stream, offset, origin);
}

[[gnu::hot]] uint32_t StreamTableRead(void* buffer, uint32_t elementSize, uint32_t count, void* stream)
{
    return StreamTableQuery()->read(buffer, elementSize, count, stream);
}

int32_t StreamTableEof(void* stream) { return StreamTableQuery()->eof(stream); }
int32_t StreamTableIdle(void* stream) { return StreamTableQuery()->idle(stream); }
int StreamTableChangeDir(const char16_t* path) { return StreamTableQuery()->changeDir(path); }

int StreamTableCurrentDir(char16_t* buffer, int bytes)
{
    const StreamFunctionTable* table = StreamTableQuery();
    return table->getDirSized ? table->getDirSized(buffer, bytes) : table->getDir(buffer);
}

// ---- Full paths --------------------------------------------------------------------

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsAsciiAlnum(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// A bounded output: every write stops one unit before the end, which keeps
// room for the terminator.
struct PathOutput {
    char16_t* text;
    size_t units;
    size_t length = 0;
    bool upper;

    void Put(char16_t c)
    {
        if (length + 1 < units) text[length++] = upper ? Upper(c) : c;
    }
    void PutRun(const char16_t* from, size_t count)
    {
        for (size_t i = 0; i < count; ++i) Put(from[i]);
    }
    // Removes the last component: up to and including the nearest separator,
    // or up to a ":", which stays.
    void DropComponent()
    {
        while (length > 0) {
            const char16_t c = text[length - 1];
            if (c == u':') break;
            --length;
            if (IsSeparator(c)) break;
        }
    }
};

// The end of a drive prefix "<run>:" at the start of path, or 0. With
// singleCharDrive the run is exactly one unit; otherwise a run of ASCII
// letters and digits (surrogate pairs count as part of it).
size_t DriveEnd(const char16_t* path, bool singleCharDrive)
{
    if (singleCharDrive) return path[0] != 0 && path[1] == u':' ? 2 : 0;
    size_t i = 0;
    for (;;) {
        if (IsAsciiAlnum(path[i])) {
            ++i;
        } else if (IsHighSurrogate(path[i]) && IsLowSurrogate(path[i + 1])) {
            i += 2;
        } else {
            break;
        }
    }
    return i > 0 && path[i] == u':' ? i + 1 : 0;
}

}  // namespace

void PathBuildCore(const char16_t* path, char16_t* output, size_t units, const char16_t* base, bool upper,
                   bool singleCharDrive)
{
    if (units == 0) return;
    PathOutput out{output, units, 0, upper};
    if (!base) base = u"";
    const size_t baseLength = static_cast<size_t>(WideStrLength(base));
    if (!path) {
        out.PutRun(base, baseLength);
        output[out.length] = 0;
        return;
    }

    // The root.
    size_t at = 0;
    if (IsSeparator(path[0]) && path[1] == path[0]) {
        out.Put(u'\\');
        at = 2;
    } else if (IsSeparator(path[0])) {
        out.PutRun(base, baseLength < 2 ? baseLength : 2);
    } else if (const size_t drive = DriveEnd(path, singleCharDrive)) {
        out.PutRun(path, drive);
        at = drive;
        if (IsSeparator(path[at])) ++at;
    } else {
        out.PutRun(base, baseLength > 0 && IsSeparator(base[baseLength - 1]) ? baseLength - 1 : baseLength);
    }

    // The components.
    while (path[at] != 0) {
        size_t end = at;
        while (path[end] != 0 && !IsSeparator(path[end])) ++end;
        const size_t length = end - at;
        const bool last = path[end] == 0;
        const bool dot = length == 1 && path[at] == u'.';
        const bool dotDot = length == 2 && path[at] == u'.' && path[at + 1] == u'.';
        if (last || (length > 0 && !dot && !dotDot)) {
            out.Put(u'\\');
            out.PutRun(path + at, length);
        } else if (dotDot) {
            out.DropComponent();
        }
        at = last ? end : end + 1;
    }
    output[out.length] = 0;
}

int FullPathBuild(const char16_t* path, char16_t* output, int outputBytes, const char16_t* base)
{
    if (!output || outputBytes < static_cast<int>(sizeof(char16_t))) return 0;
    char16_t current[kPlainPathUnits];
    if (!base) {
        current[0] = 0;
        const StreamFunctionTable* table = StreamTableQuery();
        if (table->getDirSized) table->getDirSized(current, sizeof current);
        else if (table->getDir) table->getDir(current);
        current[kPlainPathUnits - 1] = 0;
        base = current;
    }
    PathBuildCore(path, output, static_cast<size_t>(outputBytes) / sizeof(char16_t), base, false, false);
    return 0;
}

// ---- Files opened for writing ----------------------------------------------------------

int OutputFileWrite(HANDLE file, const void* data, uint32_t bytes, uint32_t* written)
{
    return WriteFileWin(file, data, bytes, written);
}

int OutputFileSeek(HANDLE file, int64_t offset, int32_t origin) { return SeekWriteFileWin(file, offset, origin); }
int OutputFileClose(HANDLE file) { return CloseWriteFileWin(file); }

}  // namespace KyLib
