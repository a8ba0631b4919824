// The application object: names and handles, the message loop, the message box, the profile
// settings and the exit command; and the framework's start-up.
#include "platform/framework/WinApp.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/com/Debug.h"
#include "platform/core/Core.h"
#include "platform/core/DeviceRoot.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"
#include "platform/core/Trace.h"
#include "platform/framework/AppName.h"
#include "platform/framework/Registry.h"
#include "platform/window/Platform.h"

namespace {
CWinApp* g_pApp = nullptr;

// The string nID from the module's string tables (blocks of 16 counted strings); false when
// the module has none.
bool LoadModuleString(HINSTANCE hInstance, UINT nID, std::u16string& text) {
    HRSRC res = FindResource(hInstance, MAKEINTRESOURCE((nID >> 4) + 1), RT_STRING);
    if (!res) return false;
    HGLOBAL data = LoadResource(hInstance, res);
    auto* p = static_cast<const WORD*>(LockResource(data));
    DWORD size = SizeofResource(hInstance, res) / sizeof(WORD);
    if (!p) return false;
    DWORD pos = 0;
    for (UINT i = 0; i < (nID & 15); ++i) {
        if (pos >= size) return false;
        pos += 1 + p[pos];
    }
    if (pos >= size || p[pos] == 0 || pos + 1 + p[pos] > size) return false;
    text.assign(reinterpret_cast<const char16_t*>(p + pos + 1), p[pos]);
    return true;
}
}  // namespace

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

// clang-format off
BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
    ON_COMMAND(ID_APP_EXIT, OnAppExit)
END_MESSAGE_MAP()
// clang-format on

CWinApp::CWinApp(LPCTSTR lpszAppName)
    : m_pMainWnd(nullptr),
      m_hInstance(),
      m_pszAppName(nullptr),
      m_pszExeName(nullptr),
      m_pszRegistryKey(nullptr),
      m_pszProfileName(nullptr),
      m_msgCur{},
      m_pszGivenName(lpszAppName) {
    ASSERT(g_pApp == nullptr);  // one application object per process
    g_pApp = this;
}

CWinApp::~CWinApp() {
    if (g_pApp == this) g_pApp = nullptr;
}

void CWinApp::SetCurrentHandles(HINSTANCE hInstance, const std::u16string& exePath) {
    m_hInstance = hInstance;
    m_strExeName = platform::framework::AppNameFromPath(exePath);
    m_pszExeName = m_strExeName.c_str();
    if (m_pszGivenName) {
        m_strAppName = m_pszGivenName;
    } else if (!LoadModuleString(hInstance, AFX_IDS_APP_TITLE, m_strAppName)) {
        m_strAppName = m_strExeName;
    }
    m_pszAppName = m_strAppName.c_str();
    if (!m_pszProfileName) {
        m_strProfileName = m_strExeName;
        m_pszProfileName = m_strProfileName.c_str();
    }
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return static_cast<int>(m_msgCur.wParam);
}

int CWinApp::Run() {
    while (::GetMessage(&m_msgCur, HWND(), 0, 0) > 0) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessage(&m_msgCur);
    }
    return ExitInstance();
}

int CWinApp::DoMessageBox(LPCTSTR lpszPrompt, UINT nType, UINT) {
    if ((nType & MB_ICONMASK) == 0) nType |= MB_ICONEXCLAMATION;
    nType |= MB_SETFOREGROUND;
    HWND owner = m_pMainWnd ? m_pMainWnd->m_hWnd : HWND();
    if (owner && !::IsWindow(owner)) owner = HWND();
    return ::MessageBox(owner, lpszPrompt, m_pszAppName ? m_pszAppName : u"", nType);
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(nIDResource));
}

HICON CWinApp::LoadIcon(LPCTSTR lpszResourceName) const {
    return ::LoadIcon(AfxGetResourceHandle(), lpszResourceName);
}

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey) {
    m_strRegistryKey = lpszRegistryKey ? lpszRegistryKey : u"";
    m_pszRegistryKey = m_strRegistryKey.c_str();
    // The profile is named after the application from now on.
    m_strProfileName = m_pszAppName ? m_pszAppName : u"";
    m_pszProfileName = m_strProfileName.c_str();
}

namespace {
std::u16string SectionPath(const CWinApp& app, LPCTSTR section) {
    std::u16string path = u"Software\\";
    path += app.m_pszRegistryKey;
    path += u"\\";
    path += app.m_pszProfileName ? app.m_pszProfileName : u"";
    path += u"\\";
    path += section ? section : u"";
    return path;
}
}  // namespace

UINT CWinApp::GetProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nDefault) {
    if (!m_pszRegistryKey) return static_cast<UINT>(nDefault);
    HKEY key;
    // Reading opens; it never creates.
    if (RegOpenKeyEx(HKEY_CURRENT_USER, SectionPath(*this, lpszSection).c_str(), 0, KEY_READ,
                     &key) != 0)
        return static_cast<UINT>(nDefault);
    DWORD type = 0, value = 0, size = sizeof(value);
    LONG r =
        RegQueryValueEx(key, lpszEntry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return (r == 0 && type == REG_DWORD) ? value : static_cast<UINT>(nDefault);
}

BOOL CWinApp::WriteProfileInt(LPCTSTR lpszSection, LPCTSTR lpszEntry, int nValue) {
    if (!m_pszRegistryKey) return FALSE;  // no profile file on this platform
    HKEY key;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, SectionPath(*this, lpszSection).c_str(), 0, nullptr, 0,
                       KEY_WRITE, nullptr, &key, nullptr) != 0)
        return FALSE;
    DWORD value = static_cast<DWORD>(nValue);
    LONG r = RegSetValueEx(key, lpszEntry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof(value));
    RegCloseKey(key);
    return r == 0;
}

void CWinApp::OnAppExit() {
    // The main window decides how to close (a dialog turns this into its cancel command).
    if (m_pMainWnd) ::SendMessage(m_pMainWnd->m_hWnd, WM_CLOSE, 0, 0);
}

CWinApp* AfxGetApp() {
    return g_pApp;
}

HINSTANCE AfxGetInstanceHandle() {
    return g_pApp ? g_pApp->m_hInstance : HINSTANCE();
}

HINSTANCE AfxGetResourceHandle() {
    HINSTANCE h = AfxGetInstanceHandle();
    return h ? h : GetModuleHandle(nullptr);
}

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT nIDHelp) {
    if (g_pApp) return g_pApp->DoMessageBox(lpszText, nType, nIDHelp);
    // Without an application object the box still shows, with an empty caption.
    if ((nType & MB_ICONMASK) == 0) nType |= MB_ICONEXCLAMATION;
    return ::MessageBox(HWND(), lpszText, u"", nType | MB_SETFOREGROUND);
}

namespace platform::framework {

std::u16string AppNameFromPath(std::u16string_view path) {
    std::size_t slash = path.find_last_of(u"/\\");
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.find_last_of(u'.');
    if (dot != std::u16string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::u16string(name);
}

std::u16string ExecutablePath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return u"";
    return platform::Utf8ToUtf16(std::string_view(buf, static_cast<std::size_t>(n)));
}

}  // namespace platform::framework

BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE, LPTSTR, int) {
    if (!g_pApp) return FALSE;
    g_pApp->SetCurrentHandles(hInstance, platform::framework::ExecutablePath());
    return TRUE;
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPTSTR lpCmdLine, int nCmdShow) {
    // A closed pipe (stderr or the trace read by a program that has gone) must never end the
    // program: the write fails, the line is lost, the run and its stills go on.
    std::signal(SIGPIPE, SIG_IGN);
    // Every bad setting is said at once, whether or not what it sets is ever used.
    platform::trace::SayBadSettings();
    CWinApp* app = AfxGetApp();
    if (!app) {
        platform::trace::Say("program", "the program has no application object");
        return 1;
    }
    AfxWinInit(hInstance, hPrevInstance, lpCmdLine, nCmdShow);
    // From the start, SIGTERM, SIGINT and SIGHUP close the program as its window's close would
    // (once there is a window to close).
    platform::window::CloseOnSignals();
    std::string why;
    if (FAILED(platform::window::OpenDisplay(&why))) {
        platform::trace::Say("display", why);
        return 1;
    }
    // Like a device at boot: a storage folder that cannot be used is said before anything else.
    platform::files::CheckDeviceRoot();
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
