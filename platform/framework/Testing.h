// Hooks of the application framework for tests.
#pragma once

#include <string>
#include <vector>

namespace platform::framework::registry {

// Full paths ("HKEY_CURRENT_USER\Software\...") of every key that exists, in creation order.
std::vector<std::u16string> Keys();
// How many keys were ever created in this process.
int CreatedCount();

}  // namespace platform::framework::registry
