#pragma once
// SHA-256 of a payload archive as it reads (signature in order).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ketra {

struct ArchiveInMemory;  // payload/extract_archive.h

using Sha256Digest = std::array<uint8_t, 32>;

// The archive's bytes as the extraction reads them: bytes 0 and 1 back in
// order when they are stored exchanged.
Sha256Digest DigestOfArchive(const ArchiveInMemory& archive);

Sha256Digest DigestOfBytes(const void* data, size_t size);

// 64 lower-case hex digits.
std::wstring DigestHex(const Sha256Digest& digest);

}  // namespace ketra
