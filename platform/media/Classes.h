// The classes of the media graph library: their factories, and their registration with COM.
#pragma once

#include "platform/com/Unknown.h"

namespace platform::media {

// Registers the filter graph, the capture graph builder, the video capture filter, the video
// renderer and the still-image sink with the COM class registry (in-process classes).
void RegisterClasses();

// The factories, one per class.
HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateVideoCapture(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateVideoRenderer(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateStillImageSink(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace platform::media
