#pragma once
// The decoder's side of the payload module: the one allocator every part of
// it takes its memory from, and an archive's headers read once. Only the
// payload module itself, and its decoder's tests and benchmark, include this.
#include <cstddef>

#include "7z.h"

namespace ketra {

// Plain heap blocks (a request for 0 bytes gives null): the headers' tables,
// the look-ahead buffer and every block decoder's state and window.
ISzAllocPtr DecoderAllocator();

// The archive's database: its items, blocks and packed streams.
class ArchiveIndex {
 public:
  explicit ArchiveIndex(ISzAllocPtr alloc);
  ~ArchiveIndex();
  ArchiveIndex(const ArchiveIndex&) = delete;
  ArchiveIndex& operator=(const ArchiveIndex&) = delete;

  // Reads the headers from stream through a look-ahead buffer, with the CRC
  // table made first. Failures are the SDK's codes, never SZ_ERROR_FAIL (the
  // extraction's failed write): what the SDK reports with it is a damaged
  // archive here.
  SRes Open(ISeekInStreamPtr stream);
  const CSzArEx& Db() const { return db_; }
  ISzAllocPtr Alloc() const { return alloc_; }

 private:
  ISzAllocPtr alloc_;
  CSzArEx db_;
};

// The archive's CRC-32 carried over more bytes, from kCrcStart: the pass the
// extraction makes over every item, for the benchmark to time alone.
constexpr UInt32 kCrcStart = 0xFFFFFFFF;
UInt32 CrcMore(UInt32 crc, const void* data, size_t size);

}  // namespace ketra
