#include "payload/payload_digest.h"

#include <mutex>

#include "Sha256.h"
#include "payload/extract_archive.h"
#include "payload/memory_in_stream.h"

namespace ketra {
namespace {

void PrepareSha256() {
  static std::once_flag prepared;
  std::call_once(prepared, [] { Sha256Prepare(); });
}

}  // namespace

Sha256Digest DigestOfArchive(const ArchiveInMemory& archive) {
  MemoryInStream stream;
  MemoryInStreamInit(&stream, archive.data, archive.size, archive.first_two_exchanged);
  PrepareSha256();
  CSha256 sha;
  Sha256_Init(&sha);
  // The first bytes go through the stream's view (it may restore them); the
  // rest is hashed straight from the mapped data.
  Byte head[2];
  size_t head_size = stream.size < 2 ? stream.size : 2;
  MemoryInStreamCopy(&stream, 0, head, head_size);
  Sha256_Update(&sha, head, head_size);
  if (stream.size > head_size) Sha256_Update(&sha, stream.data + head_size, stream.size - head_size);
  Sha256Digest digest;
  Sha256_Final(&sha, digest.data());
  return digest;
}

Sha256Digest DigestOfBytes(const void* data, size_t size) {
  PrepareSha256();
  CSha256 sha;
  Sha256_Init(&sha);
  Sha256_Update(&sha, static_cast<const Byte*>(data), size);
  Sha256Digest digest;
  Sha256_Final(&sha, digest.data());
  return digest;
}

std::wstring DigestHex(const Sha256Digest& digest) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring out;
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace ketra
