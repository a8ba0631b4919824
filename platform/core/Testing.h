// Hooks of the core services for tests.
#pragma once

namespace platform {

// Number of blocks the process heap holds right now.
long LiveHeapBlocks();

}  // namespace platform
