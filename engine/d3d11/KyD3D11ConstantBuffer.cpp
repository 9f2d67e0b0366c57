/*
 * Manages constant buffers, each a single zeroed block holding a header rounded up to 16 bytes,
 * then the CPU copy, paired with a default-usage GPU buffer. Create links a new block at the list
 * head and Destroy unlinks it, both under the lock of the shader-constant-buffer handle manager.
 * Destroy then clears the matching state-cache slots and releases the GPU buffer on the main
 * thread. Upload copies the whole CPU copy to the GPU only when it is marked dirty. The standard
 * set is built in enum order and torn down again if any buffer fails.
 */
#include "d3d11/KyD3D11ConstantBuffer.h"

#include "d3d11/KyD3D11Api.h"
#include "d3d11/KyD3D11StateCache.h"
#include "graphics/KyGraphicsShader.h"
#include "handle/KyAsyncLoad.h"
#include "handle/KyHandle.h"
#include "log/KyLog.h"
#include "memory/KyMemory.h"

namespace KyLib {

constinit D3D11ConstantBufferListRecord ConstantBufferList{};
constinit D3D11StandardConstantBuffersRecord D3D11StandardConstantBuffers{};
// Every size is a multiple of 16, which Create demands.
constinit const int32_t D3D11StandardBufferSizes[kD3D11StandardBufferCount] = {768, 256, 288, 2592, 48, 96, 256};

namespace {

// Rounds the header up to 16 bytes so the CPU copy after it stays 16-byte aligned; a 40-byte
// header would take 48.
constexpr size_t kHeaderBytes = (sizeof(D3D11ConstantBufferInfo) + 15) & ~size_t{15};

LockRecord* ListLock() { return &HandleManagers[HandleKindShaderConstantBuffer].lock; }

// The cache slots that hold the buffer forget it, so that the next bind of
// either slot reaches the device; then the buffer goes.
int32_t ForgetAndRelease(ID3D11Buffer* buffer)
{
    D3D11StateCacheRecord& c = D3D11StateCache;
    for (int slot = 0; slot < kD3D11ConstantBufferSlots; ++slot) {
        if (c.vsConstantBuffers[slot] == buffer) c.vsConstantBuffers[slot] = nullptr;
        if (c.psConstantBuffers[slot] == buffer) c.psConstantBuffers[slot] = nullptr;
    }
    D3D11Buffer_Release(buffer);
    return 0;
}

int32_t ForgetAndReleaseUnpack(MainThreadCallRecord* record)
{
    // Marks that the procedure ran, so Destroy can tell a handed-off call that never ran from one
    // that did.
    record->args[1] = 1;
    return ForgetAndRelease(reinterpret_cast<ID3D11Buffer*>(record->args[0]));
}

}  // namespace

void D3D11StandardBufferDirty(int buffer)
{
    // The index is not range-checked and must be below kD3D11StandardBufferCount.
    if (D3D11ConstantBufferInfo* info = D3D11StandardConstantBuffers.buffers[buffer]) info->dirty = 1;
}

D3D11ConstantBufferInfo* Graphics_D3D11_ConstantBuffer_Create(int32_t size, int32_t loaderThread)
{
    LockRecord* lock = ListLock();
    KY_LOCK_ENTER(lock);
    // Rejects zero, negative and non-multiples of 16 (100 & 15 is 4, so 100 fails); each early
    // return leaves the lock it entered.
    if (size & 15 || size <= 0) {
        LogTextAddWide(u"定数バッファのサイズは１６の倍数である必要があります\n");
        LockLeave(lock);
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(KY_ALLOC_ZEROED(kHeaderBytes + static_cast<size_t>(size)));
    if (!block) {
        LogTextAddWide(u"定数バッファ情報を格納するメモリ領域の確保に失敗しました\n");
        LockLeave(lock);
        return nullptr;
    }
    auto* info = reinterpret_cast<D3D11ConstantBufferInfo*>(block);
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = static_cast<UINT>(size);
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    ID3D11Buffer* buffer = nullptr;
    // The loaderThread flag is passed on to both the create and the release wrapper; a buffer
    // handed back alongside a failure is released before the block is freed.
    if (D3D11Dev_CreateBuffer_Marshal(&desc, nullptr, &buffer, loaderThread) != S_OK) {
        LogTextAddWide(u"定数バッファ用の ID3D11Buffer の作成に失敗しました\n");
        if (buffer) D3D11Buffer_Release_Marshal(buffer, loaderThread);
        KY_FREE(block);
        LockLeave(lock);
        return nullptr;
    }
    info->size = size;
    info->buffer = buffer;
    info->sysMem = block + kHeaderBytes;
    info->dirty = 0;
    // New entries go at the head; prev stays null from the zeroed allocation, which is how Destroy
    // recognises the head.
    info->next = ConstantBufferList.head;
    if (info->next) info->next->prev = info;
    ConstantBufferList.head = info;
    ++ConstantBufferList.count;
    LockLeave(lock);
    return info;
}

int Graphics_D3D11_ConstantBuffer_Destroy(D3D11ConstantBufferInfo* info)
{
    if (!info) return 0;
    LockRecord* lock = ListLock();
    KY_LOCK_ENTER(lock);
    if (!info->prev) {
        ConstantBufferList.head = info->next;
        if (info->next) info->next->prev = nullptr;
    } else {
        info->prev->next = info->next;
        if (info->next) info->next->prev = info->prev;
    }
    --ConstantBufferList.count;
    LockLeave(lock);
    // The cache and the device belong to the drawing thread: from a loader
    // thread the slots and the release are handed there, outside the list
    // lock, which the drawing thread may be waiting for.
    // (A thread that is neither, before the loader threads exist, does
    // the work itself.)
    if (ID3D11Buffer* buffer = info->buffer) {
        info->buffer = nullptr;
        MainThreadCallRecord record{};
        record.procedure = ForgetAndReleaseUnpack;
        record.args[0] = reinterpret_cast<intptr_t>(buffer);
        // Runs the release here when already on the main thread, when the hand-off fails, or when
        // args[1] is still 0 because the procedure never ran.
        if (OnMainThread() || MainThreadCall(&record) < 0 || !record.args[1]) ForgetAndReleaseUnpack(&record);
    }
    // Frees the header and the CPU copy together; the pointer is dangling after this.
    KY_FREE(info);
    return 0;
}

int Graphics_D3D11_ConstantBuffer_Upload(D3D11ConstantBufferInfo* info)
{
    // Null or clean buffers cost nothing; a null box makes the update cover the whole buffer.
    if (!info || !info->dirty) return 0;
    D3D11Ctx_UpdateSubresource(info->buffer, 0, nullptr, info->sysMem, 0, 0);
    info->dirty = 0;
    return 0;
}

int Graphics_D3D11_ConstantBuffer_CreateStandardSet()
{
    LogTextAddWide(u"各種シェーダー用定数バッファの作成.... ");
    D3D11ConstantBufferInfo** buffers = D3D11StandardConstantBuffers.buffers;
    bool made = true;
    // Stops at the first failure; the buffers made so far are destroyed by the teardown, which
    // skips null slots.
    for (int i = 0; i < kD3D11StandardBufferCount && made; ++i) {
        buffers[i] = Graphics_D3D11_ConstantBuffer_Create(D3D11StandardBufferSizes[i], 0);
        made = buffers[i] != nullptr;
    }
    if (made) {
        LogTextAddWide(u"成功\n");
        return 0;
    }
    LogTextAddWide(u"失敗\n");
    Graphics_D3D11_ConstantBuffer_DestroyStandardSet();
    return -1;
}

int Graphics_D3D11_ConstantBuffer_DestroyStandardSet()
{
    // Taken by reference, so each slot is nulled and a second teardown does nothing.
    for (D3D11ConstantBufferInfo*& info : D3D11StandardConstantBuffers.buffers) {
        if (!info) continue;
        Graphics_D3D11_ConstantBuffer_Destroy(info);
        info = nullptr;
    }
    return 0;
}

int Graphics_D3D11_ConstantBuffer_Release(ShaderConstantBufferRecord* object)
{
    if (!object || !object->backend) return 0;
    // The back end's deviceBuffer field is reused as the info pointer and nulled afterwards, so a
    // repeated release does nothing.
    auto*& info = reinterpret_cast<D3D11ConstantBufferInfo*&>(object->backend->deviceBuffer);
    if (info) Graphics_D3D11_ConstantBuffer_Destroy(info);
    info = nullptr;
    return 0;
}

}  // namespace KyLib
