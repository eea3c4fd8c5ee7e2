#include "payload/archive_index.h"

#include <cstdlib>
#include <mutex>

#include "7zCrc.h"
#include "base/scope_guard.h"

namespace ketra {
namespace {

constexpr size_t kLookAheadSize = 1u << 18;

void* HeapAllocate(ISzAllocPtr, size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void HeapRelease(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kHeapAlloc = {&HeapAllocate, &HeapRelease};

void PrepareCrcTable() {
  static std::once_flag ready;
  std::call_once(ready, [] { CrcGenerateTable(); });
}

}  // namespace

ISzAllocPtr DecoderAllocator() { return &kHeapAlloc; }

ArchiveIndex::ArchiveIndex(ISzAllocPtr alloc) : alloc_(alloc) { SzArEx_Init(&db_); }

ArchiveIndex::~ArchiveIndex() { SzArEx_Free(&db_, alloc_); }

SRes ArchiveIndex::Open(ISeekInStreamPtr stream) {
  PrepareCrcTable();
  // The look-ahead reader serves the headers only; blocks are read at their
  // positions straight from the stream.
  CLookToRead2 look;
  LookToRead2_CreateVTable(&look, False);
  look.buf = static_cast<Byte*>(ISzAlloc_Alloc(alloc_, kLookAheadSize));
  if (!look.buf) return SZ_ERROR_MEM;
  auto free_look = MakeScopeGuard([&] { ISzAlloc_Free(alloc_, look.buf); });
  look.bufSize = kLookAheadSize;
  look.realStream = stream;
  LookToRead2_INIT(&look);
  const SRes res = SzArEx_Open(&db_, &look.vt, alloc_, alloc_);
  return res == SZ_ERROR_FAIL ? SZ_ERROR_ARCHIVE : res;
}

UInt32 CrcMore(UInt32 crc, const void* data, size_t size) { return CrcUpdate(crc, data, size); }

}  // namespace ketra
