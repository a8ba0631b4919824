// The program's compiled resources, embedded in the executable. Linking camglimpse_resources
// registers them as the resources of GetModuleHandle(nullptr) before main runs.
#pragma once

#include <cstdint>
#include <span>

namespace camglimpse {

std::span<const std::uint8_t> EmbeddedResources();

}  // namespace camglimpse
