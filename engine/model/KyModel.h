#pragma once
// 3D model handles: the two kinds (a shared model base and its drawable
// instances), their life cycle beside the hardware renderers, and the
// services the engine core and the graphics core call.
//
// A model base lives while its reference count is above 0: the creator's
// reference and one per instance. Deleting a base handle drops one
// reference; the object stays until the last one is gone.
#include <cstdint>

#include "handle/KyHandle.h"

namespace KyLib {

struct ModelObject;

struct ModelBaseObject {
    HandleHeader header;
    int32_t refCount;
    int32_t instanceCount;
    // The instances made from this base, oldest first.
    ModelObject* firstInstance;
    ModelObject* lastInstance;
};

struct ModelObject {
    HandleHeader header;
    ModelBaseObject* base;  // null: the instance has no base
    HandleValue baseHandle;
    ModelObject* prevInstance;
    ModelObject* nextInstance;
};

struct ModelSystemStateRecord {
    int32_t started;
    // The instance whose draw was put off, drawn by the next flush; null
    // when none.
    ModelObject* deferredDraw;
};
extern ModelSystemStateRecord ModelSystemState;

// Registers the kinds when the system is not started and a hardware renderer
// is ready; with the software renderer it does nothing. Always 0.
int ModelSystemStartUp();
// When started: deletes every instance, then every base, and unregisters
// both kinds. Always 0.
int ModelSystemShutDown();
// Delete every handle of their kind; -1 when the kind is not registered.
int ModelDeleteAll();
int ModelBaseDeleteAll();
// Draws the deferred instance, if any, after clearing the slot (so a flush
// reached from inside that draw finds nothing); 0 when none is deferred.
int ModelDeferredDrawFlush();
// Refills the model textures after a device restart; -1 when the base kind
// is not registered.
int ModelTexturesRestore();

// The kinds' delete callbacks: 1 keeps the object.
int32_t ModelBaseDeleteHook(void* object);
int32_t ModelDeleteHook(void* object);

}  // namespace KyLib
