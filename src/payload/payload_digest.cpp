#include "payload/payload_digest.h"

#include <mutex>

#include "Sha256.h"

namespace ketra {

Sha256Digest DigestOfStream(const MemoryInStream& stream) {
  static std::once_flag prepared;
  std::call_once(prepared, [] { Sha256Prepare(); });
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

}  // namespace ketra
