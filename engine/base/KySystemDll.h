/*
 * Declares the table of system entry points bound at run time and the two calls that fill and
 * clear it. Each library's HMODULE sits directly before its own functions. A member typed with
 * decltype can be called with the system signature, while a FARPROC member must be cast first.
 * SystemDllBind stores each lookup into the member of the same name; SystemDllUnbind frees all
 * libraries but gdi32 and ntdll and nulls their members again, so callers test a member for null
 * before each use.
 */
#pragma once
// Run-time binding of system libraries: every optional system function is
// looked up by name at start-up into RuntimeApiTable, where a missing one
// reads as null.
#include <cstdint>

#include "win/com.h"
#include "win/kernel.h"
#include "win/shell.h"
#include "win/winmm.h"

namespace KyLib {

// Entries whose declarations the engine does not use yet are kept as FARPROC.
struct RuntimeApiTableRecord {
    HMODULE ws2_32;
    // Member names double as the export names given to GetProcAddress, so renaming one breaks its
    // lookup.
    FARPROC WSAGetLastError, WSAStartup, WSACleanup, WSAAsyncSelect, getaddrinfo, gethostbyaddr, gethostbyname,
        gethostname, ntohs, htons, connect, socket, send, sendto, recvfrom, accept, closesocket, shutdown, listen, bind,
        inet_addr, recv;

    HMODULE imm32;
    FARPROC ImmGetContext, ImmReleaseContext, ImmGetOpenStatus, ImmGetConversionStatus, ImmNotifyIME, ImmSetOpenStatus,
        ImmGetCandidateListW, ImmGetCandidateListCountW, ImmGetCompositionStringW, ImmSetCompositionStringW;

    HMODULE winmm;
    // Typed from the system declaration, so each call through it is checked against the real
    // signature.
    decltype(&::timeSetEvent) timeSetEvent;
    decltype(&::timeKillEvent) timeKillEvent;
    decltype(&::timeBeginPeriod) timeBeginPeriod;
    decltype(&::timeEndPeriod) timeEndPeriod;
    decltype(&::timeGetTime) timeGetTime;
    decltype(&::timeGetDevCaps) timeGetDevCaps;
    decltype(&::joyGetPosEx) joyGetPosEx;
    decltype(&::joyGetDevCapsW) joyGetDevCapsW;
    decltype(&::mciSendCommandW) mciSendCommandW;

    HMODULE kernel32;
    decltype(&::GetModuleHandleW) GetModuleHandleW;
    decltype(&::VerifyVersionInfoW) VerifyVersionInfoW;
    decltype(&::VerSetConditionMask) VerSetConditionMask;

    HMODULE ole32;
    decltype(&::CoCreateInstance) CoCreateInstance;
    decltype(&::CoTaskMemAlloc) CoTaskMemAlloc;
    decltype(&::CoTaskMemFree) CoTaskMemFree;
    decltype(&::CoInitializeEx) CoInitializeEx;
    decltype(&::CoFreeUnusedLibraries) CoFreeUnusedLibraries;
    decltype(&::CoUninitialize) CoUninitialize;

    HMODULE comctl32;
    decltype(&::InitCommonControls) InitCommonControls;

    HMODULE user32;
    FARPROC WINNLSEnableIME, UpdateLayeredWindow, CreateWindowExW, EnumDisplayDevicesW, CloseTouchInputHandle,
        GetTouchInputInfo, IsTouchWindow, RegisterTouchWindow, UnregisterTouchWindow;

    HMODULE gdi32;
    FARPROC AddFontMemResourceEx, RemoveFontMemResourceEx;

    HMODULE ntdll;
    // ntdll is not freed by SystemDllUnbind, so this pointer stays usable once bound.
    decltype(&::RtlGetVersion) RtlGetVersion;

    HMODULE dwmapi;
    decltype(&::DwmEnableComposition) DwmEnableComposition;
};
// Zero-initialised at compile time: every module and entry reads null until SystemDllBind runs.
extern RuntimeApiTableRecord RuntimeApiTable;

// Returns 0 whether or not the libraries load; a missing function shows only as a null member.
int SystemDllBind();
// Frees libraries in its own fixed order, nulls their members and returns 0.
int SystemDllUnbind();

}  // namespace KyLib
