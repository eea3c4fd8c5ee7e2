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

// The system's temporary folder for elevated processes: %SystemRoot%\SystemTemp
// where it exists (admin-only), otherwise %SystemRoot%\Temp. Never the user's
// %TMP%: GetTempPath2W gives that to every caller but SYSTEM, and a standard
// user can rename or replace what is in it. No trailing backslash; empty when
// the Windows folder is not known.
std::wstring ElevatedTempRoot();

// True when a folder with this owner and DACL keeps out everyone but SYSTEM,
// Administrators and the caller (the user SID `caller`): the owner is one of
// them and no entry grants anyone else a right to write, delete, add, change
// the permissions or take ownership (reading is harmless). A null DACL or an
// entry of a kind not understood is refused.
bool IsPrivateFolderDescriptor(PSECURITY_DESCRIPTOR sd, PSID caller);

// Opens a folder so that it cannot be renamed or deleted while the handle is
// open (no delete sharing) and never through a link at its last component.
UniqueHandle OpenHeldFolder(const std::wstring& path);
// Checks, through that handle, that it is a folder and not a link, and that
// its owner and DACL are those of a private folder. False, with a trace
// naming `path`, otherwise.
bool CheckHeldFolder(HANDLE folder, const std::wstring& path);

// A folder created fresh under a root with an unguessable name. From its
// creation on the folder is held open against renames and deletes, and its
// owner and DACL are checked through that handle; files copied into it stay
// open against writes, renames and deletes (readers are still let in, so the
// copy can be run or loaded). Both are held until Release or destruction; the
// folder and its files are not deleted by the object.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(PrivateFolder&&) = default;
  PrivateFolder& operator=(PrivateFolder&&) = default;

  // Creates the folder under root (ElevatedTempRoot() when empty) with the
  // descriptor above, opens and checks it. False, with a trace, when it
  // could not be made or fails the check (it is then removed again).
  bool Create(const std::wstring& root = std::wstring());
  const std::wstring& Path() const { return path_; }

  // Copies a file into the folder under name and holds the copy; true only
  // when the copy has the source's exact content.
  bool CopyIn(const std::wstring& source, const std::wstring& name);
  // Writes bytes into the folder as a file of that name and holds it; true
  // only when the file holds exactly those bytes.
  bool WriteIn(const std::wstring& name, const void* data, size_t size);

  // Lets the folder and the copies go (after the program started or the
  // library loaded).
  void Release() {
    held_.clear();
    folder_.Reset();
  }
  // Releases the copies and deletes them and the folder; what cannot be
  // deleted now (a loaded library) is scheduled for the next restart.
  void Remove();

 private:
  bool HoldCreated(const std::wstring& path);
  bool HoldAndCheck(const std::wstring& path, const std::string& expected);

  std::wstring path_;
  std::vector<std::wstring> files_;
  std::vector<UniqueHandle> held_;
  UniqueHandle folder_;
};

}  // namespace ketra
