#pragma once
// The kinds that exist for the hardware renderers: user shaders, shader
// constant buffers, vertex and index buffers with a CPU copy, and shadow
// maps (a depth texture drawn from a light, with the light's matrices).
#include <cstdint>

#include "graphics/KyGraphics.h"
#include "handle/KyHandle.h"

namespace KyLib {

// The back ends' parts of the records.
struct ShaderBackendArea {
    void* deviceShader;
    void* constantTable;  // Direct3D 9: the code's constant table, when it has one
};
struct DeviceBufferArea {
    void* deviceBuffer;
};

struct ShaderRecord {
    HandleHeader header;
    int32_t vertex;
    void* code;  // owned copy
    int32_t codeSize;
    ShaderBackendArea* backend;
    ShaderBackendArea area;
};

struct ShaderConstantBufferRecord {
    HandleHeader header;
    DeviceBufferArea* backend;
    DeviceBufferArea area;
};

struct BufferRecord {
    HandleHeader header;
    int32_t elementSize;
    int32_t elementCount;
    void* contents;  // CPU copy of elementSize x elementCount bytes (engine allocator)
    DeviceBufferArea* backend;
    DeviceBufferArea area;
};

// The camera as it was when drawing into a shadow map began: the camera
// block (vectors, angles, look-at view, centre point), the view matrix, the
// projection settings and the projection matrices.
struct ShadowMapCamera {
    CameraBlock camera;
    Mat4D view;
    int32_t projectionKind;
    double fieldOfView, orthoSize, nearZ, farZ, aspectScale;
    Mat4D cameraProjection;  // the matrix built from the settings (or given, kind 2)
    Mat4D projection;        // the projection in force
};

struct ShadowMapRecord {
    HandleHeader header;
    // Creation parameters.
    int32_t depthBits;
    int32_t floatDepth;
    // The engine texture format and the depth format the back end chose.
    int32_t textureFormat;
    int32_t depthFormat;
    // The drawing area's corners, two sets and the flag that selects one.
    Vec3F areaCorners[2][8];
    int32_t areaSet;
    int32_t width, height;  // -1 unset
    int32_t drawing;
    Mat4F lightView, lightProjection, lightViewProjection;
    float depthBias;
    int32_t blur;
    float secondBias;
    int32_t savedTargets[8];
    int32_t savedSurfaces[8];
    int32_t savedMaskUse;
    Vec3F lightDirection;
    Mat4F lightRotation;
    ShadowMapCamera savedCamera;
    DeviceBufferArea* backend;
    DeviceBufferArea area;
};

int CreateShaderFromCode(int vertex, void* code, int size, int freeCode, int async, void* job);
int CreateShaderFromCodeDefault(void* code, int size);
ShaderRecord* LookupShaderRecord(int handle, int jobFlag);
ShadowMapRecord* LookupShadowMapRecord(int handle, int jobFlag);
int ShaderModelLevel();
int WriteVertexBufferRange(int start, const void* data, int count, int handle);
int WriteIndexBufferRange(int start, const void* data, int count, int handle);
int AimShadowMapLight(int handle, Vec3F direction);
int ComputeShadowMapMatrices(ShadowMapRecord* shadowMap);
int EndShadowMapDrawing();
// The draw-target switch into a shadow map: keeps the draw-target slots, the
// mask use and the camera that EndShadowMapDrawing gives back, and marks the
// map as being drawn into.
int BeginShadowMapDrawingState(int handle);
// The shadow map being drawn into, or -1.
int ShadowMapDrawingHandle();
// What blurs a shadow map at the end of drawing into it (its blur parameter
// above 0); null puts back the default, a whole-map Gauss filter. Tests
// watch the call through it.
using ShadowMapBlurProcedure = int (*)(int handle, int blur);
void SetShadowMapBlurProcedure(ShadowMapBlurProcedure procedure);
// The three shadow-map use slots.
int SetShadowMapUseSlot(int slot, int handle);
int ShadowMapUseSlot(int slot);

int32_t OnShaderHandleCreate(void* object);
int32_t OnShaderHandleDelete(void* object);
int32_t OnShaderConstantBufferCreate(void* object);
int32_t OnShaderConstantBufferDelete(void* object);
int32_t OnBufferHandleCreate(void* object);
int32_t OnBufferHandleDelete(void* object);
int32_t OnShadowMapHandleCreate(void* object);
int32_t OnShadowMapHandleDelete(void* object);

}  // namespace KyLib
