#pragma once
// Small helpers for tests that touch real folders.
#include <windows.h>

#include <fstream>
#include <string>

namespace ketra_test {

// A fresh, empty folder under the temporary folder, removed by the test's own
// assertions or left for the prefix to be thrown away.
inline std::wstring MakeTempFolder(const std::wstring& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir = std::wstring(temp) + L"ketra-" + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(GetTickCount());
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

inline void WriteFile(const std::wstring& path, const std::string& content) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(h);
}

// Below root, a chain of `depth` folders of 28-unit names with a file at its
// end; returns the file's path (with depth 15, some 450 units past root).
// Made through extended-length paths, as no classic path reaches that deep.
inline std::wstring MakeLongTree(const std::wstring& root, int depth) {
  std::wstring path = root;
  for (int i = 0; i < depth; ++i) {
    path += L"\\folder-" + std::to_wstring(100 + i) + L"-of-a-long-path-xx";
    CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr);
  }
  path += L"\\deep.txt";
  HANDLE h = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  CloseHandle(h);
  return path;
}

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline std::string ReadFile(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ketra_test
