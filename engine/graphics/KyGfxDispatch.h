#pragma once
// The back-end dispatch layer: every hardware-dependent step of the graphics
// core goes through one Gfx_ function, which forwards its arguments to the
// entry of the same name in the table of the current back end
// (GraphicsApiType: 0 software renderer, 1 Direct3D 9, 2 Direct3D 11) and
// returns its result. A back end without an entry for an operation gives 0.
// The dispatchers do not ask which thread calls: the public calls that reach
// them refuse a thread that may not make graphics calls on entry
// (GraphicsThreadCheck).
//
// The operations are listed once, in KY_GFX_OPERATIONS; the table, the
// dispatchers and the tests' recording back end are all made from that list.
#include <cstdint>

#include "base/KyMath.h"
#include "win/types.h"

namespace KyLib {

struct GraphRecord;
struct GraphTextureSet;
struct BaseImage;
struct GraphQuadRecord;
struct DeviceVertex;
struct MovieObject;
using MovieRecord = MovieObject;
struct ShaderRecord;
struct ShaderConstantBufferRecord;
struct BufferRecord;
struct ShadowMapRecord;

// The light and material descriptions the back ends receive (the layout of
// Direct3D 9's: type 1 point, 2 spot, 3 directional; colours r, g, b, a).
struct LightParams {
    int32_t type;
    float diffuse[4];
    float specular[4];
    float ambient[4];
    float position[3];
    float direction[3];
    float range;
    float falloff;
    float attenuation[3];
    float theta, phi;
};
static_assert(sizeof(LightParams) == 104);
struct MaterialParams {
    float diffuse[4];
    float ambient[4];
    float specular[4];
    float emissive[4];
    float power;
};
static_assert(sizeof(MaterialParams) == 68);

// X(result, name, parameters, arguments); V(name, parameters, arguments) for
// operations without a result; S for the operations whose dispatcher does more
// than forward (see below).
#define KY_GFX_OPERATIONS(X, V, S)                                                                                     \
    X(int, Draw_Circle, (int cx, int cy, int r, uint32_t colour, int fill), (cx, cy, r, colour, fill))                 \
    X(int, Draw_CircleThick, (int cx, int cy, int r, uint32_t colour, int thickness), (cx, cy, r, colour, thickness))  \
    X(int, Draw_Ellipse, (int cx, int cy, int rx, int ry, uint32_t colour, int fill), (cx, cy, rx, ry, colour, fill))  \
    X(int, Draw_EllipseThick, (int cx, int cy, int rx, int ry, uint32_t colour, int thickness),                        \
      (cx, cy, rx, ry, colour, thickness))                                                                             \
    X(int, Draw_FillRect, (int x1, int y1, int x2, int y2, uint32_t colour), (x1, y1, x2, y2, colour))                 \
    X(int, Draw_FrameRect, (int x1, int y1, int x2, int y2, uint32_t colour), (x1, y1, x2, y2, colour))                \
    X(int, Draw_Line, (int x1, int y1, int x2, int y2, uint32_t colour), (x1, y1, x2, y2, colour))                     \
    X(int, Draw_Triangle, (int x1, int y1, int x2, int y2, int x3, int y3, uint32_t colour, int fill),                 \
      (x1, y1, x2, y2, x3, y3, colour, fill))                                                                          \
    X(int, Draw_GraphAt,                                                                                               \
      (int x, int y, float fx, float fy, GraphRecord* graph, GraphRecord* blendGraph, int transparent, int intCoords), \
      (x, y, fx, fy, graph, blendGraph, transparent, intCoords))                                                       \
    X(int, Draw_GraphStretched,                                                                                        \
      (int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2, GraphRecord* graph,                 \
       GraphRecord* blendGraph, int transparent, int intCoords),                                                       \
      (x1, y1, x2, y2, fx1, fy1, fx2, fy2, graph, blendGraph, transparent, intCoords))                                 \
    X(int, Draw_GraphRotated,                                                                                          \
      (int x, int y, float fx, float fy, double scale, double angle, GraphRecord* graph, GraphRecord* blendGraph,      \
       int transparent, int mirror, int intCoords),                                                                    \
      (x, y, fx, fy, scale, angle, graph, blendGraph, transparent, mirror, intCoords))                                 \
    X(int, Draw_GraphFourCorners,                                                                                      \
      (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, GraphRecord* graph,             \
       GraphRecord* blendGraph, int transparent, int flag),                                                            \
      (x1, y1, x2, y2, x3, y3, x4, y4, graph, blendGraph, transparent, flag))                                          \
    X(int, Draw_GraphQuad, (const GraphQuadRecord* quad, GraphRecord* graph, GraphRecord* blendGraph),                 \
      (quad, graph, blendGraph))                                                                                       \
    X(int, Draw_VertexArray2D,                                                                                         \
      (const DeviceVertex* vertices, int count, int primitive, GraphRecord* graph, int transparent, int mode,          \
       int threeD, int mirror, int tileIndex, int shadowMap),                                                          \
      (vertices, count, primitive, graph, transparent, mode, threeD, mirror, tileIndex, shadowMap))                    \
    X(int, Draw_DeviceVertexArray2D,                                                                                   \
      (const DeviceVertex* vertices, int count, int primitive, GraphRecord* graph, int transparent, int threeD,        \
       int reserved, int tileIndex),                                                                                   \
      (vertices, count, primitive, graph, transparent, threeD, reserved, tileIndex))                                   \
    X(int, Texture_CreateForGraph, (GraphTextureSet * set, int mainThread), (set, mainThread))                         \
    X(int, Texture_ReleaseGraph, (GraphTextureSet * set), (set))                                                       \
    X(int, Texture_TransferImage,                                                                                      \
      (const RECT* source, int dx, int dy, int graph, const BaseImage* colour, const BaseImage* alpha, int blendImage, \
       int useTransparent, int wholeSet, int mainThread),                                                              \
      (source, dx, dy, graph, colour, alpha, blendImage, useTransparent, wholeSet, mainThread))                        \
    X(int, Texture_FillColor, (GraphRecord * graph, int r, int g, int b, int a, int mainThread),                       \
      (graph, r, g, b, a, mainThread))                                                                                 \
    X(int, Texture_TransferMovieSurface, (MovieRecord * movie, GraphRecord * graph), (movie, graph))                   \
    X(int, Format_CheckCompressedMatch,                                                                                \
      (GraphTextureSet * set, int colourKind, int* expandColour, int alphaKind, int* expandAlpha),                     \
      (set, colourKind, expandColour, alphaKind, expandAlpha))                                                         \
    X(int, Target_Select,                                                                                              \
      (int target, int oldSurface, GraphRecord* newGraph, GraphRecord* oldGraph, ShadowMapRecord* newShadow,           \
       ShadowMapRecord* oldShadow),                                                                                    \
      (target, oldSurface, newGraph, oldGraph, newShadow, oldShadow))                                                  \
    X(int, Target_SetSlot, (int slot, int graph, int surface), (slot, graph, surface))                                 \
    X(int, Target_CheckGraphSurface, (int graph, GraphRecord* record), (graph, record))                                \
    X(int, Target_ApplyDepthBuffer, (), ())                                                                            \
    X(int, Target_Clear, (const RECT* rect), (rect))                                                                   \
    X(int, Target_Lock,                                                                                                \
      (const RECT* rect, BaseImage* out, int target, GraphRecord* record, int surface, int flag1, int flag2),          \
      (rect, out, target, record, surface, flag1, flag2))                                                              \
    X(int, Target_Unlock, (), ())                                                                                      \
    X(int, Target_ReadPixel, (int x, int y), (x, y))                                                                   \
    X(int, Target_CopyRectToGraph,                                                                                     \
      (GraphRecord * destination, GraphRecord * source, int sourceHandle, int surface, int sourceWidth,                \
       int sourceHeight, int x1, int y1, int x2, int y2, int dx, int dy),                                              \
      (destination, source, sourceHandle, surface, sourceWidth, sourceHeight, x1, y1, x2, y2, dx, dy))                 \
    X(int, SubBackBuffer_Ensure, (), ())                                                                               \
    X(int, Staging_ReleaseAll, (), ())                                                                                 \
    X(int, Staging_SweepIdle, (), ())                                                                                  \
    X(int, StateCache_Initialize, (), ())                                                                              \
    X(int, DrawState_SetBlendGraph, (GraphRecord * graph, int type, const int* params), (graph, type, params))         \
    X(int, DrawState_SetDrawArea, (int left, int top, int right, int bottom), (left, top, right, bottom))              \
    X(int, DrawState_RefreshDrawColor, (), ())                                                                         \
    X(int, DrawState_SetFilterMode, (int mode), (mode))                                                                \
    X(int, DrawState_UpdateTargetFlag, (), ())                                                                         \
    X(int, DrawState_ReapplyAfterPresent, (), ())                                                                      \
    X(int, Transform_SetWorld, (const Mat4F* m), (m))                                                                  \
    X(int, Transform_SetWorldDirect, (const Mat4F* m), (m))                                                            \
    X(int, Transform_SetView, (const Mat4F* m), (m))                                                                   \
    X(int, Transform_SetProjection, (const Mat4F* m), (m))                                                             \
    X(int, Transform_SetTexCoord, (int enable, const Mat4F* m, int stage), (enable, m, stage))                         \
    X(int, Fog_SetEnable, (int flag), (flag))                                                                          \
    X(int, Fog_SetMode, (int mode), (mode))                                                                            \
    X(int, Fog_SetColor, (uint32_t colour), (colour))                                                                  \
    X(int, Fog_SetRange, (float start, float end), (start, end))                                                       \
    X(int, Fog_ApplyEnableSetting, (), ())                                                                             \
    X(int, Light_EnableLighting, (int flag), (flag))                                                                   \
    X(int, Light_SetEnable, (int index, int flag), (index, flag))                                                      \
    X(int, Light_SetParams, (int index, const LightParams* params), (index, params))                                   \
    X(int, Light_RefreshConstants, (), ())                                                                             \
    X(int, Shader_Create, (int handle, int vertex, void* code, int size, int freeCode, void* job),                     \
      (handle, vertex, code, size, freeCode, job))                                                                     \
    X(int, Shader_Release, (ShaderRecord * shader), (shader))                                                          \
    X(int, Device_GetShaderLevel, (), ())                                                                              \
    X(int, ConstantBuffer_Release, (ShaderConstantBufferRecord * buffer), (buffer))                                    \
    X(int, VertexBuffer_Write, (BufferRecord * buffer, int start, const void* data, int count),                        \
      (buffer, start, data, count))                                                                                    \
    X(int, IndexBuffer_Write, (BufferRecord * buffer, int start, const void* data, int count),                         \
      (buffer, start, data, count))                                                                                    \
    X(int, Buffer_Release, (BufferRecord * buffer), (buffer))                                                          \
    V(ShadowMap_UpdateParams, (), ())                                                                                  \
    V(ShadowMap_UpdateMatrices, (), ())                                                                                \
    X(int, ShadowMap_ReleaseTargets, (ShadowMapRecord * shadowMap), (shadowMap))                                       \
    S(int, Backend_Initialize, (), ())                                                                                 \
    X(int, Device_AfterSetup, (), ())                                                                                  \
    S(int, Backend_Terminate, (), ())                                                                                  \
    X(int, Device_IsReady, (), ())                                                                                     \
    V(Device_ReleaseObjects, (), ())                                                                                   \
    S(int, Device_Restart, (int withMode, int width, int height, int bits, int refresh),                               \
      (withMode, width, height, bits, refresh))                                                                        \
    V(Device_CheckLost, (), ())                                                                                        \
    S(int, Device_SetDialogBoxMode, (int flag), (flag))                                                                \
    S(int, Device_SetGdiUse, (int flag), (flag))                                                                       \
    X(int, VertexBatch_Flush, (int mainThread), (mainThread))                                                          \
    S(int, Frame_Present, (), ())                                                                                      \
    X(int, Frame_SetFrontBufferRefresh, (int target), (target))                                                        \
    X(int, Mask_StashTextures, (), ())                                                                                 \
    X(int, Mask_CreateTextures, (int width, int height), (width, height))                                              \
    X(int, Mask_RefillTextures, (int oldWidth, int oldHeight), (oldWidth, oldHeight))                                  \
    X(int, Mask_Composite, (const RECT* rect), (rect))                                                                 \
    X(int, Mask_CaptureRect, (const RECT* rect), (rect))                                                               \
    X(int, Mask_ReleaseTextures, (), ())                                                                               \
    X(int, Mask_SelectTarget, (), ())

// The operations that Direct3D 11 has no body for: only Direct3D 9 stages,
// recreates lost devices, refreshes light constants, copies movie surfaces,
// checks graph surfaces, knows a dialog-box mode and GDI use. Every other
// operation has a Direct3D 11 body; an installed Direct3D 11 table leaves
// exactly these null.
#define KY_GFX_DIRECT3D9_ONLY(N)    \
    N(Staging_ReleaseAll)           \
    N(Staging_SweepIdle)            \
    N(Light_RefreshConstants)       \
    N(Texture_TransferMovieSurface) \
    N(Target_CheckGraphSurface)     \
    N(Device_CheckLost)             \
    N(Device_SetDialogBoxMode)      \
    N(Device_SetGdiUse)

// The operations whose bodies both hardware back ends name after the
// operation (Graphics_D3D11_<name>, Graphics_D3D9_<name>): each fills these
// entries of its table by name.
#define KY_GFX_HARDWARE_NAMED_BODIES(N) \
    N(Device_IsReady)                   \
    N(Backend_Terminate)                \
    N(Device_AfterSetup)                \
    N(Frame_Present)                    \
    N(Frame_SetFrontBufferRefresh)      \
    N(SubBackBuffer_Ensure)             \
    N(StateCache_Initialize)            \
    N(DrawState_ReapplyAfterPresent)    \
    N(DrawState_SetDrawArea)            \
    N(Transform_SetView)                \
    N(Transform_SetProjection)          \
    N(Transform_SetTexCoord)            \
    N(Fog_SetEnable)                    \
    N(Fog_SetMode)                      \
    N(Fog_SetColor)                     \
    N(Fog_SetRange)                     \
    N(Fog_ApplyEnableSetting)           \
    N(Light_SetEnable)                  \
    N(Light_SetParams)                  \
    N(Texture_CreateForGraph)           \
    N(Texture_ReleaseGraph)             \
    N(Texture_TransferImage)            \
    N(Format_CheckCompressedMatch)      \
    N(Target_Select)                    \
    N(Target_SetSlot)                   \
    N(Target_ApplyDepthBuffer)          \
    N(Target_Clear)                     \
    N(Target_Lock)                      \
    N(Target_Unlock)                    \
    N(Target_ReadPixel)                 \
    N(Target_CopyRectToGraph)           \
    N(Shader_Create)                    \
    N(Shader_Release)                   \
    N(Device_GetShaderLevel)            \
    N(ConstantBuffer_Release)           \
    N(Buffer_Release)                   \
    N(ShadowMap_UpdateParams)           \
    N(ShadowMap_UpdateMatrices)         \
    N(ShadowMap_ReleaseTargets)         \
    N(Mask_StashTextures)               \
    N(Mask_CreateTextures)              \
    N(Mask_RefillTextures)              \
    N(Mask_Composite)                   \
    N(Mask_CaptureRect)                 \
    N(Mask_ReleaseTextures)             \
    N(Mask_SelectTarget)                \
    N(VertexBatch_Flush)                \
    N(DrawState_RefreshDrawColor)       \
    N(DrawState_SetBlendGraph)          \
    N(DrawState_UpdateTargetFlag)       \
    N(Draw_GraphQuad)                   \
    N(Draw_Circle)                      \
    N(Draw_CircleThick)                 \
    N(Draw_Ellipse)                     \
    N(Draw_EllipseThick)                \
    N(Draw_FillRect)                    \
    N(Draw_FrameRect)                   \
    N(Draw_Line)                        \
    N(Draw_Triangle)                    \
    N(Draw_GraphAt)                     \
    N(Draw_GraphStretched)              \
    N(Draw_GraphRotated)                \
    N(Draw_GraphFourCorners)            \
    N(Draw_VertexArray2D)               \
    N(Draw_DeviceVertexArray2D)

// One back end: an entry per operation, null where the back end has none.
struct GfxBackendOps {
#define KY_GFX_MEMBER(result, name, params, args) result(*name) params;
#define KY_GFX_MEMBER_VOID(name, params, args) void(*name) params;
    KY_GFX_OPERATIONS(KY_GFX_MEMBER, KY_GFX_MEMBER_VOID, KY_GFX_MEMBER)
#undef KY_GFX_MEMBER
#undef KY_GFX_MEMBER_VOID
};

// The back ends, as GraphicsApiType holds them.
enum GfxBackendType : int32_t {
    kGfxBackendSoftware = 0,
    kGfxBackendDirect3D9 = 1,
    kGfxBackendDirect3D11 = 2,
};
extern int32_t GraphicsApiType;
// Direct3D 9 or Direct3D 11: a back end with a device.
constexpr bool GfxBackendIsHardware(int32_t type)
{
    return type == kGfxBackendDirect3D9 || type == kGfxBackendDirect3D11;
}

// Settings and capabilities of the hardware device beyond those of
// GraphicsState: the back ends read the settings and write the limits.
struct GfxDeviceRecord {
    int32_t MultiSampleCount;  // as asked; the device set-up writes back what it fitted
    int32_t MultiSampleQuality;
    int32_t MultiThreadDevice;       // 1 asks for a thread-safe device (nothing sets it)
    int32_t DesktopCompositionMode;  // 0 automatic, 1 never off, 2 always off (nothing sets it)
    int32_t MaxTextureWidth;
    int32_t MaxTextureHeight;
    int32_t MaxPrimitiveCount;
    int32_t MaxVertexIndex;
    int32_t VertexColorArgb;  // 1: vertex colours are packed B8G8R8A8
    RECT MonitorRect;         // full screen: the desktop rectangle of the chosen output
};
extern GfxDeviceRecord GfxDevice;

// Installs the table of the Direct3D 9 or Direct3D 11 back end (null removes
// it); the software renderer's table is fixed. 0, or -1 for another type.
// The first installation of a type logs the names of its null entries.
int GfxBackendInstall(int type, const GfxBackendOps* ops);
const GfxBackendOps* GfxBackendOpsOf(int type);

// A table of the Direct3D 9 or Direct3D 11 back end with every entry a
// placeholder that logs "not built yet: Graphics_D3D11_<operation>" (or
// Graphics_D3D9_) the first time it runs and returns -1. A back end starts
// from it and fills the entries it has built.
GfxBackendOps GfxBackendTemplate(int type);
// Visits every entry of a table in the order of KY_GFX_OPERATIONS.
using GfxEntryVisitor = void (*)(const char* name, bool filled, void* user);
void GfxBackendVisitEntries(const GfxBackendOps& ops, GfxEntryVisitor visit, void* user);
// Whether an operation is one of KY_GFX_DIRECT3D9_ONLY.
bool GfxOperationIsDirect3D9Only(const char* name);

// The dispatchers. Backend_Initialize is the selection (hardware first, then
// the software renderer); Frame_Present presents through the software
// renderer while no hardware renderer is ready; Device_SetGdiUse stores the
// flag that Device_GetGdiUse reads; Device_SetDialogBoxMode always goes to
// the Direct3D 9 table; Device_Restart first lets the queued load jobs finish
// and restarts the software renderer itself.
#define KY_GFX_DECLARE(result, name, params, args) result Gfx_##name params;
#define KY_GFX_DECLARE_VOID(name, params, args) void Gfx_##name params;
KY_GFX_OPERATIONS(KY_GFX_DECLARE, KY_GFX_DECLARE_VOID, KY_GFX_DECLARE)
#undef KY_GFX_DECLARE
#undef KY_GFX_DECLARE_VOID
int Gfx_Device_GetGdiUse();

// The software renderer's branches of the dispatchers.
int SoftBackendInitialize();
int SoftBackendTerminate();
int SoftFramePresent();
int SoftFrameSetFrontBufferRefresh(int target);

// Device-independent operations on the draw target.
int LockDrawTarget(const RECT* rect, BaseImage* out, int target, int surface, int flag1, int flag2);
int UnlockDrawTarget();
int CopyTargetRectToGraph(int sourceTarget, int surface, int x1, int y1, int x2, int y2, int dx, int dy,
                          int destinationGraph);
int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int graph);
int ApplyDepthBufferForTarget();

}  // namespace KyLib
