#include "payload/install_record.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "base/scoped_handle.h"
#include "base/text.h"
#include "base/trace.h"
#include "payload/extract_archive.h"
#include "payload/item_name.h"

namespace ketra {
namespace {

constexpr DWORD kMaxRecordSize = 16u << 20;

std::wstring WithBackslashes(std::wstring name) {
  std::replace(name.begin(), name.end(), L'/', L'\\');
  return name;
}

// The form two names share when the file system takes them for one file.
std::wstring Key(const std::wstring& name) {
  std::wstring key = WithBackslashes(name);
  if (!key.empty()) {
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, key.c_str(), static_cast<int>(key.size()), &key[0],
                  static_cast<int>(key.size()), nullptr, nullptr, 0);
  }
  return key;
}

bool IsOwnName(const std::wstring& name) {
  const size_t n = wcslen(kExtractFolderPrefix);
  return name.size() >= n && CompareStringOrdinal(name.c_str(), static_cast<int>(n), kExtractFolderPrefix,
                                                  static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

// Every folder on the way to name ("a\b\c" gives "a" and "a\b"), keyed.
void AddParentKeys(const std::wstring& name, std::set<std::wstring>* keys) {
  const std::wstring key = Key(name);
  for (size_t p = key.find(L'\\'); p != std::wstring::npos; p = key.find(L'\\', p + 1)) keys->insert(key.substr(0, p));
}

}  // namespace

bool ReadInstallRecord(const std::wstring& path, std::vector<std::wstring>* names) {
  names->clear();
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    TraceFailedCall(L"CreateFileW", error, L"%s", path.c_str());
    return false;
  }
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > kMaxRecordSize) return false;
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!bytes.empty() && (!::ReadFile(file.Get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                         got != bytes.size()))
    return false;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names->push_back(Utf8ToWide(line));
    start = end + 1;
  }
  return true;
}

bool WriteInstallRecord(const std::wstring& path, const std::vector<std::wstring>& names) {
  std::string bytes;
  for (const std::wstring& name : names) bytes += WideToUtf8(name) + "\r\n";
  const std::wstring next = path + L".new";
  {
    UniqueHandle file(CreateFileW(next.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (!file) {
      TraceFailedCall(L"CreateFileW", GetLastError(), L"%s", next.c_str());
      return false;
    }
    DWORD written = 0;
    if (!bytes.empty() && (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                                      nullptr) ||
                           written != bytes.size())) {
      TraceFailedCall(L"WriteFile", GetLastError(), L"%s", next.c_str());
      file.Reset();
      DeleteFileW(next.c_str());
      return false;
    }
  }
  if (!MoveFileExW(next.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    TraceFailedCall(L"MoveFileExW", GetLastError(), L"%s", path.c_str());
    DeleteFileW(next.c_str());
    return false;
  }
  return true;
}

std::vector<std::wstring> StaleFiles(const std::vector<std::wstring>& previous,
                                     const std::vector<std::wstring>& current_files) {
  std::set<std::wstring> current;
  for (const std::wstring& name : current_files) current.insert(Key(name));
  std::set<std::wstring> seen;
  std::vector<std::wstring> stale;
  for (const std::wstring& name : previous) {
    // The list lives in the install folder: whatever it says, nothing
    // outside that folder is ever named.
    if (!IsSafeItemName(name) || IsOwnName(name)) continue;
    const std::wstring key = Key(name);
    if (current.count(key) || !seen.insert(key).second) continue;
    stale.push_back(WithBackslashes(name));
  }
  return stale;
}

std::vector<std::wstring> StaleFolders(const std::vector<std::wstring>& stale,
                                       const std::vector<std::wstring>& current_items) {
  std::set<std::wstring> needed;
  for (const std::wstring& name : current_items) {
    needed.insert(Key(name));
    AddParentKeys(name, &needed);
  }
  std::set<std::wstring> seen;
  std::vector<std::wstring> folders;
  for (const std::wstring& name : stale) {
    const std::wstring plain = WithBackslashes(name);
    for (size_t p = plain.rfind(L'\\'); p != std::wstring::npos && p > 0; p = plain.rfind(L'\\', p - 1)) {
      const std::wstring folder = plain.substr(0, p);
      const std::wstring key = Key(folder);
      if (needed.count(key) || !seen.insert(key).second) continue;
      folders.push_back(folder);
    }
  }
  // Deepest first: a folder is empty only once its subfolders went.
  std::stable_sort(folders.begin(), folders.end(), [](const std::wstring& a, const std::wstring& b) {
    return std::count(a.begin(), a.end(), L'\\') > std::count(b.begin(), b.end(), L'\\');
  });
  return folders;
}

}  // namespace ketra
