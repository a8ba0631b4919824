// The class factories of the media graph library, one per class it registers.
#pragma once

#include "platform/com/Unknown.h"

namespace platform::media {

HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateVideoCapture(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateVideoRenderer(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateStillImageSink(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace platform::media
