#pragma once
// Constant buffers of the Direct3D 11 back end: a CPU copy that writers
// change at any time (and then mark dirty) beside the GPU buffer it is
// uploaded into before a draw, every live one in a locked list, and the
// seven standard buffers that the back end's shaders read.
#include <cstdint>

#include "win/d3d11.h"

namespace KyLib {

struct ShaderConstantBufferRecord;

// One constant buffer; the record and its CPU copy are one block (the copy
// 16-byte aligned right after the header).
struct D3D11ConstantBufferInfo {
    int32_t size;
    ID3D11Buffer* buffer;
    uint8_t* sysMem;  // the CPU copy
    int32_t dirty;
    D3D11ConstantBufferInfo* next;
    D3D11ConstantBufferInfo* prev;
};

struct D3D11ConstantBufferListRecord {
    D3D11ConstantBufferInfo* head;
    int32_t count;
};
extern D3D11ConstantBufferListRecord ConstantBufferList;

// The standard set, in the order of creation, destruction and re-application.
enum D3D11StandardBuffer : int {
    kD3D11CbCommon = 0,   // 768 bytes: vertex and pixel slot 0
    kD3D11CbVertexBase,   // 256: vertex slot 1
    kD3D11CbVertexOther,  // 288: vertex slot 2
    kD3D11CbVertexLocal,  // 2592: vertex slot 3
    kD3D11CbPixelBase,    // 48: pixel slot 1
    kD3D11CbPixelOther,   // 96: pixel slot 2
    kD3D11CbPixel256,     // 256: pixel slot 3
    kD3D11StandardBufferCount,
};
extern const int32_t D3D11StandardBufferSizes[kD3D11StandardBufferCount];

struct D3D11StandardConstantBuffersRecord {
    D3D11ConstantBufferInfo* buffers[kD3D11StandardBufferCount];
};
extern D3D11StandardConstantBuffersRecord D3D11StandardConstantBuffers;

// The CPU copy of a standard buffer (null while the back end is down).
inline uint8_t* D3D11StandardBufferBytes(int buffer)
{
    D3D11ConstantBufferInfo* info = D3D11StandardConstantBuffers.buffers[buffer];
    return info ? info->sysMem : nullptr;
}
// Marks a standard buffer dirty (nothing while it does not exist).
void D3D11StandardBufferDirty(int buffer);

D3D11ConstantBufferInfo* Graphics_D3D11_ConstantBuffer_Create(int32_t size, int32_t loaderThread);
int Graphics_D3D11_ConstantBuffer_Destroy(D3D11ConstantBufferInfo* info);
int Graphics_D3D11_ConstantBuffer_Upload(D3D11ConstantBufferInfo* info);
int Graphics_D3D11_ConstantBuffer_CreateStandardSet();
int Graphics_D3D11_ConstantBuffer_DestroyStandardSet();
int Graphics_D3D11_ConstantBuffer_Release(ShaderConstantBufferRecord* object);

}  // namespace KyLib
