#pragma once
// Tracked memory: every engine allocation goes through these functions with
// its source file and line.
#include <cstddef>
#include <cstdint>

namespace KyLib {

void* TrackedAlloc(size_t size, const char* file, int line);
void* TrackedAllocZeroed(size_t size, const char* file, int line);
void* TrackedRealloc(void* block, size_t size, const char* file, int line);
void TrackedFree(void* block);
// Writes every block still allocated to the log.
void TrackedAllocDump();
int TrackedHeapsShutDown();
// Live totals: bytes and blocks.
size_t TrackedTotalBytes();
int TrackedBlockCount();


// The memory manager's per-frame service.
int TrackedHeapsTick();

}  // namespace KyLib

#define KY_ALLOC(size) ::KyLib::TrackedAlloc((size), __FILE__, __LINE__)
#define KY_ALLOC_ZEROED(size) ::KyLib::TrackedAllocZeroed((size), __FILE__, __LINE__)
#define KY_REALLOC(block, size) ::KyLib::TrackedRealloc((block), (size), __FILE__, __LINE__)
#define KY_FREE(block) ::KyLib::TrackedFree(block)
