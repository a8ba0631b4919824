// Puts the media graph's classes into the COM class registry before main, in every program
// that links platform_media_classes (as the embedded resources register themselves).
#include "platform/media/Classes.h"

namespace {

const bool g_registered = (platform::media::RegisterClasses(), true);

}  // namespace
