#include "payload/extract_archive.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "7z.h"
#include "7zCrc.h"
#include "7zFile.h"
#include "base/file_paths.h"
#include "base/scope_guard.h"
#include "base/scoped_handle.h"
#include "base/text.h"
#include "base/trace.h"
#include "payload/archive_index.h"
#include "payload/block_decoder.h"
#include "payload/install_record.h"
#include "payload/item_name.h"
#include "payload/memory_in_stream.h"

namespace ketra {
namespace {

// Largest single write, and the largest piece asked of the decoder at a time.
constexpr size_t kMaxWrite = 4u * 1024 * 1024;
constexpr UInt32 kNoBlock = 0xFFFFFFFF;
constexpr UInt64 kParallelMinBlock = 4u * 1024 * 1024;
constexpr wchar_t kCannotPutInPlaceTrace[] = L"Fun:%s, Description: cannot put %s in place, error %u!\r\n";

// The decoder's codes, as the extraction's own results. SZ_ERROR_FAIL is
// what the SDK's coders give for what they take for an internal fault; here
// it is damaged data, as 11 is a failed write.
ExtractResult FromDecoder(SRes res) {
  switch (res) {
    case SZ_OK:
      return ExtractResult::kOk;
    case SZ_ERROR_DATA:
    case SZ_ERROR_FAIL:
      return ExtractResult::kDataError;
    case SZ_ERROR_MEM:
      return ExtractResult::kNoMemory;
    case SZ_ERROR_CRC:
      return ExtractResult::kCrcError;
    case SZ_ERROR_UNSUPPORTED:
      return ExtractResult::kUnsupported;
    case SZ_ERROR_INPUT_EOF:
      return ExtractResult::kDataEnds;
    case SZ_ERROR_ARCHIVE:
      return ExtractResult::kArchiveError;
    case SZ_ERROR_NO_ARCHIVE:
      return ExtractResult::kNotAnArchive;
    default:  // only the input streams answer with other codes
      return ExtractResult::kReadError;
  }
}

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

// Some writers store the archive's root folder itself as "." (or "./"); it is
// the destination, which exists already. name is without its "." components.
bool IsRootItem(const CSzArEx& db, UInt32 index, const std::wstring& name) {
  return SzArEx_IsDir(&db, index) && name.empty();
}

// Folder names inside the destination that belong to the extraction itself.
bool IsOwnFolderName(const std::wstring& name) {
  const size_t n = std::wcslen(kExtractFolderPrefix);
  const size_t end = name.find_first_of(L"/\\");
  const size_t first = end == std::wstring::npos ? name.size() : end;
  return first >= n && CompareStringOrdinal(name.c_str(), static_cast<int>(n), kExtractFolderPrefix,
                                            static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

// Every name and every path is checked before the first item is written, so
// a hostile archive leaves no trace at all. Fills paths with each item's full
// path and names with the part after the destination ("\" throughout; both
// empty for the root item).
ExtractResult PlanPaths(const CSzArEx& db, const std::wstring& destination, std::vector<std::wstring>* paths,
                        std::vector<std::wstring>* names, std::wstring* refused) {
  paths->resize(db.NumFiles);
  names->resize(db.NumFiles);
  for (UInt32 i = 0; i < db.NumFiles; ++i) {
    const std::wstring stored = ItemName(db, i);
    std::wstring name = WithoutCurrentFolderComponents(stored);
    if (!stored.empty() && IsRootItem(db, i, name)) continue;  // an empty stored name stays refused
    if (!IsSafeItemName(name) || IsOwnFolderName(name)) {
      DebugTrace(L"Fun:%s, Description: unsafe item name %s, nothing extracted!\r\n", L"ExtractArchive",
                 stored.c_str());
      *refused = stored;
      return ExtractResult::kUnsafeName;
    }
    std::wstring path = destination + L'\\' + name;
    for (size_t p = destination.size() + 1; p < path.size(); ++p)
      if (path[p] == L'/') path[p] = L'\\';
    // The names were checked; this catches whatever the checks did not foresee.
    if (!PathIsInsideFolder(path, destination)) {
      DebugTrace(L"Fun:%s, Description: %s is outside the destination!\r\n", L"ExtractArchive", path.c_str());
      *refused = stored;
      return ExtractResult::kUnsafeName;
    }
    (*names)[i] = path.substr(destination.size() + 1);
    (*paths)[i] = std::move(path);
  }
  return ExtractResult::kOk;
}

// Creates each folder on the way to path, outer ones first, from the first
// separator at or after from; failures (it exists) are ignored. made, when
// given, receives the folders that did not exist before.
void MakeParentFolders(const std::wstring& path, size_t from, std::vector<std::wstring>* made = nullptr) {
  std::wstring prefix;
  for (size_t p = path.find(L'\\', from); p != std::wstring::npos; p = path.find(L'\\', p + 1)) {
    prefix.assign(path, 0, p);
    if (CreateDirectoryW(LongPath(prefix).c_str(), nullptr) && made) made->push_back(prefix);
  }
}

std::wstring OwnFolder(const std::wstring& destination, const wchar_t* suffix) {
  return destination + L'\\' + kExtractFolderPrefix + suffix;
}

bool MakeHiddenFolder(const std::wstring& folder) {
  if (!CreateDirectoryW(LongPath(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  if (!SetFileAttributesW(LongPath(folder).c_str(), FILE_ATTRIBUTE_HIDDEN))
    TraceFailedCall(L"SetFileAttributesW", GetLastError(), L"%s", folder.c_str());
  return true;
}

// Removes one of our own folders with everything in it, read-only folders
// too; a link is removed, never followed. False when something stayed (the
// last error then tells why).
bool RemoveOwnFolder(const std::wstring& folder) {
  if (!PathExists(folder)) return true;
  TreeDeleteOptions options;
  options.clear_folder_attributes = true;
  return DeleteTree(folder, options) == ERROR_SUCCESS;
}

void TraceRemoveFailure(const std::wstring& folder) {
  DebugTrace(L"Fun:%s, Description: cannot remove %s, error %u!\r\n", L"ExtractArchive", folder.c_str(),
             static_cast<unsigned>(GetLastError()));
}

// Moves every file under from to the same place under to, replacing what is
// there; folders are made as needed. False when a file could not be moved.
bool MoveTreeInto(const std::wstring& from, const std::wstring& to) {
  bool ok = true;
  WIN32_FIND_DATAW found;
  UniqueFindHandle find(FindFirstFileW(LongPath(from + L"\\*").c_str(), &found));
  if (!find) return true;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring source = from + L'\\' + name;
    const std::wstring target = to + L'\\' + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      CreateDirectoryW(LongPath(target).c_str(), nullptr);
      ok = MoveTreeInto(source, target) && ok;
      continue;
    }
    const DWORD existing = GetFileAttributesW(LongPath(target).c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(LongPath(target).c_str(), existing & ~FILE_ATTRIBUTE_READONLY);
    if (!MoveFileExW(LongPath(source).c_str(), LongPath(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
      DebugTrace(kCannotPutInPlaceTrace, L"ExtractArchive", target.c_str(),
                 static_cast<unsigned>(GetLastError()));
      ok = false;
    }
  } while (FindNextFileW(find.Get(), &found));
  return ok;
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
// sink gets each piece as it comes out of the decoder. A sink that answers
// false stops it with kWriteFailed.
template <typename Sink>
ExtractResult StreamItem(const CSzArEx& db, UInt32 i, BlockDecoder* block, Sink&& sink) {
  UInt64 left = SzArEx_GetFileSize(&db, i);
  UInt32 crc = CRC_INIT_VAL;
  while (left > 0) {
    const Byte* data = nullptr;
    size_t n = 0;
    SRes res = block->Next(static_cast<size_t>(std::min<UInt64>(left, kMaxWrite)), &data, &n);
    if (res != SZ_OK) return FromDecoder(res);
    crc = CrcUpdate(crc, data, n);
    if (!sink(data, n)) return ExtractResult::kWriteFailed;
    left -= n;
  }
  // The block's last item also waits for the coders' end checks.
  if (block && block->Remaining() == 0) {
    const Byte* data = nullptr;
    size_t n = 0;
    SRes res = block->Next(1, &data, &n);
    if (res != SZ_OK) return FromDecoder(res);
  }
  if (SzBitWithVals_Check(&db.CRCs, i) && CRC_GET_DIGEST(crc) != db.CRCs.Vals[i]) return ExtractResult::kCrcError;
  return ExtractResult::kOk;
}

// The first failure an extraction meets, noted for its caller; the writing
// threads may fail at once.
class FailureNote {
 public:
  explicit FailureNote(ExtractFailure* out) : out_(out) {}
  void Note(const std::wstring& item, DWORD error) const {
    if (!out_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (noted_) return;
    noted_ = true;
    out_->item = item;
    out_->error = error;
  }

 private:
  ExtractFailure* const out_;
  mutable std::mutex mutex_;
  mutable bool noted_ = false;
};

struct Extraction {
  const CSzArEx& db;
  ArchiveReader& reader;
  ISzAllocPtr alloc;  // the block decoders'
  const std::wstring& destination;
  std::wstring writing;             // the new files while they are written
  std::vector<std::wstring> paths;  // each item's target
  std::vector<std::wstring> names;  // each item's path under the destination
  std::vector<std::vector<UInt32>> block_files;  // file items of each block, in archive order
  const FailureNote* note = nullptr;
};

void TraceWriteFailure(const Extraction& x, const std::wstring& target, DWORD error) {
  x.note->Note(target, error);
  DebugTrace(L"Fun:%s, Description: cannot write %s, error %u (%s), nothing replaced!\r\n", L"ExtractArchive",
             target.c_str(), static_cast<unsigned>(error), SystemErrorText(error).c_str());
}

// What a decoding failure means, for its trace.
const wchar_t* DecodingErrorText(ExtractResult result) {
  switch (result) {
    case ExtractResult::kCrcError:
      return L"CRC error";
    case ExtractResult::kDataError:
      return L"data error";
    case ExtractResult::kDataEnds:
      return L"data ends early";
    case ExtractResult::kReadError:
      return L"read error";
    case ExtractResult::kNoMemory:
      return L"no memory";
    case ExtractResult::kUnsupported:
      return L"unsupported coder";
    case ExtractResult::kArchiveError:
      return L"archive error";
    default:
      return L"decoder error";
  }
}

// No one item's system error caused it: the failure note stays empty, and
// the trace gives the decoder's number for it.
void TraceDecodingFailure(const std::wstring& target, ExtractResult result) {
  DebugTrace(L"Fun:%s, Description: cannot decode %s, %s (%d), nothing replaced!\r\n", L"ExtractArchive",
             target.c_str(), DecodingErrorText(result), static_cast<int>(ExtractResultCode(result)));
}

// Writes one file item into the work folder, streaming its bytes straight
// from the decoder's window, then sets its time, closes it and sets its
// attributes. Its data is checked on the way; the target is not touched.
// folder: the folder the thread's previous file went into, whose parents
// need not be made again.
ExtractResult WriteItemFile(const Extraction& x, UInt32 i, BlockDecoder* block, std::wstring* folder) {
  const std::wstring path = x.writing + L'\\' + x.names[i];
  const size_t cut = path.rfind(L'\\');
  if (folder->size() != cut || path.compare(0, cut, *folder) != 0) {
    MakeParentFolders(path, x.writing.size() + 1);
    folder->assign(path, 0, cut);
  }
  UniqueHandle file(CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  if (!file) {
    TraceWriteFailure(x, x.paths[i], GetLastError());
    return ExtractResult::kWriteFailed;
  }
  const UInt64 size = SzArEx_GetFileSize(&x.db, i);
  if (size > 0 && !block) {
    TraceDecodingFailure(x.paths[i], ExtractResult::kArchiveError);
    return ExtractResult::kArchiveError;
  }
  ReserveSize(file.Get(), size);
  const HANDLE h = file.Get();
  DWORD write_error = 0;
  bool write_failed = false;
  // A short write (the disk filling up) is followed by one more, whose
  // failure tells why.
  const auto write = [h, &write_error, &write_failed](const Byte* data, size_t n) {
    while (n > 0) {
      DWORD done = 0;
      if (!WriteFile(h, data, static_cast<DWORD>(n), &done, nullptr)) {
        write_error = GetLastError();
        write_failed = true;
        return false;
      }
      if (done == 0) {
        write_error = ERROR_WRITE_FAULT;
        write_failed = true;
        return false;
      }
      data += done;
      n -= done;
    }
    return true;
  };
  const ExtractResult res = size == 0 ? ExtractResult::kOk : StreamItem(x.db, i, block, write);
  // The work folder goes as a whole.
  if (write_failed) {
    TraceWriteFailure(x, x.paths[i], write_error);
    return ExtractResult::kWriteFailed;
  }
  if (res != ExtractResult::kOk) {
    TraceDecodingFailure(x.paths[i], res);
    return res;
  }
  if (SzBitWithVals_Check(&x.db.MTime, i)) {
    FILETIME mtime = {x.db.MTime.Vals[i].Low, x.db.MTime.Vals[i].High};
    if (!SetFileTime(file.Get(), nullptr, nullptr, &mtime))
      TraceFailedCall(L"SetFileTime", GetLastError(), L"%s", x.paths[i].c_str());
  }
  SetLastError(0);
  // Closed here, not by the owner: the close may be where a failed write of
  // cached data shows, and this file must not count as written then.
  if (!CloseHandle(file.Release()) && GetLastError() != 0) {
    TraceWriteFailure(x, x.paths[i], GetLastError());
    return ExtractResult::kWriteFailed;
  }
  if (SzBitWithVals_Check(&x.db.Attribs, i) &&
      !SetFileAttributesW(LongPath(path).c_str(), SettableAttributes(x.db.Attribs.Vals[i])))
    TraceFailedCall(L"SetFileAttributesW", GetLastError(), L"%s", x.paths[i].c_str());
  return ExtractResult::kOk;
}

// A directory item in the work folder, so that an interrupted commit that is
// finished later still makes it.
void WriteFolderItem(const Extraction& x, UInt32 i) {
  const std::wstring path = x.writing + L'\\' + x.names[i];
  MakeParentFolders(path, x.writing.size() + 1);
  if (!CreateDirectoryW(LongPath(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    TraceFailedCall(L"CreateDirectoryW", GetLastError(), L"%s", path.c_str());
}

bool IsFileItem(const Extraction& x, UInt32 i) { return !x.paths[i].empty() && !SzArEx_IsDir(&x.db, i); }

// One thread: each block is decoded as the loop reaches its first item.
ExtractResult WriteInOrder(const Extraction& x) {
  std::unique_ptr<BlockDecoder> block;
  UInt32 open_block = kNoBlock;
  std::wstring folder;
  for (UInt32 i = 0; i < x.db.NumFiles; ++i) {
    if (x.paths[i].empty()) continue;
    if (!IsFileItem(x, i)) {
      WriteFolderItem(x, i);
      continue;
    }
    const UInt32 b = x.db.FileToFolder[i];
    if (b != kNoBlock && b != open_block) {
      block.reset();  // one window at a time
      block = std::make_unique<BlockDecoder>();
      const ExtractResult opened = FromDecoder(block->Open(x.db, b, &x.reader, x.alloc));
      if (opened != ExtractResult::kOk) {
        TraceDecodingFailure(x.paths[i], opened);
        return opened;
      }
      open_block = b;
    }
    const ExtractResult result = WriteItemFile(x, i, b == kNoBlock ? nullptr : block.get(), &folder);
    if (result != ExtractResult::kOk) return result;
  }
  return ExtractResult::kOk;
}

// Several threads: each worker takes whole blocks, in order, and writes their
// files into the work folder; the calling thread writes the folders and the
// empty files meanwhile. The first failure in archive order is the result.
class ParallelWriting {
 public:
  explicit ParallelWriting(const Extraction& x) : x_(x) {}
  ~ParallelWriting() { Join(); }

  ExtractResult Run(unsigned threads) {
    for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
    std::wstring folder;
    for (UInt32 i = 0; i < x_.db.NumFiles && !stop_; ++i) {
      if (x_.paths[i].empty()) continue;
      if (!IsFileItem(x_, i)) {
        WriteFolderItem(x_, i);
      } else if (x_.db.FileToFolder[i] == kNoBlock) {
        const ExtractResult r = WriteItemFile(x_, i, nullptr, &folder);
        if (r != ExtractResult::kOk) Fail(i, r);
      }
    }
    Join();
    return code_;
  }

 private:
  void Join() {
    for (std::thread& t : workers_) t.join();
    workers_.clear();
  }

  void Fail(UInt32 item, ExtractResult code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code_ == ExtractResult::kOk || item < item_) {
      code_ = code;
      item_ = item;
    }
    stop_ = true;
  }

  void Work() {
    for (;;) {
      const UInt32 b = next_block_++;
      if (b >= x_.block_files.size() || stop_) return;
      const std::vector<UInt32>& files = x_.block_files[b];
      if (files.empty()) continue;
      size_t current = 0;
      try {
        WriteBlock(b, files, &current);
      } catch (...) {  // out of memory on this thread
        Fail(files[current], ExtractResult::kNoMemory);
        return;
      }
    }
  }

  // *current is the item being worked on, for a failure the caller reports.
  void WriteBlock(UInt32 b, const std::vector<UInt32>& files, size_t* current) {
    BlockDecoder block;
    const ExtractResult opened = FromDecoder(block.Open(x_.db, b, &x_.reader, x_.alloc));
    if (opened != ExtractResult::kOk) {
      TraceDecodingFailure(x_.paths[files.front()], opened);
      Fail(files.front(), opened);
      return;
    }
    std::wstring folder;
    for (*current = 0; *current < files.size() && !stop_; ++*current) {
      const UInt32 i = files[*current];
      const ExtractResult r = WriteItemFile(x_, i, &block, &folder);
      if (r != ExtractResult::kOk) {
        Fail(i, r);
        return;
      }
    }
  }

  const Extraction& x_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  ExtractResult code_ = ExtractResult::kOk;
  UInt32 item_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<UInt32> next_block_{0};
};

// Puts the written files in place, in archive order, on the calling thread.
// Each replaced file is moved into the aside folder first; a stop puts every
// earlier file back, so the destination ends fully old or fully new.
class Commit {
 public:
  Commit(const Extraction& x, std::wstring ready, std::wstring aside, std::wstring stale_aside = {},
         std::vector<std::wstring> stale = {})
      : x_(x), ready_(std::move(ready)), aside_(std::move(aside)), stale_aside_(std::move(stale_aside)),
        stale_(std::move(stale)) {}

  // The stale files that are still in the destination after the run.
  const std::vector<std::wstring>& StaleKept() const { return stale_kept_; }

  ExtractResult Run(const FileDoneCallback& on_done, const FileErrorCallback& on_error) {
    const ULONGLONG start = GetTickCount64();
    MakeHiddenFolder(aside_);
    // First, so that a new file or folder may take a stale one's name.
    RemoveStale();
    for (UInt32 i = 0; i < x_.db.NumFiles; ++i) {
      if (x_.paths[i].empty()) continue;
      // Items of one folder mostly follow each other: its parents are made once.
      const size_t cut = x_.paths[i].rfind(L'\\');
      if (x_.paths[i].compare(0, cut, parent_) != 0 || parent_.size() != cut) {
        parent_.assign(x_.paths[i], 0, cut);
        parent_moved_ = InMovedFolder(parent_) || MoveNewFolder(parent_);
        if (!parent_moved_) MakeParentFolders(x_.paths[i], x_.destination.size() + 1, &made_);
      }
      if (!IsFileItem(x_, i)) {
        if (!parent_moved_ && !InMovedFolder(x_.paths[i]) && !MoveNewFolder(x_.paths[i]) &&
            CreateDirectoryW(LongPath(x_.paths[i]).c_str(), nullptr))
          made_.push_back(x_.paths[i]);
        continue;
      }
      bool placed = parent_moved_;
      if (placed) {
        ++moved_files_;
      } else if (ExtractResult r = Place(i, on_error, &placed); r != ExtractResult::kOk) {
        Undo();
        return r;
      }
      if (placed && on_done) on_done(x_.paths[i]);
    }
    DebugTrace(L"Fun:%s, Description: %u files put in place, %u replaced, in %u ms\r\n", L"ExtractArchive",
               static_cast<unsigned>(placed_.size() + moved_files_), static_cast<unsigned>(replaced_),
               static_cast<unsigned>(GetTickCount64() - start));
    if (!RemoveOwnFolder(ready_)) TraceRemoveFailure(ready_);
    if (!RemoveOwnFolder(aside_)) TraceRemoveFailure(aside_);
    if (!stale_aside_.empty() && !RemoveOwnFolder(stale_aside_)) TraceRemoveFailure(stale_aside_);
    return ExtractResult::kOk;
  }

 private:
  struct Placed {
    UInt32 item;
    bool had_old;
    DWORD attributes;  // of the old file
  };

  std::wstring Ready(UInt32 i) const { return ready_ + L'\\' + x_.names[i]; }
  std::wstring Ready(const std::wstring& target) const {
    return ready_ + target.substr(x_.destination.size());
  }

  // Whether folder (a path in the destination) is, or is inside, a folder
  // this run moved over whole. Names differing only in case are one folder.
  bool InMovedFolder(const std::wstring& folder) const {
    for (const std::wstring& m : moved_) {
      if (folder.size() < m.size() || (folder.size() > m.size() && folder[m.size()] != L'\\')) continue;
      if (CompareStringOrdinal(folder.c_str(), static_cast<int>(m.size()), m.c_str(), static_cast<int>(m.size()),
                               TRUE) == CSTR_EQUAL)
        return true;
    }
    return false;
  }

  // A folder the destination does not have yet comes over from the ready
  // folder whole, with everything written into it: one rename instead of one
  // per file (a fresh install is a handful of them). Takes the outermost
  // missing folder on the way to folder (a path in the destination); false
  // when every one exists or the rename fails, and the files then go one by one.
  bool MoveNewFolder(const std::wstring& folder) {
    const size_t from = x_.destination.size() + 1;
    for (size_t p = folder.find(L'\\', from);; p = folder.find(L'\\', p + 1)) {
      const std::wstring prefix = folder.substr(0, p);
      if (prefix.size() < from) return false;
      if (!PathExists(prefix)) {
        if (!MoveFileExW(LongPath(Ready(prefix)).c_str(), LongPath(prefix).c_str(), 0)) return false;
        moved_.push_back(prefix);
        return true;
      }
      if (p == std::wstring::npos) return false;
    }
  }
  std::wstring Aside(UInt32 i) const { return aside_ + L'\\' + x_.names[i]; }

  // Moves the existing target aside; 0 or the error that stopped it. A file
  // that cannot be opened for writing is in use (a running program can be
  // renamed, not replaced) and stays where it is.
  DWORD MoveAside(UInt32 i, DWORD attributes) {
    const std::wstring& target = x_.paths[i];
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
    if (attributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(LongPath(target).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    DWORD error = 0;
    UniqueHandle probe(CreateFileW(LongPath(target).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe) {
      error = GetLastError();
      if (error == 0) error = ERROR_ACCESS_DENIED;
    } else {
      probe.Reset();
      const std::wstring aside = Aside(i);
      MakeParentFolders(aside, aside_.size() + 1);
      if (!MoveFileExW(LongPath(target).c_str(), LongPath(aside).c_str(), MOVEFILE_REPLACE_EXISTING))
        error = GetLastError();
    }
    if (error != 0 && (attributes & FILE_ATTRIBUTE_READONLY)) SetFileAttributesW(LongPath(target).c_str(), attributes);
    return error;
  }

  ExtractResult Place(UInt32 i, const FileErrorCallback& ask, bool* placed) {
    const std::wstring& target = x_.paths[i];
    // A fresh install takes the first rename; only a taken name is looked at.
    if (MoveFileExW(LongPath(Ready(i)).c_str(), LongPath(target).c_str(), 0)) {
      placed_.push_back({i, false, INVALID_FILE_ATTRIBUTES});
      *placed = true;
      return ExtractResult::kOk;
    }
    DWORD attributes = GetFileAttributesW(LongPath(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      DWORD error = MoveAside(i, attributes);
      if (error != 0) {
        // Without a callback the file that cannot be replaced is a failed write.
        const int32_t decision = ask ? ask(target, error) : 2;
        if (decision == 1) {  // the old file stays for this item
          SetFileAttributesW(LongPath(Ready(i)).c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(LongPath(Ready(i)).c_str());
          return ExtractResult::kOk;
        }
        if (decision == 0) {  // once more, after the script cleared the way
          attributes = GetFileAttributesW(LongPath(target).c_str());
          if (attributes != INVALID_FILE_ATTRIBUTES) error = MoveAside(i, attributes);
          else error = 0;
        }
        if (decision != 0 || error != 0) {
          x_.note->Note(target, error);
          DebugTrace(L"Fun:%s, Description: cannot replace %s, error %u!\r\n", L"ExtractArchive", target.c_str(),
                     static_cast<unsigned>(error));
          return ask && decision != 0 ? ExtractResult::kStopped : ExtractResult::kWriteFailed;
        }
      }
    }
    const bool had_old = attributes != INVALID_FILE_ATTRIBUTES;
    if (!MoveFileExW(LongPath(Ready(i)).c_str(), LongPath(target).c_str(), 0)) {
      x_.note->Note(target, GetLastError());
      DebugTrace(kCannotPutInPlaceTrace, L"ExtractArchive", target.c_str(),
                 static_cast<unsigned>(GetLastError()));
      if (had_old && MoveFileExW(LongPath(Aside(i)).c_str(), LongPath(target).c_str(), 0))
        SetFileAttributesW(LongPath(target).c_str(), attributes);
      return ExtractResult::kWriteFailed;
    }
    placed_.push_back({i, had_old, attributes});
    if (had_old) ++replaced_;
    *placed = true;
    return ExtractResult::kOk;
  }

  // True when a component of name under the destination, or the item
  // itself, is a link: a stale name is never followed out of the folder.
  bool CrossesLink(const std::wstring& name) const {
    std::wstring path = x_.destination;
    size_t from = 0;
    for (;;) {
      const size_t cut = name.find(L'\\', from);
      path += L'\\' + name.substr(from, cut == std::wstring::npos ? std::wstring::npos : cut - from);
      const DWORD a = GetFileAttributesW(LongPath(path).c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
      if (cut == std::wstring::npos) return false;
      from = cut + 1;
    }
  }

  // Moves each stale file into a folder of our own (removed with the
  // replaced files at the end), then removes the folders they leave empty.
  // A file in use stays, is traced and kept on the list.
  void RemoveStale() {
    if (stale_.empty()) return;
    MakeHiddenFolder(stale_aside_);
    for (const std::wstring& name : stale_) {
      const std::wstring path = x_.destination + L'\\' + name;
      if (CrossesLink(name)) {
        DebugTrace(L"Fun:%s, Description: %s is behind a link, left alone\r\n", L"ExtractArchive", path.c_str());
        continue;
      }
      const DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) continue;  // gone already
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;  // the list names files only
      const std::wstring aside = stale_aside_ + L'\\' + name;
      MakeParentFolders(aside, stale_aside_.size() + 1);
      if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(LongPath(path).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      if (!MoveFileExW(LongPath(path).c_str(), LongPath(aside).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DebugTrace(L"Fun:%s, Description: cannot remove the old %s, error %u, kept\r\n", L"ExtractArchive",
                   path.c_str(), static_cast<unsigned>(GetLastError()));
        if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(LongPath(path).c_str(), attributes);
        stale_kept_.push_back(name);
        continue;
      }
      stale_moved_.push_back({name, attributes});
    }
    std::vector<std::wstring> names;
    names.reserve(x_.names.size());
    for (const std::wstring& n : x_.names)
      if (!n.empty()) names.push_back(n);
    for (const std::wstring& folder : StaleFolders(stale_, names)) {
      const std::wstring path = x_.destination + L'\\' + folder;
      // Only an empty folder goes: what a user put there keeps it.
      if (!CrossesLink(folder) && RemoveDirectoryW(LongPath(path).c_str())) stale_folders_removed_.push_back(path);
    }
    DebugTrace(L"Fun:%s, Description: %u files of the previous install removed, %u kept\r\n", L"ExtractArchive",
               static_cast<unsigned>(stale_moved_.size()), static_cast<unsigned>(stale_kept_.size()));
  }

  // The stale files come back where they were, their folders first.
  bool RestoreStale() {
    bool complete = true;
    for (auto f = stale_folders_removed_.rbegin(); f != stale_folders_removed_.rend(); ++f)
      CreateDirectoryW(LongPath(*f).c_str(), nullptr);
    for (auto s = stale_moved_.rbegin(); s != stale_moved_.rend(); ++s) {
      const std::wstring path = x_.destination + L'\\' + s->name;
      if (MoveFileExW(LongPath(stale_aside_ + L'\\' + s->name).c_str(), LongPath(path).c_str(), 0))
        SetFileAttributesW(LongPath(path).c_str(), s->attributes);
      else
        complete = false;
    }
    return complete;
  }

  // Every placed file goes back to the ready folder and its old file back in
  // place, newest first; then the folders this run made. Whatever cannot be
  // undone is left as it is for the next extraction to finish forward.
  void Undo() {
    bool complete = true;
    for (auto p = placed_.rbegin(); p != placed_.rend(); ++p) {
      const std::wstring& target = x_.paths[p->item];
      if (!MoveFileExW(LongPath(target).c_str(), LongPath(Ready(p->item)).c_str(), 0)) {
        complete = false;
        continue;
      }
      if (!p->had_old) continue;
      if (MoveFileExW(LongPath(Aside(p->item)).c_str(), LongPath(target).c_str(), 0))
        SetFileAttributesW(LongPath(target).c_str(), p->attributes);
      else
        complete = false;
    }
    for (auto m = moved_.rbegin(); m != moved_.rend(); ++m)
      if (!MoveFileExW(LongPath(*m).c_str(), LongPath(Ready(*m)).c_str(), 0)) complete = false;
    for (auto f = made_.rbegin(); f != made_.rend(); ++f) RemoveDirectoryW(LongPath(*f).c_str());
    if (!RestoreStale()) complete = false;
    const std::wstring writing = x_.writing;
    if (complete && MoveFileExW(LongPath(ready_).c_str(), LongPath(writing).c_str(), 0)) {
      DebugTrace(L"Fun:%s, Description: stopped, the previous files of %s are back\r\n", L"ExtractArchive",
                 x_.destination.c_str());
      if (!RemoveOwnFolder(writing)) TraceRemoveFailure(writing);
      if (!RemoveOwnFolder(aside_)) TraceRemoveFailure(aside_);
      if (!stale_aside_.empty() && !RemoveOwnFolder(stale_aside_)) TraceRemoveFailure(stale_aside_);
    } else {
      DebugTrace(L"Fun:%s, Description: stopped, %s cannot be restored, the next extraction finishes it!\r\n",
                 L"ExtractArchive", x_.destination.c_str());
    }
  }

  const Extraction& x_;
  struct StaleMoved {
    std::wstring name;
    DWORD attributes;
  };

  const std::wstring ready_;
  const std::wstring aside_;
  const std::wstring stale_aside_;
  const std::vector<std::wstring> stale_;
  std::vector<StaleMoved> stale_moved_;
  std::vector<std::wstring> stale_kept_;
  std::vector<std::wstring> stale_folders_removed_;
  std::vector<Placed> placed_;
  std::vector<std::wstring> made_;
  std::vector<std::wstring> moved_;  // folders moved over whole, outermost first
  std::wstring parent_;
  bool parent_moved_ = false;  // parent_ came over whole with its files
  unsigned moved_files_ = 0;
  unsigned replaced_ = 0;
};

unsigned CoreCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

constexpr const wchar_t* kWritingSuffix = L"extract";
constexpr const wchar_t* kReadySuffix = L"commit";
constexpr const wchar_t* kAsideSuffix = L"previous";
constexpr const wchar_t* kStaleSuffix = L"stale";

// The names of the archive's file items, "\" throughout.
std::vector<std::wstring> FileNames(const Extraction& x) {
  std::vector<std::wstring> files;
  for (UInt32 i = 0; i < x.db.NumFiles; ++i)
    if (!x.names[i].empty() && !SzArEx_IsDir(&x.db, i)) files.push_back(x.names[i]);
  return files;
}

// Puts the archive in place; with files, also removes what the previous
// install placed and this archive no longer has, and lists what is installed.
ExtractResult CommitUpdate(const Extraction& x, const std::wstring& ready, const FileDoneCallback& on_done,
                           const FileErrorCallback& on_error, InstallFiles* files) {
  const std::wstring& destination = x.destination;
  if (!files) return Commit(x, ready, OwnFolder(destination, kAsideSuffix)).Run(on_done, on_error);
  std::vector<std::wstring> current = FileNames(x);
  Commit commit(x, ready, OwnFolder(destination, kAsideSuffix), OwnFolder(destination, kStaleSuffix),
                StaleFiles(files->previous, current));
  const ExtractResult result = commit.Run(on_done, on_error);
  if (result == ExtractResult::kOk) {
    files->installed = std::move(current);
    files->installed.insert(files->installed.end(), commit.StaleKept().begin(), commit.StaleKept().end());
  }
  return result;
}

}  // namespace

bool FinishInterruptedExtraction(const std::wstring& destination) {
  const std::wstring writing = OwnFolder(destination, kWritingSuffix);
  const std::wstring ready = OwnFolder(destination, kReadySuffix);
  const std::wstring aside = OwnFolder(destination, kAsideSuffix);
  const std::wstring stale = OwnFolder(destination, kStaleSuffix);
  bool ok = true;
  if (PathExists(ready)) {
    // Every new file was written and checked before the commit began, so
    // the update is finished rather than undone.
    DebugTrace(L"Fun:%s, Description: finishing the interrupted update of %s\r\n", L"ExtractArchive",
               destination.c_str());
    ok = MoveTreeInto(ready, destination);
    if (ok && !RemoveOwnFolder(ready)) {
      TraceRemoveFailure(ready);
      ok = false;
    }
  }
  if (PathExists(writing)) {
    DebugTrace(L"Fun:%s, Description: removing the unfinished extraction in %s\r\n", L"ExtractArchive",
               destination.c_str());
    if (!RemoveOwnFolder(writing)) {
      TraceRemoveFailure(writing);
      ok = false;
    }
  }
  // The replaced files are no longer needed once nothing waits to be put in place.
  if (ok && PathExists(aside) && !RemoveOwnFolder(aside)) TraceRemoveFailure(aside);
  if (ok && PathExists(stale) && !RemoveOwnFolder(stale)) TraceRemoveFailure(stale);
  return ok;
}

int32_t ExtractResultCode(ExtractResult result) {
  switch (result) {
    case ExtractResult::kOk:
      return SZ_OK;
    case ExtractResult::kDataError:
      return SZ_ERROR_DATA;
    case ExtractResult::kNoMemory:
      return SZ_ERROR_MEM;
    case ExtractResult::kCrcError:
      return SZ_ERROR_CRC;
    case ExtractResult::kUnsupported:
      return SZ_ERROR_UNSUPPORTED;
    case ExtractResult::kBadArguments:
      return SZ_ERROR_PARAM;
    case ExtractResult::kDataEnds:
      return SZ_ERROR_INPUT_EOF;
    case ExtractResult::kReadError:
      return SZ_ERROR_READ;
    case ExtractResult::kArchiveError:
      return SZ_ERROR_ARCHIVE;
    case ExtractResult::kNotAnArchive:
      return SZ_ERROR_NO_ARCHIVE;
    case ExtractResult::kWriteFailed:
    case ExtractResult::kStopped:
      return 11;  // the same number as the SDK's SZ_ERROR_FAIL, which never gets here
    case ExtractResult::kUnsafeName:
      return 0x7A01;
  }
  return SZ_ERROR_DATA;
}

namespace {

ExtractResult ExtractFromStream(ISeekInStreamPtr stream, const std::wstring& destination,
                                const FileDoneCallback& on_done, const FileErrorCallback& on_error,
                                unsigned max_threads, unsigned* threads_used, InstallFiles* files,
                                ExtractFailure* failure) {
  const FailureNote note(failure);
  if (threads_used) *threads_used = 0;
  if (!FinishInterruptedExtraction(destination)) return ExtractResult::kWriteFailed;

  ArchiveIndex index(DecoderAllocator());
  if (ExtractResult opened = FromDecoder(index.Open(stream)); opened != ExtractResult::kOk) return opened;
  const CSzArEx& db = index.Db();
  if (ExtractResult coders = FromDecoder(CheckCoders(db)); coders != ExtractResult::kOk) return coders;

  ArchiveReader reader(stream);
  Extraction x{db, reader, index.Alloc(), destination, OwnFolder(destination, kWritingSuffix), {}, {}, {}, &note};
  std::wstring refused;
  if (ExtractResult names = PlanPaths(db, destination, &x.paths, &x.names, &refused); names != ExtractResult::kOk) {
    note.Note(destination + L'\\' + refused, ERROR_INVALID_NAME);
    return names;
  }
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

  // The new files are written into a hidden folder inside the destination
  // (the same volume, so that putting them in place is a rename each, or one
  // for a whole folder the destination does not have yet), and
  // the installation is touched only once all of them were written and
  // checked. Any failure before that removes the folder and gives its space
  // back.
  if (!MakeHiddenFolder(x.writing)) {
    TraceWriteFailure(x, x.writing, GetLastError());
    return ExtractResult::kWriteFailed;
  }
  auto drop_writing = MakeScopeGuard([&] {
    if (!RemoveOwnFolder(x.writing)) TraceRemoveFailure(x.writing);
  });

  // Left to itself, the extraction spreads only sizeable blocks over the
  // cores: for small ones a thread costs more than it gives.
  unsigned threads = max_threads == 0 ? std::min(large_blocks, CoreCount()) : std::min(busy_blocks, max_threads);
  ExtractResult written = ExtractResult::kOk;
  if (threads <= 1) {
    if (threads_used) *threads_used = 1;
    written = WriteInOrder(x);
  } else {
    if (threads_used) *threads_used = threads;
    ParallelWriting parallel(x);
    written = parallel.Run(threads);
  }
  if (written != ExtractResult::kOk) return written;

  // Renamed as a whole: from here on an interrupted run is finished by the
  // next one instead of thrown away.
  const std::wstring ready = OwnFolder(destination, kReadySuffix);
  if (!MoveFileExW(LongPath(x.writing).c_str(), LongPath(ready).c_str(), 0)) {
    TraceWriteFailure(x, ready, GetLastError());
    return ExtractResult::kWriteFailed;
  }
  drop_writing.Dismiss();
  // A script error in a callback unwinds through here: the update is then
  // finished as an interrupted one would be.
  auto finish = MakeScopeGuard([&] { FinishInterruptedExtraction(destination); });
  const ExtractResult result = CommitUpdate(x, ready, on_done, on_error, files);
  finish.Dismiss();
  return result;
}

}  // namespace

ExtractResult ExtractArchiveFromFile(const std::wstring& archive, const std::wstring& destination,
                                     const FileDoneCallback& on_done, const FileErrorCallback& on_error,
                                     unsigned max_threads, unsigned* threads_used, InstallFiles* files,
                                     ExtractFailure* failure) {
  // The decoder's own stream over a Win32 file handle.
  CFileInStream in;
  FileInStream_CreateVTable(&in);
  File_Construct(&in.file);
  in.wres = 0;
  in.file.handle = CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in.file.handle == INVALID_HANDLE_VALUE) {
    if (failure) *failure = {archive, GetLastError()};
    return ExtractResult::kReadError;
  }
  // Also when a script error in a callback unwinds through here.
  auto close = MakeScopeGuard([&] { File_Close(&in.file); });
  return ExtractFromStream(&in.vt, destination, on_done, on_error, max_threads, threads_used, files, failure);
}

ExtractResult ExtractArchiveFromMemory(const ArchiveInMemory& archive, const std::wstring& destination,
                                       const FileDoneCallback& on_done, const FileErrorCallback& on_error,
                                       unsigned max_threads, unsigned* threads_used, InstallFiles* files,
                                       ExtractFailure* failure) {
  if (!archive.data) return ExtractResult::kReadError;
  MemoryInStream stream;
  MemoryInStreamInit(&stream, archive.data, archive.size, archive.first_two_exchanged);
  return ExtractFromStream(&stream.vt, destination, on_done, on_error, max_threads, threads_used, files, failure);
}

}  // namespace ketra
