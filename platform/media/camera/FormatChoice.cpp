// The default size and rate choice shared by the camera drivers.
#include "platform/media/camera/FormatChoice.h"

#include <algorithm>

#include "platform/core/Settings.h"
#include "platform/media/camera/v4l2/FrameConvert.h"

namespace platform::camera {
namespace {

// Settles which size and rate a camera gets by default. MaxSize reads the size limit from the
// settings, Ranking orders formats against that limit, and SizeInRange reduces a range of sizes to
// one size. A Ranking keeps no state but the limit, so its caller fills it from MaxSize and can
// sort with Better directly.
constexpr int kDefaultMaxWidth = 1920, kDefaultMaxHeight = 1080;

const settings::Dimensions kMaxSizeSetting{
    "V4L2_MAX_SIZE", {kDefaultMaxWidth, kDefaultMaxHeight}, 16, int(FrameConverter::kMaxSide)};

// A value within [min, max] on the range's steps, at or below `want`.
std::uint32_t OnSteps(std::uint32_t want, std::uint32_t min, std::uint32_t max,
                      std::uint32_t step) {
    if (max < min) max = min;
    if (want >= max) return max;
    if (want <= min) return min;
    step = std::max(step, 1u);
    // Steps are counted from min, not from zero: want 1000 with min 16 and step 64 gives 16 + 15 *
    // 64 = 976.
    return min + (want - min) / step * step;
}

}  // namespace

void MaxSize(std::uint32_t& width, std::uint32_t& height) {
    const settings::Size size = kMaxSizeSetting.Get();
    width = std::uint32_t(size.width);
    height = std::uint32_t(size.height);
}

int Ranking::Rank(const Format& f, bool rateKnown) const {
    bool within = f.width <= maxWidth && f.height <= maxHeight;
    // A rate the device did not state cannot earn rank 0, even when framesPerSecond holds 30.
    bool fast = rateKnown && f.framesPerSecond >= kPreferredFps;
    return within ? (fast ? 0 : 1) : 2;
}

bool Ranking::Better(const Format& a, bool aKnown, const Format& b, bool bKnown) const {
    if (Rank(a, aKnown) != Rank(b, bKnown)) return Rank(a, aKnown) < Rank(b, bKnown);
    std::uint64_t areaA = std::uint64_t(a.width) * a.height,
                  areaB = std::uint64_t(b.width) * b.height;
    // Both formats have the same rank here, so a's rank speaks for both. Beyond the limit the
    // order turns round: the smaller size is the nearer one.
    bool beyond = Rank(a, aKnown) == 2;
    if (areaA != areaB) return beyond ? areaA < areaB : areaA > areaB;
    if (a.width != b.width) return beyond ? a.width < b.width : a.width > b.width;
    if (aKnown != bKnown) return aKnown;
    // At one size: exactly 30 first, then the nearest rate, the faster of two equally near.
    auto distance = [](std::uint32_t fps) {
        return fps > kPreferredFps ? fps - kPreferredFps : kPreferredFps - fps;
    };
    if (distance(a.framesPerSecond) != distance(b.framesPerSecond))
        return distance(a.framesPerSecond) < distance(b.framesPerSecond);
    return a.framesPerSecond > b.framesPerSecond;
}

std::pair<std::uint32_t, std::uint32_t> SizeInRange(const SizeRange& range,
                                                    std::uint32_t pictureWidth,
                                                    std::uint32_t pictureHeight,
                                                    std::uint32_t maxWidth,
                                                    std::uint32_t maxHeight) {
    std::uint64_t w = pictureWidth, h = pictureHeight;
    if (w == 0 || h == 0) w = range.maxWidth, h = range.maxHeight;
    if (w == 0 || h == 0) return {0, 0};
    if (w > maxWidth || h > maxHeight) {
        // The larger of the two reductions, in integers: w/h stays as it was.
        if (w * maxHeight > h * maxWidth) {
            // Half the divisor is added to round to the nearest, and a very flat picture keeps a
            // side of at least 1. With a limit of 1920x1080, 4000x3000 takes the other branch and
            // becomes 1440x1080.
            h = std::max<std::uint64_t>(1, (h * maxWidth + w / 2) / w);
            w = maxWidth;
        } else {
            w = std::max<std::uint64_t>(1, (w * maxHeight + h / 2) / h);
            h = maxHeight;
        }
    }
    // The range has the last word: a minimum above the limit is returned as it is, and the steps
    // may shift the shape slightly.
    return {OnSteps(std::uint32_t(w), range.minWidth, range.maxWidth, range.stepWidth),
            OnSteps(std::uint32_t(h), range.minHeight, range.maxHeight, range.stepHeight)};
}

}  // namespace platform::camera
