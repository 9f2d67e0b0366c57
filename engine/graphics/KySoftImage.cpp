// SoftImage handles: CPU-side images that callers keep without a device. The
// kind lives from engine start to engine end; creating and filling the
// images belongs to the image code.
#include "graphics/KySoftImage.h"

#include "graphics/KyGraphics.h"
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
    if (GraphicsThreadCheck() < 0) return -1;
    if (gSoftImageRegistered) return -1;
    if (HandleKindRegister(HandleKindSoftImage, sizeof(SoftImageObject), kSoftImageMaxCount, nullptr,
                           OnSoftImageHandleDelete, u"SoftImage") < 0)
        return -1;
    gSoftImageRegistered = 1;
    return 0;
}

int DeleteAllSoftImages()
{
    if (GraphicsThreadCheck() < 0) return -1;
    return HandleDestroyAll(HandleKindSoftImage, nullptr);
}

// Unregistering deletes the handles still alive.
int UnregisterSoftImageKind()
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!gSoftImageRegistered) return -1;
    gSoftImageRegistered = 0;
    HandleKindUnregister(HandleKindSoftImage);
    return 0;
}

}  // namespace KyLib
