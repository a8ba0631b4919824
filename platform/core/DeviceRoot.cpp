// The host folder behind the device root, and device paths mapped onto it.
#include "platform/core/DeviceRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/core/Core.h"
#include "platform/core/Settings.h"
#include "platform/core/Text.h"
#include "platform/core/Trace.h"
#include "platform/core/UserDirs.h"

namespace platform::files {
namespace {

std::mutex g_rootLock;
std::string g_root;

void MakeFolders(const std::string& path) {
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            ::mkdir(part.c_str(), 0755);
        }
    }
}

// Where people look for pictures: a folder of the program's own in their pictures folder.
std::string DefaultRoot() {
    if (std::string pictures = PicturesFolder(); !pictures.empty()) return pictures + "/Camglimpse";
    return "/tmp/camglimpse-root";
}

}  // namespace

std::string DeviceRoot() {
    std::lock_guard<std::mutex> g(g_rootLock);
    if (g_root.empty()) {
        std::string root = settings::String("ROOT", "");
        if (!root.empty() && root[0] != '/') {
            settings::ReportBadValue("ROOT", root, "an absolute folder path");
            root.clear();
        }
        if (root.empty()) root = DefaultRoot();
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        MakeFolders(root);
        g_root = root;
    }
    return g_root;
}

bool CheckDeviceRoot() {
    static std::mutex lock;
    static std::set<std::string> said;
    const std::string root = DeviceRoot();
    std::string why;
    struct stat st;
    if (::stat(root.c_str(), &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        why = "it is not a folder";
    else if (::access(root.c_str(), W_OK | X_OK) != 0)
        why = std::strerror(errno);
    if (why.empty()) return true;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!said.insert(root).second) return false;
    }
    trace::Say("root", "the root folder \"" + trace::Shorten(root) + "\" cannot be used: " + why +
                           "; stills cannot be kept (CAMGLIMPSE_ROOT chooses another)");
    return false;
}

void ResetDeviceRoot() {
    std::lock_guard<std::mutex> g(g_rootLock);
    g_root.clear();
}

bool DevicePathToHost(LPCWSTR devicePath, std::string& hostPath) {
    if (!devicePath || (devicePath[0] != u'\\' && devicePath[0] != u'/')) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    std::string rel;
    std::u16string component;
    auto flush = [&]() -> bool {
        if (component.empty()) return false;
        if (component == u"." || component == u"..") return false;
        rel += '/';
        rel += Utf16ToUtf8(component);
        component.clear();
        return true;
    };
    for (const WCHAR* p = devicePath + 1;; ++p) {
        WCHAR c = *p;
        if (c == 0) {
            if (!component.empty() && !flush()) {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
            break;
        }
        if (c < 0x20) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        if (c == u'\\' || c == u'/') {
            if (!flush()) {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
            continue;
        }
        component.push_back(c);
    }
    hostPath = DeviceRoot() + rel;
    return true;
}

}  // namespace platform::files
