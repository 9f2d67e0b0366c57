// The wrappers that put an application's own file functions, which take and
// return narrow text, behind the table's wide slots.
#include "file/KyFilePlain.h"
#include "text/KyCharCode.h"
#include "text/KyCodePage.h"

namespace KyLib {
namespace {

// Size in bytes of every narrow buffer, path or directory, that the wrappers hand to the
// application's functions.
constexpr uint32_t kUserPathBytes = 1536;

// Zero until UserStreamTableSet copies an application's table in. The wrappers call its slots
// without checking them; only UserDirectory looks at one, getDirSized, for null.
constinit UserStreamFunctionTable gUser{};

// The wide path in the narrow code page.
void NarrowPath(const char16_t* path, char (&out)[kUserPathBytes])
{
    // With a null path the application receives an empty string.
    out[0] = 0;
    if (path) CodeTextConvert(path, WideCodePage(), out, sizeof out, NarrowCodePage());
}

void WideFromNarrow(const char* text, char16_t* out, uint32_t bytes)
{
    CodeTextConvert(text, NarrowCodePage(), out, bytes, WideCodePage());
}

void* UserStreamOpen(const char16_t* path, int32_t cacheFlag, int32_t reservedFlag, int32_t asyncFlag)
{
    char narrow[kUserPathBytes];
    NarrowPath(path, narrow);
    return gUser.open(narrow, cacheFlag, reservedFlag, asyncFlag);
}

int32_t UserStreamClose(void* s) { return gUser.close(s); }
int64_t UserStreamTell(void* s) { return gUser.tell(s); }
int32_t UserStreamSeek(void* s, int64_t offset, int32_t origin) { return gUser.seek(s, offset, origin); }
uint32_t UserStreamRead(void* buffer, uint32_t size, uint32_t count, void* s)
{
    return gUser.read(buffer, size, count, s);
}
int32_t UserStreamEof(void* s) { return gUser.eof(s); }
int32_t UserStreamIdle(void* s) { return gUser.idle(s); }

int32_t UserStreamChangeDir(const char16_t* path)
{
    char narrow[kUserPathBytes];
    NarrowPath(path, narrow);
    return gUser.changeDir(narrow);
}

// The application's directory into a local buffer, then converted into the
// caller's buffer of bytes bytes.
int32_t UserDirectory(char16_t* buffer, uint32_t bytes)
{
    char narrow[kUserPathBytes] = {};
    // Without a getDirSized slot, getDir fills the buffer with no size given. The last byte is
    // then forced to zero, so the conversion always stops inside the local buffer.
    const int32_t result = gUser.getDirSized ? gUser.getDirSized(narrow, sizeof narrow) : gUser.getDir(narrow);
    narrow[sizeof narrow - 1] = 0;
    WideFromNarrow(narrow, buffer, bytes);
    return result;
}

int32_t UserStreamGetDir(char16_t* buffer) { return UserDirectory(buffer, kPlainPathUnits * sizeof(char16_t)); }

int32_t UserStreamGetDirSized(char16_t* buffer, int32_t bytes)
{
    // A zero or negative size reaches the conversion as 0 bytes instead of wrapping to a huge
    // unsigned count.
    return UserDirectory(buffer, bytes > 0 ? static_cast<uint32_t>(bytes) : 0);
}

intptr_t UserStreamFindFirst(const char16_t* pattern, FileFindRecord* record)
{
    char narrow[kUserPathBytes];
    NarrowPath(pattern, narrow);
    FileFindRecordNarrow found{};
    const intptr_t result = gUser.findFirst(narrow, &found);
    // The caller's record is converted only when the find succeeded. A null record still gets the
    // handle back.
    if (result != kFindHandleNone && record) FindRecordFromCurrentCode(&found, record);
    return result;
}

int32_t UserStreamFindNext(intptr_t find, FileFindRecord* record)
{
    FileFindRecordNarrow found{};
    const int32_t result = gUser.findNext(find, &found);
    // Only a result of 0 fills the record. Any other value, such as the end of the listing, leaves
    // the record untouched.
    if (result == 0 && record) FindRecordFromCurrentCode(&found, record);
    return result;
}

int32_t UserStreamFindClose(intptr_t find) { return gUser.findClose(find); }

}  // namespace

void UserStreamTableSet(const UserStreamFunctionTable* table) { gUser = *table; }

StreamFunctionTable UserStreamFunctionTableWrappers()
{
    return StreamFunctionTable{UserStreamOpen,     UserStreamClose,       UserStreamTell,      UserStreamSeek,
                               UserStreamRead,     UserStreamEof,         UserStreamIdle,      UserStreamChangeDir,
                               UserStreamGetDir,   UserStreamGetDirSized, UserStreamFindFirst, UserStreamFindNext,
                               UserStreamFindClose};
}

int FindRecordFromCurrentCode(const FileFindRecordNarrow* narrow, FileFindRecord* record)
{
    char name[kFindNameUnits + 1];
    // The name goes into a local buffer one unit longer and is terminated there. A narrow name
    // that fills all kFindNameUnits with no terminator still converts within bounds.
    for (int i = 0; i < kFindNameUnits; ++i) name[i] = narrow->name[i];
    name[kFindNameUnits] = 0;
    WideFromNarrow(name, record->name, sizeof record->name);
    // The other fields carry over unchanged. Only the name needs a code page conversion.
    record->directory = narrow->directory;
    record->size = narrow->size;
    record->created = narrow->created;
    record->written = narrow->written;
    return 0;
}

}  // namespace KyLib
