// The one way the camera driver reaches the PipeWire daemon: a connection with its own loop
// thread. Everything that talks to the daemon goes through a connection made here, so that a
// sandboxed build can take the connection the desktop portal hands out in place of the default
// socket.
#pragma once

#include <pipewire/pipewire.h>

#include <functional>
#include <memory>

namespace platform::camera {

class PipeWireConnection {
public:
    // The daemon at the default socket (PIPEWIRE_REMOTE, else "pipewire-0" in the runtime
    // folder), its loop thread running; null, quickly and without a word, when no daemon
    // answers there.
    static std::unique_ptr<PipeWireConnection> Connect();
    // Stops the loop thread and hangs up. Everything made on the core must be gone by then.
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    pw_thread_loop* Loop() const { return m_loop; }
    pw_core* Core() const { return m_core; }

    // Holds the loop's lock: the loop thread runs no event while it is held, and everything
    // made on the core is used only under it.
    class Lock {
    public:
        explicit Lock(const PipeWireConnection& c) : m_loop(c.m_loop) {
            pw_thread_loop_lock(m_loop);
        }
        ~Lock() { pw_thread_loop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* m_loop;
    };

    // With the lock held: waits until the daemon has answered everything asked before. False
    // when it did not within `timeoutMs` or the connection is lost.
    bool Sync(int timeoutMs);
    // With the lock held: whether the daemon hung up or failed the connection.
    bool Lost() const { return m_lost; }
    // Called on the loop thread, lock held, when the connection is lost; set with the lock held.
    void OnLost(std::function<void()> onLost) { m_onLost = std::move(onLost); }

private:
    PipeWireConnection() = default;
    static void Done(void* data, std::uint32_t id, int seq);
    static void Error(void* data, std::uint32_t id, int seq, int res, const char* message);

    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    spa_hook m_coreListener{};
    int m_pending = -1;  // the sequence number Sync waits for
    bool m_done = false;
    bool m_lost = false;
    std::function<void()> m_onLost;
};

}  // namespace platform::camera
