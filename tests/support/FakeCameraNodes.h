// Four fake video nodes behind the platform's device I/O: two cameras, a metadata node between
// them and a node nobody may open, with the camera list taken from the drivers.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "FakeVideoDevice.h"
#include "ScopedEnv.h"
#include "platform/media/camera/Testing.h"

class FakeCameraNodes : public ::testing::Test {
protected:
    static fake::Node CaptureNode(const std::string& path, const std::string& card) {
        fake::Node n;
        n.path = path;
        n.card = card;
        return n;
    }
    void SetUp() override {
        platform::camera::ClearCameraListForTesting();
        io.AddNode(CaptureNode("/dev/video0", "Front Camera"));
        fake::Node meta = CaptureNode("/dev/video1", "Front Camera");
        meta.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
        io.AddNode(meta);
        fake::Node locked = CaptureNode("/dev/video2", "Locked");
        locked.openErrno = EACCES;
        io.AddNode(locked);
        fake::Node back = CaptureNode("/dev/video3", "Back Camera");
        back.bus = "platform:back";
        io.AddNode(back);
    }
    void TearDown() override {
        platform::camera::ClearCameraListForTesting();
        EXPECT_EQ(io.openFds(), 0) << "enumeration left a node open";
    }

    fake::FakeVideoDevice io;
    testing_support::ScopedEnv env{"CAMGLIMPSE_CAMERAS", nullptr};
};
