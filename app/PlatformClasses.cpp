// The platform classes this program needs: the media graph's objects, when it is built in.
#include "platform/framework/EntryPoint.h"

#if CAMGLIMPSE_HAVE_MEDIA
#include "platform/media/Media.h"
#endif

void platform::RegisterPlatformClasses() {
#if CAMGLIMPSE_HAVE_MEDIA
    platform::media::RegisterClasses();
#endif
}
