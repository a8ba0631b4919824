// Hooks of the media graph library for tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/media/MediaGraph.h"

namespace platform::camera {
class Camera;
}

namespace platform::media {

// How the video capture filter opens a camera by its legacy name. An empty function
// goes back to platform::camera::OpenCamera.
using CameraOpener = std::function<HRESULT(const std::u16string& legacyName,
                                           std::unique_ptr<camera::Camera>& camera)>;
void SetCameraOpenerForTesting(CameraOpener opener);

// The reference clock (100 ns units) behind stream times. An empty function goes
// back to CLOCK_MONOTONIC.
using Clock = std::function<REFERENCE_TIME()>;
void SetClockForTesting(Clock clock);

// What the filter graph calls instead of PostMessage to notify its window. An empty
// function goes back to PostMessage.
using NotifyPoster = std::function<void(OAHWND hwnd, LONG msg, LONG_PTR wParam, LONG_PTR lParam)>;
void SetNotifyPosterForTesting(NotifyPoster poster);

// The memory the still-image sink lets stills on their way take before the camera
// waits for the disk. 0 goes back to the default (64 MB).
void SetStillQueueBudgetForTesting(std::size_t bytes);

// What a video renderer has seen so far: frames handed to it by the stream, frames it painted
// (the newest frame replaces one not yet painted, so painted <= received), and its video window.
struct RendererStatistics {
    std::uint64_t framesReceived = 0;
    std::uint64_t framesPainted = 0;
    std::uint32_t window = 0;  // the video window's handle value, 0 before put_Owner
};
// Fails with E_NOINTERFACE when the filter is not this library's video renderer.
HRESULT GetRendererStatistics(IBaseFilter* renderer, RendererStatistics* stats);

}  // namespace platform::media
