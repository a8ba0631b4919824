// JPEG encoding with libjpeg-turbo, and the atomic write: temporary file, fsync, rename without
// replacing, fsync of the folder.
#include "platform/media/StillWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <vector>

#include "platform/core/Core.h"
#include "platform/core/DeviceRoot.h"
#include "platform/core/Errno.h"
#include "platform/core/Files.h"
#include "platform/core/Text.h"

namespace platform::media {
namespace {

// Everything here is created inside the still's folder, so a missing entry is that folder.
HRESULT FromErrno(int err) {
    if (err == ENOENT) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    return HResultFromErrno(err);
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void Reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

std::mutex g_hookLock;
WriteHook g_hook;

constexpr std::size_t kTagLength = 6;
constexpr char kTempSuffix[] = ".tmp";

bool IsTagChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "." + name + "." + tag + ".tmp", as WriteNewFile names its temporary files.
bool IsTemporaryName(const std::string& n) {
    const std::size_t suffix = sizeof(kTempSuffix) - 1;
    if (n.size() < 1 + 1 + 1 + kTagLength + suffix || n[0] != '.') return false;
    if (n.compare(n.size() - suffix, suffix, kTempSuffix) != 0) return false;
    const std::size_t tag = n.size() - suffix - kTagLength;
    if (n[tag - 1] != '.') return false;
    for (std::size_t i = tag; i < tag + kTagLength; ++i)
        if (!IsTagChar(n[i])) return false;
    return true;
}

bool SameFile(int fd, int dirfd, const char* name) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::fstatat(dirfd, name, &b, AT_SYMLINK_NOFOLLOW) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string RandomTag() {
    static thread_local std::mt19937 rng{std::random_device{}()};
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string tag(kTagLength, 'x');
    for (char& c : tag) c = kChars[rng() % (sizeof(kChars) - 1)];
    return tag;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Puts `from` in place as `to` only if `to` does not exist. Falls back to a hard link on file
// systems without the no-replace rename; both fail with EEXIST on a taken name.
int RenameNoReplace(int dirfd, const char* from, const char* to) {
    if (::renameat2(dirfd, from, dirfd, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(dirfd, from, dirfd, to, 0) != 0) return errno;
    ::unlinkat(dirfd, from, 0);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

JpegEncoder::JpegEncoder() = default;

JpegEncoder::~JpegEncoder() {
    if (m_buffer) tjFree(m_buffer);
    if (m_handle) tjDestroy(static_cast<tjhandle>(m_handle));
}

// The still sink's worker thread.
HRESULT JpegEncoder::Encode(const std::uint8_t* bgra, int width, int height, int stride,
                            int quality, int subsampling) {
    if (!bgra || width <= 0 || height <= 0 || stride < width * 4) return E_INVALIDARG;
    if (quality < 1 || quality > 100) return E_INVALIDARG;
    const int samp = subsampling == 444   ? TJSAMP_444
                     : subsampling == 422 ? TJSAMP_422
                     : subsampling == 420 ? TJSAMP_420
                                          : -1;
    if (samp < 0) return E_INVALIDARG;
    if (!m_handle) {
        m_handle = tjInitCompress();
        if (!m_handle) return E_OUTOFMEMORY;
    }
    const unsigned long need = tjBufSize(width, height, samp);
    if (need == static_cast<unsigned long>(-1)) return E_INVALIDARG;
    if (need > m_capacity) {
        if (m_buffer) tjFree(m_buffer);
        m_buffer = tjAlloc(static_cast<int>(need));
        m_capacity = m_buffer ? need : 0;
        if (!m_buffer) return E_OUTOFMEMORY;
    }
    unsigned char* out = m_buffer;
    unsigned long size = static_cast<unsigned long>(m_capacity);
    if (tjCompress2(static_cast<tjhandle>(m_handle), bgra, width, stride, height, TJPF_BGRA, &out,
                    &size, samp, quality, TJFLAG_NOREALLOC) != 0)
        return E_FAIL;
    m_size = size;
    return S_OK;
}

std::string NextNumberedName(const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) dot = name.size();
    std::string stem = name.substr(0, dot);
    const std::string ext = name.substr(dot);
    std::size_t digits = stem.size();
    while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
    if (digits == stem.size()) return stem + "1" + ext;
    // Decimal increment of the trailing digits, as text: no overflow, "99" -> "100".
    std::size_t i = stem.size();
    while (i > digits) {
        --i;
        if (stem[i] != '9') {
            ++stem[i];
            return stem + ext;
        }
        stem[i] = '0';
    }
    stem.insert(digits, "1");
    return stem + ext;
}

// The still sink's worker thread.
HRESULT WriteNewFile(const std::u16string& devicePath, const void* data, std::size_t size,
                     std::u16string& written) {
    written.clear();
    std::string host;
    if (!files::DevicePathToHost(devicePath.c_str(), host))
        return HRESULT_FROM_WIN32(GetLastError());
    const std::string root = files::DeviceRoot();
    if (host.size() <= root.size() + 1 || host.compare(0, root.size(), root) != 0 ||
        host[root.size()] != '/')
        return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);

    // Walk down from the root one folder at a time without following links, so the file lands
    // inside the root whatever the folders are.
    std::vector<std::string> parts;
    for (std::size_t pos = root.size() + 1; pos <= host.size();) {
        std::size_t slash = host.find('/', pos);
        if (slash == std::string::npos) slash = host.size();
        parts.push_back(host.substr(pos, slash - pos));
        pos = slash + 1;
    }
    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return FromErrno(errno);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return FromErrno(errno);
        dir.Reset(next);
    }
    std::string name = parts.back();

    // The temporary file is locked from just after it is made until it has its name; a cleaner
    // that got in between (it takes the lock of any temporary file it finds) may have removed
    // it, which the check after locking sees, and a new one is made.
    std::string temp;
    Fd file;
    for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
        temp = "." + name + "." + RandomTag() + kTempSuffix;
        file.Reset(::openat(dir.get(), temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file.get() < 0) {
            if (errno != EEXIST) return FromErrno(errno);
            continue;
        }
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 ||
            !SameFile(file.get(), dir.get(), temp.c_str()))
            file.Reset();
    }
    if (file.get() < 0) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);

    // The lock goes with the descriptor, which is closed only once the file has its name or is
    // gone.
    auto fail = [&](int err) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        file.Reset();
        return FromErrno(err);
    };
    WriteHook hook;
    {
        std::lock_guard<std::mutex> g(g_hookLock);
        hook = g_hook;
    }
    if (hook) {
        const HRESULT hooked = hook(devicePath);
        if (FAILED(hooked)) {
            ::unlinkat(dir.get(), temp.c_str(), 0);
            return hooked;
        }
    }
    if (!WriteAll(file.get(), static_cast<const std::uint8_t*>(data), size)) return fail(errno);
    if (::fsync(file.get()) != 0) return fail(errno);

    int err = 0;
    for (int attempt = 0; attempt < 100000; ++attempt) {
        err = RenameNoReplace(dir.get(), temp.c_str(), name.c_str());
        if (err != EEXIST) break;
        name = NextNumberedName(name);
    }
    if (err != 0) return fail(err);
    file.Reset();
    // The rename is durable only once the folder is on disk too; the file is complete either way.
    if (::fsync(dir.get()) != 0 && errno != EINVAL) return FromErrno(errno);

    const std::size_t cut = devicePath.find_last_of(u"\\/");
    written = devicePath.substr(0, cut + 1) + Utf8ToUtf16(name);
    return S_OK;
}

// The still sink's encoder thread.
HRESULT EncodeStill(JpegEncoder& encoder, const std::uint8_t* bgra, int width, int height,
                    int stride, int quality, int subsampling, std::vector<std::uint8_t>& jpeg) {
    const HRESULT hr = encoder.Encode(bgra, width, height, stride, quality, subsampling);
    if (FAILED(hr)) return hr;
    jpeg.assign(encoder.data(), encoder.data() + encoder.size());
    return S_OK;
}

std::string DescribeWriteFailure(HRESULT hr) {
    switch (hr) {
        case HRESULT_FROM_WIN32(ERROR_DISK_FULL):
            return "the disk is full";
        case HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED):
            return "writing there is not allowed (read-only file system, or no permission)";
        case HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND):
            return "its folder does not exist";
        case HRESULT_FROM_WIN32(ERROR_FILE_EXISTS):
            return "no free name was found";
        case HRESULT_FROM_WIN32(ERROR_INVALID_NAME):
            return "the name is not a valid file name";
        case E_OUTOFMEMORY:
            return "out of memory";
        case E_INVALIDARG:
            return "the image cannot be encoded";
        default: {
            char buf[48];
            std::snprintf(buf, sizeof buf, "input/output error (0x%08X)",
                          static_cast<unsigned>(hr));
            return buf;
        }
    }
}

int RemoveLeftoverTemporaries(const std::string& hostFolder) {
    DIR* d = ::opendir(hostFolder.c_str());
    if (!d) return 0;
    const int dirfd = ::dirfd(d);
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (!IsTemporaryName(n)) continue;
        Fd fd(::openat(dirfd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) continue;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A writer holds the lock until its file has its name: a file whose lock can be taken
        // has no writer any more.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (SameFile(fd.get(), dirfd, n.c_str()) && ::unlinkat(dirfd, n.c_str(), 0) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

void SetWriteHookForTesting(WriteHook hook) {
    std::lock_guard<std::mutex> g(g_hookLock);
    g_hook = std::move(hook);
}

}  // namespace platform::media
