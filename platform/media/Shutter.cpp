// The shutter feedback: the window system's flash over each preview, the sound through
// libcanberra (which plays the desktop theme's event sound, or nothing without a sound server).
#include "platform/media/Shutter.h"

#include <canberra.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Settings.h"
#include "platform/core/Trace.h"
#include "platform/window/Platform.h"

namespace platform::media::shutter {

namespace {

std::mutex g_lock;  // a leaf: guards the previews and the sound context
std::vector<HWND> g_previews;
ca_context* g_sound = nullptr;
bool g_soundTried = false;

enum class Mode { On, Silent, Off };

const settings::Choice kShutterSetting{"SHUTTER", "on", {"on", "silent", "off"}};

Mode Setting() {
    const std::string v = kShutterSetting.Get();
    if (v == "silent") return Mode::Silent;
    if (v == "off") return Mode::Off;
    return Mode::On;
}

// The event sound, played by libcanberra's own threads or the sound server; the result says
// whether it could be (there may be no sound server, no theme or no sound card).
int PlaySound() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_soundTried) {
        g_soundTried = true;
        // Through the desktop's sound server only (PulseAudio, or PipeWire in its place): straight
        // to a sound card, libcanberra's ALSA backend would write ALSA's complaints to stderr on a
        // machine without one, and take the card from whoever has it.
        if (ca_context_create(&g_sound) != CA_SUCCESS) {
            g_sound = nullptr;
        } else if (ca_context_set_driver(g_sound, "pulse") != CA_SUCCESS) {
            ca_context_destroy(g_sound);
            g_sound = nullptr;
        } else {
            ca_context_change_props(g_sound, CA_PROP_APPLICATION_NAME, "Camglimpse",
                                    CA_PROP_APPLICATION_ID, "org.camglimpse.Camglimpse",
                                    CA_PROP_APPLICATION_ICON_NAME, "org.camglimpse.Camglimpse",
                                    nullptr);
        }
    }
    if (!g_sound) return CA_ERROR_NOTAVAILABLE;
    return ca_context_play(g_sound, 0, CA_PROP_EVENT_ID, "camera-shutter",
                           CA_PROP_EVENT_DESCRIPTION, "Still picture taken", nullptr);
}

}  // namespace

void AddPreview(HWND window) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_previews.push_back(window);
}

void RemovePreview(HWND window) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_previews.erase(std::remove(g_previews.begin(), g_previews.end(), window), g_previews.end());
}

// Streaming thread.
void StillTaken() {
    const Mode mode = Setting();
    if (mode == Mode::Off) return;
    std::vector<HWND> previews;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        previews = g_previews;
    }
    // Outside the lock: the flash posts to the window's thread.
    for (HWND w : previews) window::Flash(w, kFlashMs);
    const int played = mode == Mode::On ? PlaySound() : CA_SUCCESS;
    if (trace::TraceEnabled())
        trace::TraceLine(std::string("{\"event\":\"shutter\",\"flash\":") +
                         std::to_string(previews.size()) + ",\"sound\":" +
                         (mode == Mode::On
                              ? "\"camera-shutter\",\"played\":" +
                                    std::string(played == CA_SUCCESS ? "true" : "false") +
                                    ",\"result\":" + trace::JsonString(ca_strerror(played))
                              : std::string("null")) +
                         "}");
}

}  // namespace platform::media::shutter
