#pragma once
// Turns the items of a 7z archive into folders and files under a destination.
// The decoder behind it stays inside the payload module: its types and codes
// never reach a caller.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ketra {

// Called with the full path of a file just written, closed and given its attributes.
using FileDoneCallback = std::function<void(const std::wstring& path)>;
// Called with the full path of a file that cannot be created and the error code;
// answers 0 to try once more, 1 to skip the item, anything else to stop.
using FileErrorCallback = std::function<int32_t(const std::wstring& path, uint32_t error)>;

// How an extraction ended. ExtractResultCode gives the number a script and
// the traces see for each.
enum class ExtractResult {
  kOk,
  kDataError,     // the archive's data is damaged
  kNoMemory,
  kCrcError,      // an item or a block does not match its stored CRC
  kUnsupported,   // a coder or filter other than Copy, LZMA, LZMA2, BCJ, BCJ2, or encryption
  kBadArguments,  // the caller's own: nothing to extract was named (argument count, no such resource)
  kDataEnds,      // the archive ends before its data does
  kReadError,     // the archive cannot be opened or read
  kArchiveError,  // the archive's headers are damaged
  kNotAnArchive,  // no 7z signature
  kWriteFailed,   // a file or a folder of the extraction cannot be created, written, closed or replaced
  kStopped,       // the file-error callback answered stop
  // An item name would land outside the destination (absolute, drive or device
  // prefix, ".." component, reserved device name). Checked for every item before
  // anything is written, so such an archive writes nothing at all.
  kUnsafeName,
};

// The number scripts and traces see: 0 for success, 11 for a failed write or
// a stop (and for nothing else), the decoder's convention for the rest
// (1 data, 2 memory, 3 CRC, 4 unsupported, 5 arguments, 6 data ends early,
// 8 read, 16 archive, 17 no archive), 0x7A01 for an unsafe name.
int32_t ExtractResultCode(ExtractResult result);

// Folders whose names start with this inside a destination belong to the
// extraction; an archive may not use such names.
constexpr const wchar_t* kExtractFolderPrefix = L".ketra-";

// Clears what an extraction killed midway left in destination: an update
// that had begun putting files in place is finished, a work folder still
// being written is removed. False when that could not be done (traced).
// Every extraction does this first.
bool FinishInterruptedExtraction(const std::wstring& destination);

// What stopped an extraction, for the caller to report: the item's full path
// and the system error code. An unsafe item name gives ERROR_INVALID_NAME; a
// failure no one item caused (a damaged archive) leaves item empty.
struct ExtractFailure {
  std::wstring item;
  uint32_t error = 0;
};

// An install over an earlier one: previous lists the files that one placed
// (names under the destination). Those the archive no longer has go with
// the commit, all or nothing like the rest: a stop puts them back. A file
// that is not on the list is never touched. On success installed receives
// the archive's files and the stale files that could not go (in use), for
// the next install to try again.
struct InstallFiles {
  std::vector<std::wstring> previous;
  std::vector<std::wstring> installed;
};

// Extracts every item of the archive into destination, which must exist.
// kOk when every item was processed.
//
// The new files are first written into a hidden work folder inside the
// destination and checked; only then are they put in place, in archive order,
// each replaced file kept aside until the end. A failure or a stop before
// the end leaves the destination as it was (a skipped item keeps its old
// file). on_done runs after each file is in place, on_error when an existing
// file cannot be replaced (it is in use); both on the calling thread.
//
// Solid blocks are decoded as streams, each through a window no larger than
// its dictionary. An archive of several blocks is decoded on up to
// max_threads threads (0: one per core), each taking whole blocks.
// threads_used, when given, receives the number of threads that decoded.
//
// The archive in a file, read with sharing for other readers. A file that
// cannot be opened gives kReadError, its path and the system error in failure.
ExtractResult ExtractArchiveFromFile(const std::wstring& archive, const std::wstring& destination,
                                     const FileDoneCallback& on_done, const FileErrorCallback& on_error,
                                     unsigned max_threads = 0, unsigned* threads_used = nullptr,
                                     InstallFiles* files = nullptr, ExtractFailure* failure = nullptr);

// An archive held in memory, read where it lies, never copied. The payload
// resource is stored with its bytes 0 and 1 exchanged; first_two_exchanged
// reads them back in order without writing into the loaded image.
struct ArchiveInMemory {
  const void* data = nullptr;
  size_t size = 0;
  bool first_two_exchanged = false;
};

ExtractResult ExtractArchiveFromMemory(const ArchiveInMemory& archive, const std::wstring& destination,
                                       const FileDoneCallback& on_done, const FileErrorCallback& on_error,
                                       unsigned max_threads = 0, unsigned* threads_used = nullptr,
                                       InstallFiles* files = nullptr, ExtractFailure* failure = nullptr);

}  // namespace ketra
