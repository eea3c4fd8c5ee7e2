/*
 * Answers the 7z decoder's read and seek calls from a block of memory, which must outlive the
 * stream because just its pointer is stored. MemoryInStreamInit has to run first, as it fills the
 * function table the decoder calls through. Reads and seeks share one position; MemoryInStreamCopy
 * takes its own offset and leaves that position alone.
 */
#include "payload/memory_in_stream.h"

#include <cstring>

namespace ketra {
namespace {

SRes MemoryRead(ISeekInStreamPtr p, void* buf, size_t* size) {
  const MemoryInStream* cs = reinterpret_cast<const MemoryInStream*>(p);
  MemoryInStream* s = const_cast<MemoryInStream*>(cs);
  // A seek may have left pos beyond the end; the test keeps the unsigned subtraction from
  // wrapping.
  size_t left = s->pos < s->size ? s->size - s->pos : 0;
  size_t n = *size < left ? *size : left;
  MemoryInStreamCopy(s, s->pos, buf, n);
  s->pos += n;
  *size = n;
  return SZ_OK;
}

SRes MemorySeek(ISeekInStreamPtr p, Int64* pos, ESzSeek origin) {
  MemoryInStream* s = const_cast<MemoryInStream*>(reinterpret_cast<const MemoryInStream*>(p));
  Int64 base;
  switch (origin) {
    case SZ_SEEK_SET: base = 0; break;
    case SZ_SEEK_CUR: base = static_cast<Int64>(s->pos); break;
    case SZ_SEEK_END: base = static_cast<Int64>(s->size); break;
    default: return 87;  // ERROR_INVALID_PARAMETER, as the file stream answers
  }
  Int64 target = base + *pos;
  // A position before the start cannot be represented; past the end is fine
  // (reads there give 0 bytes, like a file).
  if (target < 0) return 87;
  s->pos = static_cast<size_t>(target);
  *pos = target;
  return SZ_OK;
}

}  // namespace

void MemoryInStreamInit(MemoryInStream* s, const void* data, size_t size, bool swap_first_two) {
  s->vt.Read = &MemoryRead;
  s->vt.Seek = &MemorySeek;
  s->data = static_cast<const Byte*>(data);
  s->size = size;
  s->pos = 0;
  s->swap_first_two = swap_first_two && size >= 2;
}

void MemoryInStreamCopy(const MemoryInStream* s, size_t offset, void* out, size_t count) {
  if (count == 0) return;
  std::memcpy(out, s->data + offset, count);
  if (s->swap_first_two && offset < 2) {
    Byte* o = static_cast<Byte*>(out);
    // i ^ 1 exchanges 0 and 1. With offset 1 and count 5, o[0] alone is rewritten, from data[0].
    for (size_t i = offset; i < 2 && i < offset + count; ++i) o[i - offset] = s->data[i ^ 1];
  }
}

}  // namespace ketra
