#include "uninstall_outcome.h"

#include <windows.h>

#include <algorithm>

#include "base/file_paths.h"
#include "base/scoped_handle.h"
#include "base/text.h"
#include "base/trace.h"

namespace ketra {
namespace {

constexpr size_t kMaxListed = 50;

bool EndsWithPath(const std::wstring& path, const std::wstring& tail) {
  if (tail.empty() || path.size() <= tail.size() || path[path.size() - tail.size() - 1] != L'\\') return false;
  return CompareStringOrdinal(path.c_str() + path.size() - tail.size(), static_cast<int>(tail.size()), tail.c_str(),
                              static_cast<int>(tail.size()), TRUE) == CSTR_EQUAL;
}


std::wstring ErrorText(DWORD error) {
  std::wstring t = SystemErrorText(error);
  while (!t.empty() && t.back() == L'.') t.pop_back();
  return L"error " + std::to_wstring(error) + (t.empty() ? L"" : L", " + t);
}

// Why a file cannot be deleted, asked without deleting it: an open for
// deletion fails as the delete did (in use, access denied).
std::wstring WhyItStays(const std::wstring& path, DWORD attributes) {
  UniqueHandle probe(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr));
  if (!probe) return ErrorText(GetLastError());
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return L"a link, never followed";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return L"a folder not removed";
  return L"not removed by the uninstall script";
}

void ListRemaining(const std::wstring& folder, std::vector<std::wstring>* lines, size_t* count) {
  WIN32_FIND_DATAW found;
  UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!find) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L'\\' + name;
    const bool into = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                      !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (into) {
      const size_t before = *count;
      ListRemaining(path, lines, count);
      if (*count > before) continue;  // its files tell why it stays
    }
    if ((*count)++ < kMaxListed) lines->push_back(L"  left: " + path + L" (" + WhyItStays(path, found.dwFileAttributes) + L")");
  } while (FindNextFileW(find.Get(), &found));
}

bool KeyExists(const std::wstring& key) {
  UniqueRegKey k;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, k.Put()) == ERROR_SUCCESS;
}

// Deletes key under HKLM when it holds no subkey and no value.
bool RemoveKeyIfEmpty(const std::wstring& key) {
  UniqueRegKey k;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, k.Put()) != ERROR_SUCCESS) return true;
  DWORD subkeys = 0, values = 0;
  if (RegQueryInfoKeyW(k.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS ||
      subkeys != 0 || values != 0)
    return false;
  k.Reset();
  LONG rc = RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  if (rc != ERROR_SUCCESS) TraceFailedCall(L"RegDeleteKeyW", static_cast<unsigned long>(rc), L"HKLM\\%s", key.c_str());
  return rc == ERROR_SUCCESS;
}

}  // namespace

std::wstring NormalFolder(std::wstring folder) {
  if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return folder;
}

std::wstring InFolder(const std::wstring& folder, const wchar_t* name) {
  return (!folder.empty() && folder.back() == L'\\') ? folder + name : folder + L'\\' + name;
}

bool IsDriveRoot(const std::wstring& folder) {
  const std::wstring f = NormalFolder(folder);
  return f.size() == 3 && f[1] == L':' && f[2] == L'\\';
}

std::vector<std::wstring> ProductParentFolders(const std::wstring& install_dir, const std::wstring& install_basepath) {
  std::vector<std::wstring> parents;
  std::wstring base = install_basepath;
  while (!base.empty() && base.back() == L'\\') base.pop_back();
  const std::wstring dir = NormalFolder(install_dir);
  if (IsDriveRoot(dir) || !EndsWithPath(dir, base)) return parents;
  std::wstring folder = dir;
  // One parent for each separator in the product's own path.
  for (size_t n = std::count(base.begin(), base.end(), L'\\'); n > 0; --n) {
    folder = FolderOfPath(folder);
    if (folder.empty() || IsDriveRoot(NormalFolder(folder))) break;
    parents.push_back(folder);
  }
  return parents;
}

std::vector<std::wstring> ProductParentKeys(const std::wstring& product_key) {
  std::vector<std::wstring> parents;
  std::wstring key = product_key;
  while (!key.empty() && key.back() == L'\\') key.pop_back();
  // A key inside one that Windows keeps is no product's own, nor its parents.
  for (size_t from = 0; from <= key.size();) {
    size_t cut = key.find(L'\\', from);
    if (cut == std::wstring::npos) cut = key.size();
    const std::wstring part = key.substr(from, cut - from);
    if (EqualIgnoringCase(part, L"WOW6432Node") || EqualIgnoringCase(part, L"Classes") || EqualIgnoringCase(part, L"Microsoft") ||
        EqualIgnoringCase(part, L"Policies"))
      return parents;
    from = cut + 1;
  }
  for (size_t p = key.rfind(L'\\'); p != std::wstring::npos && p > 0; p = key.rfind(L'\\', p - 1)) {
    const std::wstring parent = key.substr(0, p);
    const size_t cut = parent.rfind(L'\\');
    if (cut == std::wstring::npos) break;  // a first-level key such as SOFTWARE
    parents.push_back(parent);
  }
  return parents;
}

void RemoveEmptyProductParents(const std::wstring& install_dir, const std::wstring& install_basepath,
                               const std::wstring& product_key) {
  if (!install_dir.empty() && !PathExists(install_dir)) {
    for (const std::wstring& folder : ProductParentFolders(install_dir, install_basepath)) {
      const DWORD a = GetFileAttributesW(folder.c_str());
      if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) break;
      if (!RemoveDirectoryW(folder.c_str())) break;  // not empty: someone else's too
      DebugTrace(L"uninstaller: removed the empty folder %s\r\n", folder.c_str());
    }
  }
  if (!product_key.empty() && !KeyExists(product_key)) {
    for (const std::wstring& key : ProductParentKeys(product_key)) {
      if (!RemoveKeyIfEmpty(key)) break;
      DebugTrace(L"uninstaller: removed the empty key HKLM\\%s\r\n", key.c_str());
    }
  }
}

std::vector<std::wstring> WhatRemains(const std::wstring& install_dir, const std::vector<std::wstring>& keys) {
  std::vector<std::wstring> lines;
  if (IsDriveRoot(install_dir)) {
    lines.push_back(L"install folder " + NormalFolder(install_dir) +
                    L" remains: a drive root, whose files the uninstall leaves alone");
  } else if (PathExists(install_dir)) {
    lines.push_back(L"install folder " + install_dir + L" remains:");
    size_t count = 0;
    ListRemaining(install_dir, &lines, &count);
    if (count > kMaxListed) lines.push_back(L"  and " + std::to_wstring(count - kMaxListed) + L" more");
  }
  for (const std::wstring& key : keys)
    if (!key.empty() && KeyExists(key)) lines.push_back(L"registry key HKLM\\" + key + L" remains");
  return lines;
}

}  // namespace ketra
