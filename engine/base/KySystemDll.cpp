/*
 * Loads a fixed list of system libraries at run time and records each library handle and exported
 * function in RuntimeApiTable. Static tables pair each table member with its export name, and each
 * library with its file name, its entries and two policy flags. SystemDllBind walks them in list
 * order and writes every lookup result through a raw slot pointer. SystemDllUnbind frees the
 * flagged libraries in a separate fixed order and nulls their handles and entries, so a later
 * SystemDllBind loads those libraries again.
 */
#include "base/KySystemDll.h"

#include <cstring>
#include <iterator>
#include <string>

namespace KyLib {

// constinit zero-fills the table at compile time, so every handle and function reads null before
// SystemDllBind, even from code in other static initialisers.
constinit RuntimeApiTableRecord RuntimeApiTable{};

namespace {

// One entry of a library: its name and where its pointer lives.
struct EntryBinding {
    // The export name passed to GetProcAddress, made from the member's own spelling by KY_ENTRY.
    const char* name;
    void* slot;  // points at a function-pointer member of RuntimeApiTable
};

// Ties a library file to its handle member in the table and to its list of entries.
struct LibraryBinding {
    const char16_t* fileName;
    HMODULE* module;
    // When the library fails to load, its entries are still looked up with a null module instead
    // of being skipped.
    bool lookUpEvenWhenMissing;
    const EntryBinding* entries;
    size_t count;
    // Whether SystemDllUnbind frees this library; gdi32 and ntdll are marked to stay loaded.
    bool freedAtUnbind;
};

// Stringising the member name means each table member must be spelled exactly like the function it
// exports.
#define KY_ENTRY(member) \
    EntryBinding { #member, &RuntimeApiTable.member }

const EntryBinding kWs2Entries[] = {
    KY_ENTRY(WSAGetLastError),
    KY_ENTRY(WSAStartup),
    KY_ENTRY(WSACleanup),
    KY_ENTRY(WSAAsyncSelect),
    KY_ENTRY(getaddrinfo),
    KY_ENTRY(gethostbyaddr),
    KY_ENTRY(gethostbyname),
    KY_ENTRY(gethostname),
    KY_ENTRY(ntohs),
    KY_ENTRY(htons),
    KY_ENTRY(connect),
    KY_ENTRY(socket),
    KY_ENTRY(send),
    KY_ENTRY(sendto),
    KY_ENTRY(recvfrom),
    KY_ENTRY(accept),
    KY_ENTRY(closesocket),
    KY_ENTRY(shutdown),
    KY_ENTRY(listen),
    KY_ENTRY(bind),
    KY_ENTRY(inet_addr),
    KY_ENTRY(recv),
};
const EntryBinding kImmEntries[] = {
    KY_ENTRY(ImmGetContext),
    KY_ENTRY(ImmReleaseContext),
    KY_ENTRY(ImmGetOpenStatus),
    KY_ENTRY(ImmGetConversionStatus),
    KY_ENTRY(ImmNotifyIME),
    KY_ENTRY(ImmSetOpenStatus),
    KY_ENTRY(ImmGetCandidateListW),
    KY_ENTRY(ImmGetCandidateListCountW),
    KY_ENTRY(ImmGetCompositionStringW),
    KY_ENTRY(ImmSetCompositionStringW),
};
const EntryBinding kWinmmEntries[] = {
    KY_ENTRY(timeSetEvent),  KY_ENTRY(timeKillEvent),  KY_ENTRY(timeBeginPeriod),
    KY_ENTRY(timeEndPeriod), KY_ENTRY(timeGetTime),    KY_ENTRY(timeGetDevCaps),
    KY_ENTRY(joyGetPosEx),   KY_ENTRY(joyGetDevCapsW), KY_ENTRY(mciSendCommandW),
};
const EntryBinding kKernel32Entries[] = {
    KY_ENTRY(GetModuleHandleW),
    KY_ENTRY(VerifyVersionInfoW),
    KY_ENTRY(VerSetConditionMask),
};
const EntryBinding kOle32Entries[] = {
    KY_ENTRY(CoCreateInstance), KY_ENTRY(CoTaskMemAlloc),        KY_ENTRY(CoTaskMemFree),
    KY_ENTRY(CoInitializeEx),   KY_ENTRY(CoFreeUnusedLibraries), KY_ENTRY(CoUninitialize),
};
const EntryBinding kComctl32Entries[] = {KY_ENTRY(InitCommonControls)};
const EntryBinding kUser32Entries[] = {
    KY_ENTRY(WINNLSEnableIME),     KY_ENTRY(UpdateLayeredWindow),   KY_ENTRY(CreateWindowExW),
    KY_ENTRY(EnumDisplayDevicesW), KY_ENTRY(CloseTouchInputHandle), KY_ENTRY(GetTouchInputInfo),
    KY_ENTRY(IsTouchWindow),       KY_ENTRY(RegisterTouchWindow),   KY_ENTRY(UnregisterTouchWindow),
};
const EntryBinding kGdi32Entries[] = {KY_ENTRY(AddFontMemResourceEx), KY_ENTRY(RemoveFontMemResourceEx)};
const EntryBinding kNtdllEntries[] = {KY_ENTRY(RtlGetVersion)};
const EntryBinding kDwmapiEntries[] = {KY_ENTRY(DwmEnableComposition)};

#undef KY_ENTRY

// std::size takes the entry count from the array itself, so adding an entry needs no separate
// count edit.
#define KY_LIBRARY(file, module, always, entries, freed) \
    LibraryBinding { file, &RuntimeApiTable.module, always, entries, std::size(entries), freed }

// In binding order.
const LibraryBinding kLibraries[] = {
    KY_LIBRARY(u"ws2_32.dll", ws2_32, true, kWs2Entries, true),
    KY_LIBRARY(u"Imm32.dll", imm32, true, kImmEntries, true),
    KY_LIBRARY(u"winmm.dll", winmm, true, kWinmmEntries, true),
    KY_LIBRARY(u"kernel32.dll", kernel32, true, kKernel32Entries, true),
    KY_LIBRARY(u"ole32.dll", ole32, true, kOle32Entries, true),
    KY_LIBRARY(u"comctl32.dll", comctl32, false, kComctl32Entries, true),
    KY_LIBRARY(u"User32.dll", user32, true, kUser32Entries, true),
    KY_LIBRARY(u"gdi32.dll", gdi32, false, kGdi32Entries, false),
    KY_LIBRARY(u"ntdll.dll", ntdll, false, kNtdllEntries, false),
    KY_LIBRARY(u"dwmapi.dll", dwmapi, false, kDwmapiEntries, true),
};

#undef KY_LIBRARY

// memcpy avoids a cast from FARPROC to each member's own function-pointer type; passing null
// clears the slot.
void SetEntry(const EntryBinding& entry, FARPROC proc)
{
    // Every member is a function pointer of the same size as FARPROC.
    std::memcpy(entry.slot, &proc, sizeof proc);
}

// An exact, case-sensitive match on the file name as spelled in kLibraries, terminator included;
// returns null when no library matches.
const LibraryBinding* LibraryNamed(const char16_t* fileName)
{
    for (const auto& library : kLibraries)
        if (std::char_traits<char16_t>::compare(library.fileName, fileName,
                                                std::char_traits<char16_t>::length(fileName) + 1) == 0)
            return &library;
    return nullptr;
}

}  // namespace

int SystemDllBind()
{
    for (const auto& library : kLibraries) {
        // Libraries that are already bound are skipped, so repeated calls load each one once;
        // after SystemDllUnbind, only the freed libraries are loaded again.
        if (*library.module != nullptr) continue;
        *library.module = LoadLibraryW(library.fileName);
        // A failed load without the flag leaves the entries as they were: null from the
        // zero-filled table or from unbinding.
        if (*library.module == nullptr && !library.lookUpEvenWhenMissing) continue;
        for (size_t i = 0; i < library.count; ++i)
            SetEntry(library.entries[i], GetProcAddress(*library.module, library.entries[i].name));
    }
    return 0;
}

int SystemDllUnbind()
{
    // The release order differs from the binding order: dwmapi and User32 go first and comctl32
    // last; gdi32 and ntdll are absent, matching their freedAtUnbind flags.
    static const char16_t* const kOrder[] = {u"dwmapi.dll", u"User32.dll",   u"ws2_32.dll", u"Imm32.dll",
                                             u"winmm.dll",  u"kernel32.dll", u"ole32.dll",  u"comctl32.dll"};
    for (const char16_t* name : kOrder) {
        const LibraryBinding* library = LibraryNamed(name);
        // Skips names missing from kLibraries, libraries kept loaded and libraries never loaded,
        // so a second call changes nothing.
        if (!library || !library->freedAtUnbind || *library->module == nullptr) continue;
        FreeLibrary(*library->module);
        *library->module = nullptr;
        // Entries are nulled together with the handle, so nothing reaches the freed library
        // through the table.
        for (size_t i = 0; i < library->count; ++i) SetEntry(library->entries[i], nullptr);
    }
    return 0;
}

}  // namespace KyLib
