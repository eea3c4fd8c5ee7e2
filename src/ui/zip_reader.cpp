/*
 * Indexes a ZIP archive that stays in the caller's memory and unpacks one entry at a time. Open
 * finds the end record, then walks the central directory to fill entries_ and index_, so it must
 * come before Read. Read looks the name up, follows the entry to its local header, and checks the
 * unpacked size and checksum. Both clear error_ first and report a refusal through Fail.
 */
#include "ui/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ketra::ui {
namespace {

// Built byte by byte because records can start at odd addresses; callers check the range first.
// The bytes 50 4B 01 02 give 0x02014b50.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// The name a path is looked up by: '/' for '\\', lower case, no leading '/'.
std::string Normalise(const std::string& name) {
  // Applied both when indexing and when looking up, so the two forms meet: "\Layout\Main.XML"
  // becomes "layout/main.xml". A name of slashes alone becomes empty.
  std::string n = name;
  for (char& c : n) {
    if (c == '\\') c = '/';
    c = char(std::tolower(static_cast<unsigned char>(c)));
  }
  size_t first = n.find_first_not_of('/');
  n.erase(0, first == std::string::npos ? n.size() : first);
  return n;
}

constexpr uint32_t kEndSig = 0x06054b50, kCentralSig = 0x02014b50, kLocalSig = 0x04034b50;

}  // namespace

bool ZipReader::Fail(std::string why) {
  error_ = std::move(why);
  return false;
}

bool ZipReader::Open(const void* data, size_t size) {
  data_ = static_cast<const uint8_t*>(data);
  size_ = size;
  entries_.clear();
  index_.clear();
  error_.clear();
  if (!data_ || size_ < 22) return Fail("archive too small");
  // The end record sits within the last 64 KiB + 22 bytes (comment length).
  size_t lowest = size_ > 0xFFFF + 22 ? size_ - (0xFFFF + 22) : 0;
  size_t end = SIZE_MAX;
  // Scans backwards, so the signature nearest the end wins. The decrement precedes the body: for
  // 22 bytes, i starts at 1 and offset 0 is tested once.
  for (size_t i = size_ - 22 + 1; i-- > lowest;) {
    if (Le32(data_ + i) == kEndSig) {
      end = i;
      break;
    }
  }
  if (end == SIZE_MAX) return Fail("no end of central directory");
  uint16_t count = Le16(data_ + end + 10);
  uint32_t cd_size = Le32(data_ + end + 12), cd_offset = Le32(data_ + end + 16);
  // Added in 64 bits, since an offset of 0xFFFFFFFF plus a size of 2 would wrap to 1 and pass. The
  // directory must end before the end record.
  if (uint64_t(cd_offset) + cd_size > end) return Fail("central directory out of range");
  const uint8_t* p = data_ + cd_offset;
  const uint8_t* cd_end = p + cd_size;
  // Skins are small; anything claiming more is corrupt, not a reason to allocate.
  uint64_t total = 0;
  for (uint16_t i = 0; i < count; ++i) {
    // 46 bytes is the fixed part of an entry; the remaining length is tested before the signature
    // is read.
    if (cd_end - p < 46 || Le32(p) != kCentralSig) return Fail("bad central directory entry");
    Entry e;
    e.flags = Le16(p + 8);
    e.method = Le16(p + 10);
    e.crc = Le32(p + 16);
    e.packed = Le32(p + 20);
    e.size = Le32(p + 24);
    uint16_t name_len = Le16(p + 28), extra_len = Le16(p + 30), comment_len = Le16(p + 32);
    e.local_offset = Le32(p + 42);
    if (cd_end - p < 46 + name_len + extra_len + comment_len) return Fail("bad central directory entry");
    e.name.assign(reinterpret_cast<const char*>(p + 46), name_len);
    p += 46 + name_len + extra_len + comment_len;
    total += e.size;
    if (total > kZipMaxTotalSize) {
      entries_.clear();
      index_.clear();
      return Fail("archive claims more than " + std::to_string(kZipMaxTotalSize >> 20) + " MiB");
    }
    // A name is looked up once per read: an archive of many entries must not
    // make every read walk them all.
    index_.emplace(Normalise(e.name), entries_.size());
    // Follows the emplace, which needs the size before the push as this entry's index. A duplicate
    // name is still stored, but lookups keep finding the first.
    entries_.push_back(std::move(e));
  }
  return true;
}

const ZipReader::Entry* ZipReader::Find(const std::string& name) const {
  auto it = index_.find(Normalise(name));
  // Points into entries_, so it holds until the next Open.
  return it == index_.end() ? nullptr : &entries_[it->second];
}

bool ZipReader::Contains(const std::string& name) const { return Find(name) != nullptr; }

std::vector<std::string> ZipReader::Names() const {
  std::vector<std::string> names;
  for (const Entry& e : entries_) names.push_back(e.name);
  return names;
}

bool ZipReader::Read(const std::string& name, std::vector<uint8_t>& out) {
  out.clear();
  error_.clear();
  const Entry* e = Find(name);
  if (!e) return Fail("not in archive: " + name);
  if (e->flags & 1) return Fail("encrypted: " + name);
  // Tested before out is resized, so the claimed size cannot cause a larger allocation.
  if (e->size > kZipMaxEntrySize) return Fail("too large: " + name);
  if (uint64_t(e->local_offset) + 30 > size_ || Le32(data_ + e->local_offset) != kLocalSig)
    return Fail("bad local header: " + name);
  const uint8_t* local = data_ + e->local_offset;
  // The local header has its own name and extra lengths, which may differ from the directory's.
  // With offset 100, a 10-byte name and no extra field, the data starts at 140.
  uint64_t start = uint64_t(e->local_offset) + 30 + Le16(local + 26) + Le16(local + 28);
  if (start + e->packed > size_) return Fail("data out of range: " + name);
  const uint8_t* packed = data_ + start;
  if (e->method == 0) {
    if (e->packed != e->size) return Fail("stored sizes differ: " + name);
    out.assign(packed, packed + e->size);
  } else if (e->method == 8) {
    // zlib refuses a null output buffer, as an empty vector's is.
    uint8_t none = 0;
    out.resize(e->size);
    z_stream z{};
    // Negative window bits select raw deflate, as ZIP entries carry no zlib header.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return Fail("inflate init failed");
    z.next_in = const_cast<Bytef*>(packed);
    z.avail_in = e->packed;
    z.next_out = out.empty() ? &none : out.data();
    z.avail_out = e->size;
    // All input and the full output buffer are given at once, so one call must reach the end. Data
    // that unpacks to 300 bytes under a stated size of 100 fills the buffer without Z_STREAM_END
    // and is refused.
    int rc = inflate(&z, Z_FINISH);
    uLong produced = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced != e->size) {
      out.clear();
      return Fail("corrupt deflate data: " + name);
    }
  } else {
    return Fail("unsupported method " + std::to_string(e->method) + ": " + name);
  }
  // Covers stored and deflated entries alike; a mismatch empties out, so the caller gets no
  // damaged bytes.
  if (crc32(0L, out.data(), uInt(out.size())) != e->crc) {
    out.clear();
    return Fail("checksum mismatch: " + name);
  }
  return true;
}

}  // namespace ketra::ui
