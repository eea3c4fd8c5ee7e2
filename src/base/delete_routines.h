#pragma once
// The script operations' delete routines over the one delete walk of
// file_paths.h: what they trace, the classic length limit of what they are
// handed, and the current folder moved out of the way.
#include <windows.h>

#include <functional>
#include <string>

namespace ketra {

// Called for each file the Ex delete could not remove: (full path, error code).
using DeleteFailureCallback = std::function<void(const std::wstring& path, DWORD error)>;

// A folder with everything in it, a file, or every match of a pattern; a path
// of 260 units or more is not walked. Failures are not reported.
void DeleteDirectories(const std::wstring& path);
// The same walk, each file that could not be deleted handed to on_failure.
void DeleteDirectoriesEx(const std::wstring& path, const DeleteFailureCallback& on_failure);

// The walk of DeleteDirectories for the operations that report a result: a
// folder with everything in it, a junction or symbolic link as the link alone
// (nothing behind a link is ever touched). Returns the error of the first entry
// that could not be removed, 0 when everything went.
DWORD DeleteTreeWithoutFollowingLinks(const std::wstring& path);

// The current directory is moved to its parent when it is exactly `path`.
void LeaveDirectoryIfCurrent(const std::wstring& path);

}  // namespace ketra
