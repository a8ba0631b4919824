// The "Capture" command: the lowest free still-file name in the root folder, then one still.
#include <climits>

#include "app/CameraDlg.h"
#include "platform/core/Files.h"

void CCameraDlg::OnCapture() {
    CString strPattern(_T("\\Camglimpse%d.jpg"));
    CString strName;
    int nNumber = 0;
    BOOL bTaken = TRUE;
    while (bTaken) {
        strName.Format(strPattern, nNumber);
        bTaken = FileExists(strName);
        // Past the largest number there is no name left to try: request nothing.
        if (bTaken && nNumber == INT_MAX) return;
        if (bTaken) ++nNumber;
    }
    m_graph.CaptureStill(strName, 0, 0);
}

BOOL CCameraDlg::FileExists(LPCTSTR path) {
    return GetFileAttributes(path) != 0xFFFFFFFF;
}
