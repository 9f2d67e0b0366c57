// VirtualAlloc, VirtualQuery and VirtualFree over anonymous mappings. The
// layer remembers each mapping's base and size, which mmap does not report.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "KernelObject.h"
#include "win/kernel.h"
#include "win/memory.h"

namespace KyPlatform {
namespace {

// Size is the page-rounded length handed to mmap; protect is the Windows protection value as the
// caller passed it, which VirtualQuery reports back.
struct Mapping {
    size_t size;
    DWORD protect;
};

// Guards every read and change of Mappings().
std::mutex& MappingMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Base address -> mapping; leaked on purpose so that blocks outlive static
// destruction order.
std::map<uintptr_t, Mapping>& Mappings()
{
    static auto* mappings = new std::map<uintptr_t, Mapping>();
    return *mappings;
}

// Asked of the system once; VirtualAlloc rounds with it and VirtualQuery masks with it, so it must
// be a power of two.
size_t PageSize()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Only these three protections are accepted; any other value, including ones with execute or guard
// bits, makes VirtualAlloc fail with ERROR_INVALID_PARAMETER.
bool ProtectionFlags(DWORD protect, int* flags)
{
    switch (protect) {
    case PAGE_NOACCESS: *flags = PROT_NONE; return true;
    case PAGE_READONLY: *flags = PROT_READ; return true;
    case PAGE_READWRITE: *flags = PROT_READ | PROT_WRITE; return true;
    default: return false;
    }
}

}  // namespace
}  // namespace KyPlatform

using namespace KyPlatform;

// Only fresh blocks are supported: address must be null, MEM_COMMIT must be set, MEM_RESERVE is
// optional and any other type bit is refused.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect)
{
    int flags = 0;
    if (address != nullptr || size == 0 || (allocationType & MEM_COMMIT) == 0 ||
        (allocationType & ~(MEM_COMMIT | MEM_RESERVE)) != 0 || !ProtectionFlags(protect, &flags)) {
        SetLastErrorCode(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t page = PageSize();
    // Rounding up adds as much as page - 1, so a larger size would wrap past zero.
    if (size > SIZE_MAX - (page - 1)) {
        SetLastErrorCode(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Example with 4096-byte pages: size 5000 becomes (5000 + 4095) & ~4095 = 8192.
    const size_t rounded = (size + page - 1) & ~(page - 1);
    void* block = mmap(nullptr, rounded, flags, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        SetLastErrorCode(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(MappingMutex());
    // The lock is taken only after mmap, so the map only ever holds blocks that really exist.
    Mappings()[reinterpret_cast<uintptr_t>(block)] = Mapping{rounded, protect};
    return block;
}

SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* buffer, SIZE_T length)
{
    if (buffer == nullptr || length < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastErrorCode(ERROR_BAD_LENGTH);
        return 0;
    }
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    // Rounds the address down to its page: with 4096-byte pages, 0x11234 becomes 0x11000.
    const uintptr_t page = at & ~(static_cast<uintptr_t>(PageSize()) - 1);
    *buffer = MEMORY_BASIC_INFORMATION{};
    buffer->BaseAddress = reinterpret_cast<void*>(page);

    std::lock_guard<std::mutex> lock(MappingMutex());
    auto& mappings = Mappings();
    // upper_bound gives the first base above the address, so only the entry before it can contain
    // the address.
    auto it = mappings.upper_bound(at);
    if (it != mappings.begin()) {
        --it;
        const uintptr_t base = it->first;
        // Unsigned, so this holds only for base <= at < base + size.
        if (at - base < it->second.size) {
            buffer->AllocationBase = reinterpret_cast<void*>(base);
            buffer->AllocationProtect = it->second.protect;
            // From the queried page to the block's end: base 0x10000, size 0x3000 and address
            // 0x11234 give 0x13000 - 0x11000 = 0x2000.
            buffer->RegionSize = base + it->second.size - page;
            buffer->State = MEM_COMMIT;
            buffer->Protect = it->second.protect;
            buffer->Type = MEM_PRIVATE;
            return sizeof(MEMORY_BASIC_INFORMATION);
        }
    }
    // An address outside every block is reported as one free, inaccessible page.
    buffer->RegionSize = PageSize();
    buffer->State = MEM_FREE;
    buffer->Protect = PAGE_NOACCESS;
    return sizeof(MEMORY_BASIC_INFORMATION);
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType)
{
    // Only a whole release is supported, with size 0 and the exact base VirtualAlloc returned.
    if (freeType != MEM_RELEASE || size != 0) {
        SetLastErrorCode(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t length = 0;
    {
        std::lock_guard<std::mutex> lock(MappingMutex());
        auto it = Mappings().find(reinterpret_cast<uintptr_t>(address));
        if (it == Mappings().end()) {
            SetLastErrorCode(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        length = it->second.size;
        Mappings().erase(it);
    }
    // Unmapped after the entry is erased and the lock released, using the size recorded at
    // allocation.
    munmap(address, length);
    return TRUE;
}
