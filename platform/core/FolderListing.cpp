// The root folder's listing, read once and then followed through inotify.
#include "platform/core/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/Files.h"

namespace platform::files {
namespace {

std::atomic<std::uint64_t> g_listings{0};

// The calling thread's batch: 0 outside one. Batch numbers only need to differ within a thread.
thread_local int t_depth = 0;
thread_local std::uint64_t t_batch = 0;
thread_local std::uint64_t t_batches = 0;
// The listing and batch in which this thread last collected the folder's changes.
thread_local std::uint64_t t_drainedListing = 0;
thread_local std::uint64_t t_drainedBatch = 0;

constexpr std::uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose every change, whoever makes it, passes through this kernel, so that inotify
// reports it: local disks, memory and an overlay of them. On the others (FUSE, NFS, CIFS, 9p,
// Ceph and other remote or user-space file systems) a change made by another machine, or behind
// the file system's back, is never reported, and a listing would go on saying what is no longer
// true.
bool KernelSeesEveryChange(std::uint32_t type) {
    static constexpr std::uint32_t kLocal[] = {
        EXT4_SUPER_MAGIC,  // ext2, ext3, ext4
        XFS_SUPER_MAGIC,
        BTRFS_SUPER_MAGIC,
        TMPFS_MAGIC,
        RAMFS_MAGIC,
        MSDOS_SUPER_MAGIC,  // vfat, msdos
        EXFAT_SUPER_MAGIC,
        F2FS_SUPER_MAGIC,
        NILFS_SUPER_MAGIC,
        REISERFS_SUPER_MAGIC,
        OVERLAYFS_SUPER_MAGIC,
        0x3153464a,  // jfs
        0x482b,      // hfsplus
        0x7366746e,  // ntfs3
        0x5346544e,  // ntfs
        0x2fc12fc1,  // zfs
        0xca451a4e,  // bcachefs
    };
    for (const std::uint32_t t : kLocal)
        if (t == type) return true;
    return false;
}

// The type of file system the folder is on, as the mount table names it ("fuse.bindfs", "nfs4").
std::string FileSystemName(int folder, std::uint32_t type) {
    struct statx sx;
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 &&
        (sx.stx_mask & STATX_MNT_ID)) {
        // "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS... - TYPE SOURCE SUPEROPTIONS"
        std::ifstream table("/proc/self/mountinfo");
        for (std::string line; std::getline(table, line);) {
            if (std::strtoull(line.c_str(), nullptr, 10) != sx.stx_mnt_id) continue;
            const std::size_t dash = line.find(" - ");
            if (dash == std::string::npos) break;
            const std::size_t from = dash + 3, to = line.find(' ', from);
            return line.substr(from, to == std::string::npos ? to : to - from);
        }
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "type 0x%x", unsigned(type));
    return hex;
}

}  // namespace

DWORD AttributesOf(const struct stat& st, std::string_view name) {
    DWORD attrs = 0;
    if (S_ISDIR(st.st_mode)) attrs |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attrs |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == '.') attrs |= FILE_ATTRIBUTE_HIDDEN;
    if (attrs == 0) attrs = FILE_ATTRIBUTE_ARCHIVE;
    return attrs;
}

QueryBatch::QueryBatch() {
    ++t_depth;
    t_batch = ++t_batches;
}

QueryBatch::~QueryBatch() {
    // What happened while an inner batch ran is new to the outer one.
    t_batch = --t_depth > 0 ? ++t_batches : 0;
}

FolderListing::FolderListing(int folder) : m_folder(folder), m_id(++g_listings) {
    constexpr const char* kSlower =
        ": each Capture asks the folder itself for every name it tries, which is slower in a "
        "folder of many stills";
    struct statfs fs;
    if (::fstatfs(folder, &fs) == 0 && !KernelSeesEveryChange(std::uint32_t(fs.f_type))) {
        m_limitation = "the root folder is on " + FileSystemName(folder, std::uint32_t(fs.f_type)) +
                       ", whose changes made elsewhere are not reported" + kSlower;
        return;
    }
    m_notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_notify >= 0) {
        // Watched through the descriptor, so the watch is on the folder held, wherever its path
        // leads now.
        const std::string self = "/proc/self/fd/" + std::to_string(folder);
        if (::inotify_add_watch(m_notify, self.c_str(), kWatched) < 0) {
            const int err = errno;
            ::close(m_notify);
            m_notify = -1;
            errno = err;
        }
    }
    if (m_notify < 0) {
        m_limitation = std::string("the root folder's changes cannot be followed (inotify: ") +
                       std::strerror(errno) + ")" + kSlower;
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        StartBuild();
    }
}

FolderListing::~FolderListing() {
    m_stop = true;
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_built.wait(g, [this] { return !m_building; });
    }
    if (m_notify >= 0) ::close(m_notify);
}

// Holds m_lock. The builder is not joined but waited for: a root held to the process's end
// leaves no thread behind.
void FolderListing::StartBuild() {
    if (m_building) return;
    m_complete = false;
    m_building = true;
    std::thread([this] { Build(); }).detach();
}

// Listing-builder thread.
// Reads every entry of the folder, outside the lock; changes made meanwhile are in the
// notification queue already and are applied at the next query.
void FolderListing::Build() {
    NameTable entries;
    bool whole = false;
    const int fd = ::openat(m_folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr) {
        whole = true;
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st;
            if (::fstatat(m_folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                entries.Set(name, AttributesOf(st, name));
            if (m_stop) {
                whole = false;
                break;
            }
        }
        if (errno != 0) whole = false;
        ::closedir(dir);
    } else if (fd >= 0) {
        ::close(fd);
    }
    std::lock_guard<std::mutex> g(m_lock);
    if (whole) std::swap(m_entries, entries);
    m_complete = whole;
    m_building = false;
    m_built.notify_all();  // the last touch of this object
}

// Holds m_lock. The name's entry as the folder has it now.
void FolderListing::Update(const std::string& name) {
    struct stat st;
    if (::fstatat(m_folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        m_entries.Set(name, AttributesOf(st, name));
    else
        m_entries.Erase(name);
}

// Holds m_lock. Applies the changes the kernel has told of since the last time.
void FolderListing::Drain() {
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_notify, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EAGAIN: nothing more
        for (const char* at = buf; at < buf + n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                // Changes were lost: read the folder again, asking it directly meanwhile.
                StartBuild();
                continue;
            }
            if (ev->mask & IN_IGNORED) {
                // The folder is gone (deleted, or its file system unmounted): no more news.
                ::close(m_notify);
                m_notify = -1;
                m_complete = false;
                return;
            }
            if (ev->len > 0 && m_complete) Update(ev->name);
        }
    }
}

// Any thread.
DWORD FolderListing::Attributes(const std::string& name, int& err) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_notify >= 0 && m_complete) {
            if (t_batch == 0 || t_drainedListing != m_id || t_drainedBatch != t_batch) {
                Drain();
                t_drainedListing = m_id;
                t_drainedBatch = t_batch;
            }
            if (m_complete) {
                if (const std::uint32_t* attrs = m_entries.Find(name)) return *attrs;
                err = ENOENT;
                return INVALID_FILE_ATTRIBUTES;
            }
        }
    }
    struct stat st;
    if (::fstatat(m_folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st, name);
}

bool FolderListing::ListingComplete() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_notify >= 0 && m_complete;
}

}  // namespace platform::files
