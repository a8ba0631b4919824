// The preview's scaling: a camera frame to the picture shown, by nearest pixel.
#pragma once

#include <cstdint>

namespace platform::media {

// Scales a BGRA frame (width x height, stride bytes per row) to a BGRA picture by nearest pixel,
// the same pixels as libyuv::ARGBScale with kFilterNone. The frame mostly comes cold (a camera
// writes it by DMA, or a frame interval ago), and the scaler's own reads keep too few of its
// lines in flight; so the picture is made in bands, and the frame rows of the next band are read
// in one straight pass ahead of it, which the memory system serves at full speed.
void ScalePicture(const std::uint8_t* frame, int frameStride, int frameWidth, int frameHeight,
                  std::uint8_t* picture, int pictureStride, int width, int height);

}  // namespace platform::media
