#pragma once
// The install folder is made safe before anything is written into it or loaded
// from it. The installer runs elevated, and so does the uninstaller, which
// loads DLLs and scripts from that folder: a folder that a standard user can
// write to, or that leads somewhere else through a link, would hand that user
// the administrator's rights. Both the window and the silent run go through
// PrepareInstallFolder. The window's own checks of the chosen folder and of
// the free disk space are here too.
#include <windows.h>

#include <string>
#include <vector>

#include "base/folder_security.h"

namespace ketra {

// Why a folder is refused; kAccepted when it is not.
enum class FolderRefusal {
  kAccepted,
  kNotAbsolute,     // no drive letter and backslash (relative, network path)
  kDriveRoot,       // D:\ itself
  kSystemFolder,    // the Windows folder or below it
  kSharedRoot,      // Program Files (x86), ProgramData, the profiles folder themselves
  kProfileRoot,     // a user's profile folder or anything in it
  kReparsePoint,    // the folder, or a folder on its way, is a junction or link
  kNotAFolder,      // a file of that name exists
  kBadName,         // a name that Windows would change (trailing dot or space) or cannot hold
  kTooLong,         // longer than a folder CreateDirectoryW can make
  kUnexpanded,      // a %variable% left after expansion, which a later expansion could change
  kUnsafeChain,     // a folder on the way lets another account replace it or delete in it
  kNotRecorded,     // an existing folder with content that HKLM does not record as this product's
};

// The longest install folder: CreateDirectoryW's limit (MAX_PATH less room for
// an 8.3 name), so every later step can reach it without long-path forms.
constexpr size_t kMaxInstallFolderLength = MAX_PATH - 12 - 1;

// The system's folders that an install folder must not be.
struct SystemFolders {
  std::vector<std::wstring> windows;    // these and everything below them
  std::vector<std::wstring> roots;      // these themselves
  std::vector<std::wstring> profiles;   // these themselves; each folder in them and its content
  std::vector<std::wstring> user_profiles;  // these and everything below them
};

// The folders of this system (Windows, Program Files both kinds, ProgramData,
// the profiles folder, every profile HKLM lists and the user's own profile).
SystemFolders CurrentSystemFolders();

// The one form of an install folder that is checked, secured, installed into
// and recorded: environment variables expanded, made absolute from a drive
// letter ("\\?\", "\\.\" and network paths are not), "." and ".." resolved,
// slashes made backslashes, without trailing backslashes ("C:" for a root),
// short names made long where the folder exists; length-checked. Sets `out`
// only when accepted.
FolderRefusal CanonicalFolder(const std::wstring& path, std::wstring* out);

// CanonicalFolder's result, empty when the path is refused.
std::wstring NormalizeFolder(const std::wstring& path);

// The decision on a normalized path against the given system folders; the
// link test looks at the folder and each existing folder on its way.
FolderRefusal CheckInstallFolder(const std::wstring& normalized, const SystemFolders& system);

const wchar_t* RefusalText(FolderRefusal refusal);

// The folders HKLM records as this product's install (InstallLocation of the
// uninstall entry, AppPath of the product key), canonical.
std::vector<std::wstring> RecordedProductFolders();

// Canonicalizes the path and refuses an unsafe folder (trace "Install folder
// refused"): by its path, by the chain of folders above it, and an existing
// folder with content that `recorded` does not hold. Creates missing parents
// and the folder with the install folder's descriptor applied at creation, and
// gives an existing folder and everything below it owner and access list anew
// (a link met below is removed, never followed). On success `canonical` holds
// the folder to install into and record. False means nothing may be installed.
bool PrepareInstallFolder(const std::wstring& path, const std::vector<std::wstring>& recorded,
                          std::wstring* canonical);

// After the install script's OnInstall (on the thread that ran it): the
// SHA-256 of Uninst.dar0 and Uninst.dar1 in the folder PrepareInstallFolder
// last secured, written as values of the HKLM uninstall entry named by
// global_uninst_sub_key (as read then) when the script made that entry. The
// uninstaller runs the two only while they match. Beside them, the run's UI
// language (UILanguage), which the uninstaller then speaks.
void RecordUninstallScriptDigests();

// True when the path starts with a drive letter and the folder exists or can be
// made. Missing folders are created, parents included: a folder that passes
// exists afterwards, even if the install is refused later.
bool ValidateInstallDir(const std::wstring& path);

// True when the last component of a folder chosen by browsing (after its last
// backslash or slash) is the product's base folder name, compared exactly: the
// choice is then taken as it stands, not with the base name appended.
bool CheckDir(const std::wstring& chosen, const std::wstring& base_path);

// The free bytes of the volume named by the path's drive letter and colon: the
// volume's whole free space, not the caller's quota share; 0 when unreadable.
unsigned long long VolumeFreeBytes(const std::wstring& path);

// The bytes the settings ask for (global_need_disk_space, a decimal number);
// a text without a number asks for nothing.
unsigned long long RequiredDiskBytes(const std::wstring& text);

}  // namespace ketra
