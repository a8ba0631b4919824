// The feedback a device's camera driver gives when a still is taken: a short flash over each
// preview and the desktop's "camera-shutter" sound. CAMGLIMPSE_SHUTTER turns them off.
#pragma once

#include "platform/com/Types.h"

namespace platform::media::shutter {

// How long the flash lasts.
inline constexpr int kFlashMs = 100;

// A video window that shows a preview, from its creation to its end; the flash goes over it.
void AddPreview(HWND window);
void RemovePreview(HWND window);

// Streaming thread.
// A frame became a still: the flash over each preview and the sound, unless the setting turns
// them off. Neither waits: the stream goes on at once.
void StillTaken();

}  // namespace platform::media::shutter
