// The heap's page callbacks over the system's virtual memory.
#include "memory/KyHeap.h"
#include "win/memory.h"

namespace KyLib {

// The first argument is unused. On success, record takes the committed address and the size
// VirtualQuery reports for it. On either failure, -1 is returned and record is left untouched.
int32_t PageAllocWin(intptr_t, HeapPageRecord* record, uint32_t size)
{
    void* block = VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) return -1;
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(block, &info, sizeof info) == 0) {
        VirtualFree(block, 0, MEM_RELEASE);
        return -1;
    }
    record->address = block;
    record->size = info.RegionSize;
    return 0;
}

void* PageAddressWin(intptr_t, HeapPageRecord* record) { return record->address; }

uint32_t PageSizeWin(intptr_t, HeapPageRecord* record)
{
    // Sizes beyond 32 bits are clamped to 0xFFFFFFFF.
    return record->size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(record->size);
}

// Releasing with size 0 frees the whole allocation that VirtualAlloc returned.
void PageFreeWin(intptr_t, HeapPageRecord* record) { VirtualFree(record->address, 0, MEM_RELEASE); }

}  // namespace KyLib
