// The CPU cost of drawing one test-pattern frame, next to the cost of copying a whole frame
// once (what showing it costs at the least), and of reading its frame code.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/media/camera/testpattern/FrameCode.h"
#include "platform/media/camera/testpattern/TestPattern.h"

using platform::camera::TestPattern;

namespace {

void BM_RenderFrame(benchmark::State& state) {
    TestPattern pattern(int(state.range(0)), int(state.range(1)));
    std::uint64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pattern.Render(n++));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// One full-frame copy: the least any consumer of a frame spends on it.
void BM_CopyFrame(benchmark::State& state) {
    std::size_t bytes = std::size_t(state.range(0)) * state.range(1) * 4;
    std::vector<std::uint8_t> src(bytes, 7), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

void BM_ReadFrameCode(benchmark::State& state) {
    TestPattern pattern(int(state.range(0)), int(state.range(1)));
    const std::uint8_t* frame = pattern.Render(123456);
    std::uint32_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::camera::ReadFrameCode(
            frame, pattern.Width(), pattern.Height(), pattern.Stride(), 4, n));
    }
}

}  // namespace

BENCHMARK(BM_RenderFrame)->Args({640, 480})->Args({1280, 720});
BENCHMARK(BM_CopyFrame)->Args({640, 480})->Args({1280, 720});
BENCHMARK(BM_ReadFrameCode)->Args({640, 480});
