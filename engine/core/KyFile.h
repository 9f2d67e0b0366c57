#pragma once
// Streams and the file API: the stream-function table through which every
// file access goes.
#include <cstdint>

namespace KyLib {

struct StreamFunctionTable;

int StreamTableSelect(const StreamFunctionTable* table);
int StreamTableCurrentDir(char16_t* buffer, int bytes);
int StreamTableChangeDir(const char16_t* path);


int FileSystemStartUp();
int FileSystemShutDown();

}  // namespace KyLib
