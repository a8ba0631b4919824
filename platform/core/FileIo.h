// The host calls that write files into the device's folders, behind one replaceable interface, so
// that tests can see their order and make any of them fail or stall as a real disk can.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace platform::files {

// Each call behaves like the host call of the same name: -1 with errno set on failure.
class FileIo {
public:
    virtual ~FileIo() = default;
    virtual int OpenAt(int dirfd, const char* name, int flags, mode_t mode) = 0;
    virtual ssize_t Write(int fd, const void* data, std::size_t size) = 0;
    virtual int Fsync(int fd) = 0;
    virtual int RenameAt2(int dirfd, const char* from, const char* to, unsigned flags) = 0;
    virtual int LinkAt(int dirfd, const char* from, const char* to) = 0;
    virtual int UnlinkAt(int dirfd, const char* name) = 0;
};

// The host's calls.
FileIo& HostFileIo();
// The seam in use: the host's unless a test has put its own in.
FileIo& CurrentFileIo();
// Test hook: replaces the host calls; null goes back to the host's. The object must outlive
// every use (the caller keeps it).
void SetFileIoForTesting(FileIo* io);

}  // namespace platform::files
