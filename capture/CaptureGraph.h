// The capture-graph manager: owns the media graph objects of the preview and the still pipeline.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/media/MediaGraph.h"

// The message the filter graph posts to the preview window for its events.
inline constexpr UINT WM_GRAPHEVENT = 0x8000 + 1;

class CCaptureGraph {
public:
    CCaptureGraph();
    virtual ~CCaptureGraph();
    CCaptureGraph(const CCaptureGraph&) = delete;
    CCaptureGraph& operator=(const CCaptureGraph&) = delete;

    // Creates the filter graph and the capture graph builder and has the graph post its events
    // to hwnd as WM_GRAPHEVENT.
    HRESULT Init(HWND hwnd);
    // Builds the preview and still pipeline on the first camera inside hwnd and runs it.
    HRESULT BuildGraph(HWND hwnd);
    // Has the next still image written to pszFileName.
    HRESULT CaptureStill(LPCOLESTR pszFileName, DWORD dwParam1, DWORD dwParam2);
    // Stops the graph and releases its objects; safe in any state, any number of times.
    void Shutdown();
    // The legacy name of the first camera driver, into a buffer of at least 260 characters.
    HRESULT GetFirstCameraDriver(WCHAR* name);

private:
    friend struct CaptureGraphInspector;  // tests look at the members

    CComPtr<ICaptureGraphBuilder2> m_pCaptureGraphBuilder;
    CComPtr<IGraphBuilder> m_pGraph;
    CComPtr<IMediaControl> m_pMediaControl;
    CComPtr<IMediaEventEx> m_pMediaEvent;
    CComPtr<IBaseFilter> m_pVideoCapture;
    CComPtr<IStillImageSink> m_pImageSink;
    // Set by a successful Init; BuildGraph runs once, and only then.
    BOOL m_bReadyToBuild;
};
