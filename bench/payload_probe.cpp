// Where extraction's time goes, phase by phase, for the benchmark:
//   payload_probe <archive> <scratch folder>
// reads the archive into memory (as the installer sees its payload), then
// times the digest pass, decoding alone (one thread, then one thread per
// block up to the core count), writing the same files without decoding,
// moving them into place, the CRC pass alone, and the whole extraction on one
// thread and on the cores. One line per phase:
// "<phase> <seconds>"; after decode-1-thread, each sizeable block's decoding
// CPU seconds ("block-<n>-cpu") and the small blocks' together.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// The decoder's own pieces, for the phases that time it alone; the whole
// extraction goes through the module's public interface.
#include "payload/archive_index.h"
#include "payload/block_decoder.h"
#include "payload/extract_archive.h"
#include "payload/memory_in_stream.h"
#include "payload/payload_digest.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

template <typename F>
void Phase(const char* name, F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  bool ok = f();
  std::printf("%s %.3f%s\n", name, Seconds(t0), ok ? "" : " failed");
  std::fflush(stdout);
}

double ThreadCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    return ((static_cast<UInt64>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

// cpu: when given, each block's decoding CPU seconds (load on the machine
// stretches wall time, not this).
bool DecodeBlocks(const ketra::ArchiveIndex& index, ketra::ArchiveReader* reader, unsigned threads,
                  std::vector<double>* cpu = nullptr) {
  const CSzArEx& db = index.Db();
  std::atomic<UInt32> next{0};
  std::atomic<bool> ok{true};
  if (cpu) cpu->assign(db.db.NumFolders, 0);
  auto work = [&] {
    for (UInt32 b = next++; b < db.db.NumFolders; b = next++) {
      const double cpu0 = cpu ? ThreadCpuSeconds() : 0;
      ketra::BlockDecoder block;
      if (block.Open(db, b, reader, index.Alloc()) != SZ_OK) ok = false;
      for (;;) {
        const Byte* data = nullptr;
        size_t n = 0;
        if (block.Next(4u << 20, &data, &n) != SZ_OK) {
          ok = false;
          break;
        }
        if (n == 0) break;
      }
      if (cpu) (*cpu)[b] = ThreadCpuSeconds() - cpu0;
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  return ok;
}

// The files of the archive, written from a buffer of zeros: the write path
// and the per-file work without the decoder.
bool WriteOnly(const CSzArEx& db, const std::wstring& dest) {
  std::vector<Byte> zeros(4u << 20);
  CreateDirectoryW(dest.c_str(), nullptr);
  for (UInt32 i = 0; i < db.NumFiles; ++i) {
    if (SzArEx_IsDir(&db, i)) continue;
    std::wstring path = dest + L"\\f" + std::to_wstring(i);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    UInt64 left = SzArEx_GetFileSize(&db, i);
    FILE_ALLOCATION_INFO info;
    info.AllocationSize.QuadPart = static_cast<LONGLONG>(left);
    if (left) SetFileInformationByHandle(h, FileAllocationInfo, &info, sizeof info);
    while (left > 0) {
      DWORD piece = static_cast<DWORD>(std::min<UInt64>(left, zeros.size()));
      DWORD done = 0;
      if (!WriteFile(h, zeros.data(), piece, &done, nullptr) || done != piece) return false;
      left -= piece;
    }
    FILETIME t = {0x12345678, 0x01d00000};
    SetFileTime(h, nullptr, nullptr, &t);
    CloseHandle(h);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_ARCHIVE);
  }
  return true;
}

// The files write-only made, moved into a second folder one by one: what
// putting the written files in place costs.
bool MoveOnly(const CSzArEx& db, const std::wstring& from, const std::wstring& to) {
  CreateDirectoryW(to.c_str(), nullptr);
  for (UInt32 i = 0; i < db.NumFiles; ++i) {
    if (SzArEx_IsDir(&db, i)) continue;
    const std::wstring name = L"\\f" + std::to_wstring(i);
    if (!MoveFileExW((from + name).c_str(), (to + name).c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
  }
  return true;
}

// The CRC pass over as many bytes as the archive unpacks to, one thread.
bool CrcOnly(const CSzArEx& db) {
  std::vector<Byte> zeros(4u << 20);
  UInt64 left = 0;
  for (UInt32 i = 0; i < db.NumFiles; ++i) left += SzArEx_GetFileSize(&db, i);
  UInt32 crc = ketra::kCrcStart;
  while (left > 0) {
    const size_t piece = static_cast<size_t>(std::min<UInt64>(left, zeros.size()));
    crc = ketra::CrcMore(crc, zeros.data(), piece);
    left -= piece;
  }
  volatile UInt32 kept = crc;  // so the pass is not optimised away
  (void)kept;
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: payload_probe <archive> <scratch folder>\n");
    return 2;
  }
  const std::wstring scratch = argv[2];
  std::vector<Byte> archive;
  Phase("read", [&] {
    HANDLE h = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    GetFileSizeEx(h, &size);
    archive.resize(static_cast<size_t>(size.QuadPart));
    size_t at = 0;
    while (at < archive.size()) {
      DWORD piece = static_cast<DWORD>(std::min<size_t>(archive.size() - at, 1u << 26));
      DWORD done = 0;
      if (!ReadFile(h, archive.data() + at, piece, &done, nullptr) || done == 0) break;
      at += done;
    }
    CloseHandle(h);
    return at == archive.size();
  });
  const ketra::ArchiveInMemory in_memory{archive.data(), archive.size(), false};
  Phase("digest", [&] {
    ketra::DigestOfArchive(in_memory);
    return true;
  });

  ketra::MemoryInStream stream;
  ketra::MemoryInStreamInit(&stream, archive.data(), archive.size(), false);
  ketra::ArchiveIndex index(ketra::DecoderAllocator());
  if (index.Open(&stream.vt) != SZ_OK) {
    std::fprintf(stderr, "not an archive\n");
    return 1;
  }
  const CSzArEx& db = index.Db();
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const unsigned cores = std::max<unsigned>(1, info.dwNumberOfProcessors);
  const unsigned threads = std::min<unsigned>(cores, db.db.NumFolders);
  ketra::ArchiveReader reader(&stream.vt);
  std::vector<double> cpu;
  Phase("decode-1-thread", [&] { return DecodeBlocks(index, &reader, 1, &cpu); });
  // The sizeable blocks' own decoding CPU time, in archive order, and the
  // small blocks' together: how evenly the work splits over the cores.
  double small = 0;
  for (UInt32 b = 0; b < db.db.NumFolders; ++b) {
    if (SzAr_GetFolderUnpackSize(&db.db, b) >= (4u << 20)) {
      std::printf("block-%u-cpu %.3f\n", b, cpu[b]);
    } else {
      small += cpu[b];
    }
  }
  std::printf("small-blocks-cpu %.3f\n", small);
  Phase(("decode-" + std::to_string(threads) + "-threads").c_str(),
        [&] { return DecodeBlocks(index, &reader, threads); });
  Phase("write-only", [&] { return WriteOnly(db, scratch + L"\\write"); });
  Phase("move-only", [&] { return MoveOnly(db, scratch + L"\\write", scratch + L"\\moved"); });
  Phase("crc-1-thread", [&] { return CrcOnly(db); });

  for (unsigned t : {1u, 0u}) {
    std::wstring dest = scratch + (t == 1 ? L"\\one" : L"\\cores");
    CreateDirectoryW(dest.c_str(), nullptr);
    unsigned used = 0;
    auto t0 = std::chrono::steady_clock::now();
    ketra::ExtractResult res = ketra::ExtractArchiveFromMemory(in_memory, dest, nullptr, nullptr, t, &used);
    std::printf("extract-%u-threads %.3f%s\n", used, Seconds(t0),
                res == ketra::ExtractResult::kOk ? "" : " failed");
    std::fflush(stdout);
  }
  return 0;
}
