// The atomic, never-replacing write of a new file: temporary file, fsync, rename without
// replacing, fsync of the folder; and the cleaning of what killed writers left.
#include "platform/core/NewFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/core/DeviceRoot.h"
#include "platform/core/Errno.h"
#include "platform/core/FileIo.h"
#include "platform/core/Text.h"

namespace platform::files {
namespace {

constexpr std::size_t kTagLength = 6;
constexpr std::string_view kTempMark = ".camglimpse-";
constexpr std::string_view kTempSuffix = ".tmp";
// How many taken names a write steps over before it gives up.
constexpr int kMaxNameSteps = 100000;

bool IsTagChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string RandomTag() {
    static thread_local std::mt19937 rng{std::random_device{}()};
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string tag(kTagLength, 'x');
    for (char& c : tag) c = kChars[rng() % (sizeof(kChars) - 1)];
    return tag;
}

bool SameFile(int fd, int dirfd, const char* name) {
    struct stat a, b;
    return ::fstat(fd, &a) == 0 && ::fstatat(dirfd, name, &b, AT_SYMLINK_NOFOLLOW) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why a write failed, in words: the host's own reason where there is no plainer one.
std::string Why(int err) {
    switch (err) {
        case ENOSPC:
            return "the disk is full";
        case EDQUOT:
            return "the disk quota is used up";
        case EFBIG:
            return "the file is larger than allowed";
        case EROFS:
            return "the file system is read-only";
        case EACCES:
        case EPERM:
            return "writing there is not allowed";
        case ENOENT:
            return "its folder does not exist";
        default: {
            std::string text = std::strerror(err);
            if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
            return text;
        }
    }
}

// Everything here is made inside the file's folder, so a missing entry is that folder.
HRESULT FromErrno(int err) {
    if (err == ENOENT) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    return HResultFromErrno(err);
}

bool WriteAll(FileIo& io, int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = io.Write(fd, data, size);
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

// Puts `from` in place as `to` only if `to` does not exist: 0, EEXIST when it does, or the
// errno of the failure. A file system without the no-replace rename gets a hard link, which
// never replaces either; one without hard links too gets the name claimed by an empty file made
// only if the name is free, which the rename then replaces: nothing but that file is ever
// replaced.
int PlaceNoReplace(FileIo& io, int dir, const char* from, const char* to) {
    if (io.RenameAt2(dir, from, to, RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    if (io.LinkAt(dir, from, to) == 0) {
        io.UnlinkAt(dir, from);
        return 0;
    }
    err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return err;
    const int claim =
        io.OpenAt(dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (claim < 0) return errno;
    ::close(claim);
    if (io.RenameAt2(dir, from, to, 0) == 0) return 0;
    err = errno;
    io.UnlinkAt(dir, to);
    return err;
}

}  // namespace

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

std::string TemporaryName(const std::string& name, const std::string& tag) {
    return "." + name + std::string(kTempMark) + tag + std::string(kTempSuffix);
}

bool IsTemporaryName(const std::string& n) {
    const std::size_t fixed = 1 + kTempMark.size() + kTagLength + kTempSuffix.size();
    if (n.size() < fixed + 1 || n[0] != '.') return false;
    if (n.compare(n.size() - kTempSuffix.size(), kTempSuffix.size(), kTempSuffix) != 0)
        return false;
    const std::size_t tag = n.size() - kTempSuffix.size() - kTagLength;
    for (std::size_t i = tag; i < tag + kTagLength; ++i)
        if (!IsTagChar(n[i])) return false;
    return n.compare(tag - kTempMark.size(), kTempMark.size(), kTempMark) == 0;
}

// The still sink's writer thread.
NewFileResult WriteNewFile(const std::u16string& devicePath, const void* data, std::size_t size) {
    NewFileResult r;
    r.name = devicePath;
    FileIo& io = CurrentFileIo();
    UniqueFd dir;
    std::string name;
    r.hr = OpenDeviceFolder(devicePath.c_str(), dir, name, r.why);
    if (FAILED(r.hr)) return r;
    if (name.empty()) {
        r.why = "the name is not a valid file name";
        r.hr = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
        return r;
    }
    const std::u16string folderPart = devicePath.substr(0, devicePath.find_last_of(u"\\/") + 1);
    auto fail = [&](int err) {
        r.why = Why(err);
        r.hr = FromErrno(err);
        return r;
    };

    // The name the file is to have, so that whatever goes wrong is said of that name. The rename
    // decides in the end: a name taken meanwhile still moves the file on to the next one.
    struct stat st;
    int steps = 0;
    while (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           ++steps < kMaxNameSteps)
        name = NextNumberedName(name);
    r.name = folderPart + Utf8ToUtf16(name);

    // The temporary file is locked from just after it is made until it has its name; a cleaner
    // that got in between (it takes the lock of any temporary file it finds) may have removed
    // it, which the check after locking sees, and a new one is made.
    std::string temp;
    UniqueFd file;
    for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
        temp = TemporaryName(name, RandomTag());
        file.Reset(io.OpenAt(dir.get(), temp.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file.valid()) {
            if (errno != EEXIST) return fail(errno);
            continue;
        }
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 ||
            !SameFile(file.get(), dir.get(), temp.c_str()))
            file.Reset();
    }
    if (!file.valid()) return fail(EEXIST);

    // The lock goes with the descriptor, which is closed only once the file has its name or is
    // gone.
    auto discard = [&](int err) {
        io.UnlinkAt(dir.get(), temp.c_str());
        file.Reset();
        return fail(err);
    };
    if (!WriteAll(io, file.get(), static_cast<const std::uint8_t*>(data), size))
        return discard(errno);
    if (io.Fsync(file.get()) != 0) return discard(errno);

    int err = EEXIST;
    for (steps = 0; err == EEXIST && steps < kMaxNameSteps; ++steps) {
        err = PlaceNoReplace(io, dir.get(), temp.c_str(), name.c_str());
        if (err == EEXIST) {
            name = NextNumberedName(name);
            r.name = folderPart + Utf8ToUtf16(name);
        }
    }
    if (err != 0) {
        if (err == EEXIST) {
            r.why = "no free name was found";
            io.UnlinkAt(dir.get(), temp.c_str());
            r.hr = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
            return r;
        }
        return discard(err);
    }
    file.Reset();
    // The file is complete and has its name; only a power loss before the folder reaches the
    // disk could still take the name away. File systems that cannot flush a folder say EINVAL.
    if (io.Fsync(dir.get()) != 0 && errno != EINVAL)
        r.warning = "its folder could not be flushed to disk (" + Why(errno) +
                    "): a power loss now could lose it";
    r.hr = S_OK;
    return r;
}

int RemoveLeftoverTemporaries() {
    UniqueFd root;
    std::string name, why;
    if (FAILED(OpenDeviceFolder(u"\\", root, name, why))) return 0;
    const int listFd = ::openat(root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!d) {
        if (listFd >= 0) ::close(listFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (!IsTemporaryName(n)) continue;
        UniqueFd fd(
            ::openat(root.get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) continue;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // A writer holds the lock until its file has its name: a file whose lock can be taken
        // has no writer any more.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (SameFile(fd.get(), root.get(), n.c_str()) && ::unlinkat(root.get(), n.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(d);
    return removed;
}

}  // namespace platform::files
