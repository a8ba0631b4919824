// The host's file calls, and the seam that lets a test stand in for them.
#include "platform/core/FileIo.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/com/TestHook.h"

namespace platform::files {
namespace {

// Passes file calls straight to the host, leaving result and errno untouched, while CurrentFileIo
// chooses at each call between this object and one a test has set.
class HostIo final : public FileIo {
public:
    int OpenAt(int dirfd, const char* name, int flags, mode_t mode) override {
        return ::openat(dirfd, name, flags, mode);
    }
    ssize_t Write(int fd, const void* data, std::size_t size) override {
        return ::write(fd, data, size);
    }
    int Fsync(int fd) override { return ::fsync(fd); }
    int RenameAt2(int dirfd, const char* from, const char* to, unsigned flags) override {
        // The one dirfd serves both names, so a relative rename starts and ends in the same
        // folder.
        return ::renameat2(dirfd, from, dirfd, to, flags);
    }
    int LinkAt(int dirfd, const char* from, const char* to) override {
        // With flags 0 a symbolic link at `from` is itself linked, not its target.
        return ::linkat(dirfd, from, dirfd, to, 0);
    }
    int UnlinkAt(int dirfd, const char* name) override { return ::unlinkat(dirfd, name, 0); }
};

TestHook<FileIo*> g_testIo;

}  // namespace

FileIo& HostFileIo() {
    static HostIo io;
    return io;
}

// Any thread.
FileIo& CurrentFileIo() {
    // An unset hook reads as null here, which selects the host.
    FileIo* io = g_testIo.Get().value_or(nullptr);
    return io ? *io : HostFileIo();
}

void SetFileIoForTesting(FileIo* io) {
    if (io)
        g_testIo.Set(io);
    else
        g_testIo.Reset();
}

}  // namespace platform::files
