// Process exit, debugger output, system information, memory status, version
// queries and processor identification.
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include "TextConvert.h"
#include "win/kernel.h"
#include "win/kyplatform.h"

namespace KyPlatform {

// Fills out with eax, ebx, ecx and edx for the leaf at subleaf 0; returns false, with zeros, on
// platforms without cpuid.
bool CpuId(uint32_t leaf, uint32_t out[4])
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaves above the highest supported one read as zeros.
    const unsigned highest = __get_cpuid_max(leaf & 0x80000000u, nullptr);
    // A highest leaf of 0 means cpuid is unavailable; that case also leaves the zeros.
    if (highest != 0 && leaf <= highest) __cpuid_count(leaf, 0, a, b, c, d);
    out[0] = a, out[1] = b, out[2] = c, out[3] = d;
    return true;
#else
    out[0] = out[1] = out[2] = out[3] = 0;
    return false;
#endif
}

// Processor time-stamp ticks on x86, monotonic nanoseconds elsewhere, so callers cannot assume one
// rate across platforms.
uint64_t ReadTimeStampCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
#endif
}

HINSTANCE ProgramInstance()
{
    // The address of this private byte gives a fixed, non-null value, the same on every call.
    static char instance;
    return reinterpret_cast<HINSTANCE>(&instance);
}

namespace {
bool DebugOutputOn()
{
    // Read on every call, so a change to the variable takes effect at once; unset, empty or "0"
    // all mean off.
    const char* value = std::getenv("KY_DEBUG_OUTPUT");
    return value && *value && std::strcmp(value, "0") != 0;
}

// The version every query reports; VerifyVersionInfoW also combines major and minor as major *
// 65536 + minor.
constexpr DWORD kMajor = 10, kMinor = 0, kBuild = 19045;
}  // namespace
}  // namespace KyPlatform

using namespace KyPlatform;

void ExitProcess(UINT exitCode)
{
    // Flushes every C stream, since _exit skips atexit handlers and static destructors; only the
    // low 8 bits of the code survive, e.g. 256 exits as 0.
    std::fflush(nullptr);
    _exit(static_cast<int>(exitCode & 0xFF));
}

void OutputDebugStringW(LPCWSTR text)
{
    if (!text || !DebugOutputOn()) return;
    // Converted to UTF-8 and written unchanged, with no newline added.
    const std::string utf8 = Utf16ToUtf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

void OutputDebugStringA(LPCSTR text)
{
    if (!text || !DebugOutputOn()) return;
    std::fputs(text, stderr);
}

void GetSystemInfo(SYSTEM_INFO* info)
{
    // Zeroed first, so fields not set below, such as the processor level on non-x86 platforms,
    // read as zero.
    std::memset(info, 0, sizeof *info);
#if defined(__x86_64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__i386__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
#elif defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
    info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
    info->lpMinimumApplicationAddress = reinterpret_cast<void*>(static_cast<uintptr_t>(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7FFFFFFEFFFFull));
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; at least one processor is always reported.
    if (count < 1) count = 1;
    info->dwNumberOfProcessors = static_cast<DWORD>(count);
    // One bit per processor, e.g. 6 processors give 0x3F; at 64 or more all bits are set, because
    // a shift by 64 is undefined.
    info->dwActiveProcessorMask = count >= 64 ? ~DWORD_PTR(0) : ((DWORD_PTR(1) << count) - 1);
    info->dwAllocationGranularity = 65536;
    uint32_t regs[4];
    // In leaf 1, eax holds the family in bits 8-11, the model in bits 4-7 and the stepping in bits
    // 0-3; e.g. 0x000906EA gives level 6 and revision 0x0E0A.
    if (CpuId(1, regs) && regs[0] != 0) {
        info->wProcessorLevel = static_cast<WORD>((regs[0] >> 8) & 0xF);
        info->wProcessorRevision = static_cast<WORD>(((regs[0] >> 4) & 0xF) << 8 | (regs[0] & 0xF));
    }
}

void GlobalMemoryStatus(MEMORYSTATUS* status)
{
    MEMORYSTATUSEX ex{};
    ex.dwLength = sizeof ex;
    // The result is ignored: on failure ex keeps its zeros, so every field reports 0.
    GlobalMemoryStatusEx(&ex);
    status->dwLength = sizeof *status;
    status->dwMemoryLoad = ex.dwMemoryLoad;
    status->dwTotalPhys = static_cast<SIZE_T>(ex.ullTotalPhys);
    status->dwAvailPhys = static_cast<SIZE_T>(ex.ullAvailPhys);
    status->dwTotalPageFile = static_cast<SIZE_T>(ex.ullTotalPageFile);
    status->dwAvailPageFile = static_cast<SIZE_T>(ex.ullAvailPageFile);
    status->dwTotalVirtual = static_cast<SIZE_T>(ex.ullTotalVirtual);
    status->dwAvailVirtual = static_cast<SIZE_T>(ex.ullAvailVirtual);
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status)
{
    // The caller must set dwLength to the size of the extended structure.
    if (!status || status->dwLength != sizeof *status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return FALSE;
    // sysinfo counts in units of mem_unit bytes; a unit of 0 is treated as 1.
    const ULONGLONG unit = info.mem_unit ? info.mem_unit : 1;
    status->ullTotalPhys = info.totalram * unit;
    // Buffer memory counts as available alongside free memory.
    status->ullAvailPhys = (info.freeram + info.bufferram) * unit;
    status->ullTotalPageFile = (info.totalram + info.totalswap) * unit;
    status->ullAvailPageFile = (info.freeram + info.bufferram + info.freeswap) * unit;
    status->ullTotalVirtual = 0x7FFFFFFEFFFFull;
    status->ullAvailVirtual = 0x7FFFFFFEFFFFull;
    status->ullAvailExtendedVirtual = 0;
    // The percentage of physical memory in use; flooring the available share rounds the load up,
    // e.g. 16 GiB total with 6 GiB available gives 100 - 37 = 63.
    status->dwMemoryLoad =
        status->ullTotalPhys ? static_cast<DWORD>(100 - status->ullAvailPhys * 100 / status->ullTotalPhys) : 0;
    return TRUE;
}

BOOL GetVersionExW(OSVERSIONINFOW* info)
{
    // Either the plain or the extended size is accepted, but only the plain fields are written.
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->dwMajorVersion = kMajor;
    info->dwMinorVersion = kMinor;
    info->dwBuildNumber = kBuild;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = 0;
    return TRUE;
}

LONG RtlGetVersion(RTL_OSVERSIONINFOW* info)
{
    // The NTSTATUS invalid-parameter code; unlike GetVersionExW, the size field is not checked.
    if (!info) return static_cast<LONG>(0xC000000Du);  // invalid parameter
    info->dwMajorVersion = kMajor;
    info->dwMinorVersion = kMinor;
    info->dwBuildNumber = kBuild;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = 0;
    return 0;
}

// The condition mask keeps three bits per field, in the order of the type
// bits (minor version 0, major version 1, build number 2).
ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeBitMask, BYTE condition)
{
    // E.g. typeBitMask 4 (build) with condition 3 clears bits 6-8 and sets them to 3, so a zero
    // mask becomes 0xC0.
    for (int field = 0; field < 3; ++field) {
        if (typeBitMask & (1u << field)) {
            mask &= ~(ULONGLONG(7) << (field * 3));
            mask |= ULONGLONG(condition & 7) << (field * 3);
        }
    }
    return mask;
}

BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, ULONGLONG conditionMask)
{
    if (!info || typeMask == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Returns 1 or 0 for a known condition and -1 for an unknown one; an unknown condition fails
    // the check just as a false result does.
    auto compare = [](DWORD have, DWORD want, int condition) -> int {
        switch (condition) {
        case VER_EQUAL: return have == want;
        case VER_GREATER: return have > want;
        case VER_GREATER_EQUAL: return have >= want;
        case VER_LESS: return have < want;
        case VER_LESS_EQUAL: return have <= want;
        default: return -1;
        }
    };
    // Major and minor compare as one version number when both are asked.
    const int majorCondition = static_cast<int>((conditionMask >> 3) & 7);
    const int minorCondition = static_cast<int>(conditionMask & 7);
    // With both fields asked, the major field's condition applies to the pair: e.g. asking for 6.3
    // with VER_GREATER_EQUAL compares 655360 with 393219 and passes.
    if ((typeMask & VER_MAJORVERSION) && (typeMask & VER_MINORVERSION)) {
        const DWORD have = kMajor * 65536 + kMinor;
        const DWORD want = info->dwMajorVersion * 65536 + info->dwMinorVersion;
        if (compare(have, want, majorCondition) != 1) return FALSE;
    } else if (typeMask & VER_MAJORVERSION) {
        if (compare(kMajor, info->dwMajorVersion, majorCondition) != 1) return FALSE;
    } else if (typeMask & VER_MINORVERSION) {
        if (compare(kMinor, info->dwMinorVersion, minorCondition) != 1) return FALSE;
    }
    // The build number uses the third three-bit field of the mask.
    if (typeMask & VER_BUILDNUMBER) {
        if (compare(kBuild, info->dwBuildNumber, static_cast<int>((conditionMask >> 6) & 7)) != 1) return FALSE;
    }
    // Fields other than major, minor and build are never checked, even when set in typeMask.
    return TRUE;
}

// Both code pages are fixed at 932, whatever the host locale.
UINT GetOEMCP() { return 932; }
UINT GetACP() { return 932; }
