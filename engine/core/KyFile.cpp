#include "core/KyFile.h"

#include "core/KyNotBuilt.h"
#include "win/file.h"

namespace KyLib {

int StreamTableSelect(const StreamFunctionTable*)
{
    KY_NOT_BUILT();
    return 0;
}

// Until the stream table exists, the current directory is the process's own,
// as the plain-file functions report it.
int StreamTableCurrentDir(char16_t* buffer, int bytes)
{
    if (!buffer || bytes < 2) return -1;
    const DWORD units = static_cast<DWORD>(bytes / 2);
    const DWORD length = GetCurrentDirectoryW(units, buffer);
    if (length == 0 || length >= units) {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

int StreamTableChangeDir(const char16_t*)
{
    KY_NOT_BUILT();
    return -1;
}


int FileSystemStartUp()
{
    KY_NOT_BUILT();
    return 0;
}

int FileSystemShutDown()
{
    KY_NOT_BUILT();
    return 0;
}

}  // namespace KyLib
