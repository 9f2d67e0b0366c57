/*
 * Storage for the engine-wide flags; every field starts at zero.
 */
#include "base/KyEngineState.h"

namespace KyLib {

constinit EngineSystemFlagsRecord EngineSystemFlags;

}  // namespace KyLib
