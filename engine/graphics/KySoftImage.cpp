// SoftImage handles: CPU-side images that callers keep without a device. The
// kind lives from engine start to engine end; creating and filling the
// images belongs to the image code.
#include "graphics/KySoftImage.h"

#include "handle/KyHandle.h"

namespace KyLib {

namespace {

constinit int32_t gSoftImageRegistered = 0;

int32_t OnSoftImageHandleDelete(void* object)
{
    BaseImageRelease(&static_cast<SoftImageObject*>(object)->image);
    return 0;
}

}  // namespace

int RegisterSoftImageKind()
{
    if (gSoftImageRegistered) return -1;
    if (HandleKindRegister(HandleKindSoftImage, sizeof(SoftImageObject), kSoftImageMaxCount, nullptr,
                           OnSoftImageHandleDelete, u"SoftImage") < 0)
        return -1;
    gSoftImageRegistered = 1;
    return 0;
}

int DeleteAllSoftImages() { return HandleDestroyAll(HandleKindSoftImage, nullptr); }

// Unregistering deletes the handles still alive.
int UnregisterSoftImageKind()
{
    if (!gSoftImageRegistered) return -1;
    gSoftImageRegistered = 0;
    HandleKindUnregister(HandleKindSoftImage);
    return 0;
}

}  // namespace KyLib
