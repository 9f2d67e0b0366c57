#pragma once
// Virtual memory of the platform layer: committed read-write blocks straight
// from the system, their sizes and their release.
#include "types.h"

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_RELEASE 0x00008000u
#define MEM_FREE 0x00010000u
#define MEM_PRIVATE 0x00020000u

#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u

#define ERROR_BAD_LENGTH 24u
#define ERROR_INVALID_ADDRESS 487u

struct MEMORY_BASIC_INFORMATION {
    void* BaseAddress;
    void* AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};

// Reserves and commits a fresh block of whole pages, zero-filled, at an
// address of the layer's choosing (address must be null). The type must hold
// MEM_COMMIT (MEM_RESERVE may be added); null on failure.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// Describes the block of the layer's that holds address: from the address's
// page to the block's end. Addresses outside every block read as one free
// page. Returns the bytes written, 0 when length is too small.
SIZE_T VirtualQuery(LPCVOID address, MEMORY_BASIC_INFORMATION* buffer, SIZE_T length);
// MEM_RELEASE with size 0 and the block's base address gives the whole block
// back; anything else fails.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
