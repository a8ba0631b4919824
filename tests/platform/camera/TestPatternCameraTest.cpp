// The test-pattern camera: its settings, paced frames that carry their own number, and
// Interrupt waking a waiting reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "ScopedEnv.h"
#include "WaitUntil.h"
#include "platform/core/Trace.h"
#include "platform/media/camera/Camera.h"
#include "platform/media/camera/Drivers.h"
#include "platform/media/camera/testpattern/EncodedPattern.h"
#include "platform/media/camera/testpattern/FrameCode.h"
#include "platform/media/camera/testpattern/TestPatternCamera.h"

using namespace platform::camera;

namespace {

using testing_support::ScopedEnv;
using testing_support::WaitUntil;

TEST(TestPatternCamera, SettingsChooseTheDefaultFormat) {
    struct Case {
        const char* size;
        const char* fps;
        Format expected;
        int complaints;
    } cases[] = {
        {nullptr, nullptr, {640, 480, 30}, 0},     {"320x240", "60", {320, 240, 60}, 0},
        {"1280x720", nullptr, {1280, 720, 30}, 0}, {"12x", "15", {640, 480, 15}, 1},
        {"0x480", "0", {640, 480, 30}, 2},         {"640x480", "fast", {640, 480, 30}, 1},
        {"99999x2", "1000", {640, 480, 30}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size ? c.size : "-") + " " + (c.fps ? c.fps : "-"));
        ScopedEnv size("CAMGLIMPSE_PATTERN_SIZE", c.size);
        ScopedEnv fps("CAMGLIMPSE_PATTERN_FPS", c.fps);
        ::testing::internal::CaptureStderr();
        platform::trace::ForgetSaidForTesting();
        platform::trace::SayBadSettings();  // as the program starts
        TestPatternCamera cam;
        std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(cam.Formats().size(), 1u);
        EXPECT_EQ(cam.Formats()[0], c.expected);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.complaints) << err;
        if (c.complaints) {
            EXPECT_NE(err.find("CAMGLIMPSE_PATTERN_"), std::string::npos);
        }
    }
}

TEST(TestPatternCamera, FramesCarryTheirNumberAndDueTime) {
    TestPatternCamera cam(Format{320, 240, 240});
    ASSERT_EQ(cam.Start(cam.Formats()[0]), S_OK);
    EXPECT_EQ(cam.CurrentFormat(), (Format{320, 240, 240}));
    Frame first;
    ASSERT_EQ(cam.NextFrame(first), S_OK);
    EXPECT_EQ(first.sequence, 0u);
    const std::uint8_t* buffer = first.data;
    std::uint64_t last = 0;
    for (int i = 0; i < 24; ++i) {
        Frame f;
        ASSERT_EQ(cam.NextFrame(f), S_OK);
        ASSERT_GT(f.sequence, last) << "frames only move forward";
        last = f.sequence;
        EXPECT_EQ(f.data, buffer) << "one buffer, drawn in place";
        EXPECT_EQ(f.width, 320u);
        EXPECT_EQ(f.height, 240u);
        EXPECT_EQ(f.stride, 320u * 4);
        // Frame n is stamped with its due time: n periods after the first.
        std::int64_t expected = first.timestampNs + std::int64_t(f.sequence * 1000000000ull / 240);
        EXPECT_LE(std::llabs(f.timestampNs - expected), 1) << f.sequence;
        std::uint32_t code = 0;
        ASSERT_TRUE(ReadFrameCode(f.data, int(f.width), int(f.height), int(f.stride), 4, code));
        EXPECT_EQ(code, std::uint32_t(f.sequence));
        // The camera's pixels are the pattern's for that number.
        TestPattern reference(320, 240);
        EXPECT_EQ(std::memcmp(reference.Render(f.sequence), f.data, 320 * 240 * 4), 0);
    }
    cam.Stop();
    Frame f;
    EXPECT_EQ(cam.NextFrame(f), HRESULT_FROM_WIN32(ERROR_NOT_READY));
    // A new stream counts from 0 again, in a new size too.
    ASSERT_EQ(cam.Start(Format{160, 120, 240}), S_OK);
    ASSERT_EQ(cam.NextFrame(f), S_OK);
    EXPECT_EQ(f.sequence, 0u);
    EXPECT_EQ(f.width, 160u);
    cam.Stop();
}

TEST(TestPatternCamera, TheFormatSettingChoosesTheEncoding) {
    struct Case {
        const char* value;
        PatternFormat expected;
        bool complaint;
    } cases[] = {
        {nullptr, PatternFormat::Bgra, false},  {"bgra", PatternFormat::Bgra, false},
        {"mjpeg", PatternFormat::Mjpeg, false}, {"yuyv", PatternFormat::Yuyv, false},
        {"nv12", PatternFormat::Nv12, false},   {"MJPG", PatternFormat::Bgra, true},
        {"h264", PatternFormat::Bgra, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        ScopedEnv format("CAMGLIMPSE_PATTERN_FORMAT", c.value);
        ::testing::internal::CaptureStderr();
        platform::trace::ForgetSaidForTesting();
        platform::trace::SayBadSettings();  // as the program starts
        EXPECT_EQ(PatternFormatSetting(), c.expected);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("CAMGLIMPSE_PATTERN_FORMAT") != std::string::npos, c.complaint) << err;
    }
}

// The mean difference per channel between two BGRA pictures of one size.
double MeanDifference(const std::uint8_t* a, const std::uint8_t* b, int w, int h) {
    double sum = 0;
    for (int i = 0; i < w * h * 4; ++i)
        if (i % 4 != 3) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / (w * h * 3);
}

// In a camera's own format the frames are the pattern's, encoded once and looped, and come
// through the V4L2 driver's converter: whole, or as a source that makes any smaller picture.
TEST(TestPatternCamera, EncodedFramesShowThePatternThroughTheConverter) {
    struct Case {
        PatternFormat format;
        double meanDifference;  // the encoding's loss: JPEG's, or chroma subsampling's
    } cases[] = {
        {PatternFormat::Mjpeg, 3.0}, {PatternFormat::Yuyv, 2.0}, {PatternFormat::Nv12, 3.0}};
    const int w = 320, h = 240;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        TestPatternCamera cam(Format{w, h, 240}, c.format);
        ASSERT_EQ(cam.Start(cam.Formats()[0]), S_OK);
        TestPattern reference(w, h);
        for (int i = 0; i < 4; ++i) {
            Frame f;
            ASSERT_EQ(cam.NextFrame(f), S_OK);
            ASSERT_NE(f.data, nullptr);
            EXPECT_EQ(f.stride, std::uint32_t(w * 4));
            std::uint32_t code = 0;
            ASSERT_TRUE(ReadFrameCode(f.data, w, h, int(f.stride), 4, code));
            EXPECT_EQ(code, std::uint32_t(f.sequence % EncodedPattern::kMaxFrames));
            EXPECT_LE(MeanDifference(f.data, reference.Render(code), w, h), c.meanDifference);
        }
        cam.Stop();

        cam.DeliverOwnEncoding(true);
        ASSERT_EQ(cam.Start(cam.Formats()[0]), S_OK);
        Frame f;
        ASSERT_EQ(cam.NextFrame(f), S_OK);
        EXPECT_EQ(f.data, nullptr) << "nothing converted until someone asks";
        ASSERT_NE(f.source, nullptr);
        std::vector<std::uint8_t> whole(std::size_t(w) * h * 4), small(160 * 120 * 4);
        // Whole, smaller and larger than the frame.
        ASSERT_TRUE(f.source->ConvertTo(whole.data(), w * 4, w, h));
        EXPECT_LE(MeanDifference(whole.data(), reference.Render(f.sequence), w, h),
                  c.meanDifference);
        ASSERT_TRUE(f.source->ConvertTo(small.data(), 160 * 4, 160, 120));
        std::uint32_t code = 0;
        ASSERT_TRUE(ReadFrameCode(small.data(), 160, 120, 160 * 4, 4, code));
        EXPECT_EQ(code, std::uint32_t(f.sequence));
        std::vector<std::uint8_t> large(std::size_t(2 * w) * 2 * h * 4);
        ASSERT_TRUE(f.source->ConvertTo(large.data(), 2 * w * 4, 2 * w, 2 * h));
        ASSERT_TRUE(ReadFrameCode(large.data(), 2 * w, 2 * h, 2 * w * 4, 4, code));
        EXPECT_EQ(code, std::uint32_t(f.sequence));
        cam.Stop();
    }
    // BGRA is drawn frame by frame whatever is asked for.
    TestPatternCamera bgra(Format{w, h, 240});
    bgra.DeliverOwnEncoding(true);
    ASSERT_EQ(bgra.Start(bgra.Formats()[0]), S_OK);
    Frame f;
    ASSERT_EQ(bgra.NextFrame(f), S_OK);
    EXPECT_NE(f.data, nullptr);
    EXPECT_EQ(f.source, nullptr);
}

// The loop holds a second of frames, fewer where they would take too much memory, and the
// stream goes round it.
TEST(TestPatternCamera, TheEncodedLoopIsBoundedAndRepeats) {
    EncodedPattern small(PatternFormat::Yuyv, 64, 48);
    EXPECT_EQ(small.Length(), EncodedPattern::kMaxFrames);
    EXPECT_EQ(small.FrameAt(3), small.FrameAt(3 + EncodedPattern::kMaxFrames));
    EXPECT_NE(small.FrameAt(3), small.FrameAt(4));
    EncodedPattern large(PatternFormat::Yuyv, 1920, 1080);
    EXPECT_EQ(large.Length(), int(EncodedPattern::kBudget / (1920 * 1080 * 2)));
    EXPECT_EQ(large.FrameAt(0).size(), std::size_t(1920) * 1080 * 2);
}

TEST(TestPatternCamera, StartChecksTheFormat) {
    TestPatternCamera cam(Format{320, 240, 30});
    Frame f;
    EXPECT_EQ(cam.NextFrame(f), HRESULT_FROM_WIN32(ERROR_NOT_READY)) << "not started";
    for (Format bad : {Format{0, 240, 30}, Format{320, 0, 30}, Format{320, 240, 0},
                       Format{5000, 240, 30}, Format{320, 240, 1000}}) {
        EXPECT_EQ(cam.Start(bad), E_INVALIDARG);
    }
    ASSERT_EQ(cam.Start(Format{320, 240, 30}), S_OK);
    EXPECT_EQ(cam.Start(Format{320, 240, 30}), HRESULT_FROM_WIN32(ERROR_BUSY))
        << "already streaming";
    cam.Stop();
}

TEST(TestPatternCamera, InterruptWakesAWaitingReader) {
    // One frame a second: the second frame is far off, so only Interrupt can end the wait.
    TestPatternCamera cam(Format{160, 120, 1});
    ASSERT_EQ(cam.Start(cam.Formats()[0]), S_OK);
    Frame f;
    ASSERT_EQ(cam.NextFrame(f), S_OK);
    cam.HoldFramesForTesting(true);  // no frame becomes due: only a wake-up ends the wait
    std::promise<void> returned;
    std::atomic<bool> rescued{false};
    std::thread waker([&] {
        // Interrupt only once the reader is known to wait.
        EXPECT_TRUE(WaitUntil([&] { return cam.WaitingReadersForTesting() == 1; }));
        cam.Interrupt();
        // An Interrupt that wakes nobody would leave the reader waiting: free it, and fail.
        if (returned.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            rescued = true;
            cam.HoldFramesForTesting(false);
        }
    });
    Frame untouched;
    EXPECT_EQ(cam.NextFrame(untouched), S_FALSE);
    returned.set_value();
    waker.join();
    EXPECT_FALSE(rescued) << "Interrupt did not wake the waiting reader";
    EXPECT_EQ(cam.WaitingReadersForTesting(), 0);
    EXPECT_EQ(untouched.data, nullptr);
    cam.HoldFramesForTesting(false);
    cam.Stop();
}

TEST(TestPatternCamera, AnInterruptNobodyWaitedForIsKeptUntilStart) {
    TestPatternCamera cam(Format{160, 120, 240});
    ASSERT_EQ(cam.Start(cam.Formats()[0]), S_OK);
    cam.Interrupt();
    Frame f;
    EXPECT_EQ(cam.NextFrame(f), S_FALSE);
    EXPECT_EQ(cam.NextFrame(f), S_OK) << "an interrupt is received once";
    cam.Interrupt();
    cam.Stop();
    ASSERT_EQ(cam.Start(cam.Formats()[0]), S_OK);
    EXPECT_EQ(cam.NextFrame(f), S_OK) << "Start forgets it";
    EXPECT_EQ(f.sequence, 0u);
    cam.Stop();
}

// The capture filter's shape: one streaming thread looping on NextFrame until told to stop.
TEST(TestPatternCamera, AStreamingThreadStopsOnInterrupt) {
    TestPatternCamera cam(Format{320, 240, 120});
    ASSERT_EQ(cam.Start(cam.Formats()[0]), S_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread streaming([&] {
        Frame f;
        while (!stop.load()) {
            HRESULT hr = cam.NextFrame(f);
            if (hr == S_OK) {
                std::uint32_t code = 0;
                if (ReadFrameCode(f.data, int(f.width), int(f.height), int(f.stride), 4, code) &&
                    code == std::uint32_t(f.sequence))
                    ++frames;
            } else if (FAILED(hr)) {
                break;
            }
        }
    });
    while (frames.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    cam.Interrupt();
    streaming.join();
    cam.Stop();
    EXPECT_GE(frames.load(), 5);
}

// The driver table: its order, and opening through the driver that listed a device.
TEST(CameraDrivers, OpenThroughTheDriverThatListedTheDevice) {
    const auto& table = CameraDrivers();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_STREQ(table[0].name, "pipewire");
    EXPECT_STREQ(table[1].name, "v4l2");
    EXPECT_STREQ(table[2].name, "testpattern");
    std::vector<Device> listed;
    table[2].enumerate(listed);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].driver, "testpattern");
    EXPECT_TRUE(listed[0].legacyName.empty()) << "the device manager numbers the cameras";
    std::unique_ptr<Camera> cam;
    ASSERT_EQ(OpenDevice(listed[0], cam), S_OK);
    ASSERT_TRUE(cam);
    EXPECT_EQ(cam->Formats()[0], (Format{640, 480, 30}));
    Device odd = listed[0];
    odd.driver = "floppy";
    EXPECT_EQ(OpenDevice(odd, cam), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

}  // namespace
