// Placeholders for the image blitters that other pieces of work build; each
// goes when its real body lands.
#include "core/KyNotBuilt.h"
#include "soft/KySoftRenderBlit.h"

namespace KyLib {

void SoftBlitPlain(MEMIMG*, const MEMIMG*, int32_t, int32_t, int32_t, const MEMIMG*) { KY_NOT_BUILT(); }

void SoftBlitScaled(MEMIMG*, const MEMIMG*, const RECT*, int32_t, const MEMIMG*) { KY_NOT_BUILT(); }

void SoftBlitTriangle(MEMIMG*, const MEMIMG*, const SoftVertex*, int32_t, const MEMIMG*, uint32_t) { KY_NOT_BUILT(); }

}  // namespace KyLib
