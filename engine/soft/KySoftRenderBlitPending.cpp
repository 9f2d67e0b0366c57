// Placeholders for the image blitters that other pieces of work build; each
// goes when its real body lands.
#include "core/KyNotBuilt.h"
#include "soft/KySoftRenderBlit.h"

namespace KyLib {

void SoftBlitTriangle(MEMIMG*, const MEMIMG*, const SoftVertex*, int32_t, const MEMIMG*, uint32_t) { KY_NOT_BUILT(); }

}  // namespace KyLib
