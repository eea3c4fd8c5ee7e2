#include "installer/install_folder.h"

#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <cwchar>
#include <memory>

#include "base/scoped_handle.h"
#include "base/file_paths.h"
#include "base/privilege.h"
#include "base/resource_names.h"
#include "base/scope_guard.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/ui_language.h"
#include "engine/script_engine.h"
#include "payload/payload_digest.h"

namespace ketra {
namespace {

constexpr wchar_t kRefusedTrace[] = L"Install folder refused (%s): %s\r\n";  // why, the folder


// True when `path` is `folder` or lies below it.
bool AtOrBelow(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (!EqualIgnoringCase(path.substr(0, folder.size()), folder)) return false;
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

// Privileges that let an administrator take over a folder whatever its current
// owner and access list say; enabled for the preparation only: what this scope
// enabled is disabled again when it ends.
class PrivilegeScope {
 public:
  PrivilegeScope() {
    for (size_t i = 0; i < kCount; ++i) EnablePrivilege(kNames[i], true, &enabled_here_[i]);
  }
  ~PrivilegeScope() {
    for (size_t i = 0; i < kCount; ++i)
      if (enabled_here_[i]) EnablePrivilege(kNames[i], false);
  }
  PrivilegeScope(const PrivilegeScope&) = delete;
  PrivilegeScope& operator=(const PrivilegeScope&) = delete;

 private:
  static constexpr size_t kCount = 3;
  static constexpr const wchar_t* kNames[kCount] = {SE_RESTORE_NAME, SE_BACKUP_NAME, SE_TAKE_OWNERSHIP_NAME};
  bool enabled_here_[kCount] = {};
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
  if (!ApplyDescriptorToHandle(h, InstallFolderSddl(part))) {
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
      bool log = EqualIgnoringCase(child_rel, L"log") || EqualIgnoringCase(child_rel, L"ZipUpdater\\log");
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

// The folder last secured and the uninstall entry of the product then.
struct SecuredFolder {
  std::wstring folder;
  std::wstring uninst_key;
};
SecuredFolder& Secured() {
  static SecuredFolder secured;
  return secured;
}

// Folders this process made with the install folder's descriptor.
std::vector<std::wstring>& MadeByUs() {
  static std::vector<std::wstring> made;
  return made;
}

// Creates each missing folder from the top down with the install folder's own
// protected descriptor, so that a parent made here (under D:\, say) is no more
// changeable by others than the folder itself. A folder that appears meanwhile
// is not ours and fails the creation; the caller checks the chain again.
bool CreateSecured(const std::wstring& path) {
  UniqueSecurityDescriptor sd;
  if (!MakeDescriptor(FolderPart::kTop, sd)) {
    TraceFailure(L"descriptor", path);
    return false;
  }
  SECURITY_ATTRIBUTES sa = {sizeof sa, sd.Get(), FALSE};
  for (size_t at = path.find(L'\\', 3);; at = path.find(L'\\', at + 1)) {
    std::wstring prefix = at == std::wstring::npos ? path : path.substr(0, at);
    if (!PathExists(prefix)) {
      if (!CreateDirectoryW(prefix.c_str(), &sa)) {
        TraceFailure(L"create", prefix);
        return false;
      }
      MadeByUs().push_back(prefix);
      if (at != std::wstring::npos) DebugTrace(L"Install folder parent created secured: %s\r\n", prefix.c_str());
    }
    if (at == std::wstring::npos) return true;
  }
}

bool HasEntries(const std::wstring& folder) {
  WIN32_FIND_DATAW fd;
  UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &fd));
  if (!find) return false;
  do {
    if (wcscmp(fd.cFileName, L".") != 0 && wcscmp(fd.cFileName, L"..") != 0) return true;
  } while (FindNextFileW(find.Get(), &fd));
  return false;
}

bool Recorded(const std::wstring& folder, const std::vector<std::wstring>& recorded) {
  for (const std::wstring& r : recorded)
    if (EqualIgnoringCase(r, folder)) return true;
  return false;
}

// Characters no file name may hold; a name ending in a dot or space is one
// that Windows silently changes, so the folder made would not be the one named.
bool BadComponent(const std::wstring& name) {
  if (name == L"." || name == L"..") return false;
  if (name.empty()) return false;
  for (wchar_t c : name)
    if (c < 32 || wcschr(L"<>:\"|?*", c)) return true;
  return name.back() == L'.' || name.back() == L' ';
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
  UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  LARGE_INTEGER size = {};
  if (!f || !GetFileSizeEx(f.Get(), &size) || size.QuadPart <= 0 || size.QuadPart >= (64 << 20)) return false;
  bytes.resize(size_t(size.QuadPart));
  DWORD got = 0;
  return ReadFile(f.Get(), &bytes[0], DWORD(bytes.size()), &got, nullptr) && got == bytes.size();
}

std::wstring RegString(const std::wstring& key, const wchar_t* value) {
  wchar_t buf[MAX_PATH * 2] = {};
  DWORD size = sizeof buf - sizeof(wchar_t);
  if (key.empty() || RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buf, &size) !=
                         ERROR_SUCCESS)
    return {};
  return buf;
}

}  // namespace

FolderRefusal CanonicalFolder(const std::wstring& path, std::wstring* out) {
  // Expanded first: what is checked is what is used, and a later expansion
  // (the launch expands the folder again) must find nothing left to change.
  std::wstring expanded = path;
  if (path.find(L'%') != std::wstring::npos) {
    DWORD need = ExpandEnvironmentStringsW(path.c_str(), nullptr, 0);
    if (need == 0 || need > 32768) return FolderRefusal::kTooLong;
    std::wstring buf(need, L'\0');
    DWORD n = ExpandEnvironmentStringsW(path.c_str(), &buf[0], need);
    if (n == 0 || n > need) return FolderRefusal::kTooLong;
    buf.resize(wcslen(buf.c_str()));
    expanded = buf;
  }
  if (expanded.find(L'%') != std::wstring::npos) return FolderRefusal::kUnexpanded;
  // Only a full path from a drive letter: "C:folder", "\\?\", "\\.\" and
  // network paths are not.
  if (expanded.size() < 2 || !iswalpha(expanded[0]) || expanded[1] != L':') return FolderRefusal::kNotAbsolute;
  if (expanded.size() > 2 && expanded[2] != L'\\' && expanded[2] != L'/') return FolderRefusal::kNotAbsolute;
  for (size_t start = 3; start <= expanded.size();) {
    size_t end = expanded.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = expanded.size();
    if (BadComponent(expanded.substr(start, end - start))) return FolderRefusal::kBadName;
    start = end + 1;
  }
  wchar_t full[MAX_PATH * 2] = {};
  DWORD n = GetFullPathNameW(expanded.c_str(), MAX_PATH * 2, full, nullptr);
  if (n == 0 || n >= MAX_PATH * 2) return FolderRefusal::kTooLong;
  std::wstring result(full);
  wchar_t longer[MAX_PATH * 2] = {};
  n = GetLongPathNameW(result.c_str(), longer, MAX_PATH * 2);
  if (n > 0 && n < MAX_PATH * 2) result = longer;
  while (result.size() > 2 && result.back() == L'\\') result.pop_back();
  if (result.size() > kMaxInstallFolderLength) return FolderRefusal::kTooLong;
  if (out) *out = result;
  return FolderRefusal::kAccepted;
}

std::wstring NormalizeFolder(const std::wstring& path) {
  std::wstring out;
  return CanonicalFolder(path, &out) == FolderRefusal::kAccepted ? out : std::wstring();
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
  AddFolder(s.user_profiles, SpecialFolder(CSIDL_PROFILE));
  // Every profile of the machine, wherever it lies.
  UniqueRegKey list;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0, KEY_READ,
                    list.Put()) == ERROR_SUCCESS) {
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD len = 256;
      LONG rc = RegEnumKeyExW(list.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) continue;
      wchar_t raw[MAX_PATH] = {};
      DWORD size = sizeof raw - sizeof(wchar_t);
      if (RegGetValueW(list.Get(), name, L"ProfileImagePath", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, raw,
                       &size) == ERROR_SUCCESS)
        AddFolder(s.user_profiles, raw);
    }
  }
  return s;
}

FolderRefusal CheckInstallFolder(const std::wstring& normalized, const SystemFolders& system) {
  if (normalized.size() < 2) return FolderRefusal::kNotAbsolute;
  if (normalized.size() == 2) return FolderRefusal::kDriveRoot;
  for (const std::wstring& w : system.windows)
    if (AtOrBelow(normalized, w)) return FolderRefusal::kSystemFolder;
  for (const std::wstring& r : system.roots)
    if (EqualIgnoringCase(normalized, r)) return FolderRefusal::kSharedRoot;
  for (const std::wstring& p : system.profiles) {
    if (EqualIgnoringCase(normalized, p)) return FolderRefusal::kSharedRoot;
    // Each folder in the profiles folder is somebody's (or everybody's, Public).
    if (AtOrBelow(normalized, p)) return FolderRefusal::kProfileRoot;
  }
  // The user owns a profile: anything in it is theirs to rename.
  for (const std::wstring& p : system.user_profiles)
    if (AtOrBelow(normalized, p)) return FolderRefusal::kProfileRoot;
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
    case FolderRefusal::kBadName: return L"bad name";
    case FolderRefusal::kTooLong: return L"too long";
    case FolderRefusal::kUnexpanded: return L"variable left";
    case FolderRefusal::kUnsafeChain: return L"folder on the way not safe";
    case FolderRefusal::kNotRecorded: return L"existing folder not this product's";
  }
  return L"";
}

std::vector<std::wstring> RecordedProductFolders() {
  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  std::vector<std::wstring> out;
  for (const auto& kv : {std::make_pair("global_uninst_sub_key", L"InstallLocation"),
                         std::make_pair("global_reg_sub_key", L"AppPath")}) {
    std::wstring folder = NormalizeFolder(RegString(engine.GetGlobalString(kv.first), kv.second));
    if (!folder.empty()) out.push_back(folder);
  }
  return out;
}

bool PrepareInstallFolder(const std::wstring& path, const std::vector<std::wstring>& recorded,
                          std::wstring* canonical) {
  auto refuse = [&path](const wchar_t* why) {
    DebugTrace(kRefusedTrace, why, path.c_str());
    return false;
  };
  std::wstring folder;
  FolderRefusal refusal = CanonicalFolder(path, &folder);
  if (refusal == FolderRefusal::kAccepted) refusal = CheckInstallFolder(folder, CurrentSystemFolders());
  if (refusal != FolderRefusal::kAccepted) return refuse(RefusalText(refusal));
  // Before anything is made: a folder on the way that others may replace
  // would let them put a look-alike where the install goes.
  std::wstring where;
  ChainResult chain = CheckExistingChain(folder, MadeByUs(), &where);
  if (chain.verdict != ChainVerdict::kSafe) {
    DebugTrace(L"Install folder chain: %s: %s\r\n", ChainVerdictText(chain.verdict), where.c_str());
    return refuse(chain.verdict == ChainVerdict::kLink ? RefusalText(FolderRefusal::kReparsePoint)
                                                       : RefusalText(FolderRefusal::kUnsafeChain));
  }
  // Somebody else's files are not taken over: only an install HKLM records,
  // or a folder this run made itself, may already hold something.
  if (PathExists(folder) && HasEntries(folder) && !Recorded(folder, recorded) && !Recorded(folder, MadeByUs()))
    return refuse(RefusalText(FolderRefusal::kNotRecorded));

  PrivilegeScope privileges;
  if (!PathExists(folder) && CreateSecured(folder)) {
    DebugTrace(L"Install folder created secured: %s\r\n", folder.c_str());
    // Made by us with its descriptor; still held and checked, as below.
  }
  if (!PathExists(folder)) {
    TraceFailure(L"create", folder);
    return false;
  }
  // Made or not, the chain is read again: a parent that appeared meanwhile is
  // not ours.
  chain = CheckExistingChain(folder, MadeByUs(), &where);
  if (chain.verdict != ChainVerdict::kSafe) {
    DebugTrace(L"Install folder chain: %s: %s\r\n", ChainVerdictText(chain.verdict), where.c_str());
    return refuse(RefusalText(FolderRefusal::kUnsafeChain));
  }
  // A folder that was there already (or appeared meanwhile) is taken over:
  // owner and lists anew, from the top down. A fresh one is checked the same way.
  // The walk names entries through the long-path form, so that a deep tree is
  // treated whole rather than refused at 260 characters.
  if (!ResetTree(L"\\\\?\\" + folder, L"", FolderPart::kTop, false)) return refuse(L"security not applied");
  DebugTrace(L"Install folder secured: %s\r\n", folder.c_str());
  // Read here, on the script's thread; the digests are written from the worker.
  Secured() = {folder, KetraScriptEngine::Instance().GetGlobalString("global_uninst_sub_key")};
  if (canonical) *canonical = folder;
  return true;
}

void RecordUninstallScriptDigests() {
  const std::wstring& folder = Secured().folder;
  const std::wstring& key = Secured().uninst_key;
  UniqueRegKey entry;
  // Only into an entry the script made: no entry, nothing to uninstall with.
  if (key.empty() ||
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, entry.Put()) != ERROR_SUCCESS)
    return;
  const std::pair<const wchar_t*, const wchar_t*> files[] = {
      {kUninstallSettingsFile, kUninstallSettingsDigestValue}, {kUninstallScriptFile, kUninstallScriptDigestValue}};
  for (const auto& f : files) {
    std::wstring path = folder + L"\\" + f.first;
    std::string bytes;
    std::wstring hex;
    if (ReadWholeFile(path, bytes)) hex = DigestHex(DigestOfBytes(bytes.data(), bytes.size()));
    if (hex.empty()) {
      // Nothing recorded means the uninstaller refuses the file: an old value must not stay.
      RegDeleteValueW(entry.Get(), f.second);
      DebugTrace(L"Uninstall script digest not recorded: %s\r\n", path.c_str());
      continue;
    }
    LONG rc = RegSetValueExW(entry.Get(), f.second, 0, REG_SZ, reinterpret_cast<const BYTE*>(hex.c_str()),
                             DWORD((hex.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) TraceFailedCall(L"RegSetValueExW", DWORD(rc), L"%s", f.second);
  }
  const std::wstring& language = CurrentUiLanguage();
  // Uninstall.exe speaks the language the install spoke.
  LONG rc = RegSetValueExW(entry.Get(), kUninstallUiLanguageValue, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(language.c_str()),
                           DWORD((language.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) TraceFailedCall(L"RegSetValueExW", DWORD(rc), L"%s", kUninstallUiLanguageValue);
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
  // As %llu reads it, without linking mingw-w64's scanf.
  wchar_t* end = nullptr;
  unsigned long long need = wcstoull(text.c_str(), &end, 10);
  return end == text.c_str() ? 0 : need;
}

}  // namespace ketra
