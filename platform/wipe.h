// Clearing secrets (passwords, keys, digest state) from memory before it is given back, in a way
// the optimiser may not drop as a dead store.
#pragma once

#include <cstddef>

namespace lumen {

void WipeMemory(void* data, std::size_t size) noexcept;

}  // namespace lumen
