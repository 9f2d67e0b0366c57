#pragma once
// The Direct3D 9 device objects of graphs: the textures and surfaces of a
// texture set, image pixels written into them, one-colour fills, movie
// frames copied in, and their release; the compressed-format test and the
// re-creation and release of every handle kind's device objects around a
// device restart.
#include <cstdint>

#include "win/d3d9.h"
#include "win/types.h"

namespace KyLib {

struct BaseImage;
struct GraphRecord;
struct GraphTextureSet;
struct ShaderRecord;
struct MovieObject;

// The objects behind one texture entry of a set.
struct D3D9TextureObjects {
    IDirect3DBaseTexture9* texture;  // a texture, or a cube texture for cube sets
    IDirect3DSurface9* surfaces[6];  // level 0 of each face (plain textures use the first)
    IDirect3DSurface9* multisample;  // the multisample render target of a draw-target graph
    IDirect3DSurface9* depth;        // the graph's own depth surface
};
D3D9TextureObjects* D3D9TextureObjectsOf(void* device);

// The device format used instead of the format table's for a set's explicit
// format selector (1..22); 0 for none.
D3DFORMAT Graphics_D3D9_Format_Explicit(int32_t selector);
// The device format of a set: its explicit format, else the format table's
// entry (0 when the table has none).
D3DFORMAT Graphics_D3D9_Format_OfSet(const GraphTextureSet* set);

int Graphics_D3D9_Texture_CreateForGraph(GraphTextureSet* set, int handOff);
int Graphics_D3D9_Texture_TransferImage(const RECT* source, int dx, int dy, int graph, const BaseImage* colour,
                                        const BaseImage* alpha, int conversionMode, int useTransparent, int perTexture,
                                        int handOff);
// 0 filled, 2 not a draw-target graph, -1 without a device.
int Graphics_D3D9_Texture_FillColor(GraphRecord* graph, int r, int g, int b, int a, int handOff);
int Graphics_D3D9_Texture_ReleaseGraph(GraphTextureSet* set);
int Graphics_D3D9_Texture_TransferMovieSurface(MovieObject* movie, GraphRecord* graph);
// Whether a DXT image of a kind (1..5) must be expanded for the set: 1 when
// the set's device format is not the block format of that kind.
int Graphics_D3D9_Format_CheckCompressedMatch(GraphTextureSet* set, int colourKind, int* expandColour, int alphaKind,
                                              int* expandAlpha);

int Graphics_D3D9_Shader_Create(int handle, int vertex, void* code, int size, int freeCode, void* job);
int Graphics_D3D9_Shader_Release(ShaderRecord* shader);

// Releases the device objects of every graph, shadow map, buffer and shader
// handle (waiting for each handle's load to end), for a device release.
int Graphics_D3D9_Handles_ReleaseDeviceObjects();
// Makes them again after the device was made again: staging objects, graph
// textures, shadow-map targets, buffers (refilled from their copies) and
// shaders (from their code).
int Graphics_D3D9_Handles_RecreateDeviceObjects();

}  // namespace KyLib
