// Writes the test-pattern camera's encoded loop to files, one frame a file, so that another
// player can be shown the very frames the camera delivers.
//   pattern_frames mjpeg|yuyv|nv12 WIDTHxHEIGHT FOLDER
// writes FOLDER/frame-00.jpg (or .yuv) ... and prints the number of frames.
#include <cstdio>
#include <string>

#include "platform/media/camera/testpattern/EncodedPattern.h"

using platform::camera::EncodedPattern;
using platform::camera::PatternFormat;

int main(int argc, char** argv) {
    int w = 0, h = 0;
    if (argc != 4 || std::sscanf(argv[2], "%dx%d", &w, &h) != 2 || w < 1 || h < 1 || w > 4096 ||
        h > 4096) {
        std::fprintf(stderr, "usage: pattern_frames mjpeg|yuyv|nv12 WIDTHxHEIGHT FOLDER\n");
        return 2;
    }
    const std::string kind = argv[1];
    PatternFormat format = kind == "mjpeg"  ? PatternFormat::Mjpeg
                           : kind == "yuyv" ? PatternFormat::Yuyv
                           : kind == "nv12" ? PatternFormat::Nv12
                                            : PatternFormat::Bgra;
    if (format == PatternFormat::Bgra) {
        std::fprintf(stderr, "pattern_frames: no such encoding: %s\n", argv[1]);
        return 2;
    }
    EncodedPattern loop(format, w, h);
    for (int n = 0; n < loop.Length(); ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%02d.%s", n,
                      format == PatternFormat::Mjpeg ? "jpg" : "yuv");
        const std::string path = std::string(argv[3]) + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const auto& bytes = loop.FrameAt(std::uint64_t(n));
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "pattern_frames: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("%d\n", loop.Length());
    return 0;
}
