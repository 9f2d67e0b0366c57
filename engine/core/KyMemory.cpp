// Interim tracked allocator over the C library, with the tracked interface
// and totals; the engine's own heaps replace its inside.
#include "core/KyMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/KyNotBuilt.h"

namespace KyLib {
namespace {
// Sits just before each user block; alignas(16) makes its size a multiple of 16, so the user block
// is offset from malloc's result by a multiple of 16.
struct alignas(16) BlockHeader {
    size_t size;
    const char* file;
    int line;
};
std::atomic<size_t> gTotalBytes{0};
std::atomic<int> gBlockCount{0};
constexpr size_t kMaxBlock = 0xFFFFFFFFu - 0x1000u;
}  // namespace

void* TrackedAlloc(size_t size, const char* file, int line)
{
    // Zero-byte and oversized requests return null and are not counted.
    if (size == 0 || size > kMaxBlock) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!header) return nullptr;
    header->size = size;
    header->file = file;
    header->line = line;
    gTotalBytes += size;
    ++gBlockCount;
    // The caller's pointer is the byte after the header; TrackedFree and TrackedRealloc step back
    // one header to find it, so only pointers from these functions may be passed.
    return header + 1;
}

void* TrackedAllocZeroed(size_t size, const char* file, int line)
{
    void* block = TrackedAlloc(size, file, line);
    if (block) std::memset(block, 0, size);
    return block;
}

void* TrackedRealloc(void* block, size_t size, const char* file, int line)
{
    // A null block acts as TrackedAlloc and is counted as a new block.
    if (!block) return TrackedAlloc(size, file, line);
    // A zero or oversized size returns null and leaves the old block and the totals untouched.
    if (size == 0 || size > kMaxBlock) return nullptr;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    const size_t old = header->size;
    auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + size));
    // On failure the old block stays valid and stays counted, as with realloc.
    if (!moved) return nullptr;
    // The file and line of the first allocation are kept.
    moved->size = size;
    gTotalBytes += size;
    // The block count is unchanged and the bytes move by the size difference: shrinking from 100
    // to 40 lowers the total by 60.
    gTotalBytes -= old;
    return moved + 1;
}

void TrackedFree(void* block)
{
    if (!block) return;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    gTotalBytes -= header->size;
    --gBlockCount;
    std::free(header);
}

void TrackedAllocDump() { KY_NOT_BUILT(); }

int TrackedHeapsShutDown() { return 0; }

size_t TrackedTotalBytes() { return gTotalBytes.load(); }
int TrackedBlockCount() { return gBlockCount.load(); }


int TrackedHeapsTick() { return 0; }

}  // namespace KyLib
