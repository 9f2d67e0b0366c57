// Physics teardown over the physics library's own objects.
#include "model/KyModelPhysics.h"

#include <btBulletDynamicsCommon.h>

namespace KyLib {
namespace {

template <typename T>
void DeleteAndClear(T*& object)
{
    delete object;
    object = nullptr;
}

}  // namespace

int ModelPhysicsRelease(ModelObject* model)
{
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
    btDynamicsWorld* world = physics->world;
    if (!world) return -1;
    for (int i = world->getNumConstraints() - 1; i >= 0; --i) {
        btTypedConstraint* constraint = world->getConstraint(i);
        world->removeConstraint(constraint);
        delete constraint;
    }
    btCollisionObjectArray& objects = world->getCollisionObjectArray();
    for (int i = objects.size() - 1; i >= 0; --i) {
        btCollisionObject* object = objects[i];
        btRigidBody* body = btRigidBody::upcast(object);
        if (body && body->getMotionState()) delete body->getMotionState();
        world->removeCollisionObject(object);
        delete object;
    }
    DeleteAndClear(physics->further);
    DeleteAndClear(physics->world);
    DeleteAndClear(physics->solver);
    DeleteAndClear(physics->broadphase);
    DeleteAndClear(physics->dispatcher);
    DeleteAndClear(physics->configuration);
    return 0;
}

}  // namespace KyLib
