// The Direct3D 11 bodies of the model back-end operations.
#include "model/KyModelD3D11.h"

#include "base/KyNotBuilt.h"
#include "model/KyModelBackend.h"

namespace KyLib {

int ModelD3D11SetupDraw(ModelObject*)
{
    KY_NOT_BUILT();
    return -1;
}

int ModelD3D11DrawMesh(ModelMesh*, int)
{
    KY_NOT_BUILT();
    return -1;
}

int ModelD3D11SendMatrix()
{
    KY_NOT_BUILT();
    return -1;
}

constinit const ModelBackendBodies ModelD3D11Bodies = {
    ModelD3D11SetupDraw,
    ModelD3D11DrawMesh,
    ModelD3D11SendMatrix,
    ModelD3D11UploadVertices,
    ModelD3D11BuildBaseVertexBuffers,
    ModelD3D11BuildInstanceVertexBuffers,
    [](ModelBaseObject*) { return 0; },
    ModelD3D11FreeBaseBuffers,
    ModelD3D11ReleaseBaseVertexBuffers,
    ModelD3D11ReleaseInstanceVertexBuffers,
    ModelD3D11FreeSharedWorkBuffer,
};

}  // namespace KyLib
