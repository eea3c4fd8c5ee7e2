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

namespace ketra {

// Why a folder is refused; kAccepted when it is not.
enum class FolderRefusal {
  kAccepted,
  kNotAbsolute,     // no drive letter and backslash (relative, network path)
  kDriveRoot,       // D:\ itself
  kSystemFolder,    // the Windows folder or below it
  kSharedRoot,      // Program Files (x86), ProgramData, the profiles folder themselves
  kProfileRoot,     // a user's profile folder itself
  kReparsePoint,    // the folder, or a folder on its way, is a junction or link
  kNotAFolder,      // a file of that name exists
};

// The system's folders that an install folder must not be.
struct SystemFolders {
  std::vector<std::wstring> windows;    // these and everything below them
  std::vector<std::wstring> roots;      // these themselves
  std::vector<std::wstring> profiles;   // these themselves and each folder directly in them
};

// The folders of this system (Windows, Program Files both kinds, ProgramData,
// the profiles folder and the user's own profile).
SystemFolders CurrentSystemFolders();

// The path made absolute and without trailing backslashes ("C:" for a root);
// short names are made long where the folder exists. Empty when it cannot be.
std::wstring NormalizeFolder(const std::wstring& path);

// The decision on a normalized path against the given system folders; the
// link test looks at the folder and each existing folder on its way.
FolderRefusal CheckInstallFolder(const std::wstring& normalized, const SystemFolders& system);

const wchar_t* RefusalText(FolderRefusal refusal);

// Security descriptors (SDDL) of the install folder: owner Administrators,
// full control for SYSTEM and Administrators, read and run for Users; the log
// folders also writable by Users. The folder's own list is protected, so
// nothing is inherited from where it lies; what lies below inherits it.
enum class FolderPart { kTop, kLogFolder, kBelowFolder, kBelowFile, kBelowLogFolder, kBelowLogFile };
std::wstring InstallFolderSddl(FolderPart part);

// Refuses an unsafe folder (trace "Install folder refused"), creates a missing
// one with its security descriptor applied at creation, and gives an existing
// one and everything below it owner and access list anew (a link met below is
// removed, never followed). False means nothing may be installed there.
bool PrepareInstallFolder(const std::wstring& path);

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
