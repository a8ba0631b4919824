// The platform classes this program needs: the media graph's objects.
#include "platform/framework/EntryPoint.h"
#include "platform/media/Media.h"

void platform::RegisterPlatformClasses() { platform::media::RegisterClasses(); }
