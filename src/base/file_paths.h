#pragma once
// Paths and folders shared by the installer, the engine, the payload and the
// uninstaller: where a module lives, the temporary folder, existence checks
// and the one walk that deletes a tree without following links.
#include <windows.h>

#include <functional>
#include <string>

namespace ketra {

// The full path of a loaded module (the program itself when null), however long.
std::wstring ModulePath(HMODULE module = nullptr);

// The folder of a loaded module, without a trailing backslash.
std::wstring ModuleFolder(HMODULE module = nullptr);

// Everything before the last backslash ("C:\a\b" gives "C:\a", "C:\a" gives
// "C:"); empty when there is none.
std::wstring FolderOfPath(const std::wstring& path);

// The temporary folder (GetTempPathW) with its trailing backslash; empty when
// it cannot be read or does not fit in MAX_PATH.
std::wstring TempFolder();

// A file or folder of that name exists (and its attributes can be read).
bool PathExists(const std::wstring& path);
// A folder of that name exists.
bool FolderExists(const std::wstring& path);

// What a caller of DeleteTree sees of the walk and where it differs.
struct TreeDeleteOptions {
  // A path (or search pattern) of this many units or more is not walked: the
  // script operations keep the classic 260-unit limit. 0: no limit.
  size_t max_path = 0;
  // Clears a folder's attributes before removing it (a read-only folder
  // cannot be removed otherwise).
  bool clear_folder_attributes = false;
  // Called with each folder met inside the walk before it is walked itself.
  std::function<void(const std::wstring& folder)> on_folder;
  // Called with each junction or symbolic link before it is removed as a link.
  std::function<void(const std::wstring& link)> on_link;
  // Called with each file that could not be deleted and the error of the failed delete.
  std::function<void(const std::wstring& file, DWORD error)> on_file_failure;
  // Called with each walked folder right before it is removed.
  std::function<void(const std::wstring& folder)> before_remove;
};

// Deletes `path`: a folder with everything in it, a file, or every match of a
// wildcard pattern (with the folders among them). Read-only files are made
// normal first. A junction or symbolic link, given or met, is removed as the
// link alone; nothing behind it is touched. Failures do not stop the walk.
// Returns the error of the first entry that could not be removed or listed,
// 0 when everything went.
DWORD DeleteTree(const std::wstring& path, const TreeDeleteOptions& options = {});

}  // namespace ketra
