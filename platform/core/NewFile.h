// New files in the device's folders, written atomically and never replacing a file.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/HResult.h"

namespace platform::files {

// The name a file takes when `name` is taken: the decimal number just before the extension
// counts up ("Camglimpse9.jpg" -> "Camglimpse10.jpg"); a name without one gets "1" there
// ("photo.jpg" -> "photo1.jpg"). The extension is the part from the last '.' that is not the
// first character.
std::string NextNumberedName(const std::string& name);

struct NewFileResult {
    HRESULT hr = S_OK;
    // The device path the file was written under, or, on a failure, the one it was to have
    // (the first free name from the one asked for, as the write would have chosen it).
    std::u16string name;
    std::string why;      // on a failure: the reason, in words
    std::string warning;  // on success: what may still go wrong (the folder not flushed)
};

// Writes `size` bytes to the device path (confined to the held root; no folder on the way may be
// a link) without ever replacing a file: the bytes go to a temporary file in the same folder, are
// flushed to disk, and the file is renamed into place only if the name is free; when it is taken,
// the next numbered name is used. Then the folder is flushed, so that the name survives a power
// loss. On a failure nothing is left behind.
//
// The temporary file (TemporaryName) is locked (flock) from just after it is made until it has
// its name: one nobody holds a lock on is a leftover of a writer that was killed.
NewFileResult WriteNewFile(const std::u16string& devicePath, const void* data, std::size_t size);

// ".NAME.camglimpse-TAG.tmp", the name of a temporary file of the writer, and whether a name is
// one. No other program makes such names, so only these are ever removed as leftovers.
std::string TemporaryName(const std::string& name, const std::string& tag);
bool IsTemporaryName(const std::string& name);

// Removes from the root folder the temporary files that killed writers left there, and only
// those: files of this user with the writer's names that nobody holds locked. Returns how many
// were removed.
int RemoveLeftoverTemporaries();

}  // namespace platform::files
