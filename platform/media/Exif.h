// EXIF for stills: what a photo manager reads (date taken with its UTC offset, the camera, the
// program, orientation, pixel size), built with libexif and put after the JPEG's start marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/HResult.h"

namespace platform::media {

// What a still's EXIF says.
struct StillInfo {
    std::u16string camera;  // Model: the camera's name as the device manager gives it
    std::time_t taken = 0;  // DateTimeOriginal and DateTime, in local time with its offset
    int width = 0;          // PixelXDimension
    int height = 0;         // PixelYDimension
};

// A still of the given camera and size, taken now.
StillInfo StillTakenNow(std::u16string_view camera, int width, int height);

// The text of the Software tag: the program's name and version.
const char* ExifSoftware();

// `out` becomes `jpeg` with an APP1 EXIF segment right after its start-of-image marker.
// E_INVALIDARG when `jpeg` does not begin with that marker; E_OUTOFMEMORY when libexif cannot
// build the segment.
HRESULT AddExif(const std::uint8_t* jpeg, std::size_t size, const StillInfo& info,
                std::vector<std::uint8_t>& out);

}  // namespace platform::media
