#pragma once
// The input method: a window's input context with its composition string,
// cursor and result, and its open status. Reached by name through the module
// "Imm32.dll". The layer follows the system's text input: composition text and
// cursor and committed text are real; candidate lists, setting the
// composition string and reconversion are not available and report failure.
#include "types.h"

struct HIMC__;
typedef HIMC__* HIMC;

// lParam flags of WM_IME_COMPOSITION and indexes of ImmGetCompositionStringW.
#define GCS_COMPATTR 0x0010u
#define GCS_COMPCLAUSE 0x0020u
#define GCS_CURSORPOS 0x0080u
#define GCS_COMPSTR 0x0008u
#define GCS_RESULTSTR 0x0800u
#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)

// Attributes of the composition's characters.
#define ATTR_INPUT 0x00
#define ATTR_TARGET_CONVERTED 0x01

// wParam of WM_IME_NOTIFY.
#define IMN_CLOSESTATUSWINDOW 0x0001u
#define IMN_OPENSTATUSWINDOW 0x0002u
#define IMN_CHANGECANDIDATE 0x0003u
#define IMN_CLOSECANDIDATE 0x0004u
#define IMN_OPENCANDIDATE 0x0005u
#define IMN_SETOPENSTATUS 0x0008u
#define IMN_SETCANDIDATEPOS 0x0009u

// wParam of WM_IME_REQUEST.
#define IMR_RECONVERTSTRING 0x0004u

// ImmNotifyIME.
#define NI_COMPOSITIONSTR 0x0015u
#define CPS_COMPLETE 0x0001u
#define CPS_CANCEL 0x0004u

// ImmSetCompositionStringW.
#define SCS_SETSTR 0x0009u
#define SCS_SETRECONVERTSTRING 0x00010000u
#define SCS_QUERYRECONVERTSTRING 0x00020000u

struct RECONVERTSTRING {
    DWORD dwSize;
    DWORD dwVersion;
    DWORD dwStrLen;     // units
    DWORD dwStrOffset;  // bytes from the start of the structure
    DWORD dwCompStrLen;
    DWORD dwCompStrOffset;
    DWORD dwTargetStrLen;
    DWORD dwTargetStrOffset;
};

struct CANDIDATELIST {
    DWORD dwSize;
    DWORD dwStyle;
    DWORD dwCount;
    DWORD dwSelection;
    DWORD dwPageStart;
    DWORD dwPageSize;
    DWORD dwOffset[1];
};

// The window's context; null while the window's IME is disabled.
HIMC ImmGetContext(HWND window);
BOOL ImmReleaseContext(HWND window, HIMC context);
BOOL ImmGetOpenStatus(HIMC context);
// Posts WM_IME_NOTIFY with IMN_SETOPENSTATUS to the context's window when
// the status changes.
BOOL ImmSetOpenStatus(HIMC context, BOOL open);
BOOL ImmGetConversionStatus(HIMC context, DWORD* conversion, DWORD* sentence);
// NI_COMPOSITIONSTR with CPS_CANCEL drops the composition and restarts the
// system's text input; CPS_COMPLETE commits it as a result.
BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value);
// Bytes of the candidate list; always 0 here.
DWORD ImmGetCandidateListW(HIMC context, DWORD index, CANDIDATELIST* list, DWORD bytes);
DWORD ImmGetCandidateListCountW(HIMC context, DWORD* listCount);
// GCS_COMPSTR / GCS_RESULTSTR: bytes copied (bytes needed when buffer is null
// or bytes is 0), never terminated; GCS_CURSORPOS: the cursor in units;
// GCS_COMPATTR: one attribute byte per unit; GCS_COMPCLAUSE: the clause
// boundaries as DWORDs (bytes). IMM_ERROR_GENERAL for a null context.
LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD bytes);
// FALSE: the system's input method takes no composition from the program.
BOOL ImmSetCompositionStringW(HIMC context, DWORD index, const void* composition, DWORD compositionBytes,
                              const void* reading, DWORD readingBytes);
