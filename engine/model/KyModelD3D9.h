#pragma once
// The Direct3D 9 model back end: vertex buffers, shader choice, material
// and texture state and the mesh draw.
#include "model/KyModel.h"

namespace KyLib {

int ModelD3D9SetupDraw(ModelObject* model);
int ModelD3D9DrawMesh(ModelMesh* mesh, int triangleList);
int ModelD3D9SendMatrix();
int ModelD3D9UploadVertices(HandleValue model);
int ModelD3D9BuildBaseVertexBuffers(HandleValue base, int word, int handOff);
int ModelD3D9BuildInstanceVertexBuffers(HandleValue model, int handOff);
int ModelD3D9ReleaseBaseVertexBuffers(HandleValue base);
int ModelD3D9ReleaseInstanceVertexBuffers(HandleValue model);
int ModelD3D9FreeBaseBuffers(ModelBaseTriangleList* list);
int ModelD3D9FreeSharedWorkBuffer();

}  // namespace KyLib
