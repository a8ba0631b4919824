// The size and rate a camera runs at by default, shared by the drivers that choose among sizes:
// the size limit (CAMGLIMPSE_V4L2_MAX_SIZE), the order of formats against it, and the size taken
// from a range of sizes.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/media/camera/Camera.h"

namespace platform::camera {

// The rate preferred at each size.
inline constexpr std::uint32_t kPreferredFps = 30;

// The largest frame size chosen by default, from CAMGLIMPSE_V4L2_MAX_SIZE (1920x1080 unset).
void MaxSize(std::uint32_t& width, std::uint32_t& height);

// The order of a camera's formats: sizes within the limit that are known to run at 30 frames
// per second or more come first, largest first, then the slower ones and those whose rate the
// device does not state, then the sizes beyond the limit, nearest to it first. A rate the device
// did not state is only a wish, so at one size a stated rate comes first.
struct Ranking {
    std::uint32_t maxWidth, maxHeight;

    int Rank(const Format& f, bool rateKnown) const;
    // True when a is better than b; false for formats that are as good as each other.
    bool Better(const Format& a, bool aKnown, const Format& b, bool bKnown) const;
};

// A range of frame sizes on steps (a step of 0 or 1: any size between).
struct SizeRange {
    std::uint32_t minWidth, maxWidth, stepWidth;
    std::uint32_t minHeight, maxHeight, stepHeight;
};

// The size to ask for from a range of sizes: the input's own picture (0x0 when unknown: the
// range's largest) when it fits the limit, else that picture scaled down to fit, keeping its
// shape. A larger frame would show the picture in a corner of black, a smaller one a part of it.
std::pair<std::uint32_t, std::uint32_t> SizeInRange(const SizeRange& range,
                                                    std::uint32_t pictureWidth,
                                                    std::uint32_t pictureHeight,
                                                    std::uint32_t maxWidth,
                                                    std::uint32_t maxHeight);

}  // namespace platform::camera
