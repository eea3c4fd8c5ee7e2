#include "payload/item_name.h"

#include <windows.h>

#include <cwctype>
#include <vector>

namespace ketra {
namespace {

bool IsReservedDeviceName(const std::wstring& component) {
  // Windows maps these names to devices whatever extension follows and
  // whatever trailing spaces precede it ("nul.txt", "COM1 .log").
  std::wstring base = component.substr(0, component.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (auto& c : base) c = static_cast<wchar_t>(std::towupper(c));
  static const wchar_t* const kNames[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* n : kNames)
    if (base == n) return true;
  // COM0-9 and LPT0-9, superscript digits included (COM¹).
  if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
    // Only four-character bases get here: "com7.txt" becomes COM7 and is refused, while "COM10"
    // has five characters and passes.
    wchar_t d = base[3];
    return (d >= L'0' && d <= L'9') || d == 0x00B9 || d == 0x00B2 || d == 0x00B3;
  }
  return false;
}

bool OnlyDotsAndSpaces(const std::wstring& component) {
  for (wchar_t c : component)
    if (c != L'.' && c != L' ') return false;
  return true;
}

// Empty means failure. The first call returns the length with the terminator, the second the
// length without it, so m >= buf.size() means the path outgrew the buffer between the calls.
std::wstring FullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::vector<wchar_t> buf(n + 1);
  DWORD m = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
  if (m == 0 || m >= buf.size()) return std::wstring();
  return std::wstring(buf.data(), m);
}

}  // namespace

bool IsSafeItemName(const std::wstring& name) {
  if (name.empty() || name[0] == L'/' || name[0] == L'\\') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"/\\", start);
    if (end == std::wstring::npos) end = name.size();
    std::wstring component = name.substr(start, end - start);
    // An empty component ("a//b", or a trailing "/") collapses harmlessly.
    if (!component.empty()) {
      if (OnlyDotsAndSpaces(component) || IsReservedDeviceName(component)) return false;
      for (wchar_t c : component)
        if (c == L':' || c < 0x20) return false;
    }
    // The last component has end == size, so start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return true;
}

std::wstring WithoutCurrentFolderComponents(const std::wstring& name) {
  std::wstring out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"/\\", start);
    if (end == std::wstring::npos) end = name.size();
    if (name.compare(start, end - start, L".") != 0) {
      out.append(name, start, end - start);
      if (end < name.size()) out += name[end];
    }
    start = end + 1;
  }
  return out;
}

bool PathIsInsideFolder(const std::wstring& path, const std::wstring& folder) {
  std::wstring full_path = FullPath(path);
  std::wstring full_folder = FullPath(folder);
  if (full_path.empty() || full_folder.empty()) return false;
  // The closing separator makes the prefix match end at a component boundary: without it,
  // C:\outer\x would count as inside C:\out.
  if (full_folder.back() != L'\\') full_folder += L'\\';
  if (full_path.size() <= full_folder.size()) return false;
  return CompareStringOrdinal(full_path.c_str(), static_cast<int>(full_folder.size()), full_folder.c_str(),
                              static_cast<int>(full_folder.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace ketra
