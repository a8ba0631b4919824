// The preview's scaling step: a camera frame to the picture in the 480-pixel-wide preview, with the
// frame in the cache and with it out of the cache, as a frame that came from the camera a frame
// interval ago mostly is; by the renderer's banded scaler, which reads each band's frame rows
// ahead, and by one whole libyuv scale (nearest pixel both), the same pixels.
//
//   build/bench/bench/bench_preview_scale
#include <benchmark/benchmark.h>
#include <libyuv/scale_argb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/PictureScale.h"

namespace {

void Scale(benchmark::State& state) {
    const int sw = int(state.range(0)), sh = int(state.range(1));
    const int dw = 480, dh = dw * sh / sw;
    const bool cold = state.range(2) != 0;
    const bool banded = state.range(3) != 0;
    std::vector<std::uint8_t> frame(std::size_t(sw) * sh * 4, 0x5A);
    std::vector<std::uint8_t> picture(std::size_t(dw) * dh * 4);
    // Larger than any cache here: one sweep through it evicts the frame.
    std::vector<std::uint8_t> sweep(cold ? std::size_t(64) << 20 : 0, 1);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            for (std::size_t i = 0; i < sweep.size(); i += 64) ++sweep[i];
            state.ResumeTiming();
        }
        if (banded)
            platform::media::ScalePicture(frame.data(), sw * 4, sw, sh, picture.data(), dw * 4, dw,
                                          dh);
        else
            libyuv::ARGBScale(frame.data(), sw * 4, sw, sh, picture.data(), dw * 4, dw, dh,
                              libyuv::kFilterNone);
        benchmark::DoNotOptimize(picture.data());
    }
    state.SetLabel(std::string(banded ? "banded, " : "one whole scale, ") +
                   (cold ? "frame out of cache" : "frame in cache"));
}

}  // namespace

BENCHMARK(Scale)
    ->ArgNames({"w", "h", "cold", "banded"})
    ->Args({640, 480, 0, 0})
    ->Args({640, 480, 0, 1})
    ->Args({640, 480, 1, 0})
    ->Args({640, 480, 1, 1})
    ->Args({1280, 720, 0, 0})
    ->Args({1280, 720, 0, 1})
    ->Args({1280, 720, 1, 0})
    ->Args({1280, 720, 1, 1})
    ->Unit(benchmark::kMicrosecond);
