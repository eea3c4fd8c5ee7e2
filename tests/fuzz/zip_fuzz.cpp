// Fuzz target: the skin archive reader (ui/zip_reader.h). Any input must end
// promptly in entries or a refusal, never a crash or an allocation beyond the
// stated limits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ketra::ui::ZipReader zip;
  if (!zip.Open(data, size)) {
    if (zip.error().empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  std::vector<uint8_t> out;
  for (const auto& name : zip.Names()) {
    if (!zip.Contains(name)) __builtin_trap();
    if (zip.Read(name, out)) {
      if (out.size() > ketra::ui::kZipMaxEntrySize) __builtin_trap();
    } else if (!out.empty() || zip.error().empty()) {
      __builtin_trap();  // a failed read leaves nothing and says why
    }
  }
  return 0;
}
