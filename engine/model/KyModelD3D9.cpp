// The Direct3D 9 bodies of the model back-end operations.
#include "model/KyModelD3D9.h"
#include "base/KyNotBuilt.h"
#include "model/KyModelBackend.h"

namespace KyLib {

int ModelD3D9SetupDraw(ModelObject*)
{
    KY_NOT_BUILT();
    return -1;
}

int ModelD3D9DrawMesh(ModelMesh*, int)
{
    KY_NOT_BUILT();
    return -1;
}

// The world matrix stays with the device's fixed-function state.
int ModelD3D9SendMatrix() { return 0; }

int ModelD3D9FreeSharedWorkBuffer() { return 0; }

constinit const ModelBackendBodies ModelD3D9Bodies = {
    ModelD3D9SetupDraw,
    ModelD3D9DrawMesh,
    ModelD3D9SendMatrix,
    ModelD3D9UploadVertices,
    ModelD3D9BuildBaseVertexBuffers,
    ModelD3D9BuildInstanceVertexBuffers,
    [](ModelBaseObject*) { return 0; },
    ModelD3D9FreeBaseBuffers,
    ModelD3D9ReleaseBaseVertexBuffers,
    ModelD3D9ReleaseInstanceVertexBuffers,
    ModelD3D9FreeSharedWorkBuffer,
};

}  // namespace KyLib
