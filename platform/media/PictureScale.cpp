// The preview's scaling by nearest pixel, band by band with each band's frame rows read ahead.
#include "platform/media/PictureScale.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstddef>

namespace platform::media {
namespace {

// Picture rows per band: the frame rows behind two bands stay well inside the core's own cache
// at the sizes a camera gives (a 1280-pixel row is 5 KB).
constexpr int kBandRows = 16;

// Reads one byte of every cache line of frame rows [first, last).
void ReadAhead(const std::uint8_t* frame, int stride, int rowBytes, int first, int last) {
    std::uint8_t sum = 0;
    for (int y = first; y < last; ++y) {
        const volatile std::uint8_t* row = frame + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < rowBytes; x += 64) sum = std::uint8_t(sum + row[x]);
    }
    (void)sum;
}

}  // namespace

void ScalePicture(const std::uint8_t* frame, int frameStride, int frameWidth, int frameHeight,
                  std::uint8_t* picture, int pictureStride, int width, int height) {
    if (frameWidth <= 0 || frameHeight <= 0 || width <= 0 || height <= 0) return;
    // The frame rows that picture rows [top, bottom) are taken from.
    auto frameRows = [&](int top, int bottom, int& first, int& last) {
        first = int(std::int64_t(top) * frameHeight / height);
        last = std::min(frameHeight, int(std::int64_t(bottom) * frameHeight / height) + 1);
    };
    const int rowBytes = frameWidth * 4;
    int first = 0, last = 0;
    frameRows(0, std::min(height, kBandRows), first, last);
    ReadAhead(frame, frameStride, rowBytes, first, last);
    for (int top = 0; top < height; top += kBandRows) {
        const int rows = std::min(kBandRows, height - top);
        if (top + rows < height) {
            frameRows(top + rows, std::min(height, top + rows + kBandRows), first, last);
            ReadAhead(frame, frameStride, rowBytes, first, last);
        }
        libyuv::ARGBScaleClip(frame, frameStride, frameWidth, frameHeight, picture, pictureStride,
                              width, height, 0, top, width, rows, libyuv::kFilterNone);
    }
}

}  // namespace platform::media
