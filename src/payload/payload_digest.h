#pragma once
// SHA-256 of a payload archive as its stream presents it (signature in order).
#include <array>
#include <cstdint>
#include <string>

#include "payload/memory_in_stream.h"

namespace ketra {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest DigestOfStream(const MemoryInStream& stream);

Sha256Digest DigestOfBytes(const void* data, size_t size);

// 64 lower-case hex digits.
std::wstring DigestHex(const Sha256Digest& digest);

}  // namespace ketra
