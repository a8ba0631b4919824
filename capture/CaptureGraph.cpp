// Construction, Init and Shutdown of the capture-graph manager.
#include "capture/CaptureGraph.h"

CCaptureGraph::CCaptureGraph() : m_bReadyToBuild(FALSE) {}

CCaptureGraph::~CCaptureGraph() {
    // The members go in reverse order of declaration; the graph is not stopped here.
}

HRESULT CCaptureGraph::Init(HWND hwnd) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&m_pGraph));
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, CLSCTX_INPROC_SERVER,
                          IID_ICaptureGraphBuilder2,
                          reinterpret_cast<void**>(&m_pCaptureGraphBuilder));
    if (FAILED(hr)) return hr;
    hr = m_pCaptureGraphBuilder->SetFiltergraph(m_pGraph);
    if (FAILED(hr)) return hr;
    hr = m_pGraph.QueryInterface(&m_pMediaControl);
    if (FAILED(hr)) return hr;
    hr = m_pGraph.QueryInterface(&m_pMediaEvent);
    if (FAILED(hr)) return hr;
    hr = m_pMediaEvent->SetNotifyWindow(static_cast<OAHWND>(hwnd.value), WM_GRAPHEVENT, 0);
    if (SUCCEEDED(hr)) m_bReadyToBuild = TRUE;
    return hr;
}

void CCaptureGraph::Shutdown() {
    m_bReadyToBuild = FALSE;
    if (m_pMediaControl) m_pMediaControl->Stop();
    m_pVideoCapture.Release();
    m_pMediaControl.Release();
    m_pMediaEvent.Release();
    m_pCaptureGraphBuilder.Release();
    m_pGraph.Release();
    // m_pImageSink keeps its reference until destruction.
}
