#include "payload/block_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "7zCrc.h"
#include "Bcj2.h"
#include "Bra.h"
#include "Lzma2Dec.h"
#include "LzmaDec.h"

namespace ketra {
namespace {

// Method numbers of the 7z format. Open answers SZ_ERROR_UNSUPPORTED to a block that uses any
// other.
constexpr UInt32 kCopy = 0x00;
constexpr UInt32 kLzma2 = 0x21;
constexpr UInt32 kLzma = 0x030101;
constexpr UInt32 kBcj = 0x03030103;
constexpr UInt32 kBcj2 = 0x0303011B;

// Reads of the packed streams; large enough that the shared reader's lock is
// taken rarely, small enough that four of them per block cost little.
constexpr size_t kPackBuffer = 1u << 18;
// Output pieces of the filters (BCJ, BCJ2): the size of one write.
constexpr size_t kFilterBuffer = 1u << 21;
// Staging of BCJ2's call and jump streams, read four bytes at a time.
constexpr size_t kAddressBuffer = 1u << 16;

// One packed stream of the block, read through a fixed buffer.
class PackStream {
 public:
  PackStream(ArchiveReader* reader, UInt64 pos, UInt64 size) : reader_(reader), pos_(pos), left_(size) {}
  // Counts what is still unread in the archive plus what is buffered, so zero proves the packed
  // stream is used up completely. The end checks rely on this.
  UInt64 Left() const { return left_ + (end_ - cur_); }
  // The buffered bytes not yet consumed; refills when none are left.
  SRes Peek(const Byte** data, size_t* size) {
    // A refill overwrites the buffer, so it waits until every buffered byte is consumed; until
    // then Peek returns the same remainder again. A stream of 600000 bytes is read as 262144,
    // 262144 and 75712.
    if (cur_ == end_ && left_ > 0) {
      if (buffer_.empty()) buffer_.resize(static_cast<size_t>(std::min<UInt64>(kPackBuffer, left_ + 1)));
      size_t n = static_cast<size_t>(std::min<UInt64>(buffer_.size(), left_));
      SRes res = reader_->ReadAt(pos_, buffer_.data(), n);
      // The position and the count move only after a successful read.
      if (res != SZ_OK) return res;
      pos_ += n;
      left_ -= n;
      cur_ = 0;
      end_ = n;
    }
    *data = buffer_.data() + cur_;
    *size = end_ - cur_;
    // Once the stream is used up this still succeeds, with a size of zero; callers must take that
    // as the end of the input.
    return SZ_OK;
  }
  // n must not exceed the size the last Peek gave; nothing checks it here.
  void Consume(size_t n) { cur_ += n; }

 private:
  ArchiveReader* reader_;
  UInt64 pos_;
  UInt64 left_;
  std::vector<Byte> buffer_;
  size_t cur_ = 0;
  size_t end_ = 0;
};

class CopySource : public ByteSource {
 public:
  CopySource(ArchiveReader* reader, UInt64 pos, UInt64 size) : in_(reader, pos, size) {}
  SRes Next(size_t max, const Byte** data, size_t* size) override {
    size_t n = 0;
    SRes res = in_.Peek(data, &n);
    if (res != SZ_OK) return res;
    *size = std::min(n, max);
    // Consuming before the caller has read the piece is fine: the bytes stay in the buffer until a
    // later Peek refills it.
    in_.Consume(*size);
    return SZ_OK;
  }

 private:
  PackStream in_;
};

// LZMA or LZMA2, decoded into a circular window as large as the dictionary
// (or the stream, when that is smaller); pieces are handed out of the window
// itself. The coder's state and the window come from alloc.
class LzmaSource : public ByteSource {
 public:
  LzmaSource(ArchiveReader* reader, UInt64 pos, UInt64 size, bool lzma2, UInt64 unpack_size, ISzAllocPtr alloc)
      : in_(reader, pos, size), lzma2_(lzma2), left_(unpack_size), alloc_(alloc) {
    Lzma2Dec_CONSTRUCT(&dec_);
  }
  ~LzmaSource() override {
    Lzma2Dec_FreeProbs(&dec_, alloc_);
    ISzAlloc_Free(alloc_, window_);
  }

  SRes Init(const Byte* props, unsigned props_size) {
    UInt64 dict = 0;
    if (lzma2_) {
      if (props_size != 1) return SZ_ERROR_UNSUPPORTED;
      if (props[0] > 40) return SZ_ERROR_UNSUPPORTED;
      dict = props[0] == 40 ? 0xFFFFFFFFu : ((UInt32)2 | (props[0] & 1)) << (props[0] / 2 + 11);
      SRes res = Lzma2Dec_AllocateProbs(&dec_, props[0], alloc_);
      if (res != SZ_OK) return res;
    } else {
      if (props_size != LZMA_PROPS_SIZE) return SZ_ERROR_UNSUPPORTED;
      dict = static_cast<UInt32>(props[1]) | static_cast<UInt32>(props[2]) << 8 | static_cast<UInt32>(props[3]) << 16 |
             static_cast<UInt32>(props[4]) << 24;
      SRes res = LzmaDec_AllocateProbs(&dec_.decoder, props, props_size, alloc_);
      if (res != SZ_OK) return res;
    }
    dict = std::max<UInt64>(dict, 1u << 12);
    UInt64 window = std::max<UInt64>(1, std::min(dict, left_));
    if (window != static_cast<size_t>(window)) return SZ_ERROR_MEM;
    window_ = static_cast<Byte*>(ISzAlloc_Alloc(alloc_, static_cast<size_t>(window)));
    if (!window_) return SZ_ERROR_MEM;
    dec_.decoder.dic = window_;
    dec_.decoder.dicBufSize = static_cast<size_t>(window);
    if (lzma2_)
      Lzma2Dec_Init(&dec_);
    else
      LzmaDec_Init(&dec_.decoder);
    return SZ_OK;
  }

  SRes Next(size_t max, const Byte** data, size_t* size) override {
    *size = 0;
    // All bytes are out; the ending is checked once, and later calls just repeat the empty piece.
    if (left_ == 0) {
      if (!finished_) {
        SRes res = Finish();
        if (res != SZ_OK) return res;
        finished_ = true;
      }
      return SZ_OK;
    }
    CLzmaDec& d = dec_.decoder;
    // The window is full, so writing starts again at its front. This overwrites the oldest bytes,
    // which the dictionary no longer needs, and ends the life of earlier pieces.
    if (d.dicPos == d.dicBufSize) d.dicPos = 0;
    const size_t start = d.dicPos;
    // A piece never wraps round the window's end. With a window of 100, a position of 90 and a max
    // of 50, this call gives 10 bytes and the next starts at 0.
    const size_t want = static_cast<size_t>(std::min<UInt64>({max, d.dicBufSize - start, left_}));
    while (d.dicPos - start < want) {
      const Byte* in = nullptr;
      size_t in_size = 0;
      SRes res = in_.Peek(&in, &in_size);
      if (res != SZ_OK) return res;
      const size_t before = d.dicPos;
      ELzmaStatus status;
      // Goes in as the bytes available and comes back as the bytes used.
      SizeT processed = in_size;
      res = Decode(start + want, in, &processed, &status, LZMA_FINISH_ANY);
      in_.Consume(processed);
      if (res != SZ_OK) return res;
      // An end mark before the piece is full means the stream holds less than its declared
      // unpacked size.
      if (status == LZMA_STATUS_FINISHED_WITH_MARK && d.dicPos - start < want) return SZ_ERROR_DATA;
      // Without progress the loop would never end. An empty input means the packed data ran out
      // early; otherwise the data is corrupt.
      if (processed == 0 && d.dicPos == before) return in_size == 0 ? SZ_ERROR_INPUT_EOF : SZ_ERROR_DATA;
    }
    *data = window_ + start;
    *size = want;
    left_ -= want;
    return SZ_OK;
  }

 private:
  // LZMA_FINISH_END only at the stream's end: elsewhere it would take the
  // window's limit for the end of the data.
  SRes Decode(size_t limit, const Byte* in, SizeT* in_size, ELzmaStatus* status, ELzmaFinishMode mode) {
    return lzma2_ ? Lzma2Dec_DecodeToDic(&dec_, limit, in, in_size, mode, status)
                  : LzmaDec_DecodeToDic(&dec_.decoder, limit, in, in_size, mode, status);
  }

  // After the last byte: the stream's end (LZMA2's end mark; LZMA's optional
  // mark) must follow, and nothing after it.
  SRes Finish() {
    CLzmaDec& d = dec_.decoder;
    for (;;) {
      const Byte* in = nullptr;
      size_t in_size = 0;
      SRes res = in_.Peek(&in, &in_size);
      if (res != SZ_OK) return res;
      ELzmaStatus status;
      SizeT processed = in_size;
      const size_t before = d.dicPos;
      // The limit equals the current position, so the decoder has no room for output and can only
      // work through what ends the stream.
      res = Decode(d.dicPos, in, &processed, &status, LZMA_FINISH_END);
      in_.Consume(processed);
      if (res != SZ_OK) return res;
      if (d.dicPos != before) return SZ_ERROR_DATA;
      if (status == LZMA_STATUS_FINISHED_WITH_MARK) return in_.Left() == 0 ? SZ_OK : SZ_ERROR_DATA;
      // Plain LZMA may end without a mark; then the decoder must be in a state where an end is
      // possible and the packed stream must be used up. LZMA2 gets no such allowance.
      if (!lzma2_ && status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK && in_.Left() == 0) return SZ_OK;
      if (processed == 0) return SZ_ERROR_DATA;
    }
  }

  PackStream in_;
  bool lzma2_;
  UInt64 left_;
  ISzAllocPtr alloc_;
  bool finished_ = false;
  CLzma2Dec dec_;
  Byte* window_ = nullptr;
};

// The x86 branch filter over a fixed buffer; up to four bytes at the end of
// a piece wait for the next one, exactly as over the whole stream at once.
class BcjSource : public ByteSource {
 public:
  explicit BcjSource(std::unique_ptr<ByteSource> in) : in_(std::move(in)), buffer_(kFilterBuffer) {}
  SRes Next(size_t max, const Byte** data, size_t* size) override {
    // Refills only when every converted byte is handed out. The unconverted tail moves to the
    // front, where the following bytes join it.
    if (out_ == ready_) {
      std::memmove(buffer_.data(), buffer_.data() + ready_, filled_ - ready_);
      filled_ -= ready_;
      out_ = ready_ = 0;
      while (filled_ < buffer_.size() && !in_ended_) {
        const Byte* piece = nullptr;
        size_t n = 0;
        SRes res = in_->Next(buffer_.size() - filled_, &piece, &n);
        if (res != SZ_OK) return res;
        // An empty piece is the only sign of the end, and asking for it has also made the inner
        // source check its own ending.
        if (n == 0) in_ended_ = true;
        std::memcpy(buffer_.data() + filled_, piece, n);
        filled_ += n;
      }
      // The filter returns the address of the first byte it left unconverted, so the difference is
      // the count of finished bytes.
      ready_ = static_cast<size_t>(z7_BranchConvSt_X86_Dec(buffer_.data(), filled_, pc_, &state_) - buffer_.data());
      // Branch targets are converted relative to their position in the whole stream, so pc_ must
      // advance by exactly the converted bytes. With 2097152 bytes buffered and 4 left over, it
      // grows by 2097148.
      pc_ += static_cast<UInt32>(ready_);
      if (in_ended_) ready_ = filled_;  // the tail is never converted
    }
    *data = buffer_.data() + out_;
    *size = std::min(max, ready_ - out_);
    out_ += *size;
    return SZ_OK;
  }

 private:
  std::unique_ptr<ByteSource> in_;
  std::vector<Byte> buffer_;
  size_t filled_ = 0;  // bytes in the buffer
  size_t ready_ = 0;   // converted bytes at its start
  size_t out_ = 0;     // of those, handed out
  bool in_ended_ = false;
  UInt32 pc_ = 0;
  UInt32 state_ = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
};

// BCJ2: the main stream and the range coder's stream are read straight out
// of their sources' pieces, the call and jump streams through small buffers
// of whole four-byte addresses.
class Bcj2Source : public ByteSource {
 public:
  Bcj2Source(std::unique_ptr<ByteSource> main, std::unique_ptr<ByteSource> call, std::unique_ptr<ByteSource> jump,
             std::unique_ptr<ByteSource> rc, UInt64 unpack_size)
      : main_(std::move(main)), rc_(std::move(rc)), left_(unpack_size), out_(kFilterBuffer) {
    address_[0].in = std::move(call);
    address_[1].in = std::move(jump);
    Bcj2Dec_Init(&dec_);
    for (int s = 0; s < BCJ2_NUM_STREAMS; ++s) dec_.bufs[s] = dec_.lims[s] = nullptr;
  }

  SRes Next(size_t max, const Byte** data, size_t* size) override {
    *size = 0;
    if (left_ == 0) return finished_ ? SZ_OK : Finish();
    const size_t want = static_cast<size_t>(std::min<UInt64>({max, out_.size(), left_}));
    // Each call writes from the start of out_ again, so the previous piece is lost.
    dec_.dest = out_.data();
    dec_.destLim = out_.data() + want;
    while (dec_.dest != dec_.destLim) {
      SRes res = Bcj2Dec_Decode(&dec_);
      if (res != SZ_OK) return res;
      // The decoder returns SZ_OK both for a full output and for a missing input; only in the
      // second case does its state name the stream to refill.
      if (dec_.dest == dec_.destLim) break;
      res = Refill(dec_.state);
      if (res != SZ_OK) return res;
    }
    *data = out_.data();
    *size = want;
    left_ -= want;
    return SZ_OK;
  }

 private:
  struct AddressStream {
    std::unique_ptr<ByteSource> in;
    std::vector<Byte> buffer;
    bool ended = false;
  };

  SRes Refill(unsigned state) {
    const Byte* piece = nullptr;
    size_t n = 0;
    switch (state) {
      case BCJ2_STREAM_MAIN: {
        SRes res = main_->Next(kFilterBuffer, &piece, &n);
        if (res != SZ_OK) return res;
        if (n == 0) return SZ_ERROR_DATA;
        break;
      }
      case BCJ2_STREAM_CALL:
      case BCJ2_STREAM_JUMP: {
        SRes res = FillAddresses(address_[state - BCJ2_STREAM_CALL], &piece, &n);
        if (res != SZ_OK) return res;
        break;
      }
      case BCJ2_STREAM_RC: {
        // The decoder asks only once it has taken every byte of the last piece.
        SRes res = rc_->Next(kPackBuffer, &piece, &n);
        if (res != SZ_OK) return res;
        if (n == 0) return SZ_ERROR_DATA;
        break;
      }
      default:
        return SZ_ERROR_DATA;
    }
    dec_.bufs[state] = piece;
    dec_.lims[state] = piece + n;
    return SZ_OK;
  }

  // Whole addresses only: a piece of the stream that ends inside one keeps
  // its bytes until the rest arrives.
  SRes FillAddresses(AddressStream& s, const Byte** data, size_t* size) {
    if (s.buffer.empty()) s.buffer.resize(kAddressBuffer);
    // Starting from zero is right because the decoder asks only after using up the previous
    // addresses.
    size_t filled = 0;
    while (filled < s.buffer.size() && !s.ended) {
      const Byte* piece = nullptr;
      size_t n = 0;
      SRes res = s.in->Next(s.buffer.size() - filled, &piece, &n);
      if (res != SZ_OK) return res;
      if (n == 0) s.ended = true;
      std::memcpy(s.buffer.data() + filled, piece, n);
      filled += n;
      // Returns as soon as the bytes make whole addresses instead of filling the buffer. Pieces of
      // 6 and 6 bytes stop at 12, three addresses; after the first 6 alone it reads on.
      if (filled % 4 == 0 && filled > 0) break;
    }
    // Either the stream ended while an address was still needed, or it ended inside one.
    if (filled == 0 || filled % 4 != 0) return SZ_ERROR_DATA;
    *data = s.buffer.data();
    *size = filled;
    return SZ_OK;
  }

  // Every input used up, and the range coder at its end.
  SRes Finish() {
    const Byte* piece = nullptr;
    size_t n = 0;
    if (dec_.bufs[BCJ2_STREAM_MAIN] != dec_.lims[BCJ2_STREAM_MAIN]) return SZ_ERROR_DATA;
    SRes res = main_->Next(1, &piece, &n);
    if (res != SZ_OK) return res;
    if (n != 0) return SZ_ERROR_DATA;
    for (int i = 0; i < 2; ++i) {
      const int stream = BCJ2_STREAM_CALL + i;
      if (dec_.bufs[stream] != dec_.lims[stream]) return SZ_ERROR_DATA;
      res = address_[i].in->Next(1, &piece, &n);
      if (res != SZ_OK) return res;
      if (n != 0) return SZ_ERROR_DATA;
    }
    if (dec_.bufs[BCJ2_STREAM_RC] != dec_.lims[BCJ2_STREAM_RC]) return SZ_ERROR_DATA;
    res = rc_->Next(1, &piece, &n);
    if (res != SZ_OK) return res;
    if (n != 0 || !Bcj2Dec_IsMaybeFinished_code(&dec_)) return SZ_ERROR_DATA;
    finished_ = true;
    return SZ_OK;
  }

  std::unique_ptr<ByteSource> main_;
  AddressStream address_[2];
  std::unique_ptr<ByteSource> rc_;
  UInt64 left_;
  bool finished_ = false;
  std::vector<Byte> out_;
  CBcj2Dec dec_;
};

bool IsMainCoder(const CSzCoderInfo& c) {
  return c.NumStreams == 1 && (c.MethodID == kCopy || c.MethodID == kLzma || c.MethodID == kLzma2);
}

SRes MakeMainSource(const CSzCoderInfo& coder, const Byte* props_data, ArchiveReader* reader, UInt64 pos,
                    UInt64 pack_size, UInt64 unpack_size, ISzAllocPtr alloc, std::unique_ptr<ByteSource>* out) {
  if (coder.MethodID == kCopy) {
    if (pack_size != unpack_size) return SZ_ERROR_DATA;
    *out = std::make_unique<CopySource>(reader, pos, pack_size);
    return SZ_OK;
  }
  auto lzma = std::make_unique<LzmaSource>(reader, pos, pack_size, coder.MethodID == kLzma2, unpack_size, alloc);
  SRes res = lzma->Init(props_data + coder.PropsOffset, coder.PropsSize);
  if (res != SZ_OK) return res;
  *out = std::move(lzma);
  return SZ_OK;
}

// The SDK's coders give SZ_ERROR_FAIL for what they take for an internal
// fault; the extraction keeps 11 for a failed write, so it counts as a data
// error here.
SRes AsDecodingError(SRes res) { return res == SZ_ERROR_FAIL ? SZ_ERROR_DATA : res; }

// The folder's BCJ2 coder, or NumCoders when it has none.
UInt32 FindBcj2(const CSzFolder& f) {
  for (UInt32 c = 0; c < f.NumCoders; ++c)
    if (f.Coders[c].MethodID == kBcj2) return c;
  return f.NumCoders;
}

// A BCJ2 folder in any layout of its bonds: each of BCJ2's four inputs (main,
// call, jump, range coder) is either a packed stream of its own or the output
// of a Copy, LZMA or LZMA2 coder reading one; BCJ2's output is the block's.
SRes OpenBcj2(const CSzFolder& f, const Byte* props, ArchiveReader* reader, const UInt64* unpack, UInt64 data_pos,
              const UInt64* packs, UInt64 total, ISzAllocPtr alloc, std::unique_ptr<ByteSource>* out) {
  const UInt32 b = FindBcj2(f);
  if (f.Coders[b].NumStreams != 4 || f.UnpackStream != b || unpack[b] != total) return SZ_ERROR_UNSUPPORTED;
  UInt32 first_in[SZ_NUM_CODERS_IN_FOLDER_MAX];
  UInt32 streams = 0;
  for (UInt32 c = 0; c < f.NumCoders; ++c) {
    first_in[c] = streams;
    streams += f.Coders[c].NumStreams;
  }
  auto pack_of = [&](UInt32 in) {
    for (UInt32 p = 0; p < f.NumPackStreams; ++p)
      if (f.PackStreams[p] == in) return p;
    return f.NumPackStreams;
  };
  std::unique_ptr<ByteSource> inputs[4];
  UInt64 sizes[4];
  UInt32 coders_used = 1;
  for (UInt32 k = 0; k < 4; ++k) {
    const UInt32 in = first_in[b] + k;
    UInt32 p = pack_of(in);
    if (p < f.NumPackStreams) {
      sizes[k] = packs[p + 1] - packs[p];
      inputs[k] = std::make_unique<CopySource>(reader, data_pos + packs[p], sizes[k]);
      continue;
    }
    UInt32 bond = 0;
    while (bond < f.NumBonds && f.Bonds[bond].InIndex != in) ++bond;
    if (bond == f.NumBonds) return SZ_ERROR_UNSUPPORTED;
    const UInt32 c = f.Bonds[bond].OutIndex;
    if (c == b || !IsMainCoder(f.Coders[c])) return SZ_ERROR_UNSUPPORTED;
    p = pack_of(first_in[c]);
    if (p == f.NumPackStreams) return SZ_ERROR_UNSUPPORTED;
    sizes[k] = unpack[c];
    SRes res = MakeMainSource(f.Coders[c], props, reader, data_pos + packs[p], packs[p + 1] - packs[p], unpack[c],
                              alloc, &inputs[k]);
    if (res != SZ_OK) return res;
    ++coders_used;
  }
  // The SDK's parser checked that no stream is used twice; every coder must
  // feed BCJ2, none may hang off another.
  if (coders_used != f.NumCoders) return SZ_ERROR_UNSUPPORTED;
  if ((sizes[1] & 3) != 0 || (sizes[2] & 3) != 0 || sizes[0] + sizes[1] + sizes[2] != total) return SZ_ERROR_DATA;
  *out = std::make_unique<Bcj2Source>(std::move(inputs[0]), std::move(inputs[1]), std::move(inputs[2]),
                                      std::move(inputs[3]), total);
  return SZ_OK;
}

}  // namespace

// The lock covers both the seek and the reads, because all users share one file position; a seek
// by another thread in between would give wrong bytes. Short reads are continued until size is
// reached, and an early end of file is an error.
SRes ArchiveReader::ReadAt(UInt64 pos, Byte* out, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  Int64 offset = static_cast<Int64>(pos);
  SRes res = ISeekInStream_Seek(stream_, &offset, SZ_SEEK_SET);
  if (res != SZ_OK) return res;
  while (size > 0) {
    size_t n = size;
    res = ISeekInStream_Read(stream_, out, &n);
    if (res != SZ_OK) return res;
    if (n == 0) return SZ_ERROR_INPUT_EOF;
    out += n;
    size -= n;
  }
  return SZ_OK;
}

SRes BlockDecoder::Open(const CSzArEx& db, UInt32 block, ArchiveReader* reader, ISzAllocPtr alloc) {
  const CSzAr& ar = db.db;
  CSzData sd;
  sd.Data = ar.CodersData + ar.FoCodersOffsets[block];
  sd.Size = ar.FoCodersOffsets[block + 1] - ar.FoCodersOffsets[block];
  CSzFolder f;
  SRes res = SzGetNextFolderItem(&f, &sd);
  if (res != SZ_OK) return AsDecodingError(res);
  if (sd.Size != 0 || f.UnpackStream != ar.FoToMainUnpackSizeIndex[block]) return SZ_ERROR_ARCHIVE;

  const Byte* props = ar.CodersData + ar.FoCodersOffsets[block];
  const UInt64* unpack = ar.CoderUnpackSizes + ar.FoToCoderUnpackSizes[block];
  const UInt64* packs = ar.PackPositions + ar.FoStartPackStreamIndex[block];
  auto pack_pos = [&](UInt32 i) { return db.dataPos + packs[i]; };
  auto pack_size = [&](UInt32 i) { return packs[i + 1] - packs[i]; };
  remaining_ = SzAr_GetFolderUnpackSize(&ar, block);

  if (FindBcj2(f) < f.NumCoders) {
    res = OpenBcj2(f, props, reader, unpack, db.dataPos, packs, remaining_, alloc, &source_);
  } else if (f.NumCoders < 1 || !IsMainCoder(f.Coders[0])) {
    return SZ_ERROR_UNSUPPORTED;
  } else if (f.NumCoders == 1) {
    if (f.NumPackStreams != 1 || f.PackStreams[0] != 0 || f.NumBonds != 0) return SZ_ERROR_UNSUPPORTED;
    res = MakeMainSource(f.Coders[0], props, reader, pack_pos(0), pack_size(0), unpack[0], alloc, &source_);
  } else if (f.NumCoders == 2) {
    const CSzCoderInfo& c = f.Coders[1];
    if (c.MethodID != kBcj || c.NumStreams != 1 || c.PropsSize != 0 || f.NumPackStreams != 1 ||
        f.PackStreams[0] != 0 || f.NumBonds != 1 || f.Bonds[0].InIndex != 1 || f.Bonds[0].OutIndex != 0)
      return SZ_ERROR_UNSUPPORTED;
    std::unique_ptr<ByteSource> main;
    res = MakeMainSource(f.Coders[0], props, reader, pack_pos(0), pack_size(0), unpack[0], alloc, &main);
    if (res == SZ_OK) source_ = std::make_unique<BcjSource>(std::move(main));
  } else {
    return SZ_ERROR_UNSUPPORTED;
  }
  if (res != SZ_OK) return AsDecodingError(res);
  check_crc_ = SzBitWithVals_Check(&ar.FolderCRCs, block);
  if (check_crc_) expected_crc_ = ar.FolderCRCs.Vals[block];
  crc_ = CRC_INIT_VAL;
  return SZ_OK;
}

SRes BlockDecoder::Next(size_t max, const Byte** data, size_t* size) {
  *size = 0;
  if (!source_) return SZ_ERROR_DATA;
  if (remaining_ == 0) {
    // Lets the coders check their ends.
    SRes res = source_->Next(max, data, size);
    if (res != SZ_OK) return AsDecodingError(res);
    if (*size != 0) return SZ_ERROR_DATA;
    if (check_crc_ && CRC_GET_DIGEST(crc_) != expected_crc_) return SZ_ERROR_CRC;
    return SZ_OK;
  }
  SRes res = source_->Next(static_cast<size_t>(std::min<UInt64>(max, remaining_)), data, size);
  if (res != SZ_OK) return AsDecodingError(res);
  if (*size == 0) return SZ_ERROR_DATA;
  remaining_ -= *size;
  if (check_crc_) crc_ = CrcUpdate(crc_, *data, *size);
  return SZ_OK;
}

}  // namespace ketra
