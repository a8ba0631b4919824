// The V4L2 camera driver against a scripted device: format choice, buffer bookkeeping, pixel
// conversion, and how a stream ends when the device goes away or keeps failing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "FakeVideoDevice.h"
#include "ScopedEnv.h"
#include "WaitUntil.h"
#include "platform/core/Trace.h"
#include "platform/media/camera/Camera.h"
#include "platform/media/camera/v4l2/V4l2Camera.h"

using namespace platform::camera;

namespace {

// The two ways a stream ends on its own. After kGone a new Start is refused with kGone as well;
// after kFailed the node is still there and Start may work again.
constexpr HRESULT kGone = HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
constexpr HRESULT kFailed = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);

// Sorted as plain text, /dev/video10 would come before /dev/video2; the number has to be compared
// as a number.
TEST(VideoNodes, SortByNodeNumber) {
    std::vector<std::string> nodes{"/dev/video10", "/dev/video2", "/dev/video0", "/dev/video1"};
    SortVideoNodes(nodes);
    EXPECT_EQ(nodes, (std::vector<std::string>{"/dev/video0", "/dev/video1", "/dev/video2",
                                               "/dev/video10"}));
}

// The fake's default camera at a fixed path. Tests change the fields they are about before adding
// it, since the driver asks for formats and sizes when it opens the node.
fake::Node Camera0() {
    fake::Node n;
    n.path = "/dev/video0";
    return n;
}

// A frame's pixels at its own size: its own, or those its source makes in `keep` when it came in
// the camera's own encoding. Null when the source fails.
const std::uint8_t* PixelsOf(const Frame& f, std::vector<std::uint8_t>& keep) {
    // Pixels that are already there are returned as they are and `keep` stays untouched; the
    // result then lives no longer than the frame.
    if (f.data) return f.data;
    // Rows are packed at width * 4 bytes. Callers index the result by f.stride, so this relies on
    // a source frame having that same stride.
    keep.assign(std::size_t(f.width) * f.height * 4, 0);
    if (!f.source || !f.source->ConvertTo(keep.data(), f.width * 4, f.width, f.height))
        return nullptr;
    return keep.data();
}

// Gives each test a scripted device and a camera on it, and checks after each that the camera gave
// back its descriptor and its mappings. Tests that run many cases make a FakeVideoDevice for each
// and end by making `io` the driver's device again.
class V4l2CameraTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The camera must be destroyed before the counts are read, because a test may end with the
        // stream still running and its buffers mapped.
        cam.reset();
        EXPECT_EQ(io.openFds(), 0) << "the device was left open";
        EXPECT_EQ(io.mapped(), 0) << "buffers were left mapped";
    }

    void Open(fake::Node node) {
        io.AddNode(node);
        ASSERT_EQ(V4l2Camera::Open(node.path, cam), S_OK);
    }
    // Formats().front() is the camera's own first choice, so this starts the stream the way a
    // caller without wishes of its own would.
    void OpenAndStart(fake::Node node) {
        Open(node);
        ASSERT_EQ(cam->Start(cam->Formats().front()), S_OK);
    }

    // The camera's next answer other than "no frame yet". Each call gives up after its half
    // second, and a slow machine (a sanitizer, a loaded core) may spend all of it on frames it
    // drops; a caller then asks again.
    HRESULT Next(Frame& f) {
        // Starting from kNoFrameYet lets the loop make its first call. Forty calls of half a
        // second bound the wait at about twenty seconds; after that kNoFrameYet itself is returned
        // and the caller's check fails.
        HRESULT hr = kNoFrameYet;
        for (int calls = 0; calls < 40 && hr == kNoFrameYet; ++calls) hr = cam->NextFrame(f);
        return hr;
    }

    // Declared before `cam` so that it is destroyed after it: a camera still closing down needs
    // its device.
    fake::FakeVideoDevice io;
    std::unique_ptr<Camera> cam;
};

TEST_F(V4l2CameraTest, ChoosesTheLargestSizeUpTo1080pAt30) {
    using fake::FrameSize;
    struct Case {
        const char* name;
        std::vector<FrameSize> sizes;
        // What Formats().front() must be: the whole choice is expressed by the order of the list,
        // and the sizes that were not chosen stay in it.
        Format first;
        const char* maxSize = nullptr;  // CAMGLIMPSE_V4L2_MAX_SIZE
    } cases[] = {
        {"larger sizes are listed but not chosen",
         {{640, 480, {30, 15}}, {2560, 1440, {30}}, {1920, 1080, {15, 30}}, {320, 240, {30}}},
         {1920, 1080, 30}},
        {"the setting lowers the limit",
         {{640, 480, {30, 15}}, {1920, 1080, {30}}, {1280, 720, {15, 30}}, {320, 240, {30}}},
         {1280, 720, 30},
         "1280x720"},
        {"a bad setting leaves the limit as it was",
         {{1920, 1080, {30}}, {1280, 720, {30}}},
         {1920, 1080, 30},
         "1280by720"},
        {"a size that cannot keep 30 comes after one that can",
         {{1280, 720, {10, 5}}, {800, 600, {30}}},
         {800, 600, 30}},
        {"30 is preferred to a faster rate", {{1280, 720, {60, 30}}}, {1280, 720, 30}},
        {"a faster rate rather than a slower one when there is no 30",
         {{1280, 720, {25, 60}}},
         {1280, 720, 60}},
        {"nothing within 1080p: the nearest size above",
         {{3840, 2160, {30}}, {2560, 1440, {30}}},
         {2560, 1440, 30}},
        {"no rates listed: 30 is asked for", {{640, 480, {}}}, {640, 480, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScopedEnv limit("CAMGLIMPSE_V4L2_MAX_SIZE", c.maxSize);
        // A device for this case alone, so its descriptor count and its node are not mixed with
        // those of the case before.
        fake::FakeVideoDevice local;
        fake::Node n = Camera0();
        n.sizes = c.sizes;
        local.AddNode(n);
        std::unique_ptr<Camera> camera;
        ASSERT_EQ(V4l2Camera::Open(n.path, camera), S_OK);
        auto formats = camera->Formats();
        ASSERT_FALSE(formats.empty());
        EXPECT_EQ(formats.front(), c.first);
        // Every listed size and rate is offered.
        std::size_t offered = 0;
        // A size without rates still counts once, since it is offered at 30. The first case gives
        // 2 + 1 + 2 + 1 = 6 formats, the last one 1.
        for (const auto& s : c.sizes) offered += std::max<std::size_t>(s.fps.size(), 1);
        EXPECT_EQ(formats.size(), offered);
        camera.reset();
        EXPECT_EQ(local.openFds(), 0);
    }
    // The last case's device is gone by now; later calls of the driver must reach the fixture's
    // device again.
    platform::camera::SetVideoIoForTesting(&io);
}

// A device that lists its sizes as a range: the size asked for is one its picture fills.
TEST_F(V4l2CameraTest, FromASizeRangeTheCurrentPictureOrItsShapeScaledDown) {
    struct Case {
        const char* name;
        // In V4L2's order: least, greatest and step of the width, then the same for the height.
        v4l2_frmsize_stepwise range;
        // The size the device is set to when the camera opens it. Without crop bounds this is the
        // best hint of what the input delivers, so the choice starts from it.
        std::uint32_t currentWidth, currentHeight;
        // A picture over the limit keeps its shape. 2592x1944 is held by the height: 1080 * 2592 /
        // 1944 = 1440. 1280x720 within 640x480 is held by the width and gives 640x360. 1440x1080
        // also fits the coarser range: 160 + 80 * 16 and 120 + 120 * 8.
        Format first;
        const char* maxSize = nullptr;
        // The size of the input's real picture, where the device tells it. It then counts more
        // than the current size: a device left at 1440x1152 with bounds of 720x576 is asked for
        // 720x576.
        std::optional<v4l2_rect> cropBounds = std::nullopt;
    } cases[] = {
        {"the current size within the limit",
         {160, 1920, 16, 120, 1080, 8},
         800,
         600,
         {800, 600, 30}},
        {"a TV input's picture in a huge range",
         {16, 16384, 1, 16, 8640, 1},
         720,
         576,
         {720, 576, 30}},
        {"a picture beyond the limit is scaled to fit",
         {16, 4096, 1, 16, 2160, 1},
         3840,
         2160,
         {1920, 1080, 30}},
        {"keeping a 4:3 shape", {16, 2592, 1, 16, 1944, 1}, 2592, 1944, {1440, 1080, 30}},
        {"on the range's steps", {160, 2592, 16, 120, 1944, 8}, 2592, 1944, {1440, 1080, 30}},
        {"within a lowered limit",
         {16, 1920, 2, 16, 1080, 2},
         1280,
         720,
         {640, 360, 30},
         "640x480"},
        // Left by another program at a frame larger than the input's picture, a device with a
        // scaler would show the picture in a corner of it: the picture's own size is taken.
        {"a TV input left at twice its picture",
         {16, 16384, 2, 16, 8640, 2},
         1440,
         1152,
         {720, 576, 30},
         nullptr,
         v4l2_rect{0, 0, 720, 576}},
        {"an HD input left at 1080p",
         {16, 16384, 2, 16, 8640, 2},
         1920,
         1080,
         {1280, 720, 30},
         nullptr,
         v4l2_rect{0, 0, 1280, 720}},
        {"a picture beyond the limit, left at a small frame",
         {16, 16384, 2, 16, 8640, 2},
         640,
         480,
         {1920, 1080, 30},
         nullptr,
         v4l2_rect{0, 0, 3840, 2160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScopedEnv limit("CAMGLIMPSE_V4L2_MAX_SIZE", c.maxSize);
        fake::FakeVideoDevice local;
        fake::Node n = Camera0();
        n.stepwise = c.range;
        // With the fake's list of sizes cleared, the range is the only thing the driver has to go
        // by.
        n.sizes = {};
        n.nativeWidth = c.currentWidth;
        n.nativeHeight = c.currentHeight;
        n.cropBounds = c.cropBounds;
        local.AddNode(n);
        std::unique_ptr<Camera> camera;
        ASSERT_EQ(V4l2Camera::Open(n.path, camera), S_OK);
        EXPECT_EQ(camera->Formats().front(), c.first);
        // The choice is only a wish until the format is set, so the size that reached the device
        // is checked too.
        ASSERT_EQ(camera->Start(camera->Formats().front()), S_OK);
        EXPECT_EQ(local.formatWidth(), c.first.width);
        EXPECT_EQ(local.formatHeight(), c.first.height);
        // Crop says which part of the input is captured, compose where it lands in the frame. For
        // a 3840x2160 input shown at 1920x1080 the crop must be the full 3840x2160 and the compose
        // 1920x1080, so that the device scales instead of cutting.
        if (c.cropBounds) {
            const v4l2_rect crop = local.crop(), compose = local.compose();
            EXPECT_EQ(crop.width, c.cropBounds->width) << "the whole picture is captured (the "
                                                          "crop the device starts with is none)";
            EXPECT_EQ(crop.height, c.cropBounds->height);
            EXPECT_EQ(compose.width, c.first.width) << "and fills the frame";
            EXPECT_EQ(compose.height, c.first.height);
        }
    }
    platform::camera::SetVideoIoForTesting(&io);
}

TEST_F(V4l2CameraTest, ADeviceWithoutSizeListsIsAskedToAdjust) {
    // Nothing listed: the driver is asked to adjust the largest size and answers with its own.
    fake::FakeVideoDevice local;
    // An empty list and no range: the only way left to learn a size is to propose one and read
    // what the driver makes of it.
    fake::Node n = Camera0();
    n.sizes = {};
    n.nativeWidth = 752;
    n.nativeHeight = 480;
    local.AddNode(n);
    std::unique_ptr<Camera> camera;
    ASSERT_EQ(V4l2Camera::Open(n.path, camera), S_OK);
    // No rate is listed either, so 30 is put in, as for a listed size without rates.
    EXPECT_EQ(camera->Formats().front(), (Format{752, 480, 30}));
    ASSERT_EQ(camera->Start(camera->Formats().front()), S_OK);
    EXPECT_EQ(local.formatWidth(), 752u);
    camera->Stop();
    platform::camera::SetVideoIoForTesting(&io);
}

TEST_F(V4l2CameraTest, StartsWithMappedQueuedBuffersAndAsksForTheRate) {
    OpenAndStart(Camera0());
    EXPECT_EQ(io.formatWidth(), 1280u);
    EXPECT_EQ(io.formatHeight(), 720u);
    EXPECT_EQ(io.formatPixel(), V4L2_PIX_FMT_BGR24) << "libv4l2 converts the camera's YUYV to BGR";
    EXPECT_EQ(io.askedFps(), 30u);
    // The three counts must agree: a buffer that is mapped but not queued is one the device cannot
    // fill, and one that is queued but not mapped could not be read.
    EXPECT_EQ(io.buffers(), int(V4l2Camera::kBufferCount));
    EXPECT_EQ(io.mapped(), int(V4l2Camera::kBufferCount));
    EXPECT_EQ(io.queued(), std::size_t(V4l2Camera::kBufferCount));
    EXPECT_TRUE(io.streaming());
    EXPECT_EQ(cam->CurrentFormat(), (Format{1280, 720, 30}));

    // Stop has to undo Start in full: streaming off, mappings removed, buffers released. A device
    // whose buffers are still allocated refuses a new format, which the restart below would run
    // into.
    cam->Stop();
    EXPECT_FALSE(io.streaming());
    EXPECT_EQ(io.mapped(), 0);
    EXPECT_EQ(io.buffers(), 0) << "the buffers go back to the device";
    Frame f;
    // A camera that is merely stopped answers differently from one that is gone or has failed, so
    // a caller can tell a missing Start from a lost device.
    EXPECT_EQ(cam->NextFrame(f), HRESULT_FROM_WIN32(ERROR_NOT_READY));

    // And it starts again, in another size.
    ASSERT_EQ(cam->Start(Format{640, 480, 15}), S_OK);
    EXPECT_EQ(io.formatWidth(), 640u);
    EXPECT_EQ(io.askedFps(), 15u);
    io.PushFrames(1);
    ASSERT_EQ(cam->NextFrame(f), S_OK);
    EXPECT_EQ(f.width, 640u);
    // Numbers begin at 0 with each Start; they count the frames handed out in this stream, not
    // those of the camera's life.
    EXPECT_EQ(f.sequence, 0u);
}

TEST_F(V4l2CameraTest, ConvertsEachFormatToBgraAndRequeues) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> listed;
        // 0 in the cases where the device keeps the format it was asked for. A driver may answer
        // S_FMT with another format than the one asked for, and the conversion must follow the
        // answer.
        std::uint32_t answer;  // what S_FMT gives
        // Extra bytes at the end of each source row. With 12 of them a row of 64 BGR pixels takes
        // 64 * 3 + 12 = 204 bytes, and a reader that assumed 192 would shear the picture.
        std::uint32_t padding;
        int bpp;
        int b, g, r;  // where blue, green and red sit in a source pixel
    } cases[] = {
        {"BGR24", {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24}, 0, 0, 3, 0, 1, 2},
        {"BGR24 with padded rows", {V4L2_PIX_FMT_BGR24}, 0, 12, 3, 0, 1, 2},
        {"RGB24 when only that is offered",
         {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_RGB24},
         0,
         0,
         3,
         2,
         1,
         0},
        {"RGB24 in answer to BGR24", {V4L2_PIX_FMT_YUYV}, V4L2_PIX_FMT_RGB24, 4, 3, 2, 1, 0},
        {"BGRX32", {V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_XBGR32}, 0, 0, 4, 0, 1, 2},
    };
    for (const bool own : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (own ? ", own encoding asked for" : ""));
            fake::FakeVideoDevice local;
            fake::Node n = Camera0();
            n.pixelFormats = c.listed;
            n.answerPixelFormat = c.answer;
            n.linePadding = c.padding;
            n.sizes = {{64, 48, {30}}};
            local.AddNode(n);
            std::unique_ptr<Camera> camera;
            ASSERT_EQ(V4l2Camera::Open(n.path, camera), S_OK);
            ASSERT_EQ(camera->Start(camera->Formats().front()), S_OK);
            // Ten frames with seeds counting up from 3. Each frame's bytes follow from its seed,
            // so a repeated, skipped or mixed-up buffer shows as wrong pixels.
            local.PushFrames(10, 3);
            const std::uint8_t* buffer = nullptr;
            for (int i = 0; i < 10; ++i) {
                Frame f;
                ASSERT_EQ(camera->NextFrame(f), S_OK);
                EXPECT_EQ(f.sequence, std::uint64_t(i));
                ASSERT_EQ(f.width, 64u);
                ASSERT_EQ(f.height, 48u);
                ASSERT_EQ(f.stride, 64u * 4);
                // Remembers the address of the first frame's pixels. The buffer is reused, so a
                // frame's pixels hold only until the next NextFrame call.
                if (!buffer) buffer = f.data;
                EXPECT_EQ(f.data, buffer) << "one conversion buffer for the stream";
                std::uint32_t line = 64 * c.bpp + c.padding;
                for (std::uint32_t y = 0; y < 48; ++y)
                    for (std::uint32_t x = 0; x < 64; ++x) {
                        // Offset of the source pixel in the device's buffer. In the padded case
                        // pixel (1, 1) starts at 204 + 3 = 207, with blue at 207, green at 208 and
                        // red at 209.
                        std::size_t src = y * line + x * c.bpp;
                        const std::uint8_t* px = f.data + y * f.stride + x * 4;
                        std::uint8_t seed = std::uint8_t(3 + i);
                        ASSERT_EQ(px[0], fake::FrameByte(seed, src + c.b)) << x << "," << y;
                        ASSERT_EQ(px[1], fake::FrameByte(seed, src + c.g)) << x << "," << y;
                        ASSERT_EQ(px[2], fake::FrameByte(seed, src + c.r)) << x << "," << y;
                        ASSERT_EQ(px[3], 255);
                    }
                // The pixels were copied out during the conversion, so the device has its full set
                // of buffers again by the time the frame is handed over.
                EXPECT_EQ(local.queued(), std::size_t(V4l2Camera::kBufferCount))
                    << "the buffer went straight back";
            }
            // One buffer taken and one given back for each frame: nothing was dequeued in advance,
            // and nothing was lost in the conversion.
            EXPECT_EQ(local.dequeues(), 10);
            EXPECT_EQ(local.requeues(), 10);
            camera.reset();
            EXPECT_EQ(local.mapped(), 0);
            EXPECT_EQ(local.openFds(), 0);
        }
    platform::camera::SetVideoIoForTesting(&io);
}

TEST_F(V4l2CameraTest, TakesTheDevicesOwnFormatsFirstAndWhatTheSettingAllows) {
    using fake::FrameSize;
    // A raw sensor pattern that this driver does not read itself; libv4l2 can make RGB of it.
    constexpr std::uint32_t kBayer = V4L2_PIX_FMT_SGRBG8;
    struct Case {
        const char* name;
        // `listed` is what the device enumerates, in its order; `emulated` names those of them
        // that libv4l2 makes from another format rather than the device itself.
        std::vector<std::uint32_t> listed, emulated;
        // Sizes that hold for one format alone. The cases that leave this empty expect the fake
        // camera's usual 1280x720 at 30.
        std::map<std::uint32_t, std::vector<FrameSize>> sizesOf;
        // The setting's order goes before size: with "NV12,YUYV,MJPG" and no NV12 on the device,
        // YUYV at 640x480 beats MJPEG at 1920x1080. One name that cannot be read voids the whole
        // setting, so "H264,MJPG" leads to YUYV and not to MJPEG.
        const char* setting;
        std::uint32_t chosen;  // 0: the camera cannot be opened, and that is said
        // Without a setting, size and rate are weighed before the format. MJPEG wins where YUYV
        // reaches 1080p at just 5 frames a second; at equal size and rate the uncompressed format
        // wins. A stated rate, even 15, goes before none stated.
        Format first;
        const char* refusal = nullptr;
    } cases[] = {
        {"its own YUYV rather than libv4l2's RGB made from it",
         {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_YUV420},
         {V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_YUV420},
         {},
         nullptr,
         V4L2_PIX_FMT_YUYV,
         {1280, 720, 30}},
        {"libv4l2's RGB when the device's own format is one we cannot read",
         {kBayer, V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24},
         {V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24},
         {},
         nullptr,
         V4L2_PIX_FMT_BGR24,
         {1280, 720, 30}},
        {"1080p only as MJPEG: MJPEG",
         {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG},
         {},
         {{V4L2_PIX_FMT_YUYV, {{640, 480, {30}}, {1920, 1080, {5}}}},
          {V4L2_PIX_FMT_MJPEG, {{1920, 1080, {30}}, {640, 480, {30}}}}},
         nullptr,
         V4L2_PIX_FMT_MJPEG,
         {1920, 1080, 30}},
        {"at the same size and rate, uncompressed",
         {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_NV12},
         {},
         {},
         nullptr,
         V4L2_PIX_FMT_NV12,
         {1280, 720, 30}},
        {"the setting's first format the device has, even at a smaller size",
         {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG},
         {},
         {{V4L2_PIX_FMT_YUYV, {{640, 480, {30}}}}, {V4L2_PIX_FMT_MJPEG, {{1920, 1080, {30}}}}},
         "NV12,YUYV,MJPG",
         V4L2_PIX_FMT_YUYV,
         {640, 480, 30}},
        {"the setting can ask for libv4l2's RGB made from a format only it reads",
         {kBayer, V4L2_PIX_FMT_RGB24},
         {V4L2_PIX_FMT_RGB24},
         {},
         "RGB3",
         V4L2_PIX_FMT_RGB24,
         {1280, 720, 30}},
        {"nor the setting libv4l2's RGB made from a format we read",
         {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_RGB24},
         {V4L2_PIX_FMT_RGB24},
         {},
         "RGB3",
         0,
         {},
         "offers none of the pixel formats CAMGLIMPSE_V4L2_FORMATS allows"},
        {"none of the setting's formats",
         {V4L2_PIX_FMT_YUYV},
         {},
         {},
         "NV12,MJPG",
         0,
         {},
         "offers none of the pixel formats CAMGLIMPSE_V4L2_FORMATS allows"},
        {"only HSV, which libv4l2 claims to convert but passes on as RGB",
         {V4L2_PIX_FMT_HSV24, V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24},
         {V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24},
         {},
         nullptr,
         0,
         {},
         "cannot be shown: it offers only pixel formats that cannot be read (HSV3)"},
        {"only a format nobody knows",
         {v4l2_fourcc('Q', 'Z', 'X', '7')},
         {},
         {},
         nullptr,
         0,
         {},
         "cannot be shown: it offers only pixel formats that cannot be read (QZX7)"},
        {"libv4l2's YU12 from a Bayer pattern is not taken, its RGB is",
         {kBayer, V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_BGR24},
         {V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_BGR24},
         {{V4L2_PIX_FMT_YUV420, {{1920, 1080, {30}}}}},
         nullptr,
         V4L2_PIX_FMT_BGR24,
         {1280, 720, 30}},
        {"its own format at its stated rate rather than libv4l2's, which states none",
         {V4L2_PIX_FMT_XBGR32, V4L2_PIX_FMT_BGR24},
         {V4L2_PIX_FMT_BGR24},
         {{V4L2_PIX_FMT_XBGR32, {{1366, 768, {60}}}}, {V4L2_PIX_FMT_BGR24, {{1366, 768, {}}}}},
         nullptr,
         V4L2_PIX_FMT_XBGR32,
         {1366, 768, 60}},
        {"a stated slow rate rather than none",
         {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_BGR24},
         {V4L2_PIX_FMT_BGR24},
         {{V4L2_PIX_FMT_YUYV, {{1280, 720, {15}}}}, {V4L2_PIX_FMT_BGR24, {{1280, 720, {}}}}},
         nullptr,
         V4L2_PIX_FMT_YUYV,
         {1280, 720, 15}},
        {"a setting naming a format we cannot read is ignored",
         {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG},
         {},
         {},
         "H264,MJPG",
         V4L2_PIX_FMT_YUYV,
         {1280, 720, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScopedEnv formats("CAMGLIMPSE_V4L2_FORMATS", c.setting);
        fake::FakeVideoDevice local;
        fake::Node n = Camera0();
        n.card = c.name;  // the refusal is said once per camera
        n.pixelFormats = c.listed;
        n.emulated = c.emulated;
        n.sizesOf = c.sizesOf;
        local.AddNode(n);
        std::unique_ptr<Camera> camera;
        // Without this a case could stay silent because an earlier test had already caused the
        // same message.
        platform::trace::ForgetSaidForTesting();  // said once per camera and process
        ::testing::internal::CaptureStderr();
        HRESULT hr = V4l2Camera::Open(n.path, camera);
        std::string said = ::testing::internal::GetCapturedStderr();
        if (c.chosen == 0) {
            EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
            EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
            // One line break means one line: the refusal is not repeated for each format that was
            // looked at.
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            // The second attempt must fail in the same way but without a word, since a program
            // that keeps looking for cameras would otherwise fill its log.
            std::unique_ptr<Camera> again;
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(V4l2Camera::Open(n.path, again), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "said once per camera";
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(camera->Formats().front(), c.first);
        ASSERT_EQ(camera->Start(camera->Formats().front()), S_OK);
        // The format of the list carries no pixel format, so what was chosen can be seen only in
        // what Start set on the device.
        EXPECT_EQ(local.formatPixel(), c.chosen);
        EXPECT_EQ(local.formatWidth(), c.first.width);
    }
    platform::camera::SetVideoIoForTesting(&io);
}

// A frame of two halves, black on the left and 75% white on the right, as limited-range YUYV.
std::shared_ptr<std::vector<std::uint8_t>> BlackAndWhiteYuyv(int w, int h) {
    // YUYV takes two bytes a pixel on average. The frame is shared so that the scripted event can
    // keep it until the device delivers it.
    auto f = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            // Four bytes hold two neighbouring pixels, each with its own luma and both with one
            // pair of chroma values. That is why x goes in twos and w must be even.
            std::uint8_t* p = f->data() + (y * w + x) * 2;
            // Limited-range luma runs from 16 to 235, so 75% white is 16 + 0.75 * 219 = 180.
            // Chroma of 128 is neutral and keeps both halves grey.
            std::uint8_t luma = x < w / 2 ? 16 : 180;
            p[0] = luma, p[1] = 128, p[2] = luma, p[3] = 128;
        }
    return f;
}

// A format of the device's own is read straight from the device, at its exact width, with
// no call of the stream through libv4l2 (which rounds widths and misreads some formats' range);
// libv4l2's RGB made from a Bayer pattern goes through libv4l2, and a size it rounds is said,
// once.
TEST_F(V4l2CameraTest, TheDevicesOwnFormatsAreReadPastLibv4l2) {
    constexpr std::uint32_t kBayer = V4L2_PIX_FMT_SGRBG8;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> listed, emulated;
        std::uint32_t chosen;
        // Whether the stream's requests must go straight to the device; false where the pixels
        // exist only because libv4l2 converts them.
        bool direct;
        // libv4l2 is scripted to round widths down to steps of 8, and 1022 becomes 127 * 8 = 1016.
        // A direct stream keeps the 1022.
        std::uint32_t width;  // of the frames
        // Compared with all of stderr, so an empty text also demands that a direct stream causes
        // no message at all.
        const char* said;
    } cases[] = {
        {"BGR3 of its own at an odd width",
         {V4L2_PIX_FMT_BGR24},
         {},
         V4L2_PIX_FMT_BGR24,
         true,
         1022,
         ""},
        {"NV16 of its own beside libv4l2's BGR3 made from it",
         {V4L2_PIX_FMT_NV16, V4L2_PIX_FMT_BGR24},
         {V4L2_PIX_FMT_BGR24},
         V4L2_PIX_FMT_NV16,
         true,
         1022,
         ""},
        {"libv4l2's BGR3 from a Bayer pattern",
         {kBayer, V4L2_PIX_FMT_BGR24},
         {V4L2_PIX_FMT_BGR24},
         V4L2_PIX_FMT_BGR24,
         false,
         1016,
         "camglimpse: camera \"Fake Camera\" (/dev/video0) is shown at 1016x574 as libv4l2 "
         "converts it, not at its own 1022x574\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeVideoDevice local;
        fake::Node n = Camera0();
        n.pixelFormats = c.listed;
        n.emulated = c.emulated;
        n.sizes = {{1022, 574, {30}}};
        n.libv4l2WidthStep = 8;
        local.AddNode(n);
        std::unique_ptr<Camera> camera;
        // The three cases use one camera name and path, so a message remembered from before would
        // hide the one expected here.
        platform::trace::ForgetSaidForTesting();
        ASSERT_EQ(V4l2Camera::Open(n.path, camera), S_OK);
        ::testing::internal::CaptureStderr();
        // Two full starts before the one that is read: the message about the rounded width must
        // appear once over all three.
        for (int start = 0; start < 2; ++start) {
            ASSERT_EQ(camera->Start(camera->Formats().front()), S_OK);
            camera->Stop();
        }
        ASSERT_EQ(camera->Start(camera->Formats().front()), S_OK);
        local.PushFrames(1);
        Frame f;
        HRESULT hr = kNoFrameYet;
        // Does what the fixture's Next does, on this case's own camera: calls that gave up waiting
        // are repeated on a slow machine.
        for (int calls = 0; calls < 40 && hr == kNoFrameYet; ++calls) hr = camera->NextFrame(f);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, 574u);
        camera->Stop();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
        EXPECT_EQ(local.formatPixel(), c.chosen);
        // Covers a buffer's whole way from setting the format to stopping. One request sent the
        // other way would mix two views of the same stream.
        for (unsigned long call : {VIDIOC_S_FMT, VIDIOC_REQBUFS, VIDIOC_QBUF, VIDIOC_STREAMON,
                                   VIDIOC_DQBUF, VIDIOC_STREAMOFF}) {
            SCOPED_TRACE(testing::Message() << "request " << std::hex << call);
            // The two checks together say that each request used exactly one way: where one count
            // is zero, the other must not be.
            EXPECT_EQ(local.ThroughLibv4l2(call) == 0, c.direct);
            EXPECT_EQ(local.Direct(call) == 0, !c.direct);
        }
    }
    platform::camera::SetVideoIoForTesting(&io);
}

TEST_F(V4l2CameraTest, YuyvFromTheDeviceKeepsItsLevels) {
    struct Case {
        const char* name;
        std::uint32_t quantization;
        // Limited range stretches 16..235 to 0..255: 16 becomes 0 and 180 becomes (180 - 16) * 255
        // / 219, about 191. In full range the luma is the level already, so 16 and 180 stay.
        int black, white;
    } cases[] = {
        {"limited range, V4L2's default for YUV", 0, 0, 191},
        {"full range, when the device says so", V4L2_QUANTIZATION_FULL_RANGE, 16, 180},
    };
    for (const bool own : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (own ? ", own encoding asked for" : ""));
            fake::FakeVideoDevice local;
            fake::Node n = Camera0();
            n.pixelFormats = {V4L2_PIX_FMT_YUYV};
            n.sizes = {{64, 48, {30}}};
            n.colorspace = V4L2_COLORSPACE_SRGB;
            n.quantization = c.quantization;
            local.AddNode(n);
            std::unique_ptr<Camera> camera;
            ASSERT_EQ(V4l2Camera::Open(n.path, camera), S_OK);
            ASSERT_EQ(camera->Start(camera->Formats().front()), S_OK);
            local.PushPayload(BlackAndWhiteYuyv(64, 48));
            Frame f;
            ASSERT_EQ(camera->NextFrame(f), S_OK);
            for (int ch = 0; ch < 3; ++ch) {
                // Row 10, columns 4 and 60: well inside the left and the right half, whose border
                // is at column 32, so blended chroma or a shifted edge cannot disturb the reading.
                EXPECT_NEAR(f.data[10 * f.stride + 4 * 4 + ch], c.black, 1) << "channel " << ch;
                EXPECT_NEAR(f.data[10 * f.stride + 60 * 4 + ch], c.white, 1) << "channel " << ch;
            }
        }
    platform::camera::SetVideoIoForTesting(&io);
}

// BT.2020's constant-luminance form is shown with the matrix of its other form and said once on
// stderr for the life of the camera, however often it starts.
TEST_F(V4l2CameraTest, ConstantLuminanceColoursAreSaidOnce) {
    fake::FakeVideoDevice local;
    fake::Node n = Camera0();
    n.pixelFormats = {V4L2_PIX_FMT_YUYV};
    n.sizes = {{64, 48, {30}}};
    n.colorspace = V4L2_COLORSPACE_BT2020;
    // The constant-luminance form cannot be undone exactly by a matrix, so the colours shown are
    // approximate, and the user is told.
    n.ycbcrEnc = V4L2_YCBCR_ENC_BT2020_CONST_LUM;
    local.AddNode(n);
    std::unique_ptr<Camera> camera;
    ASSERT_EQ(V4l2Camera::Open(n.path, camera), S_OK);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(camera->Start(camera->Formats().front()), S_OK);
        local.PushPayload(BlackAndWhiteYuyv(64, 48));
        Frame f;
        ASSERT_EQ(camera->NextFrame(f), S_OK);
        // Neutral chroma makes the matrix drop out, so the grey must come out as 191 whichever
        // matrix is used; just the range matters here.
        EXPECT_NEAR(f.data[10 * f.stride + 60 * 4], 191, 1) << "75% white stays white";
        camera->Stop();
    }
    std::string said = ::testing::internal::GetCapturedStderr();
    // Searching again from one character past the first hit must find nothing, which is how a
    // second message from the second start would show.
    const auto first = said.find("constant-luminance");
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("constant-luminance", first + 1), std::string::npos) << said;
    platform::camera::SetVideoIoForTesting(&io);
}

std::shared_ptr<std::vector<std::uint8_t>> GreyJpeg(int w, int h, std::uint8_t level) {
    // The fourth byte of each pixel is filled with the level as well; TJPF_BGRX ignores it.
    std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4, level);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null pointer and a size of 0 the library allocates the output itself, so it must be
    // released with tjFree after the bytes are copied. EXPECT is used because ASSERT can return
    // only from a void function.
    EXPECT_EQ(tjCompress2(tj, bgra.data(), w, w * 4, h, TJPF_BGRX, &out, &size, TJSAMP_422, 90, 0),
              0);
    auto jpeg = std::make_shared<std::vector<std::uint8_t>>(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// Frames the device sends cut short, undecodable or in a buffer it was never given are dropped,
// each kind said once; the good frames around them come through.
TEST_F(V4l2CameraTest, BadFramesAreDroppedAndEachKindIsSaidOnce) {
    fake::Node n = Camera0();
    n.pixelFormats = {V4L2_PIX_FMT_MJPEG};
    n.sizes = {{64, 48, {30}}};
    OpenAndStart(n);
    EXPECT_EQ(io.formatPixel(), V4L2_PIX_FMT_MJPEG);
    // Three JPEGs: a whole one of the right size, the same one cut in half, and a whole one whose
    // 32x16 does not match the stream's 64x48.
    auto good = GreyJpeg(64, 48, 200);
    auto cut = std::make_shared<std::vector<std::uint8_t>>(good->begin(),
                                                           good->begin() + good->size() / 2);
    auto other = GreyJpeg(32, 16, 90);
    using E = fake::Event;
    ::testing::internal::CaptureStderr();
    io.PushPayload(good);
    // Twelve bad buffers in a row. Unlike five failed dequeues in a row (see the test of repeated
    // errors) they must not end the stream, and each kind comes three times so that a repeated
    // message would show.
    for (int i = 0; i < 3; ++i) {
        io.PushPayload(cut);
        io.PushPayload(other);
        E stray;
        stray.payload = good;
        // Indices 40 to 42 belong to no buffer of this stream. Using one to look up a mapping
        // would read past the driver's table.
        stray.index = 40 + i;
        io.Push(stray);
        E empty;
        empty.payload = good;
        // The bytes are in the buffer, but the device reports none as used; the reported length
        // decides, or old contents would be shown as a new frame.
        empty.bytesused = 0;
        io.Push(empty);
    }
    io.PushPayload(GreyJpeg(64, 48, 60));
    Frame f;
    ASSERT_EQ(cam->NextFrame(f), S_OK);
    EXPECT_NEAR(f.data[0], 200, 3);
    ASSERT_EQ(cam->NextFrame(f), S_OK);
    std::string said = ::testing::internal::GetCapturedStderr();
    // Dropped frames take no number: the second good frame is 1 although twelve buffers came
    // between.
    EXPECT_EQ(f.sequence, 1u);
    EXPECT_NEAR(f.data[0], 60, 3) << "the frame after the bad ones, not a bad one";
    // The last pixel of the last row, so a picture decoded only in part would be noticed.
    EXPECT_NEAR(f.data[(47 * 64 + 63) * 4], 60, 3);
    auto count = [&](const char* what) {
        std::size_t n = 0;
        for (auto at = said.find(what); at != std::string::npos; at = said.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("a frame that does not decode"), 1u) << said;
    EXPECT_EQ(count("a frame shorter than its format needs"), 1u) << said;
    EXPECT_EQ(count("a buffer it was never given"), 1u) << said;
    // Four kinds of bad buffer, yet three lines in all: two of the kinds share a message, and
    // nothing else was printed.
    EXPECT_EQ(count("\n"), 3u) << said;
}

// Asked for its own encoding, the camera hands out each frame's buffer as a source, keeps the
// buffer from the device until the next frame is asked for, and drops frames that cannot be
// whole pictures of its size before handing them out.
TEST_F(V4l2CameraTest, InItsOwnEncodingAFrameKeepsItsBufferUntilTheNextOne) {
    fake::Node n = Camera0();
    n.pixelFormats = {V4L2_PIX_FMT_MJPEG};
    n.sizes = {{64, 48, {30}}};
    // Opened without starting, because the choice of encoding has to be made before Start.
    Open(n);
    cam->DeliverOwnEncoding(true);
    ASSERT_EQ(cam->Start(cam->Formats().front()), S_OK);
    // The full set of queued buffers; each later count is compared with it to see how many the
    // camera holds.
    const std::size_t queuedAtStart = io.queued();
    auto good = GreyJpeg(64, 48, 200);
    auto cut = std::make_shared<std::vector<std::uint8_t>>(good->begin(),
                                                           good->begin() + good->size() / 2);
    // Zeros after the end marker, as some devices pad the buffer, are no fault.
    auto padded = std::make_shared<std::vector<std::uint8_t>>(*GreyJpeg(64, 48, 60));
    // The extra 100 bytes follow a complete JPEG. A check that expects the end marker in the last
    // two bytes would drop this good frame.
    padded->resize(padded->size() + 100, 0);
    ::testing::internal::CaptureStderr();
    io.PushPayload(good);
    io.PushPayload(cut);
    io.PushPayload(GreyJpeg(32, 16, 90));
    io.PushPayload(padded);
    Frame f;
    ASSERT_EQ(Next(f), S_OK);
    // In this mode a frame has no pixels, only a source that can make them; exactly one of the two
    // ways is open to the caller.
    EXPECT_EQ(f.data, nullptr);
    ASSERT_NE(f.source, nullptr);
    EXPECT_EQ(io.queued(), queuedAtStart - 1) << "the frame's buffer is held";
    // A quarter of the frame's width and height: the source converts straight to the size asked
    // for, so no full-size picture is needed in between.
    std::vector<std::uint8_t> picture(16 * 12 * 4);
    ASSERT_TRUE(f.source->ConvertTo(picture.data(), 16 * 4, 16, 12));
    EXPECT_NEAR(picture[0], 200, 3);
    // The red byte of the last pixel of the small picture, to show that it was filled to its end.
    EXPECT_NEAR(picture[(11 * 16 + 15) * 4 + 2], 200, 3);
    // Asking for the next frame ends the first one's claim to its buffer, so its source is not to
    // be used after this call.
    ASSERT_EQ(Next(f), S_OK);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(f.sequence, 1u);
    std::vector<std::uint8_t> whole(64 * 48 * 4);
    ASSERT_TRUE(f.source->ConvertTo(whole.data(), 64 * 4, 64, 48));
    EXPECT_NEAR(whole[0], 60, 3) << "the padded frame after the two bad ones";
    // Still one less than at the start, not two or four: the first frame's buffer and those of the
    // two dropped frames are all queued again.
    EXPECT_EQ(io.queued(), queuedAtStart - 1) << "the first buffer went back";
    EXPECT_NE(said.find("a frame that does not decode"), std::string::npos) << said;
    cam->Stop();
}

TEST_F(V4l2CameraTest, UnplugInTheMiddleEndsTheStreamCleanly) {
    OpenAndStart(Camera0());
    io.PushFrames(3);
    // The unplug comes after three whole frames in the script. They must still be delivered; the
    // loss is reported only when the device itself reports it.
    io.Push({fake::Event::Unplug});
    Frame f;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(cam->NextFrame(f), S_OK);
    EXPECT_EQ(cam->NextFrame(f), kGone);
    // Both are checked before Stop or the destructor runs: NextFrame itself has to clean up, since
    // an open descriptor can keep a node that left from being reused.
    EXPECT_EQ(io.mapped(), 0) << "buffers unmapped";
    EXPECT_EQ(io.openFds(), 0) << "the node of a device that left is closed";
    // It stays ended without asking the device again, so a caller that keeps asking cannot spin.
    int polls = io.polls();
    EXPECT_EQ(cam->NextFrame(f), kGone);
    EXPECT_EQ(io.polls(), polls);
    // The descriptor is closed, so this camera object cannot stream again even if the device
    // returns; a new Open is needed.
    EXPECT_EQ(cam->Start(cam->Formats().front()), kGone);
    cam->Stop();
}

TEST_F(V4l2CameraTest, RepeatedErrorsEndTheStreamButIsolatedOnesDoNot) {
    using E = fake::Event;
    OpenAndStart(Camera0());
    // Four failures in a row, a good frame, then four damaged frames and one cut short: the
    // good frame resets the count, so the stream lives on...
    for (int i = 0; i < 4; ++i) io.Push({E::DqbufErrno, EIO});
    // Seed 1 for this frame and 2 for the later one, so the pixels tell which of them was handed
    // out.
    io.PushFrames(1, 1);
    for (int i = 0; i < 3; ++i) io.Push({E::Frame, 0, V4L2_BUF_FLAG_ERROR});
    // With the three flagged frames this makes four bad ones in a row, one below the limit. It
    // carries no error flag and can be recognised only by its 100 bytes.
    io.Push({E::Frame, 0, 0, 0, 100});
    io.PushFrames(1, 2);
    Frame f;
    ASSERT_EQ(Next(f), S_OK);
    // Failed dequeues use up no sequence numbers, so the first frame handed out is still 0.
    EXPECT_EQ(f.sequence, 0u);
    ASSERT_EQ(Next(f), S_OK);
    EXPECT_EQ(f.sequence, 1u);
    EXPECT_EQ(f.data[0], fake::FrameByte(2, 0)) << "the damaged frames were skipped";
    EXPECT_EQ(io.queued(), std::size_t(V4l2Camera::kBufferCount))
        << "damaged frames were requeued too";
    // ...but a fifth failure in a row ends it.
    for (int i = 0; i < 5; ++i) io.Push({E::DqbufErrno, EIO});
    // A good frame right behind the fifth failure. It must stay in the script, which the pending
    // count shows; a driver that read on would hand it out.
    io.PushFrames(1);
    EXPECT_EQ(Next(f), kFailed);
    EXPECT_EQ(io.mapped(), 0);
    EXPECT_FALSE(io.streaming());
    EXPECT_EQ(io.pending(), 1u) << "nothing was read after the fifth failure";
    // An ended stream repeats its answer and does not pick up the good frame that waits.
    EXPECT_EQ(Next(f), kFailed);
    // The node itself is still there: a new stream may start.
    ASSERT_EQ(cam->Start(cam->Formats().front()), S_OK);
    // The frame left over from before the failure is delivered to the new stream as its number 0,
    // so the count of failures started afresh too.
    ASSERT_EQ(Next(f), S_OK);
    EXPECT_EQ(f.sequence, 0u);
}

TEST_F(V4l2CameraTest, ADeviceThatIsReadableWithNothingToTakeCannotSpin) {
    OpenAndStart(Camera0());
    // poll reports the device readable, and the dequeue finds nothing. Twenty of these are more
    // than enough to pass the limit, so the script cannot run out first.
    for (int i = 0; i < 20; ++i) io.Push({fake::Event::DqbufErrno, EAGAIN});
    Frame f;
    EXPECT_EQ(cam->NextFrame(f), kFailed);
    // Each empty round counts as a failure and costs one poll, so a single call gives up after the
    // limit instead of looping at full speed.
    EXPECT_EQ(io.polls(), V4l2Camera::kMaxErrorsInRow);
}

TEST_F(V4l2CameraTest, InterruptedCallsAreRetried) {
    OpenAndStart(Camera0());
    // Nine interruptions in all, more than the five failures in a row that end a stream: a signal
    // is not a fault of the device and must not be counted.
    for (int i = 0; i < 8; ++i) io.Push({fake::Event::PollErrno, EINTR});
    io.Push({fake::Event::DqbufErrno, EINTR});
    io.PushFrames(1);
    Frame f;
    EXPECT_EQ(cam->NextFrame(f), S_OK);
    // ENODEV from poll means the same as from a dequeue. It has to end the stream at once, without
    // being retried like EINTR.
    io.Push({fake::Event::PollErrno, ENODEV});
    EXPECT_EQ(cam->NextFrame(f), kGone);
}

TEST_F(V4l2CameraTest, InterruptWakesAWaitingReader) {
    OpenAndStart(Camera0());
    // No frames come: only Interrupt can end the wait.
    std::promise<void> returned;
    // Set when the waker had to end the wait with a frame. Without that way out, a broken
    // Interrupt would hang the test instead of failing it.
    std::atomic<bool> rescued{false};
    std::thread waker([&] {
        // Interrupt only once the reader is known to wait in its poll.
        EXPECT_TRUE(testing_support::WaitUntil([&] { return io.blockedPolls() == 1; }));
        cam->Interrupt();
        // An Interrupt that wakes nobody would leave the reader polling: give it a frame, and fail.
        if (returned.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            rescued = true;
            io.PushFrames(1);
        }
    });
    Frame f;
    // A slow waker may find the reader between two of its waits: it waits again.
    EXPECT_EQ(Next(f), S_FALSE);
    // Must come before the join: the waker waits on this promise for up to ten seconds, and would
    // otherwise take the interrupt as lost and set `rescued`.
    returned.set_value();
    waker.join();
    EXPECT_FALSE(rescued) << "Interrupt did not wake the waiting reader";
    // S_FALSE is a success code although no frame came with it, so callers must compare with S_OK
    // before they use the frame.
    EXPECT_EQ(f.data, nullptr);
    io.PushFrames(1);
    EXPECT_EQ(cam->NextFrame(f), S_OK) << "an interrupt is received once";

    // No reader waits now. The interrupt has to be remembered, or one that arrives just before the
    // reader starts to wait would be lost.
    cam->Interrupt();
    EXPECT_EQ(cam->NextFrame(f), S_FALSE) << "kept for a reader that was not yet waiting";
    cam->Interrupt();
    // An interrupt meant for the old stream must not cut short the first wait of the next one.
    cam->Stop();
    ASSERT_EQ(cam->Start(cam->Formats().front()), S_OK);
    io.PushFrames(1);
    EXPECT_EQ(cam->NextFrame(f), S_OK) << "Start forgets it";
}

TEST_F(V4l2CameraTest, BusyAndMissingDevices) {
    struct Case {
        const char* name;
        // The errno each step fails with, 0 for success. The steps are in the order the driver
        // takes them, so each case gets exactly as far as its failing step.
        int openErrno = 0, sFmtErrno = 0, reqbufsErrno = 0, streamonErrno = 0;
        // A usable node needs both flags: capture, which a metadata node lacks, and streaming,
        // without which there are no buffers to map.
        std::uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        // The same loss is named differently by step: ENODEV at open means that there is no such
        // camera, at start that the opened one has left. EBUSY gives ERROR_BUSY at either.
        HRESULT open = S_OK, start = S_OK;
        const char* said = "";  // what FailureText says after a failed start
    } cases[] = {
        {"busy at open", EBUSY, 0, 0, 0, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
         HRESULT_FROM_WIN32(ERROR_BUSY)},
        {"forbidden", EACCES, 0, 0, 0, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
         HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
        {"gone at open", ENODEV, 0, 0, 0, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"not a capture node", 0, 0, 0, 0, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING,
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"no streaming", 0, 0, 0, 0, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE,
         HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"busy format", 0, EBUSY, 0, 0, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, S_OK,
         HRESULT_FROM_WIN32(ERROR_BUSY),
         "the device is in use by another program (VIDIOC_S_FMT: Device or resource busy)"},
        {"busy buffers", 0, 0, EBUSY, 0, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, S_OK,
         HRESULT_FROM_WIN32(ERROR_BUSY),
         "the device is in use by another program (VIDIOC_REQBUFS: Device or resource busy)"},
        {"busy stream", 0, 0, 0, EBUSY, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, S_OK,
         HRESULT_FROM_WIN32(ERROR_BUSY),
         "the device is in use by another program (VIDIOC_STREAMON: Device or resource busy)"},
        {"a driver's error at start", 0, 0, 0, EINVAL, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
         S_OK, kFailed, "VIDIOC_STREAMON failed: Invalid argument"},
        {"gone at start", 0, ENODEV, 0, 0, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, S_OK, kGone,
         "VIDIOC_S_FMT failed: No such device"},
    };
    for (const bool own : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (own ? ", own encoding asked for" : ""));
            fake::FakeVideoDevice local;
            fake::Node n = Camera0();
            n.openErrno = c.openErrno;
            n.sFmtErrno = c.sFmtErrno;
            n.reqbufsErrno = c.reqbufsErrno;
            n.streamonErrno = c.streamonErrno;
            n.caps = c.caps;
            local.AddNode(n);
            std::unique_ptr<Camera> camera;
            EXPECT_EQ(V4l2Camera::Open(n.path, camera), c.open);
            // A failed Open must leave the pointer empty, so there is nothing to start and `start`
            // and `said` do not apply.
            if (FAILED(c.open)) {
                EXPECT_FALSE(camera);
            } else {
                ASSERT_TRUE(camera);
                EXPECT_EQ(camera->Start(camera->Formats().front()), c.start);
                // The text names the request that failed, which the HRESULT cannot: three of the
                // cases end in the same ERROR_BUSY.
                EXPECT_EQ(camera->FailureText(), c.said);
                // The later the step that fails, the more there is to undo: when STREAMON fails,
                // the buffers are already allocated, mapped and queued.
                EXPECT_EQ(local.mapped(), 0) << "a failed start leaves nothing mapped";
                EXPECT_FALSE(local.streaming());
                camera.reset();
            }
            // Also holds where Open itself refused the node: a node that opened but lacks a
            // capability has to be closed again.
            EXPECT_EQ(local.openFds(), 0);
        }
    std::unique_ptr<Camera> camera;
    EXPECT_EQ(V4l2Camera::Open("/dev/video7", camera), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    platform::camera::SetVideoIoForTesting(&io);
}

// One failure of a driver (an error it reports once) is not the end: the next start works.
TEST_F(V4l2CameraTest, AStartThatFailedOnceWorksTheNextTime) {
    // Goes through members of the node by pointer, so one body covers a failure at requesting, at
    // queueing and at starting the stream.
    for (int fake::Node::*call :
         {&fake::Node::reqbufsErrno, &fake::Node::qbufErrno, &fake::Node::streamonErrno}) {
        fake::FakeVideoDevice local;
        fake::Node n = Camera0();
        n.*call = EINVAL;
        // The error is given once and the call works from then on, like a driver that needs a
        // second try.
        n.failures = 1;
        local.AddNode(n);
        std::unique_ptr<Camera> camera;
        ASSERT_EQ(V4l2Camera::Open(n.path, camera), S_OK);
        EXPECT_EQ(camera->Start(camera->Formats().front()), kFailed);
        EXPECT_NE(camera->FailureText().find("failed: Invalid argument"), std::string::npos)
            << camera->FailureText();
        EXPECT_EQ(local.mapped(), 0);
        // Succeeds only if the failed attempt left nothing behind that stands in the way of new
        // buffers.
        ASSERT_EQ(camera->Start(camera->Formats().front()), S_OK);
        // The text describes the latest start, so a success has to clear what the failure wrote.
        EXPECT_EQ(camera->FailureText(), "");
        local.PushFrames(1);
        Frame f;
        EXPECT_EQ(camera->NextFrame(f), S_OK);
    }
    platform::camera::SetVideoIoForTesting(&io);
}

// A camera that sends nothing, or only frames it marks as damaged, is answered "no frame yet"
// after a while, so that the caller can tell a stall from a slow frame.
TEST_F(V4l2CameraTest, NothingWholeForAWhileIsAnsweredAndCounted) {
    OpenAndStart(Camera0());
    Frame f;
    // The script is empty, so this call waits its full time and then answers. kNoFrameYet leaves
    // the stream running, unlike kGone or kFailed.
    EXPECT_EQ(cam->NextFrame(f), kNoFrameYet);
    for (int i = 0; i < 3; ++i) io.Push({fake::Event::Frame, 0, V4L2_BUF_FLAG_ERROR});
    // Each call answers "no frame yet" after its half second however many damaged frames it
    // read; a slow machine (valgrind) may take more than one call for the three.
    for (int calls = 0; calls < 10 && cam->DamagedFrames() < 3; ++calls)
        EXPECT_EQ(cam->NextFrame(f), kNoFrameYet);
    // The count is how a caller tells a camera that sends damaged frames from one that sends
    // nothing, as NextFrame gives the same answer for both.
    EXPECT_EQ(cam->DamagedFrames(), 3u);
    EXPECT_EQ(f.data, nullptr);
    io.PushFrames(1, 9);
    ASSERT_EQ(cam->NextFrame(f), S_OK);
    // Damaged frames are counted apart and take no sequence number, so the first whole frame is
    // still 0.
    EXPECT_EQ(f.sequence, 0u);
    EXPECT_EQ(f.data[0], fake::FrameByte(9, 0));
    EXPECT_EQ(io.queued(), std::size_t(V4l2Camera::kBufferCount)) << "damaged frames went back";
}

// An interlaced input gives whole frames: progressive when it can, else both fields in each
// buffer, else alternating fields woven into every other row. Asked for its own encoding, the
// camera still hands out woven frames as pixels: a single field is no picture of its own.
TEST_F(V4l2CameraTest, InterlacedInputsGiveWholeFrames) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> fields;  // what the device can send, its default first
        // The field order the driver must settle on. In the first case it is the last one listed:
        // the device's default, interlaced, is not simply kept.
        std::uint32_t streamed;
        // Rows in one buffer of the device: 48 for a whole frame, 24 where each buffer holds a
        // single field.
        std::uint32_t bufferRows;
    } cases[] = {
        {"progressive when offered",
         {V4L2_FIELD_INTERLACED, V4L2_FIELD_ALTERNATE, V4L2_FIELD_NONE},
         V4L2_FIELD_NONE,
         48},
        {"both fields in each buffer", {V4L2_FIELD_INTERLACED_TB}, V4L2_FIELD_INTERLACED_TB, 48},
        {"fields asked for interleaved",
         {V4L2_FIELD_TOP, V4L2_FIELD_INTERLACED},
         V4L2_FIELD_INTERLACED,
         48},
        {"alternating fields, woven", {V4L2_FIELD_ALTERNATE}, V4L2_FIELD_ALTERNATE, 24},
    };
    for (const bool own : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (own ? ", own encoding asked for" : ""));
            fake::FakeVideoDevice local;
            fake::Node n = Camera0();
            n.pixelFormats = {V4L2_PIX_FMT_XBGR32};
            n.sizes = {};
            n.stepwise = v4l2_frmsize_stepwise{16, 4096, 2, 16, 4096, 2};
            n.cropBounds = v4l2_rect{0, 0, 64, 48};
            n.fields = c.fields;
            local.AddNode(n);
            std::unique_ptr<Camera> camera;
            ASSERT_EQ(V4l2Camera::Open(n.path, camera), S_OK);
            EXPECT_EQ(camera->Formats().front(), (Format{64, 48, 30}));
            camera->DeliverOwnEncoding(own);
            ASSERT_EQ(camera->Start(camera->Formats().front()), S_OK);
            EXPECT_EQ(local.field(), c.streamed);
            EXPECT_EQ(local.formatHeight(), c.bufferRows);
            // Callers see 64x48 even while the device delivers 24 rows at a time; the weaving
            // stays inside the driver.
            EXPECT_EQ(camera->CurrentFormat(), (Format{64, 48, 30}));
            // Buffers of rows 10, 11, 12... (each byte of a row is its number), in twos.
            for (int b = 0; b < 4; ++b) {
                auto rows = std::make_shared<std::vector<std::uint8_t>>(64 * 4 * c.bufferRows);
                // The tens name the buffer and the units the parity of the row: buffer 0 holds
                // rows of 10 and 11 in turn, buffer 3 rows of 40 and 41. A row taken from the
                // wrong field or the wrong place shows at once.
                for (std::uint32_t y = 0; y < c.bufferRows; ++y)
                    std::fill_n(rows->begin() + y * 64 * 4, 64 * 4,
                                std::uint8_t(10 * (b + 1) + y % 2));
                local.PushPayload(rows);
            }
            // Four buffers make four whole frames, or two where each frame is woven from two
            // fields.
            const int frames = c.bufferRows == 48 ? 4 : 2;
            for (int i = 0; i < frames; ++i) {
                Frame f;
                ASSERT_EQ(camera->NextFrame(f), S_OK);
                ASSERT_EQ(f.width, 64u);
                ASSERT_EQ(f.height, 48u);
                EXPECT_EQ(f.sequence, std::uint64_t(i));
                // Weaving has to copy rows out of two buffers, so its result is always pixels.
                // Only a whole frame can be handed out as the device's own buffer.
                EXPECT_EQ(f.data != nullptr, !own || c.bufferRows != 48)
                    << "pixels exactly when not asked for the own encoding, or woven";
                std::vector<std::uint8_t> keep;
                const std::uint8_t* pixels = PixelsOf(f, keep);
                ASSERT_NE(pixels, nullptr);
                for (std::uint32_t y = 0; y < 48; ++y) {
                    // A woven frame takes its even rows from the top field (the first buffer of
                    // the two) and its odd rows from the bottom one.
                    const int buffer = c.bufferRows == 48 ? i : 2 * i + int(y % 2);
                    // Worked for row 5 of frame 1: woven, it comes from buffer 2 * 1 + 1 = 3,
                    // there row 5 / 2 = 2, an even one, so 40. As a whole frame it is row 5 of
                    // buffer 1, an odd one, so 21.
                    const int want = c.bufferRows == 48 ? 10 * (buffer + 1) + int(y % 2)
                                                        : 10 * (buffer + 1) + int(y / 2 % 2);
                    ASSERT_EQ(pixels[y * f.stride + 8], want) << "row " << y << " of frame " << i;
                }
            }
            Frame f;
            EXPECT_EQ(camera->NextFrame(f), kNoFrameYet) << "every buffer was used";
        }
    platform::camera::SetVideoIoForTesting(&io);
}

// A device that cannot compose its picture over the whole frame shows it in a part of it:
// said once, not hidden.
TEST_F(V4l2CameraTest, APictureThatCannotFillTheFrameIsSaid) {
    fake::Node n = Camera0();
    n.sizes = {};
    n.stepwise = v4l2_frmsize_stepwise{16, 4096, 2, 16, 4096, 2};
    n.cropBounds = v4l2_rect{0, 0, 64, 48};
    // The device fills at most 32x24 of the 64x48 frame, whatever compose rectangle it is asked
    // for.
    n.composeLimit = v4l2_rect{0, 0, 32, 24};
    ::testing::internal::CaptureStderr();
    // The start still succeeds: a picture in a corner is better than none, so this is a message
    // and not a failure. The second start must not repeat it.
    OpenAndStart(n);
    cam->Stop();
    ASSERT_EQ(cam->Start(cam->Formats().front()), S_OK);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "camglimpse: camera \"Fake Camera\" (/dev/video0) puts its picture in 32x24 of its "
              "64x48 frame; the rest is black\n");
}

// The source changes while streaming: another range is followed in the same stream, a new
// picture size by streaming again at it; both without a new start from the caller, and alike
// when frames go out in the camera's own encoding (whose held buffer goes back first).
TEST_F(V4l2CameraTest, ChangesOfTheSourceAreFollowed) {
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "own encoding" : "pixels");
        fake::FakeVideoDevice local;
        fake::Node n = Camera0();
        n.pixelFormats = {V4L2_PIX_FMT_YUYV};
        n.sizes = {};
        n.stepwise = v4l2_frmsize_stepwise{16, 4096, 2, 16, 4096, 2};
        n.cropBounds = v4l2_rect{0, 0, 64, 48};
        n.colorspace = V4L2_COLORSPACE_SRGB;
        local.AddNode(n);
        std::unique_ptr<Camera> camera;
        ASSERT_EQ(V4l2Camera::Open(n.path, camera), S_OK);
        // Has to come before Start, as the mode is fixed for the stream.
        camera->DeliverOwnEncoding(own);
        ASSERT_EQ(camera->Start(camera->Formats().front()), S_OK);
        // Without the subscription the driver would not be told of a change and would go on
        // reading the new picture with the old range and size.
        EXPECT_TRUE(local.subscribed());
        local.PushPayload(BlackAndWhiteYuyv(64, 48));
        Frame f;
        std::vector<std::uint8_t> keep;
        ASSERT_EQ(camera->NextFrame(f), S_OK);
        const std::uint8_t* p = PixelsOf(f, keep);
        ASSERT_NE(p, nullptr);
        EXPECT_NEAR(p[10 * f.stride + 60 * 4], 191, 1) << "limited range";

        fake::Event range;
        range.kind = fake::Event::SourceChange;
        // The change is applied to the node when the event is delivered, not when it is pushed, so
        // the frame before it still belongs to the old state.
        range.change = [](fake::Node& node) { node.quantization = V4L2_QUANTIZATION_FULL_RANGE; };
        local.Push(range);
        local.PushPayload(BlackAndWhiteYuyv(64, 48));
        ASSERT_EQ(camera->NextFrame(f), S_OK);
        p = PixelsOf(f, keep);
        ASSERT_NE(p, nullptr);
        // The same bytes as before now give 180 instead of 191: the driver read the colour
        // description again, because luma is no longer stretched from 16..235.
        EXPECT_NEAR(p[10 * f.stride + 60 * 4], 180, 1) << "full range, read anew";
        EXPECT_NEAR(p[10 * f.stride + 4 * 4], 16, 1);
        // The count goes on, so no buffers were released and no stream was restarted for a mere
        // change of range.
        EXPECT_EQ(f.sequence, 1u) << "the same stream";

        fake::Event size;
        size.kind = fake::Event::SourceChange;
        size.change = [](fake::Node& node) { node.cropBounds = v4l2_rect{0, 0, 32, 16}; };
        local.Push(size);
        // Sized for the new picture, 32 * 16 * 2 = 1024 bytes. A driver still expecting 64x48
        // would need 6144 bytes and drop it as too short.
        local.PushPayload(BlackAndWhiteYuyv(32, 16));
        ASSERT_EQ(camera->NextFrame(f), S_OK);
        EXPECT_EQ(f.width, 32u);
        EXPECT_EQ(f.height, 16u);
        // Buffers of another size need a new stream, and numbering restarts with it. A caller can
        // see the change by this and by the frame's own size.
        EXPECT_EQ(f.sequence, 0u) << "a new stream";
        EXPECT_EQ(camera->CurrentFormat().width, 32u);
        EXPECT_EQ(local.formatWidth(), 32u);
        // Exactly one set of buffers is mapped; old ones left mapped would add to the count.
        EXPECT_EQ(local.mapped(), int(V4l2Camera::kBufferCount)) << "the old buffers went back";
        EXPECT_EQ(local.queued(), V4l2Camera::kBufferCount - (own ? 1 : 0))
            << "only the frame handed out is held";
        p = PixelsOf(f, keep);
        ASSERT_NE(p, nullptr);
        // Column 28 lies in the right half, which now begins at 16. The value is 180 and not 191,
        // because the full range set by the first change still holds after the restart.
        EXPECT_NEAR(p[8 * f.stride + 28 * 4], 180, 1);
        // Destroyed while the last frame still exists and, in the own encoding, still has its
        // buffer out; the mappings must go even so.
        camera.reset();
        EXPECT_EQ(local.mapped(), 0);
    }
    platform::camera::SetVideoIoForTesting(&io);
}

}  // namespace

namespace {

// Counts directory entries, among them "." and ".." and the descriptor opendir itself uses. These
// extras are the same each time, so two counts can be compared, but one alone is not the number of
// open files.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The host's own calls through libv4l2, on nodes that are no camera: refused, nothing leaked.
TEST(V4l2HostCalls, NodesThatAreNoCameraAreRefused) {
    platform::camera::SetVideoIoForTesting(nullptr);
    // Taken before the first Open, so the comparison at the end covers both the node that does not
    // exist and the one that opens but is no camera.
    int before = OpenDescriptors();
    std::unique_ptr<Camera> cam;
    EXPECT_EQ(V4l2Camera::Open("/dev/camglimpse-no-such-node", cam),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(cam);
    // /dev/null can be opened, so the refusal comes only when it is asked what it can do, and its
    // descriptor must then be closed. Which error is returned is left open; it just has to be a
    // failure.
    HRESULT hr = V4l2Camera::Open("/dev/null", cam);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_FALSE(cam);
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
