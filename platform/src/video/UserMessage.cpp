// Per-thread message queues: posted messages in order, then WM_QUIT, then
// WM_PAINT for a window with an invalid area, then due window timers.
// Messages sent to a window of the calling thread run its procedure at once.
#include <algorithm>
#include <chrono>
#include <map>

#include "UserInternal.h"
#include "win/kernel.h"
#include "win/winmm.h"

namespace KyPlatform {
namespace {

// Guards only the map of queues. Each queue's contents are guarded by its own mutex.
std::mutex gQueuesMutex;
// Queues are made on demand by QueueOfThread and shared by pointer, so a caller can keep using one
// after gQueuesMutex is released.
std::map<DWORD, std::shared_ptr<ThreadQueue>>& Queues()
{
    static auto* queues = new std::map<DWORD, std::shared_ptr<ThreadQueue>>();
    return *queues;
}

// A filter value of -1 matches only thread messages, which are those with a null window.
const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

bool InRange(UINT message, UINT first, UINT last)
{
    // A range of 0 to 0 means any message.
    if (first == 0 && last == 0) return true;
    return message >= first && message <= last;
}

bool WindowMatches(HWND filter, HWND target)
{
    if (filter == nullptr) return true;
    if (filter == kThreadOnly) return target == nullptr;
    return target == filter;
}

// Time and cursor position are taken when the message is made, which is when it is posted rather
// than when it is read.
MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = MessageTime();
    POINT point{};
    GetCursorPos(&point);
    msg.pt = point;
    return msg;
}

// The window's thread id, or 0 when there is no such window.
DWORD ThreadOfWindow(HWND window)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* object = FindWindowObject(window);
    return object ? object->threadId : 0;
}

// Looks for a WM_PAINT of a window of this thread that passes the filters.
bool TakePaint(DWORD threadId, HWND filter, UINT first, UINT last, MSG* out)
{
    // WM_PAINT is made on demand, not queued. Reading it does not clear `invalid`, so it keeps
    // coming until the window is validated. A thread-only filter never matches it.
    if (!InRange(WM_PAINT, first, last) || filter == kThreadOnly) return false;
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    for (WindowObject* window : WindowsOfThread(threadId)) {
        if (!window->invalid || !window->visible || !WindowMatches(filter, window->handle)) continue;
        *out = MakeMessage(window->handle, WM_PAINT, 0, 0);
        return true;
    }
    return false;
}

// Finds the first due timer that passes the filters. The procedure travels in lParam so
// DispatchMessageW can call it.
bool TakeTimer(ThreadQueue& queue, HWND filter, UINT first, UINT last, bool remove, MSG* out)
{
    if (!InRange(WM_TIMER, first, last)) return false;
    const DWORD now = timeGetTime();
    for (auto& timer : queue.timers) {
        if (!WindowMatches(filter, timer.window)) continue;
        // The signed difference keeps working across the wrap of the millisecond clock. With due
        // 0xFFFFFFF0 and now 0x10, now − due is 32, so the timer is due.
        if (static_cast<int32_t>(now - timer.due) < 0) continue;
        *out = MakeMessage(timer.window, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.procedure));
        // The next due time counts from now, not from the old due time, so missed periods do not
        // pile up. When peeking without removal, the timer stays due.
        if (remove) timer.due = now + timer.elapse;
        return true;
    }
    return false;
}

// Priority order is posted messages first, then quit, then paint, then timers.
bool PeekOnce(ThreadQueue& queue, HWND filter, UINT first, UINT last, UINT flags, MSG* out)
{
    const bool remove = (flags & PM_REMOVE) != 0;
    std::unique_lock<std::mutex> lock(queue.mutex);
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!WindowMatches(filter, it->hwnd) || !InRange(it->message, first, last)) continue;
        *out = *it;
        if (remove) queue.posted.erase(it);
        return true;
    }
    if (queue.quit && WindowMatches(filter, nullptr) && InRange(WM_QUIT, first, last)) {
        *out = MakeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
        // The quit stays pending until a read removes it.
        if (remove) queue.quit = false;
        return true;
    }
    // Released around TakePaint, which takes UserMutex, so this path does not hold the queue's
    // mutex while waiting for UserMutex.
    lock.unlock();
    if (TakePaint(queue.threadId, filter, first, last, out)) return true;
    lock.lock();
    return TakeTimer(queue, filter, first, last, remove, out);
}

}  // namespace

DWORD MessageTime() { return timeGetTime(); }

// A thread gets its queue the first time anything asks for it, including a post from another
// thread.
std::shared_ptr<ThreadQueue> QueueOfThread(DWORD threadId)
{
    std::lock_guard<std::mutex> lock(gQueuesMutex);
    auto& slot = Queues()[threadId];
    if (!slot) {
        slot = std::make_shared<ThreadQueue>();
        slot->threadId = threadId;
    }
    return slot;
}

bool PostToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool front)
{
    const DWORD threadId = ThreadOfWindow(window);
    // Fails for an unknown window, and no queue is created.
    if (threadId == 0) return false;
    auto queue = QueueOfThread(threadId);
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        const MSG msg = MakeMessage(window, message, wParam, lParam);
        // `front` puts the message ahead of everything already posted.
        if (front) queue->posted.push_front(msg);
        else queue->posted.push_back(msg);
    }
    // Waiters are woken after the queue's mutex is released.
    queue->posted_cv.notify_all();
    return true;
}

// The procedure is looked up under the lock and called without it, so it can call back into these
// functions.
LRESULT CallProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* object = FindWindowObject(window);
        if (!object) return 0;
        procedure = object->procedure;
    }
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

// Removes the window's posted messages and timers from every thread's queue. The lock order is the
// queue map, then each queue.
void QueueForgetWindow(HWND window)
{
    std::lock_guard<std::mutex> lock(gQueuesMutex);
    for (auto& [id, queue] : Queues()) {
        std::lock_guard<std::mutex> queueLock(queue->mutex);
        auto& posted = queue->posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == window; }),
                     posted.end());
        auto& timers = queue->timers;
        timers.erase(
            std::remove_if(timers.begin(), timers.end(), [&](const TimerRecord& t) { return t.window == window; }),
            timers.end());
    }
}

}  // namespace KyPlatform

using namespace KyPlatform;

BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove)
{
    if (!message) return FALSE;
    // Pumps SDL first, so pending events can become messages before the queue is read.
    SdlPumpEvents();
    auto queue = QueueOfThread(GetCurrentThreadId());
    return PeekOnce(*queue, window, first, last, remove, message) ? TRUE : FALSE;
}

BOOL GetMessageW(MSG* message, HWND window, UINT first, UINT last)
{
    // Returns -1 for a null message, FALSE for WM_QUIT and TRUE otherwise.
    if (!message) return -1;
    auto queue = QueueOfThread(GetCurrentThreadId());
    for (;;) {
        SdlPumpEvents();
        if (PeekOnce(*queue, window, first, last, PM_REMOVE, message))
            return message->message == WM_QUIT ? FALSE : TRUE;
        std::unique_lock<std::mutex> lock(queue->mutex);
        // The wait is bounded to 5 ms because paints, timers and SDL events do not signal the
        // condition variable.
        queue->posted_cv.wait_for(lock, std::chrono::milliseconds(5));
    }
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A null window posts to the calling thread's queue as a thread message.
    if (window == nullptr) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
    if (!PostToWindow(window, message, wParam, lParam)) {
        SetLastError(1400);  // not a window
        return FALSE;
    }
    return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Thread 0 is refused. Any other id gets a queue, even if that thread has never read messages.
    if (threadId == 0) return FALSE;
    auto queue = QueueOfThread(threadId);
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->posted.push_back(MakeMessage(nullptr, message, wParam, lParam));
    }
    queue->posted_cv.notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    auto queue = QueueOfThread(GetCurrentThreadId());
    std::lock_guard<std::mutex> lock(queue->mutex);
    // One flag, not a queued message, so WM_QUIT comes after every posted message. A second call
    // only replaces the code.
    queue->quit = true;
    queue->quitCode = exitCode;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const DWORD threadId = ThreadOfWindow(window);
    if (threadId == 0) return 0;
    // On the window's own thread, the procedure runs at once and its result is returned.
    if (threadId == GetCurrentThreadId()) return CallProcedure(window, message, wParam, lParam);
    // From another thread, the message is posted and 0 is returned without waiting for it to be
    // handled.
    PostToWindow(window, message, wParam, lParam);
    return 0;
}

LRESULT DispatchMessageW(const MSG* message)
{
    if (!message) return 0;
    // A timer with a procedure calls that procedure, with the current time, instead of the
    // window's procedure.
    if (message->message == WM_TIMER && message->lParam != 0) {
        reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, MessageTime());
        return 0;
    }
    // Thread messages have no procedure to run.
    if (!message->hwnd) return 0;
    return CallProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL TranslateMessage(const MSG* message)
{
    if (!message || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) return FALSE;
    const int key = static_cast<int>(message->wParam);
    const bool control = KeyStateDown(VK_CONTROL);
    const bool alt = KeyStateDown(VK_MENU);
    int code = -1;
    // Only these keys make characters: Ctrl+Enter gives 10, Ctrl+Backspace 127, and Ctrl+C gives
    // 'C' − 'A' + 1 = 3. Ctrl+Tab and other keys give none.
    if (key == VK_RETURN) code = control ? 10 : 13;
    else if (key == VK_BACK) code = control ? 127 : 8;
    else if (key == VK_TAB && !control) code = 9;
    else if (key == VK_ESCAPE) code = 27;
    else if (control && !alt && key >= 'A' && key <= 'Z') code = key - 'A' + 1;
    if (code < 0) return FALSE;
    // A system key gives WM_SYSCHAR, and any other key WM_CHAR.
    const UINT charMessage = message->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    // Read next, before anything posted meanwhile.
    PostToWindow(message->hwnd, charMessage, static_cast<WPARAM>(code), message->lParam, true);
    return TRUE;
}

// No accelerator tables exist on this platform.
int TranslateAcceleratorW(HWND, HACCEL, MSG*) { return 0; }

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC procedure)
{
    DWORD threadId = GetCurrentThreadId();
    if (window) {
        threadId = ThreadOfWindow(window);
        if (threadId == 0) return 0;
    }
    // Periods under 10 ms are raised to 10, so a 0 ms timer fires at most every 10 ms.
    if (elapse < 10) elapse = 10;
    auto queue = QueueOfThread(threadId);
    std::lock_guard<std::mutex> lock(queue->mutex);
    if (!window) {
        // Thread timers get an id of their own.
        static UINT_PTR nextId = 0x10000;
        id = nextId++;
    }
    const DWORD due = timeGetTime() + elapse;
    // Setting an existing timer again replaces its period and procedure and restarts its count.
    for (auto& timer : queue->timers) {
        if (timer.window == window && timer.id == id) {
            timer.elapse = elapse, timer.procedure = procedure, timer.due = due;
            // A window timer returns 1, and a thread timer returns its new id, which KillTimer
            // needs.
            return window ? 1 : id;
        }
    }
    queue->timers.push_back(TimerRecord{window, id, elapse, procedure, due});
    return window ? 1 : id;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    // A null window names a thread timer of the calling thread.
    const DWORD threadId = window ? ThreadOfWindow(window) : GetCurrentThreadId();
    if (threadId == 0) return FALSE;
    auto queue = QueueOfThread(threadId);
    std::lock_guard<std::mutex> lock(queue->mutex);
    auto& timers = queue->timers;
    const auto end = std::remove_if(timers.begin(), timers.end(),
                                    [&](const TimerRecord& t) { return t.window == window && t.id == id; });
    // Reports only whether a timer was removed, not whether any messages were dropped.
    const bool found = end != timers.end();
    timers.erase(end, timers.end());
    // A WM_TIMER already waiting in the queue is dropped as well.
    auto& posted = queue->posted;
    posted.erase(
        std::remove_if(posted.begin(), posted.end(),
                       [&](const MSG& m) { return m.message == WM_TIMER && m.hwnd == window && m.wParam == id; }),
        posted.end());
    return found ? TRUE : FALSE;
}

// Invalid areas merge into one bounding rect in client coordinates. {0,0,10,10} followed by
// {20,5,30,15} gives {0,0,30,15}. A null rect means the whole client area.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* object = FindWindowObject(window);
    if (!object) return FALSE;
    RECT client;
    ClientGeometry(*object, &client);
    RECT area{0, 0, client.right - client.left, client.bottom - client.top};
    if (rect) area = *rect;
    if (object->invalid) {
        object->invalidRect.left = std::min(object->invalidRect.left, area.left);
        object->invalidRect.top = std::min(object->invalidRect.top, area.top);
        object->invalidRect.right = std::max(object->invalidRect.right, area.right);
        object->invalidRect.bottom = std::max(object->invalidRect.bottom, area.bottom);
    } else {
        object->invalidRect = area;
        object->invalid = true;
    }
    return TRUE;
}

BOOL ValidateRect(HWND window, const RECT*)
{
    std::lock_guard<std::recursive_mutex> lock(UserMutex());
    WindowObject* object = FindWindowObject(window);
    if (!object) return FALSE;
    // The rect is ignored: the whole window becomes valid.
    object->invalid = false;
    return TRUE;
}

BOOL UpdateWindow(HWND window)
{
    bool paint = false;
    {
        std::lock_guard<std::recursive_mutex> lock(UserMutex());
        WindowObject* object = FindWindowObject(window);
        if (!object) return FALSE;
        // Paints at once only on the window's own thread. It leaves `invalid` set, so the
        // procedure must validate the window.
        paint = object->invalid && object->visible && object->threadId == GetCurrentThreadId();
    }
    if (paint) CallProcedure(window, WM_PAINT, 0, 0);
    return TRUE;
}
