// Physics teardown: the library's objects deleted in the order the world
// needs (its contents, then the further object, the world and its parts).
#include "model/KyModelPhysics.h"

#include "graphics/KyGraphics.h"
#include "win/kyphysics.h"

namespace KyLib {
namespace {

template <typename T>
void DeleteAndClear(T*& object)
{
    KyPlatform::PhysicsDelete(object);
    object = nullptr;
}

}  // namespace

int ModelPhysicsRelease(ModelObject* model)
{
    if (GraphicsThreadCheck() < 0) return -1;
    const ModelBaseObject* base = model->base;
    for (int i = 0; model->rigidBodies && i < base->rigidBodyCount; ++i) {
        ModelRigidBody& body = model->rigidBodies[i];
        DeleteAndClear(body.object);
        body.words[0] = body.words[1] = 0;
    }
    for (int i = 0; model->joints && i < base->jointCount; ++i) model->joints[i].word = 0;
    PhysicsWorldDestroy(&model->physics);
    return 0;
}

int PhysicsWorldDestroy(ModelPhysicsWorld* physics)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (!physics->world) return -1;
    KyPlatform::PhysicsWorldEmpty(physics->world);
    DeleteAndClear(physics->further);
    DeleteAndClear(physics->world);
    DeleteAndClear(physics->solver);
    DeleteAndClear(physics->broadphase);
    DeleteAndClear(physics->dispatcher);
    DeleteAndClear(physics->configuration);
    return 0;
}

}  // namespace KyLib
