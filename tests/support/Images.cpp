// JPEG decoding and round trips through TurboJPEG, and bilinear downscaling, for the tests.
#include "Images.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace images {

// Copies the pixels and drops the row padding; stride is in bytes. With width 3 and stride 16,
// each row copies 12 bytes and skips 4.
Image FromBgra(const std::uint8_t* bgra, int width, int height, int stride) {
    Image img{width, height, 4, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y)
        std::memcpy(&img.pixels[std::size_t(y) * img.stride()], bgra + std::size_t(y) * stride,
                    std::size_t(width) * 4);
    return img;
}

// Reads the header first, because the buffer can be sized only once width and height are known.
Image DecodeJpeg(const void* data, std::size_t size, int bytesPerPixel, int* subsampling) {
    Image out;
    const auto* bytes = static_cast<const unsigned char*>(data);
    tjhandle dec = tjInitDecompress();
    int w = 0, h = 0, subsamp = -1, colorspace = 0;
    if (dec && tjDecompressHeader3(dec, bytes, static_cast<unsigned long>(size), &w, &h, &subsamp,
                                   &colorspace) == 0) {
        out = Image{w, h, bytesPerPixel,
                    std::vector<std::uint8_t>(std::size_t(w) * h * bytesPerPixel)};
        if (tjDecompress2(dec, bytes, static_cast<unsigned long>(size), out.pixels.data(), w,
                          out.stride(), h, bytesPerPixel == 3 ? TJPF_RGB : TJPF_BGRA, 0) != 0)
            out = Image{};
    }
    if (dec) tjDestroy(dec);
    // Tied to the picture, not the header: if the header was readable but decoding failed, the
    // caller still gets -1.
    if (subsampling) *subsampling = out.width ? subsamp : -1;
    return out;
}

Image DecodeJpegFile(const std::string& path, int bytesPerPixel, int* subsampling) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file yields no bytes, so the length test below turns it away before the last
    // two bytes are indexed.
    const std::vector<unsigned char> jpeg{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    // A file still being written has no end-of-image marker yet.
    if (jpeg.size() < 4 || jpeg[jpeg.size() - 2] != 0xFF || jpeg[jpeg.size() - 1] != 0xD9) {
        // DecodeJpeg is not reached on this path, so the output is set here.
        if (subsampling) *subsampling = -1;
        return Image{};
    }
    return DecodeJpeg(jpeg.data(), jpeg.size(), bytesPerPixel, subsampling);
}

Image JpegRoundTrip(const std::uint8_t* bgra, int width, int height, int stride, int quality,
                    int bytesPerPixel) {
    Image out;
    tjhandle enc = tjInitCompress();
    // A null buffer with size 0 makes TurboJPEG allocate the output itself, which is why it goes
    // back through tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int r = tjCompress2(enc, bgra, width, stride, height, TJPF_BGRA, &jpeg, &size, TJSAMP_420,
                        quality, 0);
    tjDestroy(enc);
    if (r != 0) return out;
    out = DecodeJpeg(jpeg, size, bytesPerPixel);
    tjFree(jpeg);
    return out;
}

// The source needs at least one pixel each way. Only the nearest two by two pixels are blended:
// going from width 8 to 2, column 0 maps to 1.5 and uses pixels 1 and 2, not 0 and 3.
Image Scale(const Image& src, int width, int height) {
    Image out{width, height, src.bytesPerPixel,
              std::vector<std::uint8_t>(std::size_t(width) * height * src.bytesPerPixel)};
    const int bpp = src.bytesPerPixel;
    for (int y = 0; y < height; ++y) {
        // Maps pixel centres. From height 4 to 2, row 0 gives 0.5 * 4 / 2 - 0.5 = 0.5, halfway
        // between rows 0 and 1. When enlarging, the edges fall outside the source, hence the
        // clamp.
        double sy = std::clamp((y + 0.5) * src.height / height - 0.5, 0.0, double(src.height - 1));
        // On the last row y1 equals y0, so no row past the end is read.
        int y0 = int(sy), y1 = std::min(y0 + 1, src.height - 1);
        double fy = sy - y0;
        for (int x = 0; x < width; ++x) {
            double sx = std::clamp((x + 0.5) * src.width / width - 0.5, 0.0, double(src.width - 1));
            int x0 = int(sx), x1 = std::min(x0 + 1, src.width - 1);
            double fx = sx - x0;
            for (int c = 0; c < bpp; ++c) {
                auto at = [&](int xx, int yy) {
                    return double(src.pixels[std::size_t(yy) * src.stride() + xx * bpp + c]);
                };
                double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                           (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                // Adding 0.5 rounds to nearest: 15.5 becomes 16. A blend never exceeds 255, and
                // 255.5 still truncates to 255.
                out.pixels[std::size_t(y) * out.stride() + x * bpp + c] = std::uint8_t(v + 0.5);
            }
        }
    }
    return out;
}

}  // namespace images
