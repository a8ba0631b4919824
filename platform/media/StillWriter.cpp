// JPEG encoding with libjpeg-turbo, and the atomic write: temporary file, fsync, rename without
// replacing, fsync of the folder.
#include "platform/media/StillWriter.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

#include "platform/core/Core.h"
#include "platform/core/Files.h"

namespace platform::media {
namespace {

HRESULT FromErrno(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        case ENOENT:
        case ENOTDIR:
            return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
        case EEXIST:
            return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
        case ENAMETOOLONG:
            return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
        default:
            return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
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

std::string RandomTag() {
    static thread_local std::mt19937 rng{std::random_device{}()};
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string tag(6, 'x');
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

    std::string temp;
    Fd file;
    for (int attempt = 0; attempt < 16 && file.get() < 0; ++attempt) {
        temp = "." + name + "." + RandomTag() + ".tmp";
        file.Reset(::openat(dir.get(), temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file.get() < 0 && errno != EEXIST) return FromErrno(errno);
    }
    if (file.get() < 0) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);

    auto fail = [&](int err) {
        file.Reset();
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return FromErrno(err);
    };
    if (!WriteAll(file.get(), static_cast<const std::uint8_t*>(data), size)) return fail(errno);
    if (::fsync(file.get()) != 0) return fail(errno);
    if (::close(file.Release()) != 0) return fail(errno);

    int err = 0;
    for (int attempt = 0; attempt < 100000; ++attempt) {
        err = RenameNoReplace(dir.get(), temp.c_str(), name.c_str());
        if (err != EEXIST) break;
        name = NextNumberedName(name);
    }
    if (err != 0) return fail(err);
    // The rename is durable only once the folder is on disk too; the file is complete either way.
    if (::fsync(dir.get()) != 0 && errno != EINVAL) return FromErrno(errno);

    const std::size_t cut = devicePath.find_last_of(u"\\/");
    written = devicePath.substr(0, cut + 1) + Utf8ToUtf16(name);
    return S_OK;
}

}  // namespace platform::media
