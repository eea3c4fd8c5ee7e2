#include "base/file_paths.h"

#include <shlwapi.h>

#include <memory>

#include "base/scoped_handle.h"

namespace ketra {

std::wstring ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring ModuleFolder(HMODULE module) { return FolderOfPath(ModulePath(module)); }

std::wstring FolderOfPath(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring folder(temp, n);
  if (folder.back() != L'\\') folder += L'\\';
  return folder;
}

bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool FolderExists(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

bool IsReparsePoint(DWORD attrs) {
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Removes a junction, symbolic link or mount point itself, never what it
// points to: RemoveDirectoryW and DeleteFileW act on the link. Nothing below
// it is ever enumerated.
DWORD RemoveLinkOnly(const std::wstring& path, DWORD attrs, const TreeDeleteOptions& options) {
  if (options.on_link) options.on_link(path);
  BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  return ok ? ERROR_SUCCESS : GetLastError();
}

// The walk holds each folder it enters open without delete sharing, so that
// nobody can rename it away and put a link in its place while its entries are
// deleted by name. A folder is checked for being a link both by name and
// through that handle.
class HeldFolder {
 public:
  explicit HeldFolder(const std::wstring& path)
      : handle_(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)) {}
  bool IsLink() const {
    BY_HANDLE_FILE_INFORMATION info;
    return handle_ && GetFileInformationByHandle(handle_.Get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  void Release() { handle_.Reset(); }

 private:
  UniqueHandle handle_;
};

// "folder\*.*": the shell's joining rule where it applies (the classic
// buffer), a plain join past it.
bool SearchPatternOf(const std::wstring& folder, std::wstring* pattern) {
  if (folder.size() < MAX_PATH) {
    wchar_t combined[MAX_PATH] = {};
    if (!PathCombineW(combined, folder.c_str(), L"*.*")) return false;
    *pattern = combined;
    return true;
  }
  *pattern = folder.back() == L'\\' ? folder + L"*.*" : folder + L"\\*.*";
  return true;
}

}  // namespace

DWORD DeleteTree(const std::wstring& path, const TreeDeleteOptions& options) {
  const size_t limit = options.max_path;
  if (limit && path.size() >= limit) return ERROR_FILENAME_EXCED_RANGE;
  DWORD attrs = GetFileAttributesW(path.c_str());
  // A link given as the path itself is removed as a link, as one met inside.
  if (IsReparsePoint(attrs)) return RemoveLinkOnly(path, attrs, options);
  bool is_dir = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
  std::wstring pattern;
  std::wstring parent;
  if (is_dir) {
    if (!SearchPatternOf(path, &pattern)) return ERROR_FILENAME_EXCED_RANGE;
    parent = path;
  } else {
    pattern = path;
    size_t slash = pattern.find_last_of(L"\\/");
    parent = slash == std::wstring::npos ? std::wstring() : pattern.substr(0, slash);
  }
  if (limit && pattern.size() >= limit) return ERROR_FILENAME_EXCED_RANGE;

  std::unique_ptr<HeldFolder> held;
  if (is_dir) {
    held = std::make_unique<HeldFolder>(path);
    if (held->IsLink()) {
      held->Release();
      return RemoveLinkOnly(path, attrs, options);
    }
  }

  DWORD first_error = ERROR_SUCCESS;
  auto note = [&first_error](DWORD error) {
    if (first_error == ERROR_SUCCESS) first_error = error;
  };
  WIN32_FIND_DATAW fd;
  UniqueFindHandle find(FindFirstFileW(pattern.c_str(), &fd));
  if (!find) return GetLastError();
  do {
    if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
    std::wstring full = parent.empty() ? std::wstring(fd.cFileName) : parent + L"\\" + fd.cFileName;
    if (IsReparsePoint(fd.dwFileAttributes)) {
      if (DWORD error = RemoveLinkOnly(full, fd.dwFileAttributes, options)) note(error);
      continue;
    }
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (options.on_folder) options.on_folder(full);
      if (DWORD error = DeleteTree(full, options)) note(error);
      continue;
    }
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(full.c_str())) {
      DWORD error = GetLastError();
      note(error);
      if (options.on_file_failure) options.on_file_failure(full, error);
    }
  } while (FindNextFileW(find.Get(), &fd));
  find.Reset();

  if (is_dir) {
    held.reset();
    if (options.before_remove) options.before_remove(path);
    if (options.clear_folder_attributes) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Last call of the walk: a caller may still read its error.
    if (!RemoveDirectoryW(path.c_str())) note(GetLastError());
  }
  return first_error;
}

}  // namespace ketra
