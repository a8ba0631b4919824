// Hooks of the core services for tests.
#pragma once

#include "platform/com/Types.h"

namespace platform {

// Number of blocks the process heap holds right now.
long LiveHeapBlocks();

// Puts `answer` in place of the folders for the file-attribute query, for every device path,
// until it is set back to null. A plain function, swapped atomically: it holds nothing a test
// frees, and the query, which a search through many names makes once per name, takes no
// further lock for it.
void SetFileAttributesForTesting(DWORD (*answer)(LPCTSTR devicePath));

}  // namespace platform
