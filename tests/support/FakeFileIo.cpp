// The recording, failing and stalling file calls for tests.
#include "FakeFileIo.h"

#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

namespace testing_support {

using platform::files::HostFileIo;

// Stands between the file code and the host's calls: each override first asks Note, under the
// lock, whether to fail, and otherwise passes the call on to HostFileIo. OpenAt and Write share
// m_fresh, which makes only the first write after an open count, wait and be able to fail. One
// mutex guards all the state, and the condition variable ties Write to HoldWrites and Release.
FakeFileIo::FakeFileIo() {
    platform::files::SetFileIoForTesting(this);
}

FakeFileIo::~FakeFileIo() {
    // Wakes writers still waiting on m_cv, which would otherwise sleep on with nobody left to
    // release them.
    Release();
    platform::files::SetFileIoForTesting(nullptr);
}

std::vector<std::string> FakeFileIo::Calls() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_calls;
}

void FakeFileIo::Fail(Call call, int err, int nth) {
    std::lock_guard<std::mutex> g(m_lock);
    m_failures.push_back(Failure{call, err, nth, nth == 0});
}

void FakeFileIo::HoldWrites() {
    std::lock_guard<std::mutex> g(m_lock);
    m_hold = true;
}

void FakeFileIo::Release() {
    std::lock_guard<std::mutex> g(m_lock);
    m_hold = false;
    m_cv.notify_all();
}

int FakeFileIo::WritesBegun() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_writes;
}

// Holds m_lock.
bool FakeFileIo::Note(Call call, const char* word) {
    // Logged before the failure is decided, so failing calls show up in Calls as well.
    m_calls.push_back(word);
    for (Failure& f : m_failures) {
        if (f.call != call || f.nth < 0) continue;  // another call, or spent
        // With nth 2, the first call counts down to 1 and goes through, the second reaches 0 and
        // fails, and the entry is then marked -1. An entry made with nth 0 stops at the left test,
        // is never decremented and fails every time.
        if (f.nth == 0 || --f.nth == 0) {
            if (f.nth == 0 && f.every == false) f.nth = -1;
            errno = f.err;
            return true;
        }
    }
    return false;
}

int FakeFileIo::OpenAt(int dirfd, const char* name, int flags, mode_t mode) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (Note(Call::OpenAt, "open")) return -1;
    }
    // The lock is released by now, so a slow host call doesn't block the other methods.
    const int fd = HostFileIo().OpenAt(dirfd, name, flags, mode);
    if (fd >= 0) {
        std::lock_guard<std::mutex> g(m_lock);
        // Descriptor numbers are reused after a close; inserting at each open makes the next file
        // with the same number count as new.
        m_fresh.insert(fd);
    }
    return fd;
}

ssize_t FakeFileIo::Write(int fd, const void* data, std::size_t size) {
    {
        std::unique_lock<std::mutex> g(m_lock);
        // erase returns 1 for the first write to a descriptor and 0 for later ones, which go
        // straight to the host.
        if (m_fresh.erase(fd)) {
            ++m_writes;
            m_cv.notify_all();
            // Waiting gives up m_lock, so other calls and Release can get in. A held write is
            // already in WritesBegun, but appears in Calls only once it is let go.
            m_cv.wait(g, [this] { return !m_hold; });
            if (Note(Call::Write, "write")) return -1;
        }
    }
    return HostFileIo().Write(fd, data, size);
}

int FakeFileIo::Fsync(int fd) {
    struct stat st;
    // If fstat fails, the descriptor is treated as a file.
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (folder ? Note(Call::FsyncFolder, "fsync-folder") : Note(Call::FsyncFile, "fsync-file"))
            return -1;
    }
    return HostFileIo().Fsync(fd);
}

int FakeFileIo::RenameAt2(int dirfd, const char* from, const char* to, unsigned flags) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (flags & RENAME_NOREPLACE ? Note(Call::RenameNoReplace, "rename-noreplace")
                                     : Note(Call::Rename, "rename"))
            return -1;
    }
    return HostFileIo().RenameAt2(dirfd, from, to, flags);
}

int FakeFileIo::LinkAt(int dirfd, const char* from, const char* to) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (Note(Call::Link, "link")) return -1;
    }
    return HostFileIo().LinkAt(dirfd, from, to);
}

int FakeFileIo::UnlinkAt(int dirfd, const char* name) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (Note(Call::Unlink, "unlink")) return -1;
    }
    return HostFileIo().UnlinkAt(dirfd, name);
}

}  // namespace testing_support
