#include "base/file_paths.h"

#include <shlwapi.h>
#include <winternl.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/scoped_handle.h"
#include "base/text.h"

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

std::wstring FolderOfPath(const std::wstring& path, DriveRoot root) {
  size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return std::wstring();
  std::wstring folder = path.substr(0, slash);
  if (root == DriveRoot::kWithBackslash && folder.size() == 2 && folder[1] == L':') folder += L'\\';
  return folder;
}

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring folder(temp, n);
  if (folder.back() != L'\\') folder += L'\\';
  return folder;
}

bool PathExists(const std::wstring& path) {
  return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FolderExists(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(LongPath(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

bool IsReparsePoint(DWORD attrs) {
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}


// ntdll is in every process; its entries are taken from it at run time so
// that the programs import only the usual system DLLs.
template <typename Fn>
Fn NtdllEntry(const char* name) {
  static HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, name))) : nullptr;
}

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

DWORD ErrorOfStatus(NTSTATUS status) {
  static auto to_error = NtdllEntry<RtlNtStatusToDosErrorFn>("RtlNtStatusToDosError");
  return to_error ? to_error(status) : ERROR_GEN_FAILURE;
}

// Opens `name` inside the folder held by `parent`, never through a link: the
// name is looked up in that very folder whatever happened to the path that
// led to it. Folders are opened without delete sharing, so that nobody can
// rename them away while the walk is inside. On failure returns null with the
// last error set.
HANDLE OpenBelow(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG share) {
  UNICODE_STRING uname;
  uname.Buffer = const_cast<PWSTR>(name.c_str());
  uname.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  uname.MaximumLength = uname.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &uname, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io = {};
  static auto create_file = NtdllEntry<NtCreateFileFn>("NtCreateFile");
  if (!create_file) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  HANDLE handle = nullptr;
  NTSTATUS status = create_file(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share, FILE_OPEN,
                                 FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
                                 nullptr, 0);
  if (status < 0) {
    SetLastError(ErrorOfStatus(status));
    return nullptr;
  }
  return handle;
}

DWORD AttributesOf(HANDLE handle) {
  FILE_BASIC_INFO info = {};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof(info))) return INVALID_FILE_ATTRIBUTES;
  return info.FileAttributes;
}

bool SetAttributes(HANDLE handle, DWORD attrs) {
  FILE_BASIC_INFO info = {};
  info.FileAttributes = attrs;
  return SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof(info)) != FALSE;
}

// Marks what the handle refers to for deletion; it goes when the handle is
// closed. 0 or the error.
DWORD DeleteThroughHandle(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)) ? ERROR_SUCCESS
                                                                                                     : GetLastError();
}

struct ListedEntry {
  std::wstring name;
  DWORD attributes;
};

// Every entry of the held folder, read through the handle before anything is
// deleted (deleting while a listing runs can make it skip entries).
DWORD ListHeldFolder(HANDLE folder, std::vector<ListedEntry>* entries) {
  std::vector<unsigned char> buffer(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, cls, buffer.data(), static_cast<DWORD>(buffer.size()))) {
      DWORD error = GetLastError();
      return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
    }
    cls = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      auto* info = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") entries->push_back({std::move(name), info->FileAttributes});
      if (!info->NextEntryOffset) break;
      at += info->NextEntryOffset;
    }
  }
}

// The walk's state: the caller's options and the first error met.
struct Walk {
  const TreeDeleteOptions& options;
  DWORD first_error = ERROR_SUCCESS;
  void Note(DWORD error) {
    if (error != ERROR_SUCCESS && first_error == ERROR_SUCCESS) first_error = error;
  }
};

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr ULONG kHeldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Removes an entry that is a junction, symbolic link or mount point: through
// a handle that is the link itself, never what it points to. A handle that
// went through the link is left alone.
void RemoveLink(Walk& walk, UniqueHandle handle, DWORD handle_attrs, const std::wstring& shown) {
  if (walk.options.on_link) walk.options.on_link(shown);
  if (!IsReparsePoint(handle_attrs)) {
    walk.Note(ERROR_CANT_ACCESS_FILE);
    return;
  }
  walk.Note(DeleteThroughHandle(handle.Get()));
}

void EmptyHeldFolder(Walk& walk, HANDLE folder, const std::wstring& shown,
                     const std::vector<ListedEntry>* listed = nullptr);

// Where a folder being walked can be opened again: by name inside its held
// parent, or by the caller's path for the folder the walk was given.
struct FolderPlace {
  HANDLE parent;
  const std::wstring& parent_final;
  const std::wstring& name;  // the path itself when there is no parent
};

UniqueHandle OpenFolderAt(const FolderPlace& place, ACCESS_MASK access) {
  if (place.parent) return UniqueHandle(OpenBelow(place.parent, place.name, access, kHeldShare));
  return UniqueHandle(CreateFileW(ExtendedLengthPath(place.name).c_str(), access | SYNCHRONIZE, kHeldShare, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Opens a folder for its walk, able to remove it afterwards when nobody else
// holds it; *can_delete tells which.
UniqueHandle OpenFolderForWalk(const FolderPlace& place, bool* can_delete) {
  *can_delete = true;
  UniqueHandle handle = OpenFolderAt(place, kFolderAccess | DELETE);
  if (!handle && GetLastError() == ERROR_SHARING_VIOLATION) {
    // Someone holds it (the process's current folder, say): its content
    // still goes.
    *can_delete = false;
    handle = OpenFolderAt(place, kFolderAccess);
  }
  return handle;
}

// Walks and removes the folder held by `handle`, shown to callbacks as
// `shown`.
void RemoveHeldFolder(Walk& walk, UniqueHandle handle, bool can_delete, const FolderPlace& place,
                      const std::wstring& shown) {
  EmptyHeldFolder(walk, handle.Get(), shown);
  if (walk.options.before_remove) walk.options.before_remove(shown);
  if (!can_delete) {
    // Opened again for the delete once the folder was left; the parent is
    // still held, and whatever the name now gives is judged again.
    handle.Reset();
    handle = OpenFolderAt(place, kFolderAccess | DELETE);
    if (!handle) {
      walk.Note(GetLastError());
      return;
    }
    const DWORD attrs = AttributesOf(handle.Get());
    OpenedEntry judged =
        place.parent ? JudgeOpenedEntry(FILE_ATTRIBUTE_DIRECTORY, attrs, place.parent_final, place.name,
                                        FinalPathOf(handle.Get()))
                     : (IsReparsePoint(attrs) ? OpenedEntry::kLink : OpenedEntry::kFolder);
    if (judged == OpenedEntry::kLink) {
      RemoveLink(walk, std::move(handle), attrs, shown);
      return;
    }
    if (judged != OpenedEntry::kFolder) {
      walk.Note(ERROR_CANT_ACCESS_FILE);
      return;
    }
  }
  if (walk.options.clear_folder_attributes) SetAttributes(handle.Get(), FILE_ATTRIBUTE_NORMAL);
  walk.Note(DeleteThroughHandle(handle.Get()));
}

void DeleteEntry(Walk& walk, HANDLE parent, const std::wstring& parent_final, const ListedEntry& entry,
                 const std::wstring& shown) {
  const TreeDeleteOptions& options = walk.options;
  const bool listed_folder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsReparsePoint(entry.attributes);
  bool can_delete = true;
  const FolderPlace place{parent, parent_final, entry.name};
  UniqueHandle handle = listed_folder ? OpenFolderForWalk(place, &can_delete)
                                      : UniqueHandle(OpenBelow(parent, entry.name,
                                                               DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                                               kHeldShare | FILE_SHARE_DELETE));
  if (!handle) {
    DWORD error = GetLastError();
    if (IsReparsePoint(entry.attributes) && options.on_link) options.on_link(shown);
    walk.Note(error);
    if (!listed_folder && !IsReparsePoint(entry.attributes) && options.on_file_failure)
      options.on_file_failure(shown, error);
    return;
  }
  const DWORD handle_attrs = AttributesOf(handle.Get());
  switch (JudgeOpenedEntry(entry.attributes, handle_attrs, parent_final, entry.name, FinalPathOf(handle.Get()))) {
    case OpenedEntry::kLink:
      RemoveLink(walk, std::move(handle), handle_attrs, shown);
      return;
    case OpenedEntry::kRefused:
      // Not the entry that was listed here: never entered, never deleted.
      if (options.on_link) options.on_link(shown);
      walk.Note(ERROR_CANT_ACCESS_FILE);
      return;
    case OpenedEntry::kFolder:
      if (!listed_folder) {
        // Listed as a file, found a folder: open it again as a folder.
        handle.Reset();
        handle = OpenFolderForWalk(place, &can_delete);
        if (!handle) {
          walk.Note(GetLastError());
          return;
        }
        if (JudgeOpenedEntry(entry.attributes | FILE_ATTRIBUTE_DIRECTORY, AttributesOf(handle.Get()), parent_final,
                             entry.name, FinalPathOf(handle.Get())) != OpenedEntry::kFolder) {
          walk.Note(ERROR_CANT_ACCESS_FILE);
          return;
        }
      }
      if (options.on_folder) options.on_folder(shown);
      RemoveHeldFolder(walk, std::move(handle), can_delete, place, shown);
      return;
    case OpenedEntry::kFile:
      break;
  }
  if (handle_attrs & FILE_ATTRIBUTE_READONLY) SetAttributes(handle.Get(), FILE_ATTRIBUTE_NORMAL);
  if (DWORD error = DeleteThroughHandle(handle.Get())) {
    walk.Note(error);
    if (options.on_file_failure) options.on_file_failure(shown, error);
  }
}

// Deletes what is inside the held folder (the `listed` entries of it when
// given); shown is the folder as callers name it.
void EmptyHeldFolder(Walk& walk, HANDLE folder, const std::wstring& shown, const std::vector<ListedEntry>* listed) {
  std::vector<ListedEntry> entries;
  if (!listed) {
    walk.Note(ListHeldFolder(folder, &entries));
    listed = &entries;
  }
  const std::wstring folder_final = FinalPathOf(folder);
  for (const ListedEntry& entry : *listed) {
    DeleteEntry(walk, folder, folder_final, entry, shown.empty() ? entry.name : shown + L"\\" + entry.name);
  }
}

}  // namespace

std::wstring ExtendedLengthPath(const std::wstring& path) {
  if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0 || path.compare(0, 4, L"\\??\\") == 0)
    return path;
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return full;
}

std::wstring LongPath(const std::wstring& path) {
  return path.size() < MAX_PATH - 12 ? path : ExtendedLengthPath(path);
}

std::wstring FinalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n + 1);
  }
}

OpenedEntry JudgeOpenedEntry(DWORD listed_attributes, DWORD handle_attributes, const std::wstring& parent_final,
                             const std::wstring& name, const std::wstring& entry_final) {
  if (handle_attributes == INVALID_FILE_ATTRIBUTES) return OpenedEntry::kRefused;
  // The handle is the link itself: it may be removed, never entered.
  if (IsReparsePoint(handle_attributes)) return OpenedEntry::kLink;
  // Listed as a link but opened as something else: the open went through it.
  if (IsReparsePoint(listed_attributes)) return OpenedEntry::kRefused;
  // Where the system says the handle is must be the held folder's entry of
  // that name; a system that cannot tell leaves the relative open to vouch.
  if (!parent_final.empty() && !entry_final.empty()) {
    std::wstring expected = parent_final;
    if (expected.back() != L'\\') expected += L'\\';
    if (!EqualIgnoringCase(entry_final, expected + name)) return OpenedEntry::kRefused;
  }
  return (handle_attributes & FILE_ATTRIBUTE_DIRECTORY) ? OpenedEntry::kFolder : OpenedEntry::kFile;
}

DWORD DeleteTree(const std::wstring& path, const TreeDeleteOptions& options) {
  const size_t limit = options.max_path;
  if (limit && path.size() >= limit) return ERROR_FILENAME_EXCED_RANGE;
  DWORD attrs = GetFileAttributesW(ExtendedLengthPath(path).c_str());
  const bool is_dir = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
  Walk walk{options};

  if (IsReparsePoint(attrs) || is_dir) {
    // The folder's own search pattern must fit the limit as well.
    if (limit && !IsReparsePoint(attrs) && path.size() + (path.back() == L'\\' ? 3 : 4) >= limit)
      return ERROR_FILENAME_EXCED_RANGE;
    const std::wstring no_final;
    const FolderPlace place{nullptr, no_final, path};
    bool can_delete = true;
    UniqueHandle held = OpenFolderForWalk(place, &can_delete);
    if (!held && !IsReparsePoint(attrs)) return GetLastError();
    const DWORD held_attrs = held ? AttributesOf(held.Get()) : INVALID_FILE_ATTRIBUTES;
    // A link given as the path itself is removed as a link, as one met inside.
    if (IsReparsePoint(attrs) || IsReparsePoint(held_attrs)) {
      if (!held) {
        DWORD error = GetLastError();
        if (options.on_link) options.on_link(path);
        return error;
      }
      RemoveLink(walk, std::move(held), held_attrs, path);
      return walk.first_error;
    }
    RemoveHeldFolder(walk, std::move(held), can_delete, place, path);
    return walk.first_error;
  }

  // A file or a wildcard pattern: its folder is held, the matches are opened
  // inside it.
  if (limit && path.size() >= limit) return ERROR_FILENAME_EXCED_RANGE;
  size_t slash = path.find_last_of(L"\\/");
  std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash + 1);
  std::wstring shown = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
  UniqueHandle held(CreateFileW(ExtendedLengthPath(folder).c_str(), kFolderAccess | SYNCHRONIZE, kHeldShare, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!held) return GetLastError();
  // The search decides what matches (long and short names alike); a pattern
  // that matches nothing ends the delete.
  std::vector<ListedEntry> matches;
  WIN32_FIND_DATAW fd;
  UniqueFindHandle find(FindFirstFileW(ExtendedLengthPath(path).c_str(), &fd));
  if (!find) return GetLastError();
  do {
    if (wcscmp(fd.cFileName, L".") != 0 && wcscmp(fd.cFileName, L"..") != 0)
      matches.push_back({fd.cFileName, fd.dwFileAttributes});
  } while (FindNextFileW(find.Get(), &fd));
  find.Reset();
  EmptyHeldFolder(walk, held.Get(), shown, &matches);
  return walk.first_error;
}

}  // namespace ketra
