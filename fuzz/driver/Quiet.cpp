// Linked into every fuzz target: the log stays off, so that no input writes
// to Log.txt (a fuzz run would otherwise grow it by hundreds of megabytes
// and spend half its time there).
#include "log/KyLog.h"

namespace {

const bool gLogOff = [] {
    KyLib::LogState.LogOff = 1;
    return true;
}();

}  // namespace
