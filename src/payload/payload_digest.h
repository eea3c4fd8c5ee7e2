#pragma once
// SHA-256 of a payload archive as its stream presents it (signature in order).
#include <array>
#include <cstdint>

#include "payload/memory_in_stream.h"

namespace ketra {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest DigestOfStream(const MemoryInStream& stream);

}  // namespace ketra
