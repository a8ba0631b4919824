// Per-frame conversion cost at 1280x720 for the formats real webcams send: YUYV (BT.601 limited
// range straight through libyuv, and BT.709 through planar 4:2:2), NV12, and MJPEG decoded by
// TurboJPEG into the frame.
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <cstdint>
#include <vector>

#include "platform/media/camera/v4l2/FrameConvert.h"

namespace {

using platform::camera::ConvertStatus;
using platform::camera::FrameConverter;
using platform::camera::SourceLayout;

constexpr std::uint32_t kWidth = 1280, kHeight = 720;

// Something like a picture: smooth gradients with detail, so MJPEG is not trivially small.
std::uint8_t Sample(std::uint32_t x, std::uint32_t y, int channel) {
    return std::uint8_t((x * (channel + 1) + y * (3 - channel) + ((x ^ y) & 15) * 4) & 0xFF);
}

std::vector<std::uint8_t> Yuyv() {
    std::vector<std::uint8_t> f(std::size_t(kWidth) * kHeight * 2);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::uint8_t* p = f.data() + (y * kWidth + x) * 2;
            p[0] = std::uint8_t(16 + Sample(x, y, 0) * 219 / 255);
            p[1] = std::uint8_t(16 + Sample(x, y, (x & 1) + 1) * 224 / 255);
        }
    return f;
}

std::vector<std::uint8_t> Nv12() {
    std::vector<std::uint8_t> f(std::size_t(kWidth) * kHeight * 3 / 2);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) f[y * kWidth + x] = Sample(x, y, 0);
    for (std::size_t i = std::size_t(kWidth) * kHeight; i < f.size(); ++i)
        f[i] = std::uint8_t(96 + i % 64);
    return f;
}

std::vector<std::uint8_t> Mjpeg() {
    std::vector<std::uint8_t> bgra(std::size_t(kWidth) * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c) bgra[(y * kWidth + x) * 4 + c] = Sample(x, y, c % 3);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // 4:2:2 at quality 85, as webcams send it.
    tjCompress2(tj, bgra.data(), kWidth, kWidth * 4, kHeight, TJPF_BGRX, &out, &size, TJSAMP_422,
                85, 0);
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

void Convert(benchmark::State& state, SourceLayout layout, const std::vector<std::uint8_t>& src) {
    FrameConverter conv;
    if (!conv.Prepare(layout)) {
        state.SkipWithError("layout refused");
        return;
    }
    std::vector<std::uint8_t> dst(std::size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        if (conv.Convert(src.data(), src.size(), dst.data(), kWidth * 4) != ConvertStatus::Ok) {
            state.SkipWithError("conversion failed");
            return;
        }
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["src_bytes"] = double(src.size());
}

void BM_Yuyv601Limited(benchmark::State& state) {
    static const auto src = Yuyv();
    Convert(state, {V4L2_PIX_FMT_YUYV, kWidth, kHeight, kWidth * 2, V4L2_COLORSPACE_SRGB, 0, 0},
            src);
}
void BM_Yuyv709Limited(benchmark::State& state) {
    static const auto src = Yuyv();
    Convert(state, {V4L2_PIX_FMT_YUYV, kWidth, kHeight, kWidth * 2, V4L2_COLORSPACE_REC709, 0, 0},
            src);
}
void BM_Nv12(benchmark::State& state) {
    static const auto src = Nv12();
    Convert(state, {V4L2_PIX_FMT_NV12, kWidth, kHeight, kWidth, V4L2_COLORSPACE_SRGB, 0, 0}, src);
}
void BM_Mjpeg(benchmark::State& state) {
    static const auto src = Mjpeg();
    Convert(state, {V4L2_PIX_FMT_MJPEG, kWidth, kHeight, 0, 0, 0, 0}, src);
}

BENCHMARK(BM_Yuyv601Limited)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuyv709Limited)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nv12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg)->Unit(benchmark::kMillisecond);

}  // namespace
