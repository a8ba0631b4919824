// Puts the media graph's classes into the COM class registry.
#include "platform/com/ClassTable.h"
#include "platform/media/Classes.h"
#include "platform/media/MediaGraph.h"

namespace platform::media {

// Pairs each class ID with the function that makes its object, for in-process use.
// RegisterAtStart.cpp calls this while globals are still being initialized, so nothing added here
// may count on another file's globals being constructed already.
void RegisterClasses() {
    using platform::com::RegisterBuiltinClass;
    RegisterBuiltinClass(CLSID_FilterGraph, CLSCTX_INPROC_SERVER, CreateFilterGraph);
    RegisterBuiltinClass(CLSID_CaptureGraphBuilder, CLSCTX_INPROC_SERVER,
                         CreateCaptureGraphBuilder);
    RegisterBuiltinClass(CLSID_VideoCapture, CLSCTX_INPROC_SERVER, CreateVideoCapture);
    RegisterBuiltinClass(CLSID_VideoRenderer, CLSCTX_INPROC_SERVER, CreateVideoRenderer);
    RegisterBuiltinClass(CLSID_IMGSinkFilter, CLSCTX_INPROC_SERVER, CreateStillImageSink);
}

}  // namespace platform::media
