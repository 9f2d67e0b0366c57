// The model back-end dispatchers: the active renderer's body, or nothing.
#include "model/KyModelBackend.h"

#include "graphics/KyGraphics.h"

namespace KyLib {
namespace {

// The override table set by ModelBackendOverride. While it is non-null it replaces both the
// Direct3D 9 and Direct3D 11 tables, but only while one of those two renderers is active.
constinit const ModelBackendBodies* gOverride = nullptr;

// Chosen again on every forwarded call, so a renderer change or a new override applies from the
// next call. Any renderer other than the two Direct3D ones gives null, and the forwarder then
// returns 0 without calling anything.
const ModelBackendBodies* ActiveBodies()
{
    switch (GraphicsApiType) {
    case kGfxBackendDirect3D9: return gOverride ? gOverride : &ModelD3D9Bodies;
    case kGfxBackendDirect3D11: return gOverride ? gOverride : &ModelD3D11Bodies;
    default: return nullptr;
    }
}

}  // namespace

// Only the pointer is kept, so the table has to stay alive for as long as it stays installed.
void ModelBackendOverride(const ModelBackendBodies* bodies) { gOverride = bodies; }

// Defines ModelBackend<name> with the given parameter list and passes the arguments to the field
// of the same name in the active table.
#define KY_MODEL_FORWARD(name, params, args)               \
    int ModelBackend##name params                          \
    {                                                      \
        const ModelBackendBodies* bodies = ActiveBodies(); \
        return bodies ? bodies->name args : 0;             \
    }

// Each forwarder's name must match both a ModelBackendBodies field and its header declaration.
KY_MODEL_FORWARD(SetupDraw, (ModelObject * model), (model))
KY_MODEL_FORWARD(DrawMesh, (ModelMesh * mesh, int triangleList), (mesh, triangleList))
KY_MODEL_FORWARD(SendMatrix, (), ())
KY_MODEL_FORWARD(UploadVertices, (HandleValue model), (model))
KY_MODEL_FORWARD(BuildBaseVertexBuffers, (HandleValue base, int word, int handOff), (base, word, handOff))
KY_MODEL_FORWARD(BuildInstanceVertexBuffers, (HandleValue model, int handOff), (model, handOff))
KY_MODEL_FORWARD(ReleaseBaseHook, (ModelBaseObject * base), (base))
KY_MODEL_FORWARD(FreeBaseBuffers, (ModelBaseTriangleList * list), (list))
KY_MODEL_FORWARD(ReleaseBaseVertexBuffers, (HandleValue base), (base))
KY_MODEL_FORWARD(ReleaseInstanceVertexBuffers, (HandleValue model), (model))
KY_MODEL_FORWARD(FreeSharedWorkBuffer, (), ())
KY_MODEL_FORWARD(FlushDraws, (), ())

#undef KY_MODEL_FORWARD

}  // namespace KyLib
