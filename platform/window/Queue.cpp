// Message queues: one per thread, and posting to them from any thread with a wake-up; hot keys.
#include "platform/com/Debug.h"
#include "platform/core/Core.h"
#include "platform/window/Internal.h"

namespace platform::window {

// Gives each thread its own message queue, made when first needed and listed by thread id in the
// shared state so that other threads can find it. A post appends under the queue's mutex, releases
// it and then calls WakeQueue, which takes the mutex again to set the wake flag. Hot keys share
// one list for the whole program, while quitting is a flag on the calling thread's queue.
std::shared_ptr<Queue> CurrentQueue() {
    thread_local std::shared_ptr<Queue> queue;
    if (!queue) {
        queue = std::make_shared<Queue>();
        queue->threadId = GetCurrentThreadId();
        State& s = S();
        std::lock_guard<std::mutex> guard(s.lock);
        s.queues[queue->threadId] = queue;
    }
    return queue;
}

// The table holds weak references, so a thread whose queue is gone gives null, like one that never
// had a queue.
std::shared_ptr<Queue> QueueOf(DWORD threadId) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.queues.find(threadId);
    return it == s.queues.end() ? nullptr : it->second.lock();
}

// Any thread.
void WakeQueue(Queue& q) {
    State& s = S();
    bool displayThread;
    display::Display* d;
    {
        // The state lock is released before the queue's mutex is taken, so the two are not nested
        // here.
        std::lock_guard<std::mutex> guard(s.lock);
        displayThread = s.displayThread == q.threadId;
        d = s.display.get();
    }
    {
        std::lock_guard<std::mutex> guard(q.mutex);
        q.wake = true;
    }
    q.cv.notify_all();
    if (displayThread && d) d->Wake();
}

}  // namespace platform::window

using namespace platform::window;

// Any thread.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Queue> q;
    if (!hwnd) {
        // Without a window the message goes to the caller's own queue.
        q = CurrentQueue();
    } else {
        State& s = S();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.windows.find(hwnd.value);
        if (it == s.windows.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        q = it->second->queue;
    }
    {
        std::lock_guard<std::mutex> guard(q->mutex);
        q->posted.push_back(MSG{hwnd, msg, wParam, lParam, 0, {}});
    }
    WakeQueue(*q);
    return TRUE;
}

// Any thread.
BOOL PostThreadMessage(DWORD thread, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto q = QueueOf(thread);
    if (!q) {
        SetLastError(1444);  // no such thread
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(q->mutex);
        q->posted.push_back(MSG{nullptr, msg, wParam, lParam, 0, {}});
    }
    WakeQueue(*q);
    return TRUE;
}

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
    if (!Find(hwnd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto& keys = S().hotKeys;
    // Entries of destroyed windows go first, or they would keep their keys taken.
    std::erase_if(keys, [](const HotKey& k) { return !Find(k.hwnd); });
    // MOD_KEYUP does not tell two hot keys apart: the same key with and without it conflicts.
    const UINT mods = modifiers & ~MOD_KEYUP;
    for (const HotKey& k : keys)
        if (k.vk == vk && (k.modifiers & ~MOD_KEYUP) == mods && !(k.hwnd == hwnd && k.id == id)) {
            SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
            return FALSE;
        }
    // Registering the same window and id again replaces its earlier key.
    std::erase_if(keys, [&](const HotKey& k) { return k.hwnd == hwnd && k.id == id; });
    keys.push_back(HotKey{hwnd, id, modifiers, vk});
    return TRUE;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
    auto& keys = S().hotKeys;
    if (std::erase_if(keys, [&](const HotKey& k) { return k.hwnd == hwnd && k.id == id; }) == 0) {
        SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
        return FALSE;
    }
    return TRUE;
}

void PostQuitMessage(int code) {
    auto q = CurrentQueue();
    {
        // No wake-up follows, as the queue belongs to the thread running this.
        std::lock_guard<std::mutex> guard(q->mutex);
        q->quit = true;
        q->quitCode = code;
    }
}
