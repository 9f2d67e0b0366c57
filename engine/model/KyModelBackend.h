#pragma once
// The device-dependent steps of model drawing and release: each operation
// forwards to the Direct3D 9 body (kGfxBackendDirect3D9) or the Direct3D 11
// body (kGfxBackendDirect3D11) with the same arguments and returns its result; under any other
// renderer it does nothing and returns 0. Its callers, the model calls,
// refuse a thread that may not make graphics calls on entry.
#include "model/KyModel.h"

namespace KyLib {

int ModelBackendSetupDraw(ModelObject* model);
int ModelBackendDrawMesh(ModelMesh* mesh, int triangleList);
int ModelBackendSendMatrix();
int ModelBackendUploadVertices(HandleValue model);
int ModelBackendBuildBaseVertexBuffers(HandleValue base, int word, int handOff);
int ModelBackendBuildInstanceVertexBuffers(HandleValue model, int handOff);
int ModelBackendReleaseBaseHook(ModelBaseObject* base);
int ModelBackendFreeBaseBuffers(ModelBaseTriangleList* list);
int ModelBackendReleaseBaseVertexBuffers(HandleValue base);
int ModelBackendReleaseInstanceVertexBuffers(HandleValue model);
int ModelBackendFreeSharedWorkBuffer();
// The back end's own flush of its pending drawing (its batch, then a
// pending model draw).
int ModelBackendFlushDraws();

// One back end's bodies, in the operations' order.
struct ModelBackendBodies {
    int (*SetupDraw)(ModelObject* model);
    int (*DrawMesh)(ModelMesh* mesh, int triangleList);
    int (*SendMatrix)();
    int (*UploadVertices)(HandleValue model);
    int (*BuildBaseVertexBuffers)(HandleValue base, int word, int handOff);
    int (*BuildInstanceVertexBuffers)(HandleValue model, int handOff);
    int (*ReleaseBaseHook)(ModelBaseObject* base);
    int (*FreeBaseBuffers)(ModelBaseTriangleList* list);
    int (*ReleaseBaseVertexBuffers)(HandleValue base);
    int (*ReleaseInstanceVertexBuffers)(HandleValue model);
    int (*FreeSharedWorkBuffer)();
    int (*FlushDraws)();
};
extern const ModelBackendBodies ModelD3D9Bodies;
extern const ModelBackendBodies ModelD3D11Bodies;
// Bodies that stand for both hardware back ends (tests watch the calls
// through them); null puts back the real ones.
void ModelBackendOverride(const ModelBackendBodies* bodies);

}  // namespace KyLib
