#pragma once
// The release side of an instance's physics: its rigid-body and joint
// records cleared and its physics world torn down. Building and stepping
// worlds belongs to whatever makes model data.
#include "model/KyModel.h"

namespace KyLib {

// Deletes what the rigid-body records own, clears them and the joints, and
// tears the world down. Always 0.
int ModelPhysicsRelease(ModelObject* model);
// Constraints last to first, collision objects last to first (a rigid
// body's motion state before the body), then the further object, the world,
// the solver, the broadphase, the dispatcher and the configuration. -1 (the
// record unchanged) when it has no world.
int PhysicsWorldDestroy(ModelPhysicsWorld* physics);

}  // namespace KyLib
