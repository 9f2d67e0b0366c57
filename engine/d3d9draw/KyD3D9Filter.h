#pragma once
// The graph filters on Direct3D 9: each pass is one screen-aligned quad from
// the pass's source texture into the pass's target surface with a filter
// pixel shader from the back end's filter archive (or a channel-mix
// permutation of its code block), its constants in the pixel float
// registers from c0 (layer 1 of the constant cache). The draw state the
// passes change is saved at the start of an operation and put back at its
// end.
#include <cstdint>

#include "win/d3d9.h"

namespace KyLib {

struct FilterJob;
struct FilterBackendOps;

// The back end's filter bodies, for FilterBackendInstall.
const FilterBackendOps& D3D9FilterBackendOps();

// The draw state around an operation.
struct FilterSavedStateD3D9 {
    IDirect3DSurface9* targets[8];
    int32_t targetCount;
    IDirect3DSurface9* depth;  // holds a reference
    int32_t depthTest3D;
    int32_t blendMode, blendParam;
    int32_t alphaTestMode, alphaTestRef;
    int32_t filterMode;
    int32_t fog;
    int32_t lighting;
};
extern FilterSavedStateD3D9 FilterSavedState;
int FilterStateSaveD3D9(FilterSavedStateD3D9* record);
int FilterStateRestoreD3D9(FilterSavedStateD3D9* record);

// Draws the job's source area into its destination at the destination point
// (the area divided by scale) with the selected pixel shader; a blend job
// reads its blend Graph on stage 1. 0, or -1 for an invalid handle.
int FilterDrawQuadD3D9(const FilterJob* job, int scale);
// A square draw-target Graph of the smallest power-of-two side that holds
// width x height, one per float-channel flag, size and slot; -1 when it
// cannot be made.
int FilterWorkTargetD3D9(int floatFlag, int width, int height, int slot);
// A pixel Shader handle from the filter archive's file (code page 1252); -1
// when the archive is not loaded, the file is missing or the shader cannot
// be made.
int FilterShaderFromArchiveD3D9(const char* fileName, int kind);

}  // namespace KyLib
