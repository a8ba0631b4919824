// The banded preview scaler gives the very pixels of libyuv's whole-picture nearest-pixel scale,
// whatever the sizes and however the bands fall.
#include <gtest/gtest.h>
#include <libyuv/scale_argb.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/media/PictureScale.h"

namespace {

// The frame sizes are the source and the other two the result, all in pixels.
struct Case {
    int frameWidth, frameHeight, width, height;
    const char* what;
};

TEST(PictureScale, GivesTheSamePixelsAsOneWholeScale) {
    const Case cases[] = {
        {640, 480, 480, 360, "the preview of a VGA camera"},
        {1280, 720, 480, 270, "of a 720p camera"},
        {1920, 1080, 480, 270, "of a 1080p camera"},
        {641, 479, 477, 357, "odd sizes, bands that do not divide the height"},
        {320, 240, 480, 360, "larger than the frame"},
        {7, 5, 3, 2, "tiny"},
        {1, 1, 1, 1, "one pixel"},
        {640, 480, 480, 17, "one band and a bit"},
    };
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameWidth << "x" << c.frameHeight << " to " << c.width
                                        << "x" << c.height);
        // A frame with a padded stride, as cameras give.
        const int frameStride = c.frameWidth * 4 + 64;
        // Rows are 64 bytes longer than their pixels: 641 wide gives 2628 bytes, not 2564. The
        // padding is random too, so taking the width for the stride picks up wrong pixels.
        std::vector<std::uint8_t> frame(std::size_t(frameStride) * c.frameHeight);
        for (auto& b : frame) b = std::uint8_t(random());
        const int stride = c.width * 4;
        std::vector<std::uint8_t> expected(std::size_t(stride) * c.height, 0);
        // Filled differently from expected, so that a row the bands leave out is likely to show as
        // a mismatch.
        std::vector<std::uint8_t> banded(expected.size(), 0xEE);
        // The reference: one call over the whole picture. If it failed there would be nothing to
        // compare with, hence ASSERT.
        ASSERT_EQ(
            libyuv::ARGBScale(frame.data(), frameStride, c.frameWidth, c.frameHeight,
                              expected.data(), stride, c.width, c.height, libyuv::kFilterNone),
            0);
        platform::media::ScalePicture(frame.data(), frameStride, c.frameWidth, c.frameHeight,
                                      banded.data(), stride, c.width, c.height);
        // Compared as a whole, which avoids printing the pixels on failure.
        EXPECT_TRUE(banded == expected);
    }
}

}  // namespace
