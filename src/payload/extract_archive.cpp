#include "payload/extract_archive.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "7z.h"
#include "7zCrc.h"
#include "base/scope_guard.h"
#include "base/trace.h"
#include "payload/item_name.h"

namespace ketra {
namespace {

constexpr DWORD kMaxWrite = 4u * 1024 * 1024;
constexpr size_t kLookAheadSize = 1u << 18;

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
  if (!name.empty() && name.back() == L'\0') name.pop_back();
  return name;
}

// Every name is checked before the first item is written, so a hostile archive
// leaves no trace at all.
int32_t CheckNames(const CSzArEx& db) {
  for (UInt32 i = 0; i < db.NumFiles; ++i) {
    std::wstring name = ItemName(db, i);
    if (!IsSafeItemName(name)) {
      DebugTrace(L"Fun:%s, Description: unsafe item name %s, nothing extracted!\r\n", L"ExtractArchive", name.c_str());
      return kExtractUnsafeName;
    }
  }
  return kExtractOk;
}

// Ends the text at each "/" after from, creates that folder, and leaves "\" in its place.
void MakeParentFolders(wchar_t* path, size_t from) {
  for (wchar_t* p = path + from; *p; ++p) {
    if (*p == L'/') {
      *p = L'\0';
      CreateDirectoryW(path, nullptr);
      *p = L'\\';
    }
  }
}

int32_t WriteAll(HANDLE file, const Byte* data, size_t size) {
  while (size > 0) {
    DWORD piece = size > kMaxWrite ? kMaxWrite : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, piece, &written, nullptr) || written != piece) return kExtractFileError;
    data += piece;
    size -= piece;
  }
  return kExtractOk;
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

}  // namespace

int32_t ExtractArchive(ISeekInStreamPtr stream, const std::wstring& destination, const FileDoneCallback& on_done,
                       const FileErrorCallback& on_error) {
  static std::once_flag crc_ready;
  std::call_once(crc_ready, [] { CrcGenerateTable(); });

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
  if (int32_t names = CheckNames(db); names != kExtractOk) return names;

  UInt32 block_index = 0xFFFFFFFF;
  Byte* out_buffer = nullptr;
  size_t out_buffer_size = 0;
  auto free_out = MakeScopeGuard([&] { ISzAlloc_Free(&kHeapAlloc, out_buffer); });
  wchar_t* path = nullptr;
  size_t longest_name = 0;
  auto free_path = MakeScopeGuard([&] { std::free(path); });

  const size_t d = destination.size();
  int32_t result = kExtractOk;
  for (UInt32 i = 0; i < db.NumFiles; ++i) {
    size_t n = SzArEx_GetFileNameUtf16(&db, i, nullptr);
    if (n > longest_name) {
      std::free(path);
      path = static_cast<wchar_t*>(std::malloc((d + n + 1) * sizeof(wchar_t)));
      if (!path) return kExtractNoMemory;
      longest_name = n;
    }
    destination.copy(path, d);
    path[d] = L'\\';
    SzArEx_GetFileNameUtf16(&db, i, reinterpret_cast<UInt16*>(path + d + 1));
    path[d + n] = L'\0';  // the name's own terminator, also for a name stored without one

    const bool is_dir = SzArEx_IsDir(&db, i);
    size_t offset = 0;
    size_t size = 0;
    if (!is_dir) {
      SRes res = SzArEx_Extract(&db, &look.vt, i, &block_index, &out_buffer, &out_buffer_size, &offset, &size,
                                &kHeapAlloc, &kHeapAlloc);
      if (res != SZ_OK) return res;
    }

    // "\" inside a name would separate folders that the loop never made;
    // treat it like "/" so every level is created.
    for (wchar_t* p = path + d + 1; *p; ++p)
      if (*p == L'\\') *p = L'/';
    // The names were checked; this catches whatever the checks did not foresee,
    // before any folder of the item is made.
    if (!PathIsInsideFolder(path, destination)) {
      DebugTrace(L"Fun:%s, Description: %s is outside the destination!\r\n", L"ExtractArchive", path);
      return kExtractUnsafeName;
    }
    MakeParentFolders(path, d + 1);
    if (is_dir) {
      CreateDirectoryW(path, nullptr);
      continue;
    }

    DWORD existing = GetFileAttributesW(path);
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(path, existing & ~FILE_ATTRIBUTE_READONLY);

    UniqueHandle file(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!file) {
      DWORD error = GetLastError();
      if (error != 0) {
        if (!on_error) return kExtractFileError;
        int32_t decision = on_error(path, error);
        if (decision == 1) continue;  // skipped at the script's request: not a failure
        if (decision != 0) return kExtractFileError;
        file.Reset(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
        if (!file) return kExtractFileError;
      }
    }

    if (WriteAll(file.Get(), out_buffer + offset, size) != kExtractOk) return kExtractFileError;
    if (SzBitWithVals_Check(&db.MTime, i)) {
      FILETIME mtime = {db.MTime.Vals[i].Low, db.MTime.Vals[i].High};
      SetFileTime(file.Get(), nullptr, nullptr, &mtime);
    }
    SetLastError(0);
    if (!CloseHandle(file.Release()) && GetLastError() != 0) return kExtractFileError;
    if (SzBitWithVals_Check(&db.Attribs, i)) SetFileAttributesW(path, SettableAttributes(db.Attribs.Vals[i]));
    if (on_done) on_done(path);
    result = kExtractOk;
  }
  return result;
}

}  // namespace ketra
