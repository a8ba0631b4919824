// The host folder behind the device root, held open, and device paths resolved beneath it.
#include "platform/core/DeviceRoot.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/core/Core.h"
#include "platform/core/Errno.h"
#include "platform/core/Files.h"
#include "platform/core/FolderListing.h"
#include "platform/core/Settings.h"
#include "platform/core/Testing.h"
#include "platform/core/Text.h"
#include "platform/core/Trace.h"
#include "platform/core/UserDirs.h"

namespace platform::files {
namespace {

// The root as it was chosen and opened. Replaced only by ResetDeviceRoot.
struct Root {
    std::string path;     // absolute, without a trailing '/'
    std::string problem;  // why it cannot be used; empty when it can
    UniqueFd fd;
    dev_t dev = 0;
    ino_t ino = 0;
    std::unique_ptr<FolderListing> listing;
    bool said = false;  // the problem, or the listing's limitation, was said
};

const settings::Text kRootSetting{"ROOT", "", "an absolute folder path",
                                  [](std::string_view v) { return v.front() == '/'; }};

std::mutex g_rootLock;  // guards g_root and what it points to, but for the listing's own state
Root* g_root = nullptr;

std::string Reason(int err) {
    return std::strerror(err);
}

// Splits an absolute path into its folder names; "" and "." components are dropped. False with
// the reason when it cannot name a folder we would make or use.
bool PathNames(const std::string& path, std::vector<std::string>& names, std::string& why) {
    if (path.size() >= PATH_MAX) {
        why = Reason(ENAMETOOLONG);
        return false;
    }
    for (std::size_t pos = 1; pos <= path.size();) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            why = "its path goes up a folder (\"..\")";
            return false;
        }
        if (part.size() > NAME_MAX) {
            why = Reason(ENAMETOOLONG);
            return false;
        }
        names.push_back(std::move(part));
    }
    return true;
}

// Whether the folder's group is the user's own private group: theirs alone, so its members'
// write permission is the user's.
bool IsPrivateGroup(gid_t gid) {
    std::vector<char> buf(16384);
    group gr{};
    group* g = nullptr;
    passwd pw{};
    passwd* p = nullptr;
    std::vector<char> pbuf(16384);
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &g) != 0 || !g) return false;
    if (::getpwuid_r(::geteuid(), &pw, pbuf.data(), pbuf.size(), &p) != 0 || !p) return false;
    if (p->pw_gid != gid || std::strcmp(g->gr_name, p->pw_name) != 0) return false;
    for (char** m = g->gr_mem; m && *m; ++m)
        if (std::strcmp(*m, p->pw_name) != 0) return false;
    return true;
}

// Whether anyone but this user may make, delete or rename files in the open folder: through its
// mode bits or, where it has one, its access control list (a named user or group, or the owning
// group, granted write and let through by the mask). A group that is the user's own private
// group counts as the user.
bool OthersMayWrite(int folder, const struct stat& st) {
    if (st.st_mode & S_IWOTH) return true;
    acl_t acl = ::acl_get_fd(folder);
    if (!acl) {
        // No list (a file system without them): the mode bits say it all.
        return (st.st_mode & S_IWGRP) && !IsPrivateGroup(st.st_gid);
    }
    // The mode's group bits are the mask when the list has named entries; the owning group's own
    // permissions are then its entry in the list.
    bool maskLetsWrite = true;
    bool others = false;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &perms) != 0) {
            others = true;  // a list that cannot be read is not trusted
            break;
        }
        const bool writes = ::acl_get_perm(perms, ACL_WRITE) == 1;
        if (tag == ACL_MASK) {
            maskLetsWrite = writes;
        } else if (writes && tag == ACL_USER) {
            void* q = ::acl_get_qualifier(entry);
            if (!q || *static_cast<uid_t*>(q) != ::geteuid()) others = true;
            if (q) ::acl_free(q);
        } else if (writes && tag == ACL_GROUP) {
            void* q = ::acl_get_qualifier(entry);
            if (!q || !IsPrivateGroup(*static_cast<gid_t*>(q))) others = true;
            if (q) ::acl_free(q);
        } else if (writes && tag == ACL_GROUP_OBJ) {
            if (!IsPrivateGroup(st.st_gid)) others = true;
        } else if (writes && tag == ACL_OTHER) {
            ::acl_free(acl);
            return true;  // the mask does not limit others
        }
    }
    ::acl_free(acl);
    return others && maskLetsWrite;
}

// Chooses, checks, makes and opens the root. Holds g_rootLock.
void OpenRoot(Root& r) {
    std::string path = kRootSetting.Get();
    if (path.empty()) {
        const std::string pictures = PicturesFolder();
        if (pictures.empty()) {
            r.problem = "there is no home folder to keep it in";
            return;
        }
        path = pictures + "/Camglimpse";
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    r.path = path;

    // The whole path is checked before any folder is made: a path that cannot work leaves
    // nothing behind.
    std::vector<std::string> names;
    if (!PathNames(path, names, r.problem)) return;
    std::string made;
    int madeErr = 0;  // why the first folder that was missing could not be made
    for (const std::string& name : names) {
        made += '/';
        made += name;
        // Not std::filesystem::create_directories: it makes folders 0777 less the umask, which
        // can leave them open to every user.
        if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) {
            madeErr = errno;
            break;  // said when it cannot be opened
        }
    }

    r.fd.Reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!r.fd.valid()) {
        const int err = errno;
        struct stat st;
        if (err == ELOOP ||
            (err == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
            r.problem = "it is a symbolic link (name the folder it leads to)";
        else if (err == ENOTDIR)
            r.problem = "it is not a folder";
        else if (err == ENOENT && madeErr != 0)
            // Missing because it could not be made: that call's reason is the one that counts.
            r.problem = (made == path ? std::string("it cannot be made: ")
                                      : "the folder \"" + trace::Shorten(made) +
                                            "\" on its way cannot be made: ") +
                        Reason(madeErr);
        else
            r.problem = Reason(err);
        return;
    }
    struct stat st;
    if (::fstat(r.fd.get(), &st) != 0) {
        r.problem = Reason(errno);
    } else if (st.st_uid != ::geteuid()) {
        // Another user could change or read what is kept there.
        r.problem = "it belongs to another user";
    } else if (OthersMayWrite(r.fd.get(), st)) {
        r.problem = "other users may write in it";
    } else if (::faccessat(r.fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        r.problem = Reason(errno);
    }
    if (!r.problem.empty()) {
        r.fd.Reset();
        return;
    }
    r.dev = st.st_dev;
    r.ino = st.st_ino;
    r.listing = std::make_unique<FolderListing>(r.fd.get());
}

// Holds g_rootLock.
Root& TheRoot() {
    if (!g_root) {
        g_root = new Root();
        OpenRoot(*g_root);
    }
    return *g_root;
}

// Holds g_rootLock.
HRESULT InPlace(const Root& r, std::string& why) {
    if (!r.fd.valid()) {
        why = "the root folder cannot be used";
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    struct stat held, now;
    if (::fstat(r.fd.get(), &held) != 0 || held.st_nlink == 0) {
        why = "the root folder was deleted";
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    if (::lstat(r.path.c_str(), &now) != 0 || !S_ISDIR(now.st_mode) || now.st_dev != r.dev ||
        now.st_ino != r.ino) {
        why = "the root folder was moved or replaced";
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    return S_OK;
}

}  // namespace

std::string DeviceRoot() {
    std::lock_guard<std::mutex> g(g_rootLock);
    return TheRoot().path;
}

bool CheckDeviceRoot() {
    std::string line;
    bool usable;
    {
        std::lock_guard<std::mutex> g(g_rootLock);
        Root& r = TheRoot();
        usable = r.problem.empty();
        if (r.said) return usable;
        r.said = true;
        if (!usable) {
            const std::string which = r.path.empty() ? "" : " \"" + trace::Shorten(r.path) + "\"";
            line = "the root folder" + which + " cannot be used: " + r.problem +
                   "; stills cannot be kept (CAMGLIMPSE_ROOT chooses another)";
        } else if (r.listing) {
            // How the queries are answered, when it is not from a listing.
            line = r.listing->Limitation();
        }
    }
    if (!line.empty()) trace::Say("root", line);
    return usable;
}

void ResetDeviceRoot() {
    std::lock_guard<std::mutex> g(g_rootLock);
    delete g_root;
    g_root = nullptr;
}

bool DevicePathNames(LPCWSTR devicePath, std::vector<std::string>& names) {
    std::size_t count = 0;
    auto refuse = [&] {
        names.resize(count);
        SetLastError(ERROR_INVALID_NAME);
        return false;
    };
    if (!devicePath || (devicePath[0] != u'\\' && devicePath[0] != u'/')) return refuse();
    const WCHAR* start = devicePath + 1;
    for (const WCHAR* p = start;; ++p) {
        const WCHAR c = *p;
        if (c != 0 && c != u'\\' && c != u'/') {
            if (c < 0x20) return refuse();
            continue;
        }
        const std::u16string_view part(start, std::size_t(p - start));
        if (part.empty() && c == 0) break;  // the root alone, or a final separator
        if (part.empty() || part == u"." || part == u"..") return refuse();
        if (names.size() <= count) names.emplace_back();
        Utf16ToUtf8(part, names[count++]);
        if (c == 0) break;
        start = p + 1;
    }
    names.resize(count);
    return true;
}

bool DevicePathToHost(LPCWSTR devicePath, std::string& hostPath) {
    std::vector<std::string> names;
    if (!DevicePathNames(devicePath, names)) return false;
    hostPath = DeviceRoot();
    for (const std::string& n : names) hostPath += "/" + n;
    return true;
}

HRESULT RootInPlace(std::string& why) {
    std::lock_guard<std::mutex> g(g_rootLock);
    return InPlace(TheRoot(), why);
}

HRESULT OpenDeviceFolder(LPCWSTR devicePath, UniqueFd& folder, std::string& name,
                         std::string& why) {
    folder.Reset();
    name.clear();
    std::vector<std::string> names;
    if (!DevicePathNames(devicePath, names)) {
        why = "the name is not a valid file name";
        return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    }
    {
        std::lock_guard<std::mutex> g(g_rootLock);
        const Root& r = TheRoot();
        if (const HRESULT hr = InPlace(r, why); FAILED(hr)) return hr;
        folder.Reset(::fcntl(r.fd.get(), F_DUPFD_CLOEXEC, 0));
    }
    if (!folder.valid()) {
        why = Reason(errno);
        return HResultFromErrno(errno);
    }
    if (names.empty()) return S_OK;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const int next = ::openat(folder.get(), names[i].c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int err = errno;
            folder.Reset();
            if (err == ENOENT) {
                why = "its folder does not exist";
                return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
            }
            why = err == ELOOP || err == ENOTDIR ? "a folder on its way is a link or not a folder"
                                                 : Reason(err);
            return HResultFromErrno(err);
        }
        folder.Reset(next);
    }
    name = names.back();
    return S_OK;
}

bool RootListingComplete() {
    std::lock_guard<std::mutex> g(g_rootLock);
    Root& r = TheRoot();
    return r.listing && r.listing->ListingComplete();
}

}  // namespace platform::files

namespace platform {
namespace {
std::atomic<DWORD (*)(LPCTSTR)> g_attributesForTesting{nullptr};
}  // namespace

void SetFileAttributesForTesting(DWORD (*answer)(LPCTSTR devicePath)) {
    g_attributesForTesting.store(answer);
}
}  // namespace platform

// The file-attribute query on device paths: the root and its own names from the listing, deeper
// names from their folder opened beneath the root.
DWORD GetFileAttributes(LPCTSTR devicePath) {
    using namespace platform;
    using namespace platform::files;
    if (const auto answer = g_attributesForTesting.load(std::memory_order_acquire))
        return answer(devicePath);
    thread_local std::vector<std::string> names;
    if (!DevicePathNames(devicePath, names)) return INVALID_FILE_ATTRIBUTES;
    int err = 0;
    DWORD attrs = INVALID_FILE_ATTRIBUTES;
    if (names.size() <= 1) {
        std::lock_guard<std::mutex> g(g_rootLock);
        Root& r = TheRoot();
        if (!r.fd.valid()) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_FILE_ATTRIBUTES;
        }
        if (names.empty()) {
            struct stat st;
            if (::fstat(r.fd.get(), &st) == 0) return AttributesOf(st, "");
            err = errno;
        } else {
            attrs = r.listing->Attributes(names[0], err);
        }
    } else {
        UniqueFd folder;
        std::string name, why;
        if (FAILED(OpenDeviceFolder(devicePath, folder, name, why))) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_FILE_ATTRIBUTES;
        }
        struct stat st;
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return AttributesOf(st, name);
        err = errno;
    }
    if (attrs == INVALID_FILE_ATTRIBUTES) SetLastError(Win32ErrorFromErrno(err));
    return attrs;
}
