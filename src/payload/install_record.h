#pragma once
// The list of files an install placed in its folder. An install over an
// earlier one removes what that one placed and the new payload no longer
// brings, and never anything it did not place itself (a user's own files).
#include <string>
#include <vector>

namespace ketra {

// Reads the list: one name under the install folder per line, UTF-8. A
// missing file gives an empty list (an install made before lists were kept);
// false only when it exists and cannot be read.
bool ReadInstallRecord(const std::wstring& path, std::vector<std::wstring>* names);

// Writes the list whole beside path and then puts it in place of path, so a
// reader sees the old list or the new one, never a part.
bool WriteInstallRecord(const std::wstring& path, const std::vector<std::wstring>& names);

// The names of previous that are no file of current (both names under the
// install folder; "/" and "\" alike, case ignored as the file system does),
// each once, in the order of previous. Names that could land outside the
// folder, or in the extraction's own folders, are never given.
std::vector<std::wstring> StaleFiles(const std::vector<std::wstring>& previous,
                                     const std::vector<std::wstring>& current_files);

// The folders that held stale files and that nothing of current needs (no
// current item is the folder or lies inside it), deepest first.
std::vector<std::wstring> StaleFolders(const std::vector<std::wstring>& stale,
                                       const std::vector<std::wstring>& current_items);

}  // namespace ketra
