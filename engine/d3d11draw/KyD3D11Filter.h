#pragma once
// The graph filters on Direct3D 11: each pass is one simple-transfer quad
// from the pass's source into its target with a filter pixel shader from the
// filter archive (or a channel-mix permutation of the filter pack), its
// constants in pixel constant buffer 3.
namespace KyLib {

struct FilterJob;
struct FilterBackendOps;

// The back end's filter bodies, for FilterBackendInstall.
const FilterBackendOps& D3D11FilterBackendOps();

// Draws the job's source area into its destination at the destination point
// (the area divided by scale), with a second texture: the blend Graph of a
// blend job, else the given Graph when it is not negative. 0, or -1 for an
// invalid handle or shader.
int FilterDrawQuadD3D11(int pixelShader, const FilterJob* job, int scale, int second);
// A square draw-target Graph of the smallest power-of-two side that holds
// width x height, one per float-channel flag, size and slot; -1 when it
// cannot be made.
int FilterWorkTargetD3D11(int floatFlag, int width, int height, int slot);
// A pixel Shader handle from the filter archive's file (code page 1252); -1
// when the file is missing or the shader cannot be made.
int FilterShaderFromArchiveD3D11(const char* fileName, int kind);

}  // namespace KyLib
