/*
 * Empties a Bullet dynamics world of its constraints and collision objects, and deletes Bullet
 * objects through one overload per base type. Constraints go first, since they may refer to the
 * bodies removed after them, and a rigid body's motion state is deleted along with the body.
 */
#include <btBulletDynamicsCommon.h>

#include "win/kyphysics.h"

namespace KyPlatform {

void PhysicsWorldEmpty(btDynamicsWorld* world)
{
    if (!world) return;
    for (int i = world->getNumConstraints() - 1; i >= 0; --i) {
        btTypedConstraint* constraint = world->getConstraint(i);
        world->removeConstraint(constraint);
        delete constraint;
    }
    btCollisionObjectArray& objects = world->getCollisionObjectArray();
    // Walking from the end keeps the indices still to visit valid as removeCollisionObject shrinks
    // the array.
    for (int i = objects.size() - 1; i >= 0; --i) {
        btCollisionObject* object = objects[i];
        if (object->getInternalType() == btCollisionObject::CO_RIGID_BODY) {
            btRigidBody* body = btRigidBody::upcast(object);
            if (body && body->getMotionState()) delete body->getMotionState();
        }
        world->removeCollisionObject(object);
        delete object;
    }
}

void PhysicsDelete(btCollisionShape* object) { delete object; }
void PhysicsDelete(btCollisionConfiguration* object) { delete object; }
void PhysicsDelete(btDispatcher* object) { delete object; }
void PhysicsDelete(btBroadphaseInterface* object) { delete object; }
void PhysicsDelete(btConstraintSolver* object) { delete object; }
void PhysicsDelete(btDynamicsWorld* object) { delete object; }
void PhysicsDelete(btOverlapFilterCallback* object) { delete object; }

}  // namespace KyPlatform
