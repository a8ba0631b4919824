// The PipeWire camera driver against a real daemon of the test's own, its camera nodes published
// by GStreamer: the node listed and opened through the driver table, its colour bars as a
// textbook decode of the same bytes gives them, another program reading the camera at the same
// time, the node going away and coming back, a V4L2 device PipeWire serves listed once, and no
// daemon at all.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <iterator>

#include "FakeCameraNodes.h"
#include "PipeWireSession.h"
#include "platform/core/Trace.h"
#include "platform/media/camera/Cameras.h"
#include "platform/media/camera/Testing.h"
#include "platform/media/camera/pipewire/PipeWireCamera.h"

using namespace platform::camera;
using testing_support::PipeWireSession;
using testing_support::ScopedEnv;
using testing_support::WaitUntil;

namespace {

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Rgb {
    int r, g, b;
};

int Clamp(double v) {
    return int(std::lround(std::min(255.0, std::max(0.0, v))));
}

// The textbook decode of one limited-range Y'CbCr sample (Y' 16-235, C 16-240).
Rgb Decode(int y, int cb, int cr, double kr, double kb) {
    const double yy = (y - 16) * 255.0 / 219.0;
    const double pb = (cb - 128) * 255.0 / 224.0;
    const double pr = (cr - 128) * 255.0 / 224.0;
    const double kg = 1.0 - kr - kb;
    const double r = yy + 2 * (1 - kr) * pr;
    const double b = yy + 2 * (1 - kb) * pb;
    const double g = (yy - kr * r - kb * b) / kg;
    return {Clamp(r), Clamp(g), Clamp(b)};
}

// A picture in Y'CbCr planes at full chroma: what a textbook decode reads.
struct Planes {
    int width = 0, height = 0;
    std::vector<std::uint8_t> y, cb, cr;
    int At(const std::vector<std::uint8_t>& p, int x, int row) const {
        return p[std::size_t(row) * width + x];
    }
};

Planes FromYuy2(const std::vector<std::uint8_t>& bytes, int w, int h) {
    Planes p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h), {}, {}};
    p.cb = p.cr = p.y;
    if (bytes.size() < std::size_t(w) * h * 2) return {};
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* pair = &bytes[(std::size_t(row) * w + (x & ~1)) * 2];
            p.y[std::size_t(row) * w + x] = pair[(x & 1) * 2];
            p.cb[std::size_t(row) * w + x] = pair[1];
            p.cr[std::size_t(row) * w + x] = pair[3];
        }
    return p;
}

Planes FromNv12(const std::vector<std::uint8_t>& bytes, int w, int h) {
    Planes p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h), {}, {}};
    p.cb = p.cr = p.y;
    if (bytes.size() < std::size_t(w) * h * 3 / 2) return {};
    const std::uint8_t* uv = bytes.data() + std::size_t(w) * h;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            p.y[std::size_t(row) * w + x] = bytes[std::size_t(row) * w + x];
            p.cb[std::size_t(row) * w + x] = uv[std::size_t(row / 2) * w + (x & ~1)];
            p.cr[std::size_t(row) * w + x] = uv[std::size_t(row / 2) * w + (x & ~1) + 1];
        }
    return p;
}

// The middle of each of the seven bars, in the top band and in the band of blocks below it:
// away from the edges, where chroma is shared with the next bar.
std::vector<std::pair<int, int>> BarCentres(int w, int h) {
    std::vector<std::pair<int, int>> points;
    for (int band : {h / 3, h * 7 / 10})
        for (int i = 0; i < 7; ++i) points.emplace_back((2 * i + 1) * w / 14, band);
    return points;
}

// Compares a BGRA picture with the textbook decode at the bars' centres; empty when every
// channel is within `tolerance`.
std::string CompareBars(const std::uint8_t* bgra, std::size_t stride, const Planes& ref, double kr,
                        double kb, int tolerance) {
    std::string faults;
    for (auto [x, y] : BarCentres(ref.width, ref.height)) {
        const Rgb want =
            Decode(ref.At(ref.y, x, y), ref.At(ref.cb, x, y), ref.At(ref.cr, x, y), kr, kb);
        const std::uint8_t* px = bgra + std::size_t(y) * stride + std::size_t(x) * 4;
        const Rgb got{px[2], px[1], px[0]};
        if (std::abs(got.r - want.r) > tolerance || std::abs(got.g - want.g) > tolerance ||
            std::abs(got.b - want.b) > tolerance)
            faults += "at " + std::to_string(x) + "," + std::to_string(y) + " got " +
                      std::to_string(got.r) + "," + std::to_string(got.g) + "," +
                      std::to_string(got.b) + " want " + std::to_string(want.r) + "," +
                      std::to_string(want.g) + "," + std::to_string(want.b) + "\n";
    }
    return faults;
}

// The camera the daemon lists under this name, through the driver table.
bool FindPipeWireCamera(const std::string& name, Device& out) {
    for (Device& d : Cameras())
        if (d.driver == "pipewire" && d.deviceName == std::u16string(name.begin(), name.end())) {
            out = std::move(d);
            return true;
        }
    return false;
}

bool WaitForCamera(const std::string& name, Device& out) {
    return WaitUntil([&] { return FindPipeWireCamera(name, out); }, std::chrono::seconds(20));
}

// The next frame, asking again while none has come yet; the result of the last call.
HRESULT NextFrame(Camera& cam, Frame& frame, int tries = 40) {
    HRESULT hr = kNoFrameYet;
    for (int i = 0; i < tries && hr == kNoFrameYet; ++i) hr = cam.NextFrame(frame);
    return hr;
}

class PipeWireCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearCameraListForTesting();
        const std::string missing = PipeWireSession::Missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        session = std::make_unique<PipeWireSession>();
        const std::string failed = session->Start();
        if (!failed.empty()) GTEST_SKIP() << failed;
    }
    void TearDown() override { session.reset(); }

    std::unique_ptr<PipeWireSession> session;
};

TEST_F(PipeWireCameraTest, ColourBarsComeOutAsATextbookDecodeOfTheNodesBytes) {
    constexpr double kBt601[] = {0.299, 0.114}, kBt709[] = {0.2126, 0.0722};
    struct Case {
        const char* name;
        const char* caps;    // after videotestsrc: what the node sends, at 30 frames a second
        const char* decode;  // how the test reads the same bytes
        int width, height;
        const double* matrix;
        std::uint32_t pixelFormat;
        int tolerance;
    } cases[] = {
        // GStreamer encodes standard definition in BT.601 and HD in BT.709, limited range, and
        // says neither to the stream: the driver's rule by size must agree.
        {"yuy2-bt601", "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1", "yuy2", 320,
         240, kBt601, V4L2_PIX_FMT_YUYV, 3},
        {"yuy2-bt709", "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1", "yuy2", 1280,
         720, kBt709, V4L2_PIX_FMT_YUYV, 3},
        {"nv12", "video/x-raw,format=NV12,width=320,height=240,framerate=30/1", "nv12", 320, 240,
         kBt601, V4L2_PIX_FMT_NV12, 3},
        // No MJPEG: Debian 12's pipewiresink cuts JPEG frames short (its buffers are sized for
        // raw frames), so no consumer can read them whole.
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ref = session->Dir() + "/" + c.name;
        const std::string make =
            std::string("gst-launch-1.0 -q videotestsrc pattern=smpte num-buffers=1 ! ") + c.caps +
            " ! filesink location=" + ref + " 2>&1";
        ASSERT_NE(shelltest::RunShell(make).find("status=0"), std::string::npos) << make;
        const std::vector<std::uint8_t> bytes = ReadFile(ref);
        const Planes planes = std::string(c.decode) == "yuy2" ? FromYuy2(bytes, c.width, c.height)
                                                              : FromNv12(bytes, c.width, c.height);
        ASSERT_EQ(planes.width, c.width) << "the reference frame does not read";

        const pid_t publisher = session->Publish(
            std::string("videotestsrc is-live=true pattern=smpte ! ") + c.caps, c.name);
        Device device;
        ASSERT_TRUE(WaitForCamera(c.name, device)) << "the node was never listed";
        std::unique_ptr<Camera> cam;
        ASSERT_EQ(OpenDevice(device, cam), S_OK);
        ASSERT_FALSE(cam->Formats().empty());
        EXPECT_EQ(cam->Formats().front(),
                  (Format{std::uint32_t(c.width), std::uint32_t(c.height), 30}));

        // Whole frames, as a still is taken from them...
        ASSERT_EQ(cam->Start(cam->Formats().front()), S_OK);
        Frame frame;
        ASSERT_EQ(NextFrame(*cam, frame), S_OK) << cam->FailureText();
        EXPECT_EQ(static_cast<PipeWireCamera&>(*cam).NegotiatedLayoutForTesting().pixelFormat,
                  c.pixelFormat);
        EXPECT_EQ(cam->CurrentFormat(), cam->Formats().front()) << "as negotiated";
        ASSERT_TRUE(frame.data);
        ASSERT_EQ(frame.width, std::uint32_t(c.width));
        ASSERT_EQ(frame.height, std::uint32_t(c.height));
        EXPECT_EQ(
            CompareBars(frame.data, frame.stride, planes, c.matrix[0], c.matrix[1], c.tolerance),
            "");
        cam->Stop();
        // ...and in the camera's own encoding, as the preview converts them.
        cam->DeliverOwnEncoding(true);
        ASSERT_EQ(cam->Start(cam->Formats().front()), S_OK);
        ASSERT_EQ(NextFrame(*cam, frame), S_OK) << cam->FailureText();
        ASSERT_FALSE(frame.data);
        ASSERT_TRUE(frame.source);
        std::vector<std::uint8_t> pixels(std::size_t(c.width) * c.height * 4);
        ASSERT_TRUE(
            frame.source->ConvertTo(pixels.data(), std::size_t(c.width) * 4, c.width, c.height));
        EXPECT_EQ(CompareBars(pixels.data(), std::size_t(c.width) * 4, planes, c.matrix[0],
                              c.matrix[1], c.tolerance),
                  "");
        cam.reset();
        session->End(publisher);
    }
}

// Another program (a video call) already reads the camera when this one opens it: both get
// frames. A node of the daemon's own, as a V4L2 camera the daemon serves is: GStreamer's
// published node takes one reader at a time.
TEST_F(PipeWireCameraTest, AnotherProgramReadsTheCameraWhileItIsShown) {
    if (!session->CreateDaemonCamera("Shared")) GTEST_SKIP() << "the daemon has no test source";
    Device device;
    ASSERT_TRUE(WaitForCamera("Shared", device));
    // The node offers any size: the size setting bounds it, keeping the node's square default.
    ScopedEnv limit("CAMGLIMPSE_V4L2_MAX_SIZE", "320x240");
    std::unique_ptr<Camera> cam;
    ASSERT_EQ(OpenDevice(device, cam), S_OK);
    const Format format = cam->Formats().front();
    EXPECT_EQ(format, (Format{240, 240, 30}));
    // The other program reads 150 frames (5 s) in the encoding this one takes first.
    const std::string caps = "video/x-raw,format=RGB,width=" + std::to_string(format.width) +
                             ",height=" + std::to_string(format.height);
    const int linksBefore = session->Links();
    auto other =
        std::async(std::launch::async, [&] { return session->Consume("Shared", 150, caps); });
    ASSERT_TRUE(WaitUntil([&] { return session->Links() > linksBefore; }, std::chrono::seconds(20)))
        << "the other program never linked to the camera";
    ASSERT_EQ(cam->Start(format), S_OK);
    Frame frame;
    ASSERT_EQ(NextFrame(*cam, frame), S_OK) << cam->FailureText();
    EXPECT_EQ(static_cast<PipeWireCamera&>(*cam).NegotiatedLayoutForTesting().pixelFormat,
              std::uint32_t(V4L2_PIX_FMT_RGB24));
    std::uint64_t during = 0;
    while (other.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        const HRESULT hr = cam->NextFrame(frame);
        ASSERT_TRUE(hr == S_OK || hr == kNoFrameYet) << std::hex << hr;
        if (hr == S_OK) ++during;
    }
    EXPECT_TRUE(other.get()) << "the other program stopped getting frames";
    EXPECT_GT(during, 0u) << "no frame came here while the other program read the camera";
    ASSERT_EQ(NextFrame(*cam, frame), S_OK) << "frames stopped when the other program left";
}

TEST_F(PipeWireCameraTest, ANodeThatGoesAwayIsSaidAndOpensAgainWhenItIsBack) {
    const std::string source =
        "videotestsrc is-live=true pattern=smpte ! "
        "video/x-raw,format=YUY2,width=160,height=120,framerate=30/1";
    pid_t publisher = session->Publish(source, "Returning");
    Device device;
    ASSERT_TRUE(WaitForCamera("Returning", device));
    std::unique_ptr<Camera> cam;
    ASSERT_EQ(OpenDevice(device, cam), S_OK);
    ASSERT_EQ(cam->Start(cam->Formats().front()), S_OK);
    Frame frame;
    ASSERT_EQ(NextFrame(*cam, frame), S_OK);

    session->End(publisher);
    HRESULT hr = S_OK;
    for (int i = 0; i < 100 && (hr == S_OK || hr == kNoFrameYet); ++i) hr = cam->NextFrame(frame);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(cam->FailureText().empty());
    EXPECT_EQ(cam->NextFrame(frame), hr) << "the stream stays ended";
    EXPECT_FALSE(FindPipeWireCamera("Returning", device)) << "the node is still listed";

    // Published again: found again by what it is, and frames come.
    publisher = session->Publish(source, "Returning");
    std::unique_ptr<Camera> again;
    const CameraIdentity identity{u"Returning", "pipewire"};
    ASSERT_TRUE(
        WaitUntil([&] { return OpenCamera(identity, again) == S_OK; }, std::chrono::seconds(20)));
    ASSERT_EQ(again->Start(again->Formats().front()), S_OK);
    EXPECT_EQ(NextFrame(*again, frame), S_OK) << again->FailureText();
}

TEST_F(PipeWireCameraTest, NothingHangsWhenTheNodeAndTheDaemonGoWhileFramesAreAwaited) {
    // A camera destroyed while its stream runs and while it waits for frames, with the daemon
    // gone under it: nothing hangs on the loop thread.
    pid_t publisher = session->Publish(
        "videotestsrc is-live=true pattern=smpte ! "
        "video/x-raw,format=YUY2,width=160,height=120,framerate=30/1",
        "Leaving");
    Device device;
    ASSERT_TRUE(WaitForCamera("Leaving", device));
    std::unique_ptr<Camera> cam;
    ASSERT_EQ(OpenDevice(device, cam), S_OK);
    ASSERT_EQ(cam->Start(cam->Formats().front()), S_OK);
    Frame frame;
    ASSERT_EQ(NextFrame(*cam, frame), S_OK);
    // Woken, or told the node has gone, whichever comes first.
    std::thread waiter([&] {
        HRESULT hr = S_OK;
        while (hr == S_OK || hr == kNoFrameYet) hr = cam->NextFrame(frame);
    });
    session->End(publisher);
    cam->Interrupt();
    waiter.join();
    session.reset();  // the daemon goes
    HRESULT hr = S_OK;
    for (int i = 0; i < 100 && (hr == S_OK || hr == kNoFrameYet); ++i) hr = cam->NextFrame(frame);
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    cam.reset();
}

class PipeWireBesideV4l2 : public FakeCameraNodes {};

TEST_F(PipeWireBesideV4l2, AV4l2DeviceThePipeWireDaemonServesIsListedOnceThroughIt) {
    const std::string missing = PipeWireSession::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    PipeWireSession session;
    const std::string failed = session.Start();
    if (!failed.empty()) GTEST_SKIP() << failed;
    session.Publish(
        "videotestsrc is-live=true ! video/x-raw,format=YUY2,width=160,height=120,framerate=30/1",
        "Served", ",api.v4l2.path=/dev/video0");
    Device served;
    ASSERT_TRUE(WaitForCamera("Served", served));
    std::vector<std::string> listed;
    for (const Device& d : Cameras()) listed.push_back(d.driver + " " + d.hostPath);
    EXPECT_EQ(listed, (std::vector<std::string>{"pipewire /dev/video0", "v4l2 /dev/video3",
                                                "testpattern "}));
}

TEST_F(PipeWireBesideV4l2, WithoutADaemonTheNextDriversAreListedAndNothingIsSaid) {
    char pattern[] = "/tmp/camglimpse-nopw-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    ScopedEnv runtime("XDG_RUNTIME_DIR", pattern);
    ScopedEnv remote("PIPEWIRE_REMOTE", nullptr);
    ScopedEnv cameras("CAMGLIMPSE_CAMERAS", nullptr);
    ::testing::internal::CaptureStderr();
    std::vector<std::string> listed;
    for (const Device& d : Cameras()) listed.push_back(d.driver + " " + d.hostPath);
    std::unique_ptr<Camera> cam;
    const HRESULT hr =
        PipeWireCamera::Open(Device{u"CAM1:", u"Gone", "pipewire", "", u"pipewire", "7"}, cam);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::rmdir(pattern);
    EXPECT_EQ(listed,
              (std::vector<std::string>{"v4l2 /dev/video0", "v4l2 /dev/video3", "testpattern "}));
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(err, "");
}

}  // namespace
