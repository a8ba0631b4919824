// Per-frame conversion cost for the formats real webcams send, at 1280x720 and 1920x1080: YUYV and
// NV12 in each range, MJPEG decoded by TurboJPEG; each whole (a still) and as a 480x270 preview
// picture. Beside them, libyuv's own limited-range conversion, which is up to 10 levels off in
// blue: what the exact colours cost is the difference.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/media/camera/v4l2/FrameConvert.h"

namespace {

using platform::camera::ConvertStatus;
using platform::camera::FrameConverter;
using platform::camera::SourceLayout;

// The preview's picture of a 16:9 frame on the device's screen.
constexpr std::uint32_t kPictureWidth = 480, kPictureHeight = 270;

// Something like a picture: smooth gradients with detail, so MJPEG is not trivially small.
std::uint8_t Sample(std::uint32_t x, std::uint32_t y, int channel) {
    return std::uint8_t((x * (channel + 1) + y * (3 - channel) + ((x ^ y) & 15) * 4) & 0xFF);
}

std::vector<std::uint8_t> Yuyv(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> f(std::size_t(w) * h * 2);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = f.data() + (y * w + x) * 2;
            p[0] = std::uint8_t(16 + Sample(x, y, 0) * 219 / 255);
            p[1] = std::uint8_t(16 + Sample(x, y, (x & 1) + 1) * 224 / 255);
        }
    return f;
}

std::vector<std::uint8_t> Nv12(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> f(std::size_t(w) * h * 3 / 2);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) f[y * w + x] = Sample(x, y, 0);
    for (std::size_t i = std::size_t(w) * h; i < f.size(); ++i) f[i] = std::uint8_t(96 + i % 64);
    return f;
}

std::vector<std::uint8_t> Mjpeg(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) bgra[(y * w + x) * 4 + c] = Sample(x, y, c % 3);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // 4:2:2 at quality 85, as webcams send it.
    tjCompress2(tj, bgra.data(), int(w), int(w) * 4, int(h), TJPF_BGRX, &out, &size, TJSAMP_422, 85,
                0);
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// Frames by format and height (720 or 1080, 16:9), made once.
const std::vector<std::uint8_t>& Frame(std::uint32_t format, std::uint32_t h) {
    static std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint8_t>> made;
    auto& f = made[{format, h}];
    const std::uint32_t w = h * 16 / 9;
    if (f.empty())
        f = format == V4L2_PIX_FMT_YUYV   ? Yuyv(w, h)
            : format == V4L2_PIX_FMT_NV12 ? Nv12(w, h)
                                          : Mjpeg(w, h);
    return f;
}

// Args: frame height, 1 for the preview's picture (0: the whole frame), quantization.
void Convert(benchmark::State& state, std::uint32_t format) {
    const auto h = std::uint32_t(state.range(0)), w = h * 16 / 9;
    const bool preview = state.range(1) != 0;
    const auto quantization = std::uint32_t(state.range(2));
    const auto& src = Frame(format, h);
    FrameConverter conv;
    if (!conv.Prepare({format, w, h, 0, V4L2_COLORSPACE_REC709, 0, quantization})) {
        state.SkipWithError("layout refused");
        return;
    }
    const std::uint32_t pw = preview ? kPictureWidth : w, ph = preview ? kPictureHeight : h;
    std::vector<std::uint8_t> dst(std::size_t(pw) * ph * 4);
    for (auto _ : state) {
        if (conv.ConvertScaled(src.data(), src.size(), dst.data(), pw * 4, pw, ph) !=
            ConvertStatus::Ok) {
            state.SkipWithError("conversion failed");
            return;
        }
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["src_bytes"] = double(src.size());
}

void BM_Yuyv709(benchmark::State& state) {
    Convert(state, V4L2_PIX_FMT_YUYV);
}
void BM_Nv12_709(benchmark::State& state) {
    Convert(state, V4L2_PIX_FMT_NV12);
}
void BM_Mjpeg(benchmark::State& state) {
    Convert(state, V4L2_PIX_FMT_MJPEG);
}

// libyuv's own limited-range BT.709 (with its blue coefficient cut to fit), whole frames: the
// yardstick for what the stretch to full range costs.
void BM_Yuyv709LibyuvLimited(benchmark::State& state) {
    const auto h = std::uint32_t(state.range(0)), w = h * 16 / 9;
    const auto& src = Frame(V4L2_PIX_FMT_YUYV, h);
    std::vector<std::uint8_t> planes(std::size_t(w) * h * 2), dst(std::size_t(w) * h * 4);
    std::uint8_t *y = planes.data(), *u = y + std::size_t(w) * h, *v = u + std::size_t(w) / 2 * h;
    const int iw = int(w), ih = int(h);
    for (auto _ : state) {
        libyuv::YUY2ToI422(src.data(), iw * 2, y, iw, u, iw / 2, v, iw / 2, iw, ih);
        libyuv::I422ToARGBMatrix(y, iw, u, iw / 2, v, iw / 2, dst.data(), iw * 4,
                                 &libyuv::kYuvH709Constants, iw, ih);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_Nv12_709LibyuvLimited(benchmark::State& state) {
    const auto h = std::uint32_t(state.range(0)), w = h * 16 / 9;
    const auto& src = Frame(V4L2_PIX_FMT_NV12, h);
    std::vector<std::uint8_t> dst(std::size_t(w) * h * 4);
    const int iw = int(w), ih = int(h);
    for (auto _ : state) {
        libyuv::NV12ToARGBMatrix(src.data(), iw, src.data() + std::size_t(w) * h, iw, dst.data(),
                                 iw * 4, &libyuv::kYuvH709Constants, iw, ih);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr std::int64_t kLimited = V4L2_QUANTIZATION_LIM_RANGE, kFull = V4L2_QUANTIZATION_FULL_RANGE;
BENCHMARK(BM_Yuyv709)
    ->ArgsProduct({{720, 1080}, {0, 1}, {kLimited, kFull}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nv12_709)
    ->ArgsProduct({{720, 1080}, {0, 1}, {kLimited, kFull}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mjpeg)->ArgsProduct({{720, 1080}, {0, 1}, {0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuyv709LibyuvLimited)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nv12_709LibyuvLimited)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);

}  // namespace
