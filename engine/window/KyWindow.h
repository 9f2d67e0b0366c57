#pragma once
// The main window: its state, start-up and shutdown, window mode and
// placement, and the window extras (title, cursor, clipboard, wheel,
// foreground, composition). Its procedure and message pump belong to the
// life cycle above every subsystem (system/KyPump.h), reached through
// WindowHooks.
#include <atomic>
#include <cstdint>

#include "win/gdi_dib.h"
#include "win/kernel.h"
#include "win/shell.h"
#include "win/user.h"

namespace KyLib {

struct BaseImage;

constexpr int kActivationRingSize = 512;
constexpr int kClickHistorySize = 32;
constexpr int kWindowTextUnits = 256;    // 512 bytes of wide text
constexpr int kMenuItemTextUnits = 129;  // 128 characters and the terminator
constexpr int kCommandRingSize = 32;
constexpr int kToolbarButtonMax = 64;
constexpr int kToolbarFirstButtonId = 1280;
constexpr int kDroppedFileMax = 1000;

struct ActivationEvent {
    int32_t wParam;
    int32_t lParam;
    int32_t fromActivateApp;
};

struct ClickRecord {
    int32_t button;  // 1 left, 2 right, 4 middle
    int32_t x;
    int32_t y;
};

// One item of the menu bar or of one of its submenus.
struct MenuItemRecord {
    HMENU menu;
    int32_t position;
    int32_t id;  // -1 for an item that opens a submenu
    char16_t text[kMenuItemTextUnits];
};

struct ToolbarButtonRecord {
    int32_t id;
    int32_t image;
};

struct MainWindowStateRecord {
    // System information, written by the system report.
    int32_t osVersion;
    int32_t threadSetting;  // logical processors

    // Handles.
    HINSTANCE instance;
    HWND mainWindow;
    uint32_t mainThreadId;

    // Settings that may be given before start-up; the reset keeps them.
    int32_t windowMode;  // 1 window, 0 full screen
    double scaleX;
    double scaleY;
    int32_t positionX;
    int32_t positionY;
    int32_t positionValid;
    char16_t title[kWindowTextUnits];
    int32_t titleSet;
    char16_t className[kWindowTextUnits];
    char16_t startDirectory[1536];  // 3072 bytes
    int32_t comStarted;             // kept too, so that the end uninitialises COM
    // The two layered-window modes: either one has every frame handed to the
    // window through LayeredWindowRefresh instead of presented (the software
    // renderer asks for both). Nothing in this program sets them.
    int32_t layeredWindowFlags[2];
    HMENU menu;               // the menu bar (MenuSet); the program's, never destroyed here
    int32_t dropFilesAccept;  // the window takes dropped files (DropFilesAcceptSet)

    // Run-time flags, cleared by the reset.
    int32_t visibleStyle;
    std::atomic<int32_t> quit;
    int32_t closeRequested;
    std::atomic<int32_t> destroyed;
    std::atomic<int32_t> active;
    std::atomic<int32_t> minimised;
    std::atomic<int32_t> ending;  // 1 during the engine end, 4 after WM_CLOSE
    int32_t creatingWindow;
    int32_t repaintRequested;
    uint32_t lastRepaintTime;
    int32_t runWhileInactive;
    int32_t pumpReentryGuard;
    int32_t inPump;
    int32_t painting;
    int32_t painted;
    int32_t modalLoop;
    int32_t modeChange;
    int32_t cursorSetting;  // 1 show, 0 hide
    int32_t cursorShown;
    int32_t menuReveal;
    int32_t wheelSum;  // 1/120 notch
    int32_t compositionOff;

    // Rectangles.
    RECT clientArea;  // screen coordinates
    RECT windowRect;
    int32_t captionHeight;
    int32_t maximisedPlacement;
    RECT maximisedClientRect;
    RECT maximisedWindowRect;
    RECT lastMaximisedRect;
    RECT normalRect;
    int32_t normalRectValid;

    // Activation changes that arrived while the pump dispatched.
    ActivationEvent activationRing[kActivationRingSize];
    int32_t activationCount;
    int32_t activationHead;
    int32_t activationTail;

    ClickRecord clickHistory[kClickHistorySize];
    int32_t clickCount;
    // Dropped paths: a tracked array of kDroppedFileMax tracked strings.
    char16_t** droppedFiles;
    int32_t droppedFileCount;

    // The menu bar's items (a tracked array), whether it is attached, and
    // the command ids of WM_COMMAND not yet taken.
    MenuItemRecord* menuItems;
    int32_t menuItemCount;
    int32_t menuShown;
    int32_t commandIds[kCommandRingSize];
    int32_t commandCount;
    int32_t commandHead;

    // The toolbar, the bitmap of its buttons' images and its buttons.
    HWND toolbar;
    HBITMAP toolbarBitmap;
    int32_t toolbarImageCount;
    ToolbarButtonRecord toolbarButtons[kToolbarButtonMax];
    int32_t toolbarButtonCount;

    int32_t windowShaped;  // a region cut the window (WindowShapeApply)

    // The image shown instead of the last frame while inactive, and the graph
    // made from it; nothing in this program sets one.
    BaseImage* inactiveImage;
    int32_t inactiveGraph;
    // Set with the graph by whoever makes it from the inactive image: the
    // window's end releases the graph through it.
    int (*inactiveGraphRelease)(int graph);
};
extern MainWindowStateRecord MainWindowState;

// ---- Start-up and shutdown ----------------------------------------------------------------
int SystemInfoLog();
int ComStartUp();
int ComShutDown();
int WindowSystemStartUp();
int WindowSystemShutDown();

// ---- The one running copy ------------------------------------------------------------------
// A copy of the program claims to be the one that runs with a named mutex
// named as the window class its start makes (the class set, else the title
// given before start-up, else the engine's default): of any number of copies
// asking at once exactly one gets it, and keeps it until its window system
// ends (or its start fails). The double-start check of the window start
// refuses a copy that another holds it against.
// 0 when this copy holds the claim (or none could be made at all, which
// leaves the check to the window search alone); -1 when another copy holds
// it, and from then on until the check has refused this start.
int InstanceClaim();
// The claim taken before the log opens (the first step of a start, and of
// the settings given before it that write the log): a copy that another
// holds it against leaves the log file alone, since in one folder it is the
// running copy's. 0 or -1 as InstanceClaim.
int InstanceClaimBeforeLog();
// Gives the claim up (nothing when none is held) and forgets a refusal.
void InstanceRelease();
// The OS version code of a version report (the previous code when the
// combination is not known); the name is written to *name.
int OsVersionCode(DWORD platform, DWORD major, DWORD minor, const char16_t* service, int previous,
                  const char16_t** name, const char16_t** suffix);

// ---- Activation ----------------------------------------------------------------------------
int WindowActiveQuery();
int RunWhileInactiveQuery();

// ---- What the window needs from the layers above it ------------------------------------------
// The life cycle (system/) fills this table when the engine starts, with its
// window procedure, pump and inactive wait and the graphics core's logical
// screen; tests that start a window without the engine fill it the same way
// (EngineHooksInstall). Until then every entry but the procedure stands for
// nothing above the window: the pump only reports a quit, the wait returns,
// the screen is 640 x 480 and no display mode is chosen. The window system
// does not start without a procedure.
// An image file as the window's shape and toolbar read it: its pixels in
// the file's own layout (bytesPerPixel bytes a pixel, rows of `pitch` bytes)
// and the same pixels as 0x00RRGGBB in rows of `width`; both tracked blocks
// (WindowImageRelease).
struct WindowImage {
    void* pixels;
    uint32_t* rgb;
    int32_t width, height, pitch, bytesPerPixel;
};
void WindowImageRelease(WindowImage* image);

struct WindowHookTable {
    WNDPROC MainWindowProcedure;
    int (*PumpMessages)();
    void (*InactiveWait)();
    // The logical screen's size.
    void (*MainScreenSize)(int* width, int* height);
    // The client size in window mode (640 x 480 while the screen emulates
    // 320 x 240, else the screen's size) and in full screen (the display mode
    // the graphics core chooses for the screen).
    void (*WindowedClientSize)(int* width, int* height);
    void (*FullScreenClientSize)(int* width, int* height);
    // Non-zero while the graphics core changes the screen mode.
    int (*ScreenModeChanging)();
    // Full screen: desktop to screen coordinates and screen to client
    // coordinates; -1 when the screen is not scaled into the display.
    int (*DesktopToDrawScreenPos)(int x, int y, int* outX, int* outY);
    int (*DrawScreenToClientPos)(int x, int y, int* outX, int* outY);
    // Reads an image file through the image layer: 0, or -1 (nothing read).
    int (*ImageFileLoad)(const char16_t* path, WindowImage* image);
};
extern WindowHookTable WindowHooks;
// The table with nothing above the window.
WindowHookTable WindowHooksDefault();

// ---- Window mode, placement and style ----------------------------------------------------------
constexpr DWORD kWindowModeStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kWindowModeExStyle = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
constexpr DWORD kFullScreenStyle = WS_POPUP;
constexpr DWORD kFullScreenExStyle = WS_EX_TOPMOST;

int WindowModeFlagStore(int flag);
int WindowStyleForModeApply(int centre);
int WindowPlacementUpdate();
int WindowPositionRequest(int x, int y);
double WindowScaleQuery(double* x, double* y);
int WindowScaleSet(double x, double y);
int WindowClientSizeQuery(int* width, int* height);
int CurrentDisplayInfoQuery(int* width, int* height, int* colourBits, int* refreshRate, int* left, int* top);
int ScreenPointToDrawPoint(int x, int y, int* outX, int* outY);
int CursorPositionInDrawUnits(int* x, int* y);
int CursorPositionFromDrawPoint(int x, int y);
HWND DrawWindowHandleQuery();
HWND MainWindowHandleQuery();
int WindowedModeQuery();
int CloseRequestedQuery();

// ---- Window extras -----------------------------------------------------------------------------
int WindowTitleSet(const char* title);
int WindowTitleApply(const char* title);
int CursorVisibilityApply(int value);
int ClipboardTextTake(char16_t* buffer);
int ClipboardTextPut(const char16_t* text);
int WheelNotchCount(int consume);
void ForceForegroundWindow(HWND window, int topmost);
int DesktopCompositionEnable(int on);
int ClickHistoryRecord(int button, int x, int y);

// ---- Menu bar ------------------------------------------------------------------------------------
// The menu bar: before start-up the start-up takes it, after start-up it is
// attached at once (null removes it). The menu stays the caller's.
int MenuSet(HMENU menu);
// Collects the items of the menu bar and its submenus into the item list.
int MenuItemsCollect();
// Attaches the menu bar in window mode and, in full screen, while the
// pointer is near the top (the menu-reveal state); 0 at once without a menu.
int MenuVisibilityApply();
// 1 while the menu bar is attached to the main window.
int MenuShownQuery();
// The id of the first command item with the text, or -1.
int MenuItemIdFind(const char16_t* text);
// WM_COMMAND ids, oldest first: recorded by the window procedure, taken by
// the program (-1 when none is waiting).
int MenuCommandRecord(int id);
int MenuCommandTake();
// Detaches the menu bar and frees the item list (the window's end).
int MenuRelease();

// ---- Toolbar -------------------------------------------------------------------------------------
// Makes the toolbar anew from a bitmap file (or a resource id; the program
// carries none) whose square images, side by side, become one button each
// with ids from kToolbarFirstButtonId. No bitmap (null path, id -1) only
// removes the toolbar.
int ToolbarCreate(const char16_t* bitmapPath, int resourceId);
// The same with a path in the current char code.
int ToolbarCreateFromPath(const char* path, int resourceId);
// Adds a button with the image; its id, or -1.
int ToolbarButtonAdd(int image);
int ToolbarButtonsClear();
// The index of the button with the id in the button list, or -1.
int ToolbarButtonIndexFind(int id);
int ToolbarHeightQuery();

// ---- Window shape ----------------------------------------------------------------------------------
// One rectangle per run of non-zero pixels per row (a pixel is zero when
// all its bytes are); null for a mask that is not 1 to 4 bytes a pixel,
// rows shorter than the width, or no memory.
HRGN RegionFromPixelMask(const void* pixels, int width, int height, int pitch, int bytesPerPixel);
// Cuts the window to the mask's non-zero pixels, the mask's corner on the
// client area's; null pixels give the window its whole rectangle again.
int WindowShapeApply(const void* pixels, int width, int height, int pitch, int bytesPerPixel);
// The same with the pixels of an image file; a null path removes the shape.
int WindowShapeFromFile(const char16_t* path);

// ---- Dropped files ------------------------------------------------------------------------------
int DropFilesAcceptSet(int accept);
int DropFilesAcceptApply();
// The window procedure's WM_DROPFILES: stores the paths (up to
// kDroppedFileMax in the list) and ends the drop.
int DroppedFilesStore(HDROP drop);
int DroppedFileCountQuery();
// The path's length in units; with a buffer it is copied (cut to units - 1
// and terminated). -1 for no such path.
int DroppedFilePathQuery(int index, char16_t* buffer, int units);
int DroppedFileListClear();

// A picture for the layered window: top-down rows of 16- or 32-bit pixels
// with their channel masks.
struct LayeredWindowImage {
    const void* pixels;
    int32_t width, height, pitch;
    int32_t bitsPerPixel;
    uint32_t redMask, greenMask, blueMask;
};
// Copies the picture (or its part) into a 32-bit DIB section and hands it to
// the main window through UpdateLayeredWindow; `dc` is the screen's context
// or null. -1 without a window, a usable picture or the entry.
int LayeredWindowRefresh(const LayeredWindowImage* image, const RECT* part, HDC dc, int x, int y);

}  // namespace KyLib
