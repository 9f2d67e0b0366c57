// Soft sounds and players.
#include "base/KyNotBuilt.h"
#include "sound/KySound.h"

namespace KyLib {

int SoftPlayersFeed()
{
    KY_NOT_BUILT();
    return 0;
}
HandleValue SoftSoundFromFile(SoundLoadParams*, const char16_t*, const void*, int, int)
{
    KY_NOT_BUILT();
    return -1;
}
int PitchSpeedSoundBuild(HandleValue, SoundLoadParams*, HandleValue, int, void*)
{
    KY_NOT_BUILT();
    return -1;
}

}  // namespace KyLib
