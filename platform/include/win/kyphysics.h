#pragma once
// The parts of the physics library (Bullet, from Debian) that the engine
// calls: emptying a dynamics world in order and deleting its objects
// through their virtual destructors. The engine sees the library's classes
// only by name.
class btCollisionShape;
class btCollisionConfiguration;
class btDispatcher;
class btBroadphaseInterface;
class btConstraintSolver;
class btDynamicsWorld;
class btOverlapFilterCallback;

namespace KyPlatform {

// Removes and deletes the world's constraints from the last to the first,
// then its collision objects from the last to the first, a rigid body's
// motion state before the body.
void PhysicsWorldEmpty(btDynamicsWorld* world);

// Delete one object (null is ignored).
void PhysicsDelete(btCollisionShape* object);
void PhysicsDelete(btCollisionConfiguration* object);
void PhysicsDelete(btDispatcher* object);
void PhysicsDelete(btBroadphaseInterface* object);
void PhysicsDelete(btConstraintSolver* object);
void PhysicsDelete(btDynamicsWorld* object);
void PhysicsDelete(btOverlapFilterCallback* object);

}  // namespace KyPlatform
