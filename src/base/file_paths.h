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

// How a folder that is a drive's root comes back: bare ("C:", to put a name
// after), or with its backslash ("C:\", the folder itself: "C:" alone means
// drive C's current folder, so a working folder takes this form, as
// PathRemoveFileSpecW gives it).
enum class DriveRoot { kBare, kWithBackslash };

// Everything before the last backslash ("C:\a\b" gives "C:\a", "C:\a" gives
// "C:" or "C:\"); empty when there is none.
std::wstring FolderOfPath(const std::wstring& path, DriveRoot root = DriveRoot::kBare);

// The temporary folder (GetTempPathW) with its trailing backslash; empty when
// it cannot be read or does not fit in MAX_PATH.
std::wstring TempFolder();

// A file or folder of that name exists (and its attributes can be read),
// however long the path.
bool PathExists(const std::wstring& path);
// A folder of that name exists.
bool FolderExists(const std::wstring& path);

// The path in its extended-length form ("\\?\C:\...", "\\?\UNC\server\..."),
// made full first, so that a path longer than MAX_PATH can be opened; a path
// already in a device form is kept. Relative paths resolve against the current
// folder.
std::wstring ExtendedLengthPath(const std::wstring& path);

// The path as the file calls take it: itself while it fits the classic
// limits (folders are held to MAX_PATH - 12 there), its extended-length form
// past them.
std::wstring LongPath(const std::wstring& path);

// Where the system says an open handle is ("\Device\...\name"); empty when
// it cannot tell.
std::wstring FinalPathOf(HANDLE handle);

// What the delete walk may do with an entry it opened by name relative to the
// folder it holds.
enum class OpenedEntry {
  kFile,     // delete it through the handle
  kFolder,   // enter it, then remove it through the handle
  kLink,     // the handle is the link itself: remove it, never enter it
  kRefused,  // the handle is not that entry (the open went through a link or
             // the entry was swapped): neither entered nor deleted
};
// Decides from the entry's attributes as the folder listed it, the attributes
// read through the new handle, the held folder's final path, the entry's name
// and the new handle's final path (either final path may be empty when the
// system cannot tell; the relative open then vouches for the place).
OpenedEntry JudgeOpenedEntry(DWORD listed_attributes, DWORD handle_attributes, const std::wstring& parent_final,
                             const std::wstring& name, const std::wstring& entry_final);

// What a caller of DeleteTree sees of the walk and where it differs.
struct TreeDeleteOptions {
  // A given path (or its search pattern) of this many units or more is not
  // walked: the script operations keep the classic 260-unit limit for what
  // they are handed. What the walk meets inside has no limit. 0: no limit.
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
  // Called with each folder to walk right before it is opened for its removal
  // (the process's current folder is held open by the system and could not
  // be removed).
  std::function<void(const std::wstring& folder)> before_remove;
};

// Deletes `path`: a folder with everything in it, a file, or every match of a
// wildcard pattern (with the folders among them), however long the paths
// inside. Every folder on the way is held open without delete sharing, each
// entry is opened by name relative to its held folder without following a
// link and deleted through that handle, so that swapping a folder for a link
// during the walk cannot redirect it. Read-only files are made normal first. A
// junction or symbolic link, given or met, is removed as the link alone;
// nothing behind it is touched. Failures do not stop the walk.
// Returns the error of the first entry that could not be removed or listed,
// 0 when everything went.
DWORD DeleteTree(const std::wstring& path, const TreeDeleteOptions& options = {});

}  // namespace ketra
