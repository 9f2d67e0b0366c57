// Shaders, shader constant buffers, vertex and index buffers and shadow
// maps: their records, create and delete callbacks and operations. Only the
// hardware renderers have device objects for them; the software renderer
// refuses shader creation.
#include "graphics/KyGraphicsShader.h"

#include <cmath>
#include <cstring>

#include "base/KyProcess.h"
#include "graphics/KyGraphicsInternal.h"
#include "handle/KyAsyncLoad.h"
#include "memory/KyMemory.h"

namespace KyLib {

namespace {

// ShadowMapDrawingHandle reports -1 whenever the flag is 0, whatever the handle holds.
// BeginShadowMapDrawingState sets both values, and EndShadowMapDrawing clears both.
constinit int32_t gShadowDrawing = 0;
constinit int32_t gShadowDrawingHandle = -1;
// The three use slots hold a map handle or -1 for empty. gShadowUseCount is the number of
// non-negative entries; SetShadowMapUseSlot and OnShadowMapHandleDelete keep it in step.
constinit int32_t gShadowUse[3] = {-1, -1, -1};
constinit int32_t gShadowUseCount = 0;

// The default blur forwards to the hook table's ShadowMapBlur when one is installed; otherwise it
// does nothing and returns 0.
int BlurWholeShadowMap(int handle, int blur)
{
    return GraphicsHooks.ShadowMapBlur ? GraphicsHooks.ShadowMapBlur(handle, blur) : 0;
}

// EndShadowMapDrawing calls this. SetShadowMapBlurProcedure puts the default back when given null,
// so it never holds null.
constinit ShadowMapBlurProcedure gShadowBlur = BlurWholeShadowMap;

// The handle resolution of every call on shaders, buffers and shadow maps.
template <class Record>
Record* LookupOfKind(int handle, HandleKind kind, int jobFlag)
{
    // The handle's kind sits in bits 26 to 30 and must equal the requested kind. A negative handle
    // is refused before any shift.
    if (handle < 0 || (handle >> 26 & 31) != kind) return nullptr;
    auto* record = static_cast<Record*>(HandleResolve(handle));
    if (!record) return nullptr;
    // A record whose load count is not 0 is still being filled and stays hidden from ordinary
    // calls. A non-zero jobFlag lets the load job that fills it reach it.
    if (!jobFlag && record->header.loadCount.load() != 0) return nullptr;
    return record;
}

// Declared ahead because OnShadowMapHandleCreate calls it before its definition in the later
// unnamed namespace.
int AimLight(ShadowMapRecord* map, Vec3F direction);

// Example: Cross((0,1,0), (0,0,1)) gives (1,0,0).
Vec3F Cross(Vec3F a, Vec3F b) { return Vec3F{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Runs on the asynchronous loader. It takes the parameters in the order PackShaderJob wrote them:
// handle, vertex, code pointer, size, freeCode. On failure the handle is marked failed; otherwise
// its load count goes down. The job returns 0 either way.
int32_t ShaderCreateJob(AsyncLoadJob* job)
{
    int32_t offset = 0;
    const int handle = JobParamTakeInt(job->params, &offset);
    const int vertex = JobParamTakeInt(job->params, &offset);
    void* code = reinterpret_cast<void*>(JobParamTakePointer(job->params, &offset));
    const int size = JobParamTakeInt(job->params, &offset);
    const int freeCode = JobParamTakeInt(job->params, &offset);
    if (Gfx_Shader_Create(handle, vertex, code, size, freeCode, job) < 0) HandleLoadFailed(handle);
    else HandleLoadCountDown(handle);
    return 0;
}

// CreateShaderFromCode calls this twice. The first call, with no job, yields the byte count to
// allocate; the second fills the allocated job. The put order must match the take order in
// ShaderCreateJob.
int PackShaderJob(AsyncLoadJob* job, int32_t* offset, int handle, int vertex, void* code, int size, int freeCode)
{
    *offset = 0;
    JobParamPutInt(job, offset, handle);
    JobParamPutInt(job, offset, vertex);
    JobParamPutPointer(job, offset, reinterpret_cast<intptr_t>(code));
    JobParamPutInt(job, offset, size);
    return JobParamPutInt(job, offset, freeCode);
}

// Counts and ranges in 64 bits: a negative count or a range past the end
// is refused.
template <class Write>
int WriteBufferRange(int start, const void* data, int count, int handle, HandleKind kind, Write&& write)
{
    // jobFlag 0: a buffer that is still loading is refused.
    BufferRecord* buffer = LookupOfKind<BufferRecord>(handle, kind, 0);
    if (!buffer || start < 0 || count < 0 || (count > 0 && !data)) return -1;
    // Example: start 2,000,000,000 and count 500,000,000 sum to 2.5e9 in 64 bits. That is above
    // any int32 elementCount, so the range is refused instead of wrapping negative.
    if (static_cast<int64_t>(start) + count > buffer->elementCount) return -1;
    // The device write goes first. If it fails, the CPU copy keeps its old bytes.
    if (write(buffer, start, data, count) < 0) return -1;
    // The byte offset is start times elementSize. Example: elementSize 32, start 10, count 4
    // copies 128 bytes at offset 320. With count 0 nothing is copied, and data may be null.
    if (count > 0 && buffer->contents)
        std::memcpy(static_cast<unsigned char*>(buffer->contents) + static_cast<size_t>(start) * buffer->elementSize,
                    data, static_cast<size_t>(count) * buffer->elementSize);
    return 0;
}

}  // namespace

// ---- Shaders ------------------------------------------------------------------------------

int CreateShaderFromCode(int vertex, void* code, int size, int freeCode, int async, void* job)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // On an early refusal the code is freed when freeCode is set, because ownership was handed
    // over with the call.
    if (!Gfx_Device_IsReady() || !GraphicsState.programmableShaders || !GraphicsState.initialised) {
        if (freeCode) KY_FREE(code);
        return -1;
    }
    const int handle = HandleCreate(HandleKindShader, 0, -1);
    if (handle < 0) {
        if (freeCode) KY_FREE(code);
        return -1;
    }
    // Asynchronous request without a job: a load job that runs ShaderCreateJob is queued, and the
    // handle is returned at once while its record is loading. If the job cannot be allocated or
    // submitted, the handle is destroyed.
    if (async && !job) {
        int32_t bytes = 0;
        PackShaderJob(nullptr, &bytes, handle, vertex, code, size, freeCode);
        AsyncLoadJob* loadJob = LoadJobAlloc(bytes);
        if (loadJob) {
            PackShaderJob(loadJob, &bytes, handle, vertex, code, size, freeCode);
            loadJob->procedure = ShaderCreateJob;
            const HandleValue owners[] = {handle};
            if (LoadJobSubmit(loadJob, owners, 1) == 0) return handle;
            KY_FREE(loadJob);
        }
        HandleDestroy(handle);
        return -1;
    }
    // The synchronous path, also taken from inside a load job. When a job is given, the handle's
    // load count goes down after success and before destruction on failure.
    if (Gfx_Shader_Create(handle, vertex, code, size, freeCode, job) >= 0) {
        if (job) HandleLoadCountDown(handle);
        return handle;
    }
    if (job) HandleLoadCountDown(handle);
    HandleDestroy(handle);
    return -1;
}

int CreateShaderFromCodeDefault(void* code, int size)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Defaults: vertex 0, the code not freed, and the asynchronous mode taken from
    // AsyncLoadDefaultGet.
    return CreateShaderFromCode(0, code, size, 0, AsyncLoadDefaultGet(), nullptr);
}

ShaderRecord* LookupShaderRecord(int handle, int jobFlag)
{
    return LookupOfKind<ShaderRecord>(handle, HandleKindShader, jobFlag);
}

ShadowMapRecord* LookupShadowMapRecord(int handle, int jobFlag)
{
    return LookupOfKind<ShadowMapRecord>(handle, HandleKindShadowMap, jobFlag);
}

int ShaderModelLevel()
{
    if (GraphicsThreadCheck() < 0) return -1;
    return Gfx_Device_GetShaderLevel();
}

int32_t OnShaderHandleCreate(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* shader = static_cast<ShaderRecord*>(object);
    // The back ends reach the device objects through backend, which points at the record's own
    // area.
    shader->backend = &shader->area;
    return 0;
}

int32_t OnShaderHandleDelete(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* shader = static_cast<ShaderRecord*>(object);
    // The draw settings stop naming the shader, so later draws do not use a deleted handle.
    if (DrawSettings.vertexShader == shader->header.handle) DrawSettings.vertexShader = 0;
    if (DrawSettings.pixelShader == shader->header.handle) DrawSettings.pixelShader = 0;
    // The owned copy of the code is freed before the device shader is released.
    KY_FREE(shader->code);
    shader->code = nullptr;
    Gfx_Shader_Release(shader);
    return 0;
}

// ---- Buffers ------------------------------------------------------------------------------

int32_t OnShaderConstantBufferCreate(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* buffer = static_cast<ShaderConstantBufferRecord*>(object);
    buffer->backend = &buffer->area;
    return 0;
}

int32_t OnShaderConstantBufferDelete(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    Gfx_ConstantBuffer_Release(static_cast<ShaderConstantBufferRecord*>(object));
    return 0;
}

int32_t OnBufferHandleCreate(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* buffer = static_cast<BufferRecord*>(object);
    buffer->backend = &buffer->area;
    return 0;
}

int32_t OnBufferHandleDelete(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* buffer = static_cast<BufferRecord*>(object);
    // The device buffer is released first, then the CPU copy is freed and the pointer cleared.
    Gfx_Buffer_Release(buffer);
    KY_FREE(buffer->contents);
    buffer->contents = nullptr;
    return 0;
}

int WriteVertexBufferRange(int start, const void* data, int count, int handle)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // The back end's vertex-buffer write becomes the device step of WriteBufferRange.
    return WriteBufferRange(start, data, count, handle, HandleKindVertexBuffer, Gfx_VertexBuffer_Write);
}

int WriteIndexBufferRange(int start, const void* data, int count, int handle)
{
    if (GraphicsThreadCheck() < 0) return -1;
    return WriteBufferRange(start, data, count, handle, HandleKindIndexBuffer, Gfx_IndexBuffer_Write);
}

// ---- Shadow maps --------------------------------------------------------------------------

int32_t OnShadowMapHandleCreate(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* map = static_cast<ShadowMapRecord*>(object);
    map->backend = &map->area;
    // Width and height start at -1, meaning unset. Only element [3][3] of the two matrices is set
    // here, and lightViewProjection is the product of lightView and lightProjection as they stand.
    map->width = map->height = -1;
    map->depthBias = 0.002f;
    map->blur = 0;
    map->secondBias = 0.0007f;
    map->lightProjection.m[3][3] = 1.0f;
    map->lightRotation.m[3][3] = 1.0f;
    // -1 marks a target slot with nothing saved.
    for (int i = 0; i < 8; ++i) map->savedTargets[i] = -1;
    MulMatrix32(&map->lightViewProjection, &map->lightView, &map->lightProjection);
    // Straight down until aimed.
    AimLight(map, Vec3F{0, -1, 0});
    return 0;
}

int AimShadowMapLight(int handle, Vec3F direction)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // Lookup with jobFlag 0: a map that is still loading gives -1.
    ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
    return map ? AimLight(map, direction) : -1;
}

namespace {

int AimLight(ShadowMapRecord* map, Vec3F direction)
{
    // The basis is right = up x d, falling back to the x axis when d is parallel to up. Example: d
    // = (0,-1,0) makes Cross((0,1,0), d) zero, so right = Cross((1,0,0), d) = (0,0,-1) and up =
    // Cross(d, right) = (1,0,0).
    const Vec3F d = NormalizeVec32(direction);
    Vec3F right = Cross(Vec3F{0, 1, 0}, d);
    if (right.x * right.x + right.y * right.y + right.z * right.z <= 1e-7f) right = Cross(Vec3F{1, 0, 0}, d);
    const Vec3F up = NormalizeVec32(Cross(d, right));
    right = NormalizeVec32(right);
    Mat4F rotation = IdentityMatrixF;
    const Vec3F columns[3] = {right, up, d};
    // Each basis vector fills one column, so row r of the matrix holds the r-th components of
    // right, up and d.
    for (int c = 0; c < 3; ++c) {
        rotation.m[0][c] = columns[c].x;
        rotation.m[1][c] = columns[c].y;
        rotation.m[2][c] = columns[c].z;
    }
    // lightView gets the bare rotation with no translation; ComputeShadowMapMatrices adds the
    // translation. While the map is being drawn into, the matrices are recomputed at once.
    map->lightView = rotation;
    map->lightRotation = rotation;
    map->lightDirection = d;
    if (map->drawing) ComputeShadowMapMatrices(map);
    return 0;
}

}  // namespace

// An area without extent along an axis (all corners in one plane seen from
// the light) keeps the scale 1 there instead of dividing by zero.
int ComputeShadowMapMatrices(ShadowMapRecord* map)
{
    if (GraphicsThreadCheck() < 0) return -1;
    // These are the bounds of the eight area corners after rotation into light space.
    float lo[3] = {1e8f, 1e8f, 1e8f}, hi[3] = {-1e8f, -1e8f, -1e8f};
    // A non-zero areaSet selects the second set of corners.
    const Vec3F* corners = map->areaCorners[map->areaSet ? 1 : 0];
    for (int i = 0; i < 8; ++i) {
        Vec3F p{};
        TransformVecNoMove32(&p, &corners[i], &map->lightRotation);
        const float v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            if (v[k] < lo[k]) lo[k] = v[k];
            if (v[k] > hi[k]) hi[k] = v[k];
        }
    }
    // x and y are scaled to a width of 2, z to a depth of 1. Example: x from -3 to 5 is translated
    // by -1 and scaled by 2/8 = 0.25, which maps it to -1..1.
    auto scale = [&](int k, float numerator) { return hi[k] > lo[k] ? numerator / (hi[k] - lo[k]) : 1.0f; };
    Mat4F view = map->lightRotation;
    view.m[3][0] = -(lo[0] + hi[0]) / 2;
    view.m[3][1] = -(lo[1] + hi[1]) / 2;
    // The nearest corner lands at depth 0. Example: z from 10 to 30 is shifted to 0..20, and the
    // scale 1/20 maps it to 0..1.
    view.m[3][2] = -lo[2];
    view.m[3][3] = 1;
    Mat4F projection = IdentityMatrixF;
    projection.m[0][0] = scale(0, 2);
    projection.m[1][1] = scale(1, 2);
    projection.m[2][2] = scale(2, 1);
    map->lightView = view;
    map->lightProjection = projection;
    MulMatrix32(&map->lightViewProjection, &view, &projection);
    // The light's view and projection become the camera's.
    SetViewTransform(&view);
    Mat4D projectionD;
    // The float projection is widened to double because RestoreCameraProjection takes a Mat4D.
    MatrixF2D(&projectionD, &projection);
    RestoreCameraProjection(&projectionD);
    return 0;
}

int BeginShadowMapDrawingState(int handle)
{
    if (GraphicsThreadCheck() < 0) return -1;
    ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
    if (!map) return -1;
    // Target slot 0 is saved from drawTarget, slots 1 to 7 from extraTargets, and all eight
    // surfaces alongside.
    const DrawSettingsRecord& d = DrawSettings;
    const TransformState& t = Transforms;
    map->savedTargets[0] = d.drawTarget;
    for (int i = 1; i < 8; ++i) map->savedTargets[i] = d.extraTargets[i - 1];
    for (int i = 0; i < 8; ++i) map->savedSurfaces[i] = d.targetSurface[i];
    map->savedMaskUse = IsMaskScreenEnabled();
    ShadowMapCamera& saved = map->savedCamera;
    saved.camera = t.camera;
    saved.view = d.view;
    saved.projectionKind = t.projectionKind;
    saved.fieldOfView = t.fieldOfView;
    saved.orthoSize = t.orthoSize;
    saved.nearZ = t.nearZ;
    saved.farZ = t.farZ;
    saved.aspectScale = t.aspectScale;
    saved.cameraProjection = t.cameraProjection;
    saved.projection = d.projection;
    // Nothing here selects the map as draw target; the call only records state and sets the flags.
    map->drawing = 1;
    gShadowDrawing = 1;
    gShadowDrawingHandle = handle;
    return 0;
}

int ShadowMapDrawingHandle() { return gShadowDrawing ? gShadowDrawingHandle : -1; }

void SetShadowMapBlurProcedure(ShadowMapBlurProcedure procedure)
{
    if (GraphicsThreadCheck() < 0) return;
    gShadowBlur = procedure ? procedure : BlurWholeShadowMap;
}

// The drawing state is cleared before the targets go back: selecting the
// previous target must not end the drawing a second time.
int EndShadowMapDrawing()
{
    if (GraphicsThreadCheck() < 0) return -1;
    // With no drawing in progress the call fails at once.
    if (!gShadowDrawing) return -1;
    const int handle = gShadowDrawingHandle;
    ShadowMapRecord* map = LookupShadowMapRecord(handle, 0);
    // The global state is cleared before the map is checked, so a map that has vanished still ends
    // the drawing state.
    gShadowDrawing = 0;
    gShadowDrawingHandle = -1;
    if (!map || !map->drawing) return -1;
    map->drawing = 0;
    // All eight slots get back their target and surface.
    for (int slot = 0; slot < 8; ++slot) SetDrawTargetSlot(slot, map->savedTargets[slot], map->savedSurfaces[slot]);
    EnableMaskScreen(map->savedMaskUse);
    const ShadowMapCamera& saved = map->savedCamera;
    TransformState& t = Transforms;
    // The camera block is copied back directly. The view, centre point and projection go back
    // through their setters.
    t.camera = saved.camera;
    SetViewTransformD(&saved.view);
    SetCameraCenterPointD(saved.camera.centreX, saved.camera.centreY);
    t.projectionKind = saved.projectionKind;
    t.fieldOfView = saved.fieldOfView;
    t.orthoSize = saved.orthoSize;
    t.nearZ = saved.nearZ;
    t.farZ = saved.farZ;
    t.aspectScale = saved.aspectScale;
    t.cameraProjection = saved.cameraProjection;
    SetProjectionTransformD(&saved.projection);
    // The light constants are refreshed once the camera is back.
    Gfx_Light_RefreshConstants();
    // The blur runs only for blur > 0, after the targets are restored, and takes the handle
    // captured before the state was cleared.
    if (map->blur > 0) gShadowBlur(handle, map->blur);
    return 0;
}

int SetShadowMapUseSlot(int slot, int handle)
{
    if (GraphicsThreadCheck() < 0) return -1;
    if (slot < 0 || slot >= 3) return -1;
    // A negative handle empties the slot; a non-negative one must resolve to a map that is not
    // loading.
    if (handle >= 0 && !LookupShadowMapRecord(handle, 0)) return -1;
    // Example: a slot holding 5 set to 7 loses one and gains one, so the count is unchanged. Any
    // negative handle is stored as -1.
    if (gShadowUse[slot] >= 0) --gShadowUseCount;
    gShadowUse[slot] = handle >= 0 ? handle : -1;
    if (gShadowUse[slot] >= 0) ++gShadowUseCount;
    // The back ends re-read the slots' matrices and parameters.
    Gfx_ShadowMap_UpdateMatrices();
    Gfx_ShadowMap_UpdateParams();
    return 0;
}

int ShadowMapUseSlot(int slot) { return slot >= 0 && slot < 3 ? gShadowUse[slot] : -1; }

int32_t OnShadowMapHandleDelete(void* object)
{
    if (GraphicsThreadCheck() < 0) return -1;
    auto* map = static_cast<ShadowMapRecord*>(object);
    const int handle = map->header.handle;
    // A map may occupy several slots; each one is emptied and republished.
    for (int slot = 0; slot < 3; ++slot) {
        if (gShadowUse[slot] != handle) continue;
        --gShadowUseCount;
        gShadowUse[slot] = -1;
        Gfx_Light_RefreshConstants();
        Gfx_ShadowMap_UpdateMatrices();
        Gfx_ShadowMap_UpdateParams();
    }
    // Deleting the map being drawn into ends the drawing, which gives back the saved targets and
    // camera.
    if (gShadowDrawing && gShadowDrawingHandle == handle) {
        EndShadowMapDrawing();
        gShadowDrawing = 0;
        gShadowDrawingHandle = -1;
    }
    // A map that stays the draw target (its previous target could not be
    // selected again) must not outlive itself there.
    if (DrawSettings.drawTarget == handle) SelectDrawTarget(kDrawTargetFrontScreen);
    // The map's device targets are released last, after it has left every slot and the draw
    // target.
    Gfx_ShadowMap_ReleaseTargets(map);
    return 0;
}

}  // namespace KyLib
