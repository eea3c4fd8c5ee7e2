#pragma once
// Who may change a folder, and the folder's chain up to its drive root. The
// elevated installer and uninstaller load code from the install folder: a
// folder that a standard user can rename, delete or re-permission, or whose
// parent lets that user remove it, could be swapped for a look-alike. The
// decision works on security descriptors alone, so that it can be tested with
// descriptors written as SDDL; the readers open every folder with
// FILE_FLAG_OPEN_REPARSE_POINT and refuse a link rather than follow it.
#include <windows.h>

#include <string>
#include <vector>

namespace ketra {

// Rights that let their holder replace a folder: delete or rename it, or
// change its owner or access list.
constexpr ACCESS_MASK kFolderTakeoverRights = DELETE | WRITE_DAC | WRITE_OWNER;

// The accounts whose rights count as an administrator's: SYSTEM,
// Administrators, TrustedInstaller, and the given extra ones (the installing
// account itself, when its token is an administrator's).
struct AdminAccounts {
  std::vector<std::vector<BYTE>> extra;  // SIDs
  bool IsAdmin(PSID sid) const;
};

// The account of this process when its token holds the Administrators group.
AdminAccounts CurrentAdminAccounts();

// The rights (generic rights mapped to file rights) that the descriptor's
// access list lets accounts other than administrators have on the object
// itself: inherit-only entries do not count, deny entries are not subtracted,
// an owner that is not an administrator holds WRITE_DAC, and a missing access
// list or an entry that cannot be read gives every right.
ACCESS_MASK RightsOfOthers(PSECURITY_DESCRIPTOR sd, const AdminAccounts& admins);

// One existing folder on the way to a folder, from the drive root down to the
// folder's parent, with the descriptor read from it.
struct ChainFolder {
  std::wstring path;
  PSECURITY_DESCRIPTOR sd = nullptr;  // owner and access list; not owned
  bool made_by_us = false;            // created by this run with the install folder's descriptor
};

enum class ChainVerdict {
  kSafe,
  kOthersCanReplace,     // a folder below the root grants another account DELETE, WRITE_DAC or WRITE_OWNER
  kOthersCanDeleteChild, // a folder (the root included) grants another account FILE_DELETE_CHILD
  kUnreadable,           // a folder's descriptor could not be read
  kLink,                 // a folder on the way is a junction or symbolic link
};

struct ChainResult {
  ChainVerdict verdict = ChainVerdict::kSafe;
  size_t index = 0;  // the folder of the chain that decided
};

// The decision: chain[0] is the drive root, whose own rights do not count
// (roots let users make folders); every later folder must not let another
// account replace it unless this run made it; and no folder of the chain may
// let another account delete its entries, since that removes the next one.
ChainResult CheckFolderChain(const std::vector<ChainFolder>& chain, const AdminAccounts& admins);

const wchar_t* ChainVerdictText(ChainVerdict verdict);

// Reads the descriptors of the existing folders from the root of `folder`
// (a normalized "X:\..." path) down to its parent, or to the folder itself
// with `with_folder`, each through a handle that does not follow a link, and
// decides. `made_by_us` lists folders this run created. The deciding folder's
// path goes to `where`.
ChainResult CheckExistingChain(const std::wstring& folder, const std::vector<std::wstring>& made_by_us,
                               std::wstring* where, bool with_folder = false);

// Applies a descriptor (owner and access list, protected or not as its SDDL
// says) to an entry through a handle opened with FILE_FLAG_OPEN_REPARSE_POINT;
// an entry that turns out to be a link is refused, with a trace. Nothing is
// propagated: what lies below keeps its own descriptors.
bool ApplyDescriptorByHandle(const std::wstring& path, const std::wstring& sddl);
bool ApplyDescriptorToHandle(HANDLE h, const std::wstring& sddl);

// Security descriptors (SDDL) of the install folder: owner Administrators,
// full control for SYSTEM and Administrators, read and run for Users. The log
// folders let Users add and write files and folders, and change what is in
// them, but not delete, rename or re-permission the log folder itself. The
// folder's own list is protected, so nothing is inherited from where it lies;
// what lies below inherits it. Parents the installer creates get kTop too.
enum class FolderPart { kTop, kLogFolder, kBelowFolder, kBelowFile, kBelowLogFolder, kBelowLogFile };
std::wstring InstallFolderSddl(FolderPart part);

// What Users may do on a log folder itself, and on what lies in it.
constexpr ACCESS_MASK kLogFolderUserRights = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | FILE_GENERIC_WRITE;
constexpr ACCESS_MASK kLogContentUserRights = kLogFolderUserRights | DELETE;

}  // namespace ketra
