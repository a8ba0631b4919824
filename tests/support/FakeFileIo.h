// A stand-in for the host's file calls that records them in order, and can hold writes up (a
// disk that does not answer) or make a call fail as a real disk would.
#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/FileIo.h"

namespace testing_support {

class FakeFileIo : public platform::files::FileIo {
public:
    enum class Call {
        OpenAt,
        Write,
        FsyncFile,
        FsyncFolder,
        Rename,
        RenameNoReplace,
        Link,
        Unlink
    };

    // Puts itself in as the seam; the destructor lets every held write go and takes it out.
    FakeFileIo();
    ~FakeFileIo() override;

    // The calls so far, one word each ("open", "write", "fsync-file", "rename-noreplace",
    // "fsync-folder"...), repeated writes of one file counted once.
    std::vector<std::string> Calls();
    // The `nth` call of this kind from now on (0: every one) fails with `err`.
    void Fail(Call call, int err, int nth = 1);
    // Writes wait until Release.
    void HoldWrites();
    void Release();
    // How many writes have begun (waiting or done).
    int WritesBegun();

    int OpenAt(int dirfd, const char* name, int flags, mode_t mode) override;
    ssize_t Write(int fd, const void* data, std::size_t size) override;
    int Fsync(int fd) override;
    int RenameAt2(int dirfd, const char* from, const char* to, unsigned flags) override;
    int LinkAt(int dirfd, const char* from, const char* to) override;
    int UnlinkAt(int dirfd, const char* name) override;

private:
    // Records the call; true (errno set) when it is to fail.
    bool Note(Call call, const char* word);

    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::string> m_calls;
    struct Failure {
        Call call;
        int err;
        int nth;     // counts down to the failing call; -1 once spent
        bool every;  // every call of the kind fails
    };
    std::vector<Failure> m_failures;
    bool m_hold = false;
    int m_writes = 0;
    std::set<int> m_fresh;  // files opened and not written yet
};

}  // namespace testing_support
