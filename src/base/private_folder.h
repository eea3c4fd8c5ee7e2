#pragma once
// Private working folders of an elevated process: where it writes what it
// later runs or loads (a copy of itself, the statistics library). A standard
// user must not be able to guess, replace or write into them.
#include <windows.h>

#include <string>
#include <vector>

#include "base/scoped_handle.h"

namespace ketra {

// Owner Administrators; protected DACL: full control for SYSTEM and
// Administrators only, inherited by everything created inside.
extern const wchar_t kPrivateFolderSddl[];
// The same without the owner, for a caller whose token may not name
// Administrators as owner (not elevated): the caller then owns the folder.
extern const wchar_t kPrivateFolderSddlNoOwner[];

// The descriptor a private folder is created with, built from the text above
// (with or without the owner); free it with LocalFree. Null on failure.
PSECURITY_DESCRIPTOR NewPrivateFolderDescriptor(bool with_owner);

// The system's temporary folder for elevated processes: GetTempPath2W when
// kernel32 has it (SYSTEM gets %SystemRoot%\SystemTemp there), otherwise
// %SystemRoot%\Temp. No trailing backslash; empty when neither is known.
std::wstring ElevatedTempRoot();

// A folder created fresh under a root with an unguessable name. Files copied
// into it stay open against writes, renames and deletes (readers are still
// let in, so the copy can be run or loaded) until Release or destruction; the
// folder and its files are not deleted by the object.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(PrivateFolder&&) = default;
  PrivateFolder& operator=(PrivateFolder&&) = default;

  // Creates the folder under root (ElevatedTempRoot() when empty) with the
  // descriptor above. False, with a trace, when it could not be made.
  bool Create(const std::wstring& root = std::wstring());
  const std::wstring& Path() const { return path_; }

  // Copies a file into the folder under name and holds the copy; true only
  // when the copy has the source's exact content.
  bool CopyIn(const std::wstring& source, const std::wstring& name);
  // Writes bytes into the folder as a file of that name and holds it; true
  // only when the file holds exactly those bytes.
  bool WriteIn(const std::wstring& name, const void* data, size_t size);

  // Lets the copies go (after the program started or the library loaded).
  void Release() { held_.clear(); }
  // Releases the copies and deletes them and the folder; what cannot be
  // deleted now (a loaded library) is scheduled for the next restart.
  void Remove();

 private:
  bool HoldAndCheck(const std::wstring& path, const std::string& expected);

  std::wstring path_;
  std::vector<std::wstring> files_;
  std::vector<UniqueHandle> held_;
};

}  // namespace ketra
