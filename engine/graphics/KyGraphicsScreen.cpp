// Placeholders of the graphics core that later work replaces.
#include "base/KyNotBuilt.h"
#include "base/KyScreenColor.h"
#include "graphics/KyGraphics.h"
#include "win/gdi.h"

namespace KyLib {

int IsMaskScreenEnabled() { return 0; }

int EnableMaskScreen(int)
{
    KY_NOT_BUILT_STEP();
    return 0;
}

int RegisterSoftImageKind()
{
    KY_NOT_BUILT_STEP();
    return 0;
}

int UnregisterSoftImageKind()
{
    KY_NOT_BUILT_STEP();
    return 0;
}

int DeleteAllSoftImages()
{
    KY_NOT_BUILT_STEP();
    return 0;
}

}  // namespace KyLib
