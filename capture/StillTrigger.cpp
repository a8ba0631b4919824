// Triggering one still image into a named file.
#include "capture/CaptureGraph.h"

HRESULT CCaptureGraph::CaptureStill(LPCOLESTR pszFileName, DWORD dwParam1, DWORD dwParam2) {
    if (!m_pCaptureGraphBuilder) return E_FAIL;

    // Declared in the order they are made, so they are released in the reverse order.
    CComPtr<IFileSinkFilter> pFileSink;
    CComPtr<IUnknown> pCaptureUnknown;
    CComPtr<IPin> pStillPin;
    CComPtr<IAMVideoControl> pVideoControl;

    HRESULT hr = m_pCaptureGraphBuilder->ControlStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video,
                                                       m_pVideoCapture, nullptr, nullptr, 0, 0);
    if (SUCCEEDED(hr)) hr = m_pImageSink ? m_pImageSink.QueryInterface(&pFileSink) : E_POINTER;
    if (SUCCEEDED(hr)) hr = pFileSink->SetFileName(pszFileName, nullptr);
    if (dwParam1 != 0 && dwParam2 != 0 && m_pImageSink)
        m_pImageSink->SetStillParameters(dwParam2, dwParam1);
    if (SUCCEEDED(hr))
        hr = m_pVideoCapture ? m_pVideoCapture.QueryInterface(&pCaptureUnknown) : E_POINTER;
    if (SUCCEEDED(hr)) {
        hr = m_pCaptureGraphBuilder->FindPin(pCaptureUnknown, PINDIR_OUTPUT, &PIN_CATEGORY_STILL,
                                             &MEDIATYPE_Video, FALSE, 0, &pStillPin);
    }
    if (SUCCEEDED(hr)) hr = m_pVideoCapture.QueryInterface(&pVideoControl);
    if (SUCCEEDED(hr)) hr = pVideoControl->SetMode(pStillPin, VideoControlFlag_Trigger);

    // The capture stream runs on with no stop time, whatever happened above.
    REFERENCE_TIME rtStart = 0;
    REFERENCE_TIME rtStop = MAXLONGLONG;
    HRESULT hrStream = m_pCaptureGraphBuilder->ControlStream(
        &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, nullptr, &rtStart, &rtStop, 1, 2);
    // A still that was never triggered is not reported as success.
    return FAILED(hr) ? hr : hrStream;
}
