// Picture helpers for the camera tests: a JPEG round trip and downscaling.
#pragma once

#include <cstdint>
#include <vector>

namespace images {

struct Image {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    std::vector<std::uint8_t> pixels;  // rows packed, top first
    int stride() const { return width * bytesPerPixel; }
};

// Encodes BGRA pixels as JPEG (4:2:0) at `quality` and decodes them again into `bytesPerPixel`
// (3: RGB, 4: BGRA). Empty image when the codec fails.
Image JpegRoundTrip(const std::uint8_t* bgra, int width, int height, int stride, int quality,
                    int bytesPerPixel);

// Scales to the given size with bilinear filtering (a 2x2 box at exactly half size).
Image Scale(const Image& src, int width, int height);

Image FromBgra(const std::uint8_t* bgra, int width, int height, int stride);

}  // namespace images
