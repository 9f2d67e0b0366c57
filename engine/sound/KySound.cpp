#include "sound/KySound.h"

#include "base/KyNotBuilt.h"

namespace KyLib {

int SoundConverterSystemStartUp()
{
    KY_NOT_BUILT();
    return -1;
}

int SoundConverterSystemShutDown()
{
    KY_NOT_BUILT();
    return -1;
}

int SoundSystemStartUp()
{
    KY_NOT_BUILT();
    return -1;
}

int SoundSystemShutDown()
{
    KY_NOT_BUILT();
    return -1;
}

int MovieSystemStartUp()
{
    KY_NOT_BUILT();
    return -1;
}

int MovieSystemShutDown()
{
    KY_NOT_BUILT();
    return -1;
}

int CurrentMusicStop()
{
    KY_NOT_BUILT();
    return 0;
}


int StreamSoundsProcess()
{
    KY_NOT_BUILT();
    return 0;
}

int SoftPlayersFeed()
{
    KY_NOT_BUILT();
    return 0;
}

int StoppedSoundsRemove()
{
    KY_NOT_BUILT();
    return 0;
}

int PlayEndDeleteProcess()
{
    KY_NOT_BUILT();
    return 0;
}

int MusicEndProcess()
{
    KY_NOT_BUILT();
    return 0;
}

int SoundsPauseResume(int)
{
    KY_NOT_BUILT();
    return -1;
}

int SoftPlayersPauseResume(int)
{
    KY_NOT_BUILT();
    return -1;
}

int MoviesPauseOnDeactivate()
{
    KY_NOT_BUILT();
    return -1;
}

int MoviesResumeOnActivate()
{
    KY_NOT_BUILT();
    return -1;
}

int MciMidiNotify()
{
    KY_NOT_BUILT();
    return 0;
}

}  // namespace KyLib
