// The EXIF of stills: the segment's place in the JPEG, and every tag read back by exiftool in
// several time zones.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "ExifTool.h"
#include "platform/media/Exif.h"
#include "platform/media/StillEncoder.h"

namespace {

using platform::media::AddExif;
using platform::media::StillInfo;

// A small real JPEG from the encoder the sink uses.
std::vector<std::uint8_t> SmallJpeg(int w, int h) {
    // Four equal bytes per pixel make a flat grey; the content does not matter, only the size
    // does. Widening w first keeps the whole product in size_t.
    std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4, 0x80);
    platform::media::JpegEncoder encoder;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must
    // return one.
    EXPECT_EQ(encoder.Encode(bgra.data(), w, h, w * 4, 90, 420), S_OK);
    // Copied out because the encoder is destroyed on return.
    return std::vector<std::uint8_t>(encoder.data(), encoder.data() + encoder.size());
}

// Gives the tests a scratch file and puts TZ back afterwards. TZ belongs to the whole process, so
// a zone left behind would shift local times in later tests.
class ExifTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied at once, as a later setenv may invalidate the pointer. hadTz tells an unset TZ
        // from one set to an empty string.
        if (const char* tz = std::getenv("TZ")) oldTz = tz, hadTz = true;
        // The process id keeps test programs running side by side out of each other's file.
        path = (std::filesystem::temp_directory_path() /
                ("camglimpse-exif-" + std::to_string(::getpid()) + ".jpg"))
                   .string();
    }
    void TearDown() override {
        if (hadTz)
            setenv("TZ", oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        // Makes the C library take up the restored zone now.
        tzset();
        // A test that saved nothing is fine here: removing a missing file is not an error.
        std::filesystem::remove(path);
    }
    void Save(const std::vector<std::uint8_t>& bytes) {
        // The stream is a temporary, so the file is flushed and closed before Save returns and
        // exiftool can read it whole.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string path, oldTz;
    bool hadTz = false;
};

TEST_F(ExifTest, TheSegmentFollowsTheStartMarkerAndTheImageStillDecodes) {
    const auto jpeg = SmallJpeg(48, 32);
    std::vector<std::uint8_t> out{1, 2, 3};  // replaced, not appended to
    ASSERT_EQ(AddExif(jpeg.data(), jpeg.size(), StillInfo{u"CAM", 0, 48, 32}, out), S_OK);
    ASSERT_GT(out.size(), jpeg.size() + 10);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xD8);
    EXPECT_EQ(out[2], 0xFF);
    EXPECT_EQ(out[3], 0xE1) << "APP1 right after the start marker";
    // The length is big-endian and counts its own two bytes but not the marker: 0x01 0x02 would be
    // 258.
    const std::size_t length = std::size_t(out[4]) << 8 | out[5];
    // The explicit 6 keeps the two zero bytes; without it the string would end after "Exif".
    EXPECT_EQ(std::string(out.begin() + 6, out.begin() + 12), std::string("Exif\0\0", 6));
    // Everything of the original after its start marker follows the segment unchanged.
    ASSERT_EQ(out.size(), jpeg.size() + 2 + length);
    // The segment ends at 2 (start marker) + 2 (APP1 marker) + length. std::equal does not check
    // the end of out, so the size assertion above must come first.
    EXPECT_TRUE(std::equal(jpeg.begin() + 2, jpeg.end(), out.begin() + 4 + std::ptrdiff_t(length)));

    tjhandle d = tjInitDecompress();
    int w = 0, h = 0, samp = 0, colours = 0;
    EXPECT_EQ(tjDecompressHeader3(d, out.data(), out.size(), &w, &h, &samp, &colours), 0);
    tjDestroy(d);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 32);

    std::vector<std::uint8_t> none;
    const std::uint8_t notJpeg[] = {0x89, 'P', 'N', 'G', 0, 0};
    EXPECT_EQ(AddExif(notJpeg, sizeof notJpeg, StillInfo{}, none), E_INVALIDARG);
    EXPECT_EQ(AddExif(nullptr, 0, StillInfo{}, none), E_INVALIDARG);
}

TEST_F(ExifTest, ExiftoolReadsDateWithOffsetCameraSoftwareOrientationAndSize) {
    REQUIRE_EXIFTOOL();
    const auto jpeg = SmallJpeg(64, 48);
    // 2023-11-14 22:13:20 UTC.
    const std::time_t taken = 1700000000;
    // POSIX zone strings count west as positive, the reverse of the EXIF offset: "IST-5:30" is
    // +05:30, and 22:13:20 plus 5:30 is 03:43:20 the next day.
    struct Case {
        const char* tz;
        const char* local;
        const char* offset;
    } cases[] = {
        {"UTC0", "2023:11:14 22:13:20", "+00:00"},
        {"IST-5:30", "2023:11:15 03:43:20", "+05:30"},
        {"EST+5", "2023:11:14 17:13:20", "-05:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        tzset();
        std::vector<std::uint8_t> out;
        // The size differs from the 64x48 of the JPEG on purpose, to show which of the two is
        // written.
        ASSERT_EQ(AddExif(jpeg.data(), jpeg.size(),
                          StillInfo{u"USB Camera \u00e9", taken, 640, 480}, out),
                  S_OK);
        Save(out);
        auto tags = exiftest::ReadExif(path);
        EXPECT_EQ(tags["Model"], "USB Camera \u00e9");
        EXPECT_EQ(tags["Software"], "Camglimpse " CAMGLIMPSE_VERSION);
        EXPECT_EQ(tags["DateTimeOriginal"], c.local);
        EXPECT_EQ(tags["ModifyDate"], c.local);
        EXPECT_EQ(tags["OffsetTimeOriginal"], c.offset);
        EXPECT_EQ(tags["OffsetTime"], c.offset);
        EXPECT_EQ(tags["Orientation"], "1");
        EXPECT_EQ(tags["ExifImageWidth"], "640") << "the size given, not the JPEG's";
        EXPECT_EQ(tags["ExifImageHeight"], "480");
        EXPECT_EQ(tags["ExifVersion"], "0231");
        // count tells a tag that is absent from one that is there but empty.
        EXPECT_EQ(tags.count("Make"), 0u);
    }
    // Without a camera name there is no Model rather than an empty one.
    std::vector<std::uint8_t> out;
    ASSERT_EQ(AddExif(jpeg.data(), jpeg.size(), StillInfo{u"", taken, 64, 48}, out), S_OK);
    Save(out);
    auto tags = exiftest::ReadExif(path);
    EXPECT_EQ(tags.count("Model"), 0u);
    EXPECT_EQ(tags["ExifImageWidth"], "64");
}

}  // namespace
