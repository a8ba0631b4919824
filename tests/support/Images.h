// Picture helpers for the tests: JPEG decoding, a JPEG round trip and downscaling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace images {

struct Image {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;
    std::vector<std::uint8_t> pixels;  // rows packed, top first
    int stride() const { return width * bytesPerPixel; }
};

// Decodes a JPEG into `bytesPerPixel` (3: RGB, 4: BGRA); an empty image (width 0) when the
// bytes are no JPEG the codec reads. `subsampling`, when given, receives the chroma subsampling
// (TurboJPEG's TJSAMP_ value).
Image DecodeJpeg(const void* data, std::size_t size, int bytesPerPixel, int* subsampling = nullptr);
// The same for a file; an empty image when it cannot be read, or is not complete (no end marker).
Image DecodeJpegFile(const std::string& path, int bytesPerPixel, int* subsampling = nullptr);

// Encodes BGRA pixels as JPEG (4:2:0) at `quality` and decodes them again into `bytesPerPixel`
// (3: RGB, 4: BGRA). Empty image when the codec fails.
Image JpegRoundTrip(const std::uint8_t* bgra, int width, int height, int stride, int quality,
                    int bytesPerPixel);

// Scales to the given size with bilinear filtering (a 2x2 box at exactly half size).
Image Scale(const Image& src, int width, int height);

Image FromBgra(const std::uint8_t* bgra, int width, int height, int stride);

}  // namespace images
