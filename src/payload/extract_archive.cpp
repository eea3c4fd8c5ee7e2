#include "payload/extract_archive.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "7z.h"
#include "7zCrc.h"
#include "base/scope_guard.h"
#include "base/trace.h"
#include "payload/block_decoder.h"
#include "payload/item_name.h"

namespace ketra {
namespace {

// Largest single write, and the largest piece asked of the decoder at a time.
constexpr size_t kMaxWrite = 4u * 1024 * 1024;
constexpr size_t kLookAheadSize = 1u << 18;
constexpr UInt32 kNoBlock = 0xFFFFFFFF;
constexpr UInt64 kParallelMinBlock = 4u * 1024 * 1024;

void* HeapAllocate(ISzAllocPtr, size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void HeapRelease(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kHeapAlloc = {&HeapAllocate, &HeapRelease};

bool IsAcceptedCoder(UInt32 method) {
  switch (method) {
    case 0x00:       // Copy
    case 0x21:       // LZMA2
    case 0x030101:   // LZMA
    case 0x03030103: // x86 BCJ
    case 0x0303011B: // x86 BCJ2
      return true;
    default:
      return false;
  }
}

// The decoder also knows Delta and other branch filters; this installer takes
// only the coders its packer uses, so anything else is refused up front.
SRes CheckCoders(const CSzArEx& db) {
  for (UInt32 f = 0; f < db.db.NumFolders; ++f) {
    CSzData sd;
    sd.Data = db.db.CodersData + db.db.FoCodersOffsets[f];
    sd.Size = db.db.FoCodersOffsets[f + 1] - db.db.FoCodersOffsets[f];
    CSzFolder folder;
    SRes res = SzGetNextFolderItem(&folder, &sd);
    if (res != SZ_OK) return res;
    for (UInt32 c = 0; c < folder.NumCoders; ++c)
      if (!IsAcceptedCoder(folder.Coders[c].MethodID)) return SZ_ERROR_UNSUPPORTED;
  }
  return SZ_OK;
}

std::wstring ItemName(const CSzArEx& db, UInt32 index) {
  size_t n = SzArEx_GetFileNameUtf16(&db, index, nullptr);
  std::wstring name(n, L'\0');
  SzArEx_GetFileNameUtf16(&db, index, reinterpret_cast<UInt16*>(&name[0]));
  name.resize(std::wcslen(name.c_str()));  // up to the terminator, also for a name stored without one
  return name;
}

// Some writers store the archive's root folder itself as "."; it is the
// destination, which exists already.
bool IsRootItem(const CSzArEx& db, UInt32 index, const std::wstring& name) {
  return name == L"." && SzArEx_IsDir(&db, index);
}

// Every name and every path is checked before the first item is written, so
// a hostile archive leaves no trace at all. Fills paths with each item's full
// path ("\" throughout; empty for the root item).
int32_t PlanPaths(const CSzArEx& db, const std::wstring& destination, std::vector<std::wstring>* paths) {
  paths->resize(db.NumFiles);
  for (UInt32 i = 0; i < db.NumFiles; ++i) {
    std::wstring name = ItemName(db, i);
    if (IsRootItem(db, i, name)) continue;
    if (!IsSafeItemName(name)) {
      DebugTrace(L"Fun:%s, Description: unsafe item name %s, nothing extracted!\r\n", L"ExtractArchive", name.c_str());
      return kExtractUnsafeName;
    }
    std::wstring path = destination + L'\\' + name;
    for (size_t p = destination.size() + 1; p < path.size(); ++p)
      if (path[p] == L'/') path[p] = L'\\';
    // The names were checked; this catches whatever the checks did not foresee.
    if (!PathIsInsideFolder(path, destination)) {
      DebugTrace(L"Fun:%s, Description: %s is outside the destination!\r\n", L"ExtractArchive", path.c_str());
      return kExtractUnsafeName;
    }
    (*paths)[i] = std::move(path);
  }
  return kExtractOk;
}

// Creates each folder on the way to path, outer ones first, from the first
// separator at or after from; failures (it exists) are ignored.
void MakeParentFolders(const std::wstring& path, size_t from) {
  std::wstring prefix;
  for (size_t p = path.find(L'\\', from); p != std::wstring::npos; p = path.find(L'\\', p + 1)) {
    prefix.assign(path, 0, p);
    CreateDirectoryW(prefix.c_str(), nullptr);
  }
}

// Only the attributes a file can carry: archives made on Unix keep the mode in
// the high 16 bits (with 0x8000 marking it), which SetFileAttributesW refuses.
DWORD SettableAttributes(UInt32 stored) {
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  DWORD a = stored & kSettable;
  return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

HANDLE CreateTarget(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Tells the file system the final size up front, so the file's space is
// taken in one piece rather than grown write by write. Where that is not
// supported, the writes grow the file as before.
void ReserveSize(HANDLE file, UInt64 size) {
  if (size == 0) return;
  FILE_ALLOCATION_INFO info;
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  SetFileInformationByHandle(file, FileAllocationInfo, &info, sizeof info);
}

// Pulls size bytes of the block and checks them against the item's CRC;
// sink (may be empty) gets each piece as it comes out of the decoder.
template <typename Sink>
SRes StreamItem(const CSzArEx& db, UInt32 i, BlockDecoder* block, Sink&& sink) {
  UInt64 left = SzArEx_GetFileSize(&db, i);
  UInt32 crc = CRC_INIT_VAL;
  while (left > 0) {
    const Byte* data = nullptr;
    size_t n = 0;
    SRes res = block->Next(static_cast<size_t>(std::min<UInt64>(left, kMaxWrite)), &data, &n);
    if (res != SZ_OK) return res;
    crc = CrcUpdate(crc, data, n);
    if (!sink(data, n)) return kExtractFileError;
    left -= n;
  }
  // The block's last item also waits for the coders' end checks.
  if (block && block->Remaining() == 0) {
    const Byte* data = nullptr;
    size_t n = 0;
    SRes res = block->Next(1, &data, &n);
    if (res != SZ_OK) return res;
  }
  if (SzBitWithVals_Check(&db.CRCs, i) && CRC_GET_DIGEST(crc) != db.CRCs.Vals[i]) return SZ_ERROR_CRC;
  return SZ_OK;
}

// Writes one file item at path: replaces what is there, asks ask (may be
// empty) when the file cannot be created, streams the item's bytes straight
// from the decoder's window into the file, then sets its time, closes it and
// sets its attributes. *written tells whether the file was written (not
// skipped). A file whose data turns out bad is removed rather than left
// half-written.
int32_t WriteItemFile(const CSzArEx& db, UInt32 i, const std::wstring& path, BlockDecoder* block,
                      const FileErrorCallback& ask, bool* written) {
  *written = false;
  DWORD existing = GetFileAttributesW(path.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(path.c_str(), existing & ~FILE_ATTRIBUTE_READONLY);

  UniqueHandle file(CreateTarget(path));
  if (!file) {
    DWORD error = GetLastError();
    if (error != 0) {
      if (!ask) return kExtractFileError;
      int32_t decision = ask(path, error);
      if (decision == 1) {  // skipped at the script's request: not a failure
        if (!block) return kExtractOk;
        return StreamItem(db, i, block, [](const Byte*, size_t) { return true; });
      }
      if (decision != 0) return kExtractFileError;
      file.Reset(CreateTarget(path));
      if (!file) return kExtractFileError;
    }
  }

  const UInt64 size = SzArEx_GetFileSize(&db, i);
  if (size > 0 && !block) return SZ_ERROR_FAIL;
  if (file) ReserveSize(file.Get(), size);
  const HANDLE h = file.Get();
  SRes res = size == 0 ? SZ_OK : StreamItem(db, i, block, [h](const Byte* data, size_t n) {
    DWORD done = 0;
    return WriteFile(h, data, static_cast<DWORD>(n), &done, nullptr) && done == n;
  });
  if (res != SZ_OK) {
    if (file) {
      file.Reset();
      DeleteFileW(path.c_str());
    }
    return res;
  }
  if (!file) return kExtractFileError;  // created without a handle or an error code
  if (SzBitWithVals_Check(&db.MTime, i)) {
    FILETIME mtime = {db.MTime.Vals[i].Low, db.MTime.Vals[i].High};
    SetFileTime(file.Get(), nullptr, nullptr, &mtime);
  }
  SetLastError(0);
  if (!CloseHandle(file.Release()) && GetLastError() != 0) return kExtractFileError;
  if (SzBitWithVals_Check(&db.Attribs, i)) SetFileAttributesW(path.c_str(), SettableAttributes(db.Attribs.Vals[i]));
  *written = true;
  return kExtractOk;
}

struct Extraction {
  const CSzArEx& db;
  ArchiveReader& reader;
  const std::wstring& destination;
  std::vector<std::wstring> paths;
  std::vector<std::vector<UInt32>> block_files;  // file items of each block, in archive order
};

// A directory item, or the root item: handled where the items are reported.
bool MakeFolderItem(const Extraction& x, UInt32 i) {
  if (x.paths[i].empty()) return true;  // the root: the destination itself
  MakeParentFolders(x.paths[i], x.destination.size() + 1);
  if (!SzArEx_IsDir(&x.db, i)) return false;
  CreateDirectoryW(x.paths[i].c_str(), nullptr);
  return true;
}

// One thread: each block is decoded as the loop reaches its first item.
int32_t ExtractInOrder(Extraction& x, const FileDoneCallback& on_done, const FileErrorCallback& on_error) {
  std::unique_ptr<BlockDecoder> block;
  UInt32 open_block = kNoBlock;
  int32_t result = kExtractOk;
  for (UInt32 i = 0; i < x.db.NumFiles; ++i) {
    if (MakeFolderItem(x, i)) continue;
    const UInt32 b = x.db.FileToFolder[i];
    if (b != kNoBlock && b != open_block) {
      block.reset();  // one window at a time
      block = std::make_unique<BlockDecoder>();
      SRes res = block->Open(x.db, b, &x.reader);
      if (res != SZ_OK) return res;
      open_block = b;
    }
    bool written = false;
    result = WriteItemFile(x.db, i, x.paths[i], b == kNoBlock ? nullptr : block.get(), on_error, &written);
    if (result != kExtractOk) return result;
    if (written && on_done) on_done(x.paths[i]);
  }
  return result;
}

// Several threads: each worker takes whole blocks, in order, and writes
// their files; the calling thread walks the items in archive order, makes
// the folders, and runs every callback as each item's turn comes. A worker
// that cannot create a file waits for the calling thread's answer.
class ParallelExtraction {
 public:
  ParallelExtraction(Extraction& x, bool ask) : x_(x), ask_(ask), slots_(x.db.NumFiles) {}
  ~ParallelExtraction() { Stop(); }

  void Start(unsigned threads) {
    for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
  }

  int32_t Report(const FileDoneCallback& on_done, const FileErrorCallback& on_error) {
    for (UInt32 i = 0; i < x_.db.NumFiles; ++i) {
      if (MakeFolderItem(x_, i)) continue;
      if (x_.db.FileToFolder[i] == kNoBlock) {  // an empty file: nothing to decode
        bool written = false;
        int32_t res = WriteItemFile(x_.db, i, x_.paths[i], nullptr, on_error, &written);
        if (res != kExtractOk) return res;
        if (written && on_done) on_done(x_.paths[i]);
        continue;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        changed_.wait(lock, [&] { return slots_[i].state != kPending && slots_[i].state != kAnswered; });
        Slot& slot = slots_[i];
        if (slot.state == kAsking) {
          const DWORD error = slot.error;
          lock.unlock();
          int32_t decision = on_error(x_.paths[i], error);
          lock.lock();
          slots_[i].answer = decision;
          slots_[i].state = kAnswered;
          changed_.notify_all();
          continue;
        }
        if (slot.state == kFailed) return slot.code;
        const bool written = slot.state == kWritten;
        lock.unlock();
        if (written && on_done) on_done(x_.paths[i]);
        break;
      }
    }
    return kExtractOk;
  }

 private:
  enum State { kPending, kAsking, kAnswered, kWritten, kSkipped, kFailed };
  struct Slot {
    State state = kPending;
    int32_t code = 0;
    DWORD error = 0;
    int32_t answer = 0;
  };

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  void Settle(UInt32 i, State state, int32_t code) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots_[i].state = state;
      slots_[i].code = code;
    }
    changed_.notify_all();
  }

  int32_t Ask(UInt32 i, DWORD error) {
    std::unique_lock<std::mutex> lock(mutex_);
    slots_[i].state = kAsking;
    slots_[i].error = error;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stop_ || slots_[i].state == kAnswered; });
    if (stop_) return 2;
    slots_[i].state = kPending;
    return slots_[i].answer;
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  void Work() {
    for (;;) {
      const UInt32 b = next_block_++;
      if (b >= x_.block_files.size() || Stopping()) return;
      const std::vector<UInt32>& files = x_.block_files[b];
      if (files.empty()) continue;
      size_t current = 0;
      try {
        DecodeBlock(b, files, &current);
      } catch (...) {  // out of memory on this thread: the item's turn reports it
        Settle(files[current], kFailed, SZ_ERROR_MEM);
        return;
      }
    }
  }

  // *current is the item being worked on, for a failure the caller reports.
  void DecodeBlock(UInt32 b, const std::vector<UInt32>& files, size_t* current) {
    BlockDecoder block;
    SRes res = block.Open(x_.db, b, &x_.reader);
    if (res != SZ_OK) {
      Settle(files.front(), kFailed, res);
      return;
    }
    for (*current = 0; *current < files.size(); ++*current) {
      const UInt32 i = files[*current];
      if (Stopping()) return;
      MakeParentFolders(x_.paths[i], x_.destination.size() + 1);
      FileErrorCallback ask;
      if (ask_) ask = [this, i](const std::wstring&, uint32_t error) { return Ask(i, error); };
      bool written = false;
      int32_t r = WriteItemFile(x_.db, i, x_.paths[i], &block, ask, &written);
      if (r != kExtractOk) {
        Settle(i, kFailed, r);
        return;
      }
      Settle(i, written ? kWritten : kSkipped, 0);
    }
  }

  Extraction& x_;
  const bool ask_;
  std::vector<Slot> slots_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::atomic<UInt32> next_block_{0};
};

unsigned CoreCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace

int32_t ExtractArchive(ISeekInStreamPtr stream, const std::wstring& destination, const FileDoneCallback& on_done,
                       const FileErrorCallback& on_error, unsigned max_threads, unsigned* threads_used) {
  static std::once_flag crc_ready;
  std::call_once(crc_ready, [] { CrcGenerateTable(); });
  if (threads_used) *threads_used = 0;

  CLookToRead2 look;
  LookToRead2_CreateVTable(&look, False);
  look.buf = static_cast<Byte*>(ISzAlloc_Alloc(&kHeapAlloc, kLookAheadSize));
  if (!look.buf) return SZ_ERROR_MEM;
  auto free_look = MakeScopeGuard([&] { ISzAlloc_Free(&kHeapAlloc, look.buf); });
  look.bufSize = kLookAheadSize;
  look.realStream = stream;
  LookToRead2_INIT(&look);

  CSzArEx db;
  SzArEx_Init(&db);
  auto free_db = MakeScopeGuard([&] { SzArEx_Free(&db, &kHeapAlloc); });
  SRes open = SzArEx_Open(&db, &look.vt, &kHeapAlloc, &kHeapAlloc);
  if (open != SZ_OK) return open;
  if (SRes coders = CheckCoders(db); coders != SZ_OK) return coders;

  ArchiveReader reader(stream);
  Extraction x{db, reader, destination, {}, {}};
  if (int32_t names = PlanPaths(db, destination, &x.paths); names != kExtractOk) return names;
  x.block_files.resize(db.db.NumFolders);
  unsigned busy_blocks = 0;
  unsigned large_blocks = 0;
  for (UInt32 i = 0; i < db.NumFiles; ++i) {
    const UInt32 b = db.FileToFolder[i];
    if (b == kNoBlock || SzArEx_IsDir(&db, i)) continue;
    if (x.block_files[b].empty()) {
      ++busy_blocks;
      if (SzAr_GetFolderUnpackSize(&db.db, b) >= kParallelMinBlock) ++large_blocks;
    }
    x.block_files[b].push_back(i);
  }

  // Left to itself, the extraction spreads only sizeable blocks over the
  // cores: for small ones a thread costs more than it gives, and one thread
  // stops exactly at the first failing item.
  unsigned threads = max_threads == 0 ? std::min(large_blocks, CoreCount()) : std::min(busy_blocks, max_threads);
  if (threads <= 1) {
    if (threads_used) *threads_used = 1;
    return ExtractInOrder(x, on_done, on_error);
  }
  if (threads_used) *threads_used = threads;
  ParallelExtraction parallel(x, static_cast<bool>(on_error));
  parallel.Start(threads);
  return parallel.Report(on_done, on_error);
}

}  // namespace ketra
