// Global memory blocks and the clipboard. Unicode text goes to and comes from
// the desktop's clipboard through SDL; the layer keeps it itself when SDL's
// video cannot start.
#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "TextConvert.h"
#include "UserInternal.h"
#include "win/kernel.h"

namespace KyPlatform {
namespace {

// One allocation behind an HGLOBAL: `size` is the byte count asked for (0 stays 0 though one byte
// is allocated), `locks` counts GlobalLock calls not yet matched by GlobalUnlock, and `data` comes
// from malloc or calloc and is freed by GlobalFree.
struct GlobalBlock {
    SIZE_T size;
    int locks;
    void* data;
};

std::mutex gGlobalMutex;
// Allocated once and never deleted, so the registry still works during static destruction; read
// and change it only with gGlobalMutex held.
std::map<HGLOBAL, GlobalBlock*>& GlobalBlocks()
{
    static auto* blocks = new std::map<HGLOBAL, GlobalBlock*>();
    return *blocks;
}

// Null for a handle that is not registered, including one already freed; call with gGlobalMutex
// held.
GlobalBlock* BlockOf(HGLOBAL handle)
{
    auto found = GlobalBlocks().find(handle);
    return found == GlobalBlocks().end() ? nullptr : found->second;
}

std::mutex gClipboardMutex;
DWORD gClipboardOwnerThread = 0;  // the thread that holds it open
bool gClipboardEmptied = false;
// Once SetClipboardData takes a block, the clipboard owns it: it is freed when replaced, emptied
// or published at close.
HGLOBAL gPendingText = nullptr;  // set while open, published at close
HGLOBAL gReadBlock = nullptr;    // what GetClipboardData handed out
std::u16string gLocalText;       // without SDL's video
bool gLocalHasText = false;

// 0 means no thread holds the clipboard open.
bool ClipboardOpenedHere() { return gClipboardOwnerThread != 0 && gClipboardOwnerThread == GetCurrentThreadId(); }

// A handle from GetClipboardData stays valid only until the next read, EmptyClipboard or
// CloseClipboard.
void ReadBlockDrop()
{
    if (gReadBlock) GlobalFree(gReadBlock);
    gReadBlock = nullptr;
}

// SDL's clipboard is used only on the SDL thread once video is ready; any other caller sees the
// layer's own copy.
bool SystemHasText()
{
    if (SdlVideoReady() && OnSdlThread()) return SDL_HasClipboardText() == SDL_TRUE;
    return gLocalHasText;
}

std::u16string SystemText()
{
    if (SdlVideoReady() && OnSdlThread()) {
        char* text = SDL_GetClipboardText();
        // A null answer from SDL reads as empty text.
        std::u16string wide = Utf8ToUtf16(text ? text : "");
        SDL_free(text);
        return wide;
    }
    return gLocalText;
}

void SystemTextSet(const std::u16string& text, bool present)
{
    if (SdlVideoReady() && OnSdlThread()) {
        // Clearing (present false) gives SDL an empty string.
        SDL_SetClipboardText(present ? Utf16ToUtf8(text.c_str()).c_str() : "");
        return;
    }
    gLocalText = text;
    gLocalHasText = present;
}

}  // namespace
}  // namespace KyPlatform

using namespace KyPlatform;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    // The handle is the block's own address, so each live handle is distinct.
    auto* block = new (std::nothrow) GlobalBlock{bytes, 0, nullptr};
    if (!block) return nullptr;
    // A zero-byte request still gets one byte, so `data` is never null while GlobalSize reports 0.
    block->data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!block->data) {
        delete block;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(gGlobalMutex);
    auto handle = static_cast<HGLOBAL>(block);
    GlobalBlocks()[handle] = block;
    return handle;
}

void* GlobalLock(HGLOBAL handle)
{
    std::lock_guard<std::mutex> lock(gGlobalMutex);
    GlobalBlock* block = BlockOf(handle);
    if (!block) return nullptr;
    ++block->locks;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL handle)
{
    std::lock_guard<std::mutex> lock(gGlobalMutex);
    GlobalBlock* block = BlockOf(handle);
    if (!block || block->locks == 0) return FALSE;
    // FALSE both for a block that was not locked and for the unlock that drops the count to 0;
    // TRUE while locks remain.
    return --block->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL handle)
{
    std::lock_guard<std::mutex> lock(gGlobalMutex);
    GlobalBlock* block = BlockOf(handle);
    return block ? block->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL handle)
{
    std::lock_guard<std::mutex> lock(gGlobalMutex);
    GlobalBlock* block = BlockOf(handle);
    // Failure hands the handle back unchanged; success returns null.
    if (!block) return handle;
    GlobalBlocks().erase(handle);
    std::free(block->data);
    delete block;
    return nullptr;
}

BOOL OpenClipboard(HWND)
{
    std::lock_guard<std::mutex> lock(gClipboardMutex);
    // The same thread may open it again, which clears any earlier EmptyClipboard.
    if (gClipboardOwnerThread != 0 && gClipboardOwnerThread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    gClipboardOwnerThread = GetCurrentThreadId();
    gClipboardEmptied = false;
    return TRUE;
}

BOOL CloseClipboard()
{
    std::lock_guard<std::mutex> lock(gClipboardMutex);
    if (!ClipboardOpenedHere()) return FALSE;
    if (gPendingText) {
        std::u16string text;
        // gGlobalMutex is taken inside gClipboardMutex here, so that order must hold wherever both
        // are taken.
        if (const auto* units = static_cast<const char16_t*>(GlobalLock(gPendingText))) {
            // The block need not hold a terminator: read within its size.
            const size_t capacity = GlobalSize(gPendingText) / 2;
            // For example, a 10-byte block gives a capacity of 5 units, and "hi" followed by a
            // zero stops n at 2.
            size_t n = 0;
            while (n < capacity && units[n]) ++n;
            text.assign(units, n);
            GlobalUnlock(gPendingText);
        }
        // If the lock fails, the text is still published, as present but empty.
        SystemTextSet(text, true);
        GlobalFree(gPendingText);
        gPendingText = nullptr;
    } else if (gClipboardEmptied) {
        // Emptied with nothing set: the system clipboard is cleared.
        SystemTextSet(u"", false);
    }
    ReadBlockDrop();
    gClipboardOwnerThread = 0;
    return TRUE;
}

BOOL EmptyClipboard()
{
    std::lock_guard<std::mutex> lock(gClipboardMutex);
    if (!ClipboardOpenedHere()) return FALSE;
    if (gPendingText) GlobalFree(gPendingText);
    gPendingText = nullptr;
    ReadBlockDrop();
    gClipboardEmptied = true;
    return TRUE;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    std::lock_guard<std::mutex> lock(gClipboardMutex);
    if (format != CF_UNICODETEXT) return FALSE;
    // While this thread has set or emptied the clipboard, the answer comes from the pending text,
    // not the system's.
    if (ClipboardOpenedHere() && (gPendingText || gClipboardEmptied)) return gPendingText != nullptr;
    return SystemHasText() ? TRUE : FALSE;
}

HANDLE GetClipboardData(UINT format)
{
    std::lock_guard<std::mutex> lock(gClipboardMutex);
    if (!ClipboardOpenedHere() || format != CF_UNICODETEXT) return nullptr;
    // The caller gets the pending block itself, still owned by the clipboard.
    if (gPendingText) return gPendingText;
    // After EmptyClipboard, the system's text is hidden until close.
    if (gClipboardEmptied || !SystemHasText()) return nullptr;
    ReadBlockDrop();
    const std::u16string text = SystemText();
    // For example, "ab" takes 3 units with the terminator, so 6 bytes.
    gReadBlock = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
    if (auto* units = static_cast<char16_t*>(GlobalLock(gReadBlock))) {
        std::memcpy(units, text.c_str(), (text.size() + 1) * 2);
        GlobalUnlock(gReadBlock);
    }
    return gReadBlock;
}

HANDLE SetClipboardData(UINT format, HANDLE block)
{
    std::lock_guard<std::mutex> lock(gClipboardMutex);
    // A block of size 0 is refused.
    if (!ClipboardOpenedHere() || format != CF_UNICODETEXT || !block || GlobalSize(block) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Setting the same block again keeps it and does not free it.
    if (gPendingText && gPendingText != block) GlobalFree(gPendingText);
    gPendingText = block;
    return block;
}
