// Window objects: message cracking, attachment through the creation hook, subclassing, and the
// framework's window procedure with its exception handling.
#include "platform/framework/Wnd.h"

#include <unordered_map>

#include "platform/com/Debug.h"
#include "platform/com/Exception.h"
#include "platform/framework/AppName.h"
#include "platform/framework/WinApp.h"

// ---- Per-thread state ------------------------------------------------------------------------

namespace {

// Kept per thread, so a window attached on one thread is not found by a lookup made on another.
struct ThreadState {
    std::unordered_map<std::uint32_t, CWnd*> permanent;  // handle -> attached object
    MSG lastSent{};                                      // the message being handled, for Default()
    CWnd* creating = nullptr;                            // waits for the next window created
    HHOOK hook;
    // Counts AfxHookWindowCreate calls not yet matched by AfxUnhookWindowCreate; the hook is
    // installed while it is above zero.
    int hookDepth = 0;
};

ThreadState& State() {
    thread_local ThreadState s;
    return s;
}

}  // namespace

// Shows the same text whichever CException arrives, then releases the exception, so the caller
// must not touch e afterwards.
LRESULT AfxProcessWndProcException(CException* e, UINT message) {
    AfxMessageBox(platform::framework::kOutOfMemoryText, MB_OK, 0);
    e->Delete();
    // A window whose creation failed this way is not created; anything else carries on.
    return message == WM_CREATE ? -1 : 0;
}

LRESULT AfxCbtFilterHook(int code, WPARAM wParam, LPARAM lParam) {
    ThreadState& s = State();
    if (code == HCBT_CREATEWND && s.creating) {
        CWnd* pWnd = s.creating;
        // Cleared before attaching, so the object goes to one window only: child windows created
        // while this one is being built pass through the hook untouched.
        s.creating = nullptr;
        pWnd->AttachForCreation(HWND{static_cast<std::uint32_t>(wParam)});
    }
    return CallNextHookEx(s.hook, code, wParam, lParam);
}

// Call just before creating the window and pair with AfxUnhookWindowCreate. Nested pairs share one
// hook: two calls take the depth to 2, and only the second unhook, bringing it back to 0, removes
// it.
void AfxHookWindowCreate(CWnd* pWnd) {
    ThreadState& s = State();
    if (s.hookDepth++ == 0)
        s.hook = SetWindowsHookEx(WH_CBT, &AfxCbtFilterHook, HINSTANCE(), GetCurrentThreadId());
    s.creating = pWnd;
}

BOOL AfxUnhookWindowCreate() {
    ThreadState& s = State();
    // The hook empties this slot when a window is created, so a pointer still waiting means that
    // creation never got that far.
    BOOL attached = s.creating == nullptr;
    s.creating = nullptr;
    if (s.hookDepth > 0 && --s.hookDepth == 0) {
        UnhookWindowsHookEx(s.hook);
        s.hook = HHOOK();
    }
    return attached;
}

LRESULT AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    // Windows with no object on this thread still get default behaviour.
    if (!pWnd) return ::DefWindowProc(hWnd, message, wParam, lParam);
    ThreadState& s = State();
    // Handlers can cause further messages to be sent before they return. Saving the outer message
    // lets a WM_CLOSE handler that destroys its window, and so runs WM_DESTROY inside itself,
    // still call Default() for WM_CLOSE.
    MSG saved = s.lastSent;
    s.lastSent = MSG{hWnd, message, wParam, lParam, 0, {0, 0}};
    LRESULT result = 0;
    try {
        result = pWnd->WindowProc(message, wParam, lParam);
    } catch (CException* e) {
        result = AfxProcessWndProcException(e, message);
    }
    // Cleanup waits until the handler has run, so the handler still sees a valid m_hWnd.
    if (message == WM_NCDESTROY) {
        // Looked up again: a handler may have detached the object.
        if (CWnd* p = CWnd::FromHandlePermanent(hWnd)) p->FinishNcDestroy();
    }
    // From here on pWnd must not be used, since PostNcDestroy may have deleted the object; only
    // thread state and locals are touched.
    State().lastSent = saved;
    return result;
}

// ---- Window objects --------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

// clang-format off
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()
// clang-format on

CWnd::CWnd() : m_hWnd(), m_pfnSuper(nullptr) {}

// Destroying the object does not destroy a live window: it gets its earlier procedure back and
// carries on without the object.
CWnd::~CWnd() {
    if (!m_hWnd) return;
    if (::IsWindow(m_hWnd))
        UnsubclassWindow();
    else
        Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    if (!hWnd) return nullptr;
    auto& map = State().permanent;
    auto it = map.find(hWnd.value);
    return it == map.end() ? nullptr : it->second;
}

BOOL CWnd::Attach(HWND hWndNew) {
    // Keeps the mapping one to one: an object holds at most one window, and a window has at most
    // one object per thread.
    if (!hWndNew || m_hWnd || FromHandlePermanent(hWndNew)) return FALSE;
    m_hWnd = hWndNew;
    State().permanent[hWndNew.value] = this;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (h) {
        auto& map = State().permanent;
        auto it = map.find(h.value);
        if (it != map.end() && it->second == this) map.erase(it);
    }
    m_hWnd = HWND();
    return h;
}

// Runs inside the creation hook, before the window receives its first messages, so handlers see
// WM_CREATE too. The replaced procedure becomes the default behind the object.
void CWnd::AttachForCreation(HWND hWnd) {
    if (!Attach(hWnd)) return;
    LONG_PTR old = ::SetWindowLongPtr(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    m_pfnSuper = reinterpret_cast<WNDPROC>(old);
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (!::IsWindow(hWnd) || !Attach(hWnd)) return FALSE;
    LONG_PTR old = ::SetWindowLongPtr(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    WNDPROC previous = reinterpret_cast<WNDPROC>(old);
    // A window that already runs the framework's procedure keeps the window system's default
    // behind it, never the framework again.
    m_pfnSuper = previous == &AfxWndProc ? nullptr : previous;
    return TRUE;
}

HWND CWnd::UnsubclassWindow() {
    if (!m_hWnd) return HWND();
    // With no saved procedure the window keeps AfxWndProc, which falls back to the system default
    // once the handle is no longer in the map.
    if (m_pfnSuper)
        ::SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

void CWnd::FinishNcDestroy() {
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd == this) app->m_pMainWnd = nullptr;
    m_pfnSuper = nullptr;
    Detach();
    // Must stay last: an override may delete this. The handle is already cleared, so the
    // destructor then has nothing to undo.
    PostNcDestroy();
}

void CWnd::PostNcDestroy() {}

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
    // A null pWndInsertAfter becomes the null handle, which is HWND_TOP, unless nFlags has
    // SWP_NOZORDER.
    return ::SetWindowPos(m_hWnd, pWndInsertAfter ? pWndInsertAfter->m_hWnd : HWND(), x, y, cx, cy,
                          nFlags);
}

BOOL CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
    return ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    ::GetClientRect(m_hWnd, lpRect);
}
void CWnd::GetWindowRect(LPRECT lpRect) const {
    ::GetWindowRect(m_hWnd, lpRect);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    LRESULT old = ::SendMessage(m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                                static_cast<LPARAM>(hIcon.value));
    return HICON{static_cast<std::uint32_t>(old)};
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::PostMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    return ::ShowWindow(m_hWnd, nCmdShow);
}
BOOL CWnd::IsWindowVisible() const {
    return ::IsWindowVisible(m_hWnd);
}
BOOL CWnd::DestroyWindow() {
    return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE;
}
int CWnd::GetDlgCtrlID() const {
    return ::GetDlgCtrlID(m_hWnd);
}
void CWnd::SetWindowText(LPCTSTR lpszString) {
    ::SetWindowText(m_hWnd, lpszString);
}

void CWnd::GetWindowText(CString& rString) const {
    int n = ::GetWindowTextLength(m_hWnd);
    // For a five-character title n is 5, and the call below passes 6 to leave room for the
    // terminator.
    LPTSTR buf = rString.GetBuffer(n);
    ::GetWindowText(m_hWnd, buf, n + 1);
    rString.ReleaseBuffer();
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    LRESULT result = 0;
    // Commands are matched by id and code through OnCmdMsg, not by message alone; a handled one
    // yields 1.
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam)) return FALSE;
        if (pResult) *pResult = 1;
        return TRUE;
    }
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(message, 0, 0);
    if (!e) return FALSE;
    switch (e->nSig) {
        case AfxSig_vv:
            (this->*e->pfn.vv)();
            break;
        // The size is packed in lParam: 0x02580320 gives width 0x0320 = 800 and height 0x0258 =
        // 600.
        case AfxSig_vwii:
            (this->*e->pfn.vwii)(static_cast<UINT>(wParam),
                                 LOWORD(static_cast<std::uintptr_t>(lParam)),
                                 HIWORD(static_cast<std::uintptr_t>(lParam)));
            break;
        // Coordinates are sign-extended, so a low word of 0xFFFF is x = -1, as happens when a
        // captured mouse leaves the client area to the left.
        case AfxSig_vwp:
            (this->*e->pfn.vwp)(static_cast<UINT>(wParam),
                                CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
            break;
        case AfxSig_lwl:
            result = (this->*e->pfn.lwl)(wParam, lParam);
            break;
        // An entry with any other tag counts as unhandled, so WindowProc passes the message to the
        // default procedure.
        default:
            return FALSE;
    }
    if (pResult) *pResult = result;
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper) return ::CallWindowProc(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProc(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT nID = LOWORD(wParam);
    int nCode = HIWORD(wParam);
    // Menus and accelerators carry no control window; both are plain commands.
    if (lParam == 0) nCode = CN_COMMAND;
    return OnCmdMsg(nID, nCode, nullptr, nullptr);
}

// Repeats the message with the parameters it arrived with, so changes a handler made to its own
// arguments have no effect. Meaningful only while a message is being handled.
LRESULT CWnd::Default() {
    const MSG& m = State().lastSent;
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

// The base handlers ignore their arguments and forward the stored message, so an override can call
// them to keep the default behaviour.
void CWnd::OnSize(UINT, int, int) {
    Default();
}
void CWnd::OnDestroy() {
    Default();
}
void CWnd::OnClose() {
    Default();
}
void CWnd::OnPaint() {
    Default();
}
void CWnd::OnLButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnMouseMove(UINT, CPoint) {
    Default();
}
