#include "core/KyFile.h"

#include "core/KyNotBuilt.h"

namespace KyLib {

int StreamTableSelect(const StreamFunctionTable*)
{
    KY_NOT_BUILT();
    return 0;
}

int StreamTableCurrentDir(char16_t* buffer, int bytes)
{
    KY_NOT_BUILT();
    if (buffer && bytes >= 2) buffer[0] = 0;
    return -1;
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
