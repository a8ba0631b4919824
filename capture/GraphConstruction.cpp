// Building the preview and still pipeline on the first camera.
#include "PropertyBag.h"
#include "capture/CaptureGraph.h"
#include "platform/window/Window.h"

// Builds the preview and still pipeline in one pass: camera filter, renderer, video window, still
// sink, then Run. hr carries the first failure forward, and each later step that depends on it is
// skipped while the locals still release what they hold. Init must have succeeded first, since the
// graph, builder and media control come from it. The ready flag is cleared before any work, so a
// second call returns E_UNEXPECTED even after a failed build, until Init succeeds again. The
// camera and sink stay in members because CaptureStill needs them.
HRESULT CCaptureGraph::BuildGraph(HWND hwnd) {
    if (!m_bReadyToBuild) return E_UNEXPECTED;
    m_bReadyToBuild = FALSE;

    // The locals are declared in the order they are made, so they go in the reverse order.
    HRESULT hr = CoCreateInstance(CLSID_VideoCapture, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IBaseFilter, reinterpret_cast<void**>(&m_pVideoCapture));
    CComPtr<IPersistPropertyBag> pPersistPropBag;
    if (SUCCEEDED(hr)) hr = m_pVideoCapture.QueryInterface(&pPersistPropBag);

    // Zero-filled and one longer than the 260 characters GetFirstCameraDriver may write, so the
    // variant below gets a terminated string even when the lookup was skipped.
    WCHAR wszDeviceName[261] = {};
    if (SUCCEEDED(hr)) hr = GetFirstCameraDriver(wszDeviceName);

    CComVariant varDeviceName(wszDeviceName);
    CPropertyBag propBag;
    propBag.Write(u"VCapName", &varDeviceName);

    // The camera filter learns which driver to open from VCapName, so the bag is filled before
    // Load.
    if (SUCCEEDED(hr)) hr = pPersistPropBag->Load(&propBag, nullptr);
    if (SUCCEEDED(hr)) hr = m_pGraph->AddFilter(m_pVideoCapture, u"Video Capture Filter Source");

    CComPtr<IBaseFilter> pVideoRenderer;
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                              reinterpret_cast<void**>(&pVideoRenderer));
    }
    // Both ends of a stream have to be in the graph before RenderStream can connect them.
    if (SUCCEEDED(hr)) hr = m_pGraph->AddFilter(pVideoRenderer, u"Video Renderer");
    if (SUCCEEDED(hr)) {
        hr = m_pCaptureGraphBuilder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video,
                                                  m_pVideoCapture, nullptr, pVideoRenderer);
    }
    CComPtr<IBaseFilter> pFoundRenderer;
    if (SUCCEEDED(hr)) hr = m_pGraph->FindFilterByName(u"Video Renderer", &pFoundRenderer);
    CComPtr<IVideoWindow> pVideoWindow;
    if (SUCCEEDED(hr)) hr = pVideoRenderer.QueryInterface(&pVideoWindow);
    if (SUCCEEDED(hr)) {
        // Every call of the block is made; the first failure among them is the block's result.
        RECT rcClient = {0, 0, 0, 0};
        if (!GetClientRect(hwnd, &rcClient)) rcClient = RECT{0, 0, 0, 0};
        const HRESULT results[] = {
            pVideoWindow->put_Owner(static_cast<OAHWND>(hwnd.value)),
            pVideoWindow->put_Left(rcClient.left),
            pVideoWindow->put_Top(rcClient.top),
            pVideoWindow->put_Width(rcClient.right - rcClient.left),
            pVideoWindow->put_Height(rcClient.bottom - rcClient.top),
        };
        // With no failure the height call's own success code stands.
        hr = results[4];
        for (HRESULT r : results) {
            if (FAILED(r)) {
                hr = r;
                break;
            }
        }
    }
    CComPtr<IBaseFilter> pStillSink;
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(CLSID_IMGSinkFilter, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                              reinterpret_cast<void**>(&pStillSink));
    }
    if (SUCCEEDED(hr)) hr = m_pGraph->AddFilter(pStillSink, u"Still image filter");
    if (SUCCEEDED(hr)) {
        hr = m_pCaptureGraphBuilder->RenderStream(&PIN_CATEGORY_STILL, &MEDIATYPE_Video,
                                                  m_pVideoCapture, nullptr, pStillSink);
    }
    // CaptureStill reaches the file name and the still parameters through this pointer.
    if (SUCCEEDED(hr)) hr = pStillSink.QueryInterface(&m_pImageSink);
    // Run comes last, once both streams are connected.
    if (SUCCEEDED(hr)) hr = m_pMediaControl->Run();
    return hr;
}
