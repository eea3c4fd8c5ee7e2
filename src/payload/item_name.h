#pragma once
// Which archive item names may be written under a destination folder.
#include <string>

namespace ketra {

// True when the name is a plain relative path that stays inside the folder it
// is extracted to: not empty, no leading separator, no drive or device prefix
// (no ':' anywhere, which also rules out alternate data streams), no component
// made only of dots and spaces ("..", "...", ". "), no reserved device name
// (CON, NUL, COM1, ...), no control characters. Both "/" and "\" separate.
bool IsSafeItemName(const std::wstring& name);

// The name without its "." components ("./bin/./a.exe" is "bin/a.exe"), as
// some writers store every item under the archive's root "."; the other
// components, ".." among them, stay for IsSafeItemName to judge.
std::wstring WithoutCurrentFolderComponents(const std::wstring& name);

// True when the full path of path lies strictly inside the full path of folder
// (both resolved with GetFullPathNameW, compared without regard to case).
bool PathIsInsideFolder(const std::wstring& path, const std::wstring& folder);

}  // namespace ketra
