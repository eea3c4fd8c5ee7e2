#include "installer/install_folder.h"

#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <memory>

#include "base/scoped_handle.h"
#include "base/file_paths.h"
#include "base/scope_guard.h"
#include "base/trace.h"

namespace ketra {
namespace {

constexpr wchar_t kRefusedTrace[] = L"Install folder refused (%s): %s\r\n";  // why, the folder

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// True when `path` is `folder` or lies below it.
bool AtOrBelow(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (!SameText(path.substr(0, folder.size()), folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == L'\\';
}

bool IsLink(DWORD attrs) { return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT); }

void AddFolder(std::vector<std::wstring>& list, const std::wstring& path) {
  std::wstring n = NormalizeFolder(path);
  if (!n.empty()) list.push_back(n);
}

std::wstring SpecialFolder(int csidl) {
  wchar_t buf[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf))) return {};
  return buf;
}

std::wstring Environment(const wchar_t* name) {
  wchar_t buf[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableW(name, buf, MAX_PATH);
  return n && n < MAX_PATH ? std::wstring(buf) : std::wstring();
}

// HKLM's ProfileList names the folder that holds every user's profile.
std::wstring ProfilesDirectory() {
  wchar_t raw[MAX_PATH] = {};
  DWORD size = sizeof raw - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
                   L"ProfilesDirectory", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, raw,
                   &size) != ERROR_SUCCESS)
    return {};
  wchar_t expanded[MAX_PATH] = {};
  DWORD n = ExpandEnvironmentStringsW(raw, expanded, MAX_PATH);
  return n && n <= MAX_PATH ? std::wstring(expanded) : std::wstring();
}

// SYSTEM, Administrators and Users with their rights on the install folder.
struct Ace {
  const wchar_t* rights;
  const wchar_t* trustee;
};
constexpr Ace kFolderAces[] = {{L"FA", L"SY"}, {L"FA", L"BA"}, {L"0x1200a9", L"BU"}};  // Users: read and run
constexpr Ace kLogAces[] = {{L"FA", L"SY"}, {L"FA", L"BA"}, {L"0x1301bf", L"BU"}};     // Users: also write, no delete of the folder

template <size_t N>
std::wstring Sddl(const Ace (&aces)[N], const wchar_t* control, const wchar_t* flags) {
  std::wstring out = L"O:BAD:";
  out += control;
  for (const Ace& ace : aces) out += std::wstring(L"(A;") + flags + L";" + ace.rights + L";;;" + ace.trustee + L")";
  return out;
}

// Privileges that let an administrator take over a folder whatever its current
// owner and access list say; enabled for the preparation only.
class PrivilegeScope {
 public:
  PrivilegeScope() {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token_.Put())) return;
    struct {
      DWORD count;
      LUID_AND_ATTRIBUTES privileges[3];
    } wanted = {};
    const wchar_t* names[] = {SE_RESTORE_NAME, SE_BACKUP_NAME, SE_TAKE_OWNERSHIP_NAME};
    for (const wchar_t* name : names) {
      LUID luid;
      if (!LookupPrivilegeValueW(nullptr, name, &luid)) continue;
      wanted.privileges[wanted.count++] = {luid, SE_PRIVILEGE_ENABLED};
    }
    DWORD size = sizeof previous_;
    adjusted_ = AdjustTokenPrivileges(token_.Get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&wanted), size,
                                      reinterpret_cast<TOKEN_PRIVILEGES*>(&previous_), &size) != FALSE;
  }
  ~PrivilegeScope() {
    if (adjusted_)
      AdjustTokenPrivileges(token_.Get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&previous_), 0, nullptr, nullptr);
  }
  PrivilegeScope(const PrivilegeScope&) = delete;
  PrivilegeScope& operator=(const PrivilegeScope&) = delete;

 private:
  UniqueHandle token_;
  bool adjusted_ = false;
  struct {
    DWORD count;
    LUID_AND_ATTRIBUTES privileges[3];
  } previous_ = {};
};

bool MakeDescriptor(FolderPart part, UniqueSecurityDescriptor& out) {
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(InstallFolderSddl(part).c_str(), SDDL_REVISION_1,
                                                              out.Put(), nullptr) != FALSE;
}

// Opens an entry of the tree itself, never what a link points to.
HANDLE OpenForSecurity(const std::wstring& path, bool folder) {
  DWORD access = READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  // A folder is held without delete sharing while its entries are treated, so
  // that it cannot be renamed away and replaced by a link meanwhile.
  DWORD share = folder ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
  return CreateFileW(path.c_str(), access | (folder ? FILE_LIST_DIRECTORY : 0), share, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

bool HandleIsLink(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void TraceFailure(const wchar_t* what, const std::wstring& path) {
  DebugTrace(L"Install folder security failed (%s): %s\r\n", what, path.c_str());
  KETRA_TRACE_ERROR(L"");
}

bool Apply(HANDLE h, FolderPart part, const std::wstring& path) {
  UniqueSecurityDescriptor sd;
  if (!MakeDescriptor(part, sd)) {
    TraceFailure(L"descriptor", path);
    return false;
  }
  if (!SetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd.Get())) {
    TraceFailure(L"apply", path);
    return false;
  }
  return true;
}

// A link found in the tree is removed as a link: anything reached through it
// could be anywhere, and nothing is installed through one.
bool RemoveLinkBelow(const std::wstring& path, DWORD attrs) {
  DebugTrace(kTraceLinkNotFollowed, path.c_str());
  BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!ok) TraceFailure(L"link below", path);
  return ok != FALSE;
}

FolderPart Below(bool in_log, bool folder) {
  if (in_log) return folder ? FolderPart::kBelowLogFolder : FolderPart::kBelowLogFile;
  return folder ? FolderPart::kBelowFolder : FolderPart::kBelowFile;
}

// Gives a folder and everything in it owner and access list anew, top down:
// once a folder's own list is set, nobody but administrators can add to it.
// `rel` is the folder's path relative to the install folder ("" for itself).
bool ResetTree(const std::wstring& path, const std::wstring& rel, FolderPart part, bool in_log) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  UniqueHandle owned(OpenForSecurity(path, true));
  if (!owned) {
    TraceFailure(L"open", path);
    return false;
  }
  HANDLE h = owned.Get();
  if (IsLink(attrs) || HandleIsLink(h)) {
    DebugTrace(kTraceLinkNotFollowed, path.c_str());
    SetLastError(ERROR_REPARSE_TAG_INVALID);
    TraceFailure(L"link", path);
    return false;
  }
  if (!Apply(h, part, path)) return false;

  WIN32_FIND_DATAW fd;
  UniqueFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &fd));
  if (!find) {
    TraceFailure(L"list", path);
    return false;
  }
  do {
    if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
    std::wstring full = path + L"\\" + fd.cFileName;
    std::wstring child_rel = rel.empty() ? std::wstring(fd.cFileName) : rel + L"\\" + fd.cFileName;
    if (IsLink(fd.dwFileAttributes)) {
      if (!RemoveLinkBelow(full, fd.dwFileAttributes)) return false;
      continue;
    }
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      bool log = SameText(child_rel, L"log") || SameText(child_rel, L"ZipUpdater\\log");
      FolderPart child_part = log ? FolderPart::kLogFolder : Below(in_log, true);
      if (!ResetTree(full, child_rel, child_part, in_log || log)) return false;
      continue;
    }
    UniqueHandle file(OpenForSecurity(full, false));
    if (!file) {
      TraceFailure(L"open", full);
      return false;
    }
    if (HandleIsLink(file.Get()) || !Apply(file.Get(), Below(in_log, false), full)) return false;
  } while (FindNextFileW(find.Get(), &fd));
  return true;
}

bool CreateSecured(const std::wstring& path) {
  std::wstring parent = FolderOfPath(path);
  if (parent.size() > 2 && !PathExists(parent)) {
    int rc = SHCreateDirectoryExW(nullptr, parent.c_str(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) {
      SetLastError(DWORD(rc));
      TraceFailure(L"create parent", parent);
      return false;
    }
  }
  UniqueSecurityDescriptor sd;
  if (!MakeDescriptor(FolderPart::kTop, sd)) {
    TraceFailure(L"descriptor", path);
    return false;
  }
  SECURITY_ATTRIBUTES sa = {sizeof sa, sd.Get(), FALSE};
  return CreateDirectoryW(path.c_str(), &sa) != FALSE;
}

}  // namespace

std::wstring NormalizeFolder(const std::wstring& path) {
  // Only a full path from a drive letter: "C:folder" and network paths are not.
  if (path.size() < 2 || !iswalpha(path[0]) || path[1] != L':') return {};
  if (path.size() > 2 && path[2] != L'\\' && path[2] != L'/') return {};
  wchar_t full[MAX_PATH * 2] = {};
  DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
  if (n == 0 || n >= MAX_PATH * 2) return {};
  std::wstring out(full);
  wchar_t longer[MAX_PATH * 2] = {};
  n = GetLongPathNameW(out.c_str(), longer, MAX_PATH * 2);
  if (n > 0 && n < MAX_PATH * 2) out = longer;
  while (out.size() > 2 && out.back() == L'\\') out.pop_back();
  return out;
}

SystemFolders CurrentSystemFolders() {
  SystemFolders s;
  wchar_t buf[MAX_PATH] = {};
  if (GetWindowsDirectoryW(buf, MAX_PATH)) AddFolder(s.windows, buf);
  if (GetSystemWindowsDirectoryW(buf, MAX_PATH)) AddFolder(s.windows, buf);
  for (int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_COMMON_APPDATA, CSIDL_PROFILE})
    AddFolder(s.roots, SpecialFolder(csidl));
  // A 32-bit process is told the (x86) folder for both: the 64-bit one by name.
  for (const wchar_t* name : {L"ProgramW6432", L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramData"})
    AddFolder(s.roots, Environment(name));
  AddFolder(s.profiles, ProfilesDirectory());
  AddFolder(s.profiles, FolderOfPath(SpecialFolder(CSIDL_PROFILE)));
  return s;
}

FolderRefusal CheckInstallFolder(const std::wstring& normalized, const SystemFolders& system) {
  if (normalized.size() < 2) return FolderRefusal::kNotAbsolute;
  if (normalized.size() == 2) return FolderRefusal::kDriveRoot;
  for (const std::wstring& w : system.windows)
    if (AtOrBelow(normalized, w)) return FolderRefusal::kSystemFolder;
  for (const std::wstring& r : system.roots)
    if (SameText(normalized, r)) return FolderRefusal::kSharedRoot;
  for (const std::wstring& p : system.profiles) {
    if (SameText(normalized, p)) return FolderRefusal::kSharedRoot;
    if (SameText(FolderOfPath(normalized), p)) return FolderRefusal::kProfileRoot;
  }
  // Each existing folder on the way, and the folder itself, must be a plain folder.
  for (size_t at = normalized.find(L'\\', 3);; at = normalized.find(L'\\', at + 1)) {
    std::wstring prefix = at == std::wstring::npos ? normalized : normalized.substr(0, at);
    DWORD attrs = GetFileAttributesW(prefix.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) break;
    if (IsLink(attrs)) return FolderRefusal::kReparsePoint;
    if (at == std::wstring::npos) {
      if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return FolderRefusal::kNotAFolder;
      break;
    }
  }
  return FolderRefusal::kAccepted;
}

const wchar_t* RefusalText(FolderRefusal refusal) {
  switch (refusal) {
    case FolderRefusal::kAccepted: return L"accepted";
    case FolderRefusal::kNotAbsolute: return L"not a full path";
    case FolderRefusal::kDriveRoot: return L"drive root";
    case FolderRefusal::kSystemFolder: return L"system folder";
    case FolderRefusal::kSharedRoot: return L"shared folder itself";
    case FolderRefusal::kProfileRoot: return L"user profile";
    case FolderRefusal::kReparsePoint: return L"reparse point";
    case FolderRefusal::kNotAFolder: return L"not a folder";
  }
  return L"";
}

std::wstring InstallFolderSddl(FolderPart part) {
  switch (part) {
    case FolderPart::kTop: return Sddl(kFolderAces, L"P", L"OICI");
    case FolderPart::kLogFolder: return Sddl(kLogAces, L"P", L"OICI");
    case FolderPart::kBelowFolder: return Sddl(kFolderAces, L"AI", L"OICIID");
    case FolderPart::kBelowFile: return Sddl(kFolderAces, L"AI", L"ID");
    case FolderPart::kBelowLogFolder: return Sddl(kLogAces, L"AI", L"OICIID");
    case FolderPart::kBelowLogFile: return Sddl(kLogAces, L"AI", L"ID");
  }
  return {};
}

bool PrepareInstallFolder(const std::wstring& path) {
  std::wstring folder = NormalizeFolder(path);
  FolderRefusal refusal = CheckInstallFolder(folder, CurrentSystemFolders());
  if (refusal != FolderRefusal::kAccepted) {
    DebugTrace(kRefusedTrace, RefusalText(refusal), path.c_str());
    return false;
  }
  PrivilegeScope privileges;
  if (!PathExists(folder) && CreateSecured(folder)) {
    DebugTrace(L"Install folder created secured: %s\r\n", folder.c_str());
    // Made by us with its descriptor; still held and checked, as below.
  }
  if (!PathExists(folder)) {
    TraceFailure(L"create", folder);
    return false;
  }
  // A folder that was there already (or appeared meanwhile) is taken over:
  // owner and lists anew, from the top down. A fresh one is checked the same way.
  // The walk names entries through the long-path form, so that a deep tree is
  // treated whole rather than refused at 260 characters.
  if (!ResetTree(L"\\\\?\\" + folder, L"", FolderPart::kTop, false)) {
    DebugTrace(kRefusedTrace, L"security not applied", path.c_str());
    return false;
  }
  DebugTrace(L"Install folder secured: %s\r\n", folder.c_str());
  return true;
}

bool ValidateInstallDir(const std::wstring& path) {
  if (PathGetDriveNumberW(path.c_str()) == -1) return false;
  int rc = SHCreateDirectory(nullptr, path.c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_EXISTS || rc == ERROR_ALREADY_EXISTS;
}

bool CheckDir(const std::wstring& chosen, const std::wstring& base_path) {
  DebugTrace(L"CheckDir %s, %s", chosen.c_str(), base_path.c_str());
  size_t sep = chosen.find_last_of(L"\\/");
  std::wstring last = sep == std::wstring::npos ? chosen : chosen.substr(sep + 1);
  return last == base_path;
}

unsigned long long VolumeFreeBytes(const std::wstring& path) {
  std::wstring volume = path.substr(0, 2) + L"\\";
  ULARGE_INTEGER avail{}, total{}, free_bytes{};
  if (!GetDiskFreeSpaceExW(volume.c_str(), &avail, &total, &free_bytes)) return 0;
  return free_bytes.QuadPart;
}

unsigned long long RequiredDiskBytes(const std::wstring& text) {
  unsigned long long need = 0;
  if (swscanf(text.c_str(), L"%llu", &need) != 1) return 0;
  return need;
}

}  // namespace ketra
