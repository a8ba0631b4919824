// The entries of the root folder and their attributes, kept current by the kernel's change
// notifications, so that asking after many names costs no system call each.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/Types.h"
#include "platform/core/NameTable.h"

namespace platform::files {

// The attributes the file-attribute query reports for an entry of this kind and name.
DWORD AttributesOf(const struct stat& st, std::string_view name);

// Answers for the names directly in one folder. The listing is read once on a thread of its own
// while the folder is watched (inotify); until it is complete, and whenever the kernel cannot
// tell the changes (no inotify, a lost event), each name is asked of the folder itself. On a
// file system whose changes may be made where this kernel does not see them (FUSE, NFS, CIFS,
// 9p...) there is no listing: every name is asked of the folder.
//
// A query sees every change made before it, except inside a query batch (QueryBatch): there the
// folder's changes are collected at the batch's first query, so the queries of one batch see the
// folder as it was then. The message loop makes each message's handling one batch: a search
// through many names is one look at the folder, not one per name.
class FolderListing {
public:
    // `folder` stays open and unchanged for the listing's life; it is the caller's.
    explicit FolderListing(int folder);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // The attributes of `name`, or INVALID_FILE_ATTRIBUTES with `err` set to the errno.
    // Any thread.
    DWORD Attributes(const std::string& name, int& err);

    // Whether the listing answers by itself now (tests and benchmarks).
    bool ListingComplete();

    // Why there is no listing for the folder's whole life, so that each query asks the folder
    // (a file system that does not report every change, no inotify), in words; empty when
    // there is one.
    const std::string& Limitation() const { return m_limitation; }

private:
    void Build();
    void StartBuild();
    void Drain();
    void Update(const std::string& name);

    const int m_folder;
    const std::uint64_t m_id;  // tells this listing's batches from an earlier one's
    int m_notify = -1;         // the inotify descriptor; -1 without one
    std::string m_limitation;  // set once, in the constructor
    std::mutex m_lock;         // guards everything below
    NameTable m_entries;       // each name's attributes
    bool m_complete = false;   // m_entries holds the whole folder
    bool m_building = false;
    std::condition_variable m_built;  // a build ended
    std::atomic<bool> m_stop{false};  // the listing goes: the builder gives up
};

// Marks the handling of one message (or any unit of work) on the calling thread as one batch of
// queries. Batches nest: an inner one ends by starting a fresh batch for the outer one.
class QueryBatch {
public:
    QueryBatch();
    ~QueryBatch();
    QueryBatch(const QueryBatch&) = delete;
    QueryBatch& operator=(const QueryBatch&) = delete;
};

}  // namespace platform::files
