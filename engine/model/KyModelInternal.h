#pragma once
// Helpers shared by the model core's files.
#include "handle/KyHandle.h"

namespace KyLib {

// Visits every live object of a kind, lowest slot first, re-reading the
// highest used slot after each visit (a visit may delete or create handles).
template <typename Visit>
void ModelForEachLive(int32_t kind, Visit visit)
{
    HandleManager& m = HandleManagers[kind];
    if (!m.initialised.load()) return;
    for (int32_t slot = m.lowestUsed.load(); slot <= m.highestUsed.load() && m.initialised.load(); ++slot) {
        void* object = m.slots[slot].load();
        if (object) visit(object);
    }
}

}  // namespace KyLib
