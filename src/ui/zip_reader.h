#pragma once
// Reads files out of a ZIP archive held in memory (the skin resource): the
// central directory is walked once, entries are stored or deflated. No Windows
// here: the reader is also built for the build machine (the skin fuzz test).
//
// An entry may unpack to at most kZipMaxEntrySize bytes and all entries
// together to kZipMaxTotalSize: the sizes are read before anything is
// allocated, so an archive that claims more (or an inflate bomb, which must
// state its size) is refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ketra::ui {

constexpr uint32_t kZipMaxEntrySize = 64u << 20;
constexpr uint64_t kZipMaxTotalSize = 128u << 20;

class ZipReader {
 public:
  // The archive bytes must outlive the reader (a mapped resource does).
  // Returns false, with a reason in error(), when no central directory is
  // found or the archive claims more than the size limits.
  bool Open(const void* data, size_t size);

  bool Contains(const std::string& name) const;
  // Extracts one file by its path in the archive ("Layout/Layout.xml"; '\' is
  // taken as '/', letters compare case-insensitively). False, with a reason in
  // error(), when it is missing, encrypted, of another method or corrupt.
  bool Read(const std::string& name, std::vector<uint8_t>& out);
  const std::string& error() const { return error_; }
  std::vector<std::string> Names() const;

 private:
  struct Entry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t packed = 0;
    uint32_t size = 0;
    uint32_t local_offset = 0;
  };
  const Entry* Find(const std::string& name) const;
  bool Fail(std::string why);

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;  // normalised name to the first entry of that name
  std::string error_;
};

}  // namespace ketra::ui
