#pragma once
// Streaming decode of one solid block of a 7z archive: the block's unpacked
// bytes come out in order through a bounded window (the LZMA dictionary, never
// larger than the block, plus a few fixed buffers), so neither a whole block
// nor a whole file is ever held in memory.
#include <cstdint>
#include <memory>
#include <mutex>

#include "7z.h"

namespace ketra {

// The archive's bytes read at given positions; several decoders on several
// threads share one reader.
class ArchiveReader {
 public:
  explicit ArchiveReader(ISeekInStreamPtr stream) : stream_(stream) {}
  // Reads exactly size bytes at pos; SZ_ERROR_INPUT_EOF when the archive is shorter.
  SRes ReadAt(UInt64 pos, Byte* out, size_t size);

 private:
  std::mutex mutex_;
  ISeekInStreamPtr stream_;
};

// One coder's output, pulled in pieces.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Makes up to max next bytes available at *data, valid until the next call.
  // *size is 0 only at the end, which is reached after the coder's checks passed.
  virtual SRes Next(size_t max, const Byte** data, size_t* size) = 0;
};

class BlockDecoder {
 public:
  // Prepares block (folder) index of the archive. Accepts the layouts a 7z
  // writer makes of Copy, LZMA, LZMA2, x86 BCJ and BCJ2. The coders' state
  // and windows come from alloc (the extraction's DecoderAllocator). Failures
  // are the SDK's codes, never SZ_ERROR_FAIL (the extraction's failed write).
  SRes Open(const CSzArEx& db, UInt32 block, ArchiveReader* reader, ISzAllocPtr alloc);
  // The block's next bytes, as ByteSource::Next. The block's own CRC, when
  // stored, is checked on the way.
  SRes Next(size_t max, const Byte** data, size_t* size);
  UInt64 Remaining() const { return remaining_; }

 private:
  std::unique_ptr<ByteSource> source_;
  UInt64 remaining_ = 0;
  bool check_crc_ = false;
  UInt32 expected_crc_ = 0;
  UInt32 crc_ = 0;
};

}  // namespace ketra
