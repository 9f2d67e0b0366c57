#pragma once
// Desktop services: desktop composition (nothing to do on this platform),
// files dropped on a window, and the common controls (the toolbar).
#include "types.h"
#include "user.h"

HRESULT DwmEnableComposition(UINT enable);

// ---- Dropped files ----------------------------------------------------------------------------
// A window that accepts files gets WM_DROPFILES with an HDROP in wParam for
// each drop of one or more files on it; the receiver ends it with
// DragFinish. Paths are in the layer's Windows form ("Z:\home\...").
struct HDROP__;
typedef HDROP__* HDROP;
void DragAcceptFiles(HWND window, BOOL accept);
// Index 0xFFFFFFFF: the number of files. With a null buffer the path's
// length in units; else the units copied (cut to capacity - 1, terminated).
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT capacity);
// Where the files were dropped, in the window's client coordinates; TRUE
// when inside the client area.
BOOL DragQueryPoint(HDROP drop, POINT* point);
void DragFinish(HDROP drop);

// ---- Common controls: the toolbar ---------------------------------------------------------------
// InitCommonControls registers the toolbar's class. A toolbar is a child of
// a top-level window (CreateWindowExW with WS_CHILD): a strip along the top
// of its parent's client area, as wide as that area, as tall as its buttons
// and a border, drawn by the layer over whatever the parent draws there.
// Each button shows one image of the bitmaps added to it; a click on a
// button (press and release over it) posts WM_COMMAND to the parent with the
// button's id in the low word of wParam and the toolbar in lParam.
void InitCommonControls();

#define TOOLBARCLASSNAMEW u"ToolbarWindow32"
#define CCS_TOP 0x0001u
#define TBSTYLE_FLAT 0x0800u
#define TBSTATE_ENABLED 0x04u
#define BTNS_BUTTON 0x00u
#define BTNS_SEP 0x01u

struct TBBUTTON {
    int iBitmap;  // image index; a separator's width in pixels (0: the default)
    int idCommand;
    BYTE fsState;
    BYTE fsStyle;
    BYTE bReserved[6];
    DWORD_PTR dwData;
    INT_PTR iString;
};
// hInst null: nID is the HBITMAP whose images are copied into the toolbar.
struct TBADDBITMAP {
    HINSTANCE hInst;
    UINT_PTR nID;
};

#define TB_ENABLEBUTTON (WM_USER + 1)
#define TB_ADDBITMAP (WM_USER + 19)     // wParam images in the bitmap, lParam TBADDBITMAP*: first image's index, -1
#define TB_DELETEBUTTON (WM_USER + 22)  // wParam index
#define TB_GETBUTTON (WM_USER + 23)     // wParam index, lParam TBBUTTON*
#define TB_BUTTONCOUNT (WM_USER + 24)
#define TB_COMMANDTOINDEX (WM_USER + 25)  // wParam id: index or -1
#define TB_BUTTONSTRUCTSIZE (WM_USER + 30)
#define TB_SETBUTTONSIZE (WM_USER + 31)  // lParam MAKELONG(width, height)
#define TB_SETBITMAPSIZE (WM_USER + 32)  // lParam MAKELONG(width, height) of one image
#define TB_AUTOSIZE (WM_USER + 33)
#define TB_ADDBUTTONSW (WM_USER + 68)  // wParam count, lParam TBBUTTON*
