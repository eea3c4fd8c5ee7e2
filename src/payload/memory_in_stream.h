#pragma once
// A seekable input stream for the 7z decoder over bytes held in memory.
#include <cstddef>

#include "7zTypes.h"

namespace ketra {

// The decoder reaches the object through its first member (vt), so this stays
// a standard-layout struct. With swap_first_two set, bytes 0 and 1 are handed
// out exchanged: the payload resource is stored that way, and presenting it in
// order here leaves the loaded image untouched, so every later use of the same
// resource in the process sees the same bytes.
struct MemoryInStream {
  ISeekInStream vt;
  const Byte* data;
  size_t size;
  size_t pos;
  bool swap_first_two;
};

void MemoryInStreamInit(MemoryInStream* s, const void* data, size_t size, bool swap_first_two);

// Copies [offset, offset + count) of the stream's bytes, as the stream presents
// them, into out. The caller keeps the range inside the data.
void MemoryInStreamCopy(const MemoryInStream* s, size_t offset, void* out, size_t count);

}  // namespace ketra
