// Connecting to the PipeWire daemon, its loop thread, and the round trip that waits for its
// answers.
#include "platform/media/camera/pipewire/PipeWireConnection.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform::camera {
namespace {

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    return e;
}();

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The library's own log goes to stderr; lines for a user come from the driver. A
        // developer who asks for the library's log (PIPEWIRE_DEBUG) still gets it.
        pw_init(nullptr, nullptr);
        if (!std::getenv("PIPEWIRE_DEBUG")) pw_log_set_level(SPA_LOG_LEVEL_NONE);
    });
}

}  // namespace

std::unique_ptr<PipeWireConnection> PipeWireConnection::Connect() {
    InitOnce();
    std::unique_ptr<PipeWireConnection> c(new PipeWireConnection());
    c->m_loop = pw_thread_loop_new("camglimpse-pw", nullptr);
    if (!c->m_loop) return nullptr;
    c->m_context = pw_context_new(pw_thread_loop_get_loop(c->m_loop), nullptr, 0);
    if (!c->m_context) return nullptr;
    c->m_core = pw_context_connect(c->m_context, nullptr, 0);
    if (!c->m_core) return nullptr;
    static const pw_core_events events = [] {
        pw_core_events e = kCoreEvents;
        e.done = Done;
        e.error = Error;
        return e;
    }();
    pw_core_add_listener(c->m_core, &c->m_coreListener, &events, c.get());
    if (pw_thread_loop_start(c->m_loop) < 0) return nullptr;
    return c;
}

PipeWireConnection::~PipeWireConnection() {
    if (m_loop) pw_thread_loop_stop(m_loop);
    if (m_core) {
        spa_hook_remove(&m_coreListener);
        pw_core_disconnect(m_core);
    }
    if (m_context) pw_context_destroy(m_context);
    if (m_loop) pw_thread_loop_destroy(m_loop);
}

bool PipeWireConnection::Sync(int timeoutMs) {
    if (m_lost) return false;
    m_done = false;
    m_pending = pw_core_sync(m_core, PW_ID_CORE, 0);
    timespec until{};
    pw_thread_loop_get_time(m_loop, &until, std::int64_t(timeoutMs) * SPA_NSEC_PER_MSEC);
    while (!m_done && !m_lost)
        if (pw_thread_loop_timed_wait_full(m_loop, &until) == -ETIMEDOUT) return false;
    return m_done && !m_lost;
}

// Loop thread.
void PipeWireConnection::Done(void* data, std::uint32_t id, int seq) {
    auto* c = static_cast<PipeWireConnection*>(data);
    if (id == PW_ID_CORE && seq == c->m_pending) {
        c->m_done = true;
        pw_thread_loop_signal(c->m_loop, false);
    }
}

// Loop thread. An error about the core itself is the end of the connection; others belong to
// the object they name, whose own events say so.
void PipeWireConnection::Error(void* data, std::uint32_t id, int, int res, const char*) {
    auto* c = static_cast<PipeWireConnection*>(data);
    if (id != PW_ID_CORE || res != -EPIPE) return;
    c->m_lost = true;
    if (c->m_onLost) c->m_onLost();
    pw_thread_loop_signal(c->m_loop, false);
}

}  // namespace platform::camera
