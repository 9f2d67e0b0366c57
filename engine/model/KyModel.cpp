// The model kinds' registration beside the hardware renderers, the reference
// counting between instances and their base, the deletions the graphics
// core's end calls, and the deferred-draw flush its setters call.
#include "model/KyModel.h"

#include "base/KyNotBuilt.h"
#include "graphics/KyGraphics.h"

namespace KyLib {

constinit ModelSystemStateRecord ModelSystemState{};

namespace {

constexpr int32_t kModelMaxCount = 32768;

// Drawing one instance belongs to the model renderer, which this engine does
// not have yet.
int ModelDrawInstance(ModelObject*)
{
    KY_NOT_BUILT();
    return -1;
}

}  // namespace

int ModelSystemStartUp()
{
    ModelSystemStateRecord& s = ModelSystemState;
    if (s.started || !GraphicsState.hardwareReady) return 0;
    // A failed registration leaves that kind unusable: its handles cannot be
    // made, and the rest of the engine goes on without models.
    HandleKindRegister(HandleKindModelBase, sizeof(ModelBaseObject), kModelMaxCount, nullptr, ModelBaseDeleteHook,
                       u"ModelBase");
    HandleKindRegister(HandleKindModel, sizeof(ModelObject), kModelMaxCount, nullptr, ModelDeleteHook, u"Model");
    s.deferredDraw = nullptr;
    s.started = 1;
    return 0;
}

int ModelSystemShutDown()
{
    ModelSystemStateRecord& s = ModelSystemState;
    if (!s.started) return 0;
    // Instances first: each one holds a reference to its base.
    ModelDeleteAll();
    ModelBaseDeleteAll();
    HandleKindUnregister(HandleKindModel);
    HandleKindUnregister(HandleKindModelBase);
    s.deferredDraw = nullptr;
    s.started = 0;
    return 0;
}

int ModelDeleteAll() { return HandleDestroyAll(HandleKindModel, nullptr); }

// A base kept by its references is found again by every scan and counted
// down until it goes.
int ModelBaseDeleteAll() { return HandleDestroyAll(HandleKindModelBase, nullptr); }

int ModelDeferredDrawFlush()
{
    ModelObject* model = ModelSystemState.deferredDraw;
    if (!model) return 0;
    ModelSystemState.deferredDraw = nullptr;
    return ModelDrawInstance(model);
}

// The records carry no textures of their own yet: nothing to refill.
int ModelTexturesRestore() { return HandleManagers[HandleKindModelBase].initialised ? 0 : -1; }

int32_t ModelBaseDeleteHook(void* object)
{
    auto* base = static_cast<ModelBaseObject*>(object);
    if (--base->refCount > 0) return 1;
    // Instances that outlive their base (deleted out of order) lose it
    // instead of keeping a pointer to freed memory.
    for (ModelObject* model = base->firstInstance; model; model = model->nextInstance) {
        model->base = nullptr;
        model->baseHandle = -1;
    }
    base->firstInstance = base->lastInstance = nullptr;
    base->instanceCount = 0;
    return 0;
}

int32_t ModelDeleteHook(void* object)
{
    auto* model = static_cast<ModelObject*>(object);
    if (ModelSystemState.deferredDraw == model) ModelSystemState.deferredDraw = nullptr;
    ModelBaseObject* base = model->base;
    if (!base) return 0;
    if (model->prevInstance) model->prevInstance->nextInstance = model->nextInstance;
    else base->firstInstance = model->nextInstance;
    if (model->nextInstance) model->nextInstance->prevInstance = model->prevInstance;
    else base->lastInstance = model->prevInstance;
    model->prevInstance = model->nextInstance = nullptr;
    model->base = nullptr;
    --base->instanceCount;
    HandleDestroy(model->baseHandle);
    return 0;
}

}  // namespace KyLib
