#include "base/folder_security.h"

#include <aclapi.h>
#include <sddl.h>

#include "base/scoped_handle.h"
#include "base/trace.h"

namespace ketra {
namespace {

// NT SERVICE\TrustedInstaller, which owns the system's own folders.
constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool IsTrustedInstaller(PSID sid) {
  static const std::vector<BYTE> ti = [] {
    PSID s = nullptr;
    std::vector<BYTE> out;
    if (ConvertStringSidToSidW(kTrustedInstaller, &s)) {
      out.assign(static_cast<BYTE*>(s), static_cast<BYTE*>(s) + GetLengthSid(s));
      LocalFree(s);
    }
    return out;
  }();
  return !ti.empty() && EqualSid(sid, const_cast<BYTE*>(ti.data()));
}

ACCESS_MASK MapFileGeneric(ACCESS_MASK mask) {
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  MapGenericMask(&mask, &mapping);
  return mask;
}

// A descriptor's own path through a handle that stays on a link itself.
HANDLE OpenNoFollow(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool HandleIsLink(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The name's own attributes as well as the handle's: a link that the open
// went through anyway (Wine's Unix links) still shows as a link by name.
bool IsLink(const std::wstring& path, HANDLE h) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) || HandleIsLink(h);
}

template <size_t N>
std::wstring Sddl(const wchar_t* const (&aces)[N], const wchar_t* control) {
  std::wstring out = L"O:BAD:";
  out += control;
  for (const wchar_t* ace : aces) out += ace;
  return out;
}

}  // namespace

bool AdminAccounts::IsAdmin(PSID sid) const {
  if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
      IsTrustedInstaller(sid))
    return true;
  for (const std::vector<BYTE>& s : extra)
    if (EqualSid(sid, const_cast<BYTE*>(s.data()))) return true;
  return false;
}

AdminAccounts CurrentAdminAccounts() {
  AdminAccounts admins;
  BYTE admin_sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof admin_sid;
  BOOL member = FALSE;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admin_sid, &size) ||
      !CheckTokenMembership(nullptr, admin_sid, &member) || !member)
    return admins;
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put())) return admins;
  BYTE buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD got = 0;
  if (!GetTokenInformation(token.Get(), TokenUser, buf, sizeof buf, &got)) return admins;
  PSID user = reinterpret_cast<TOKEN_USER*>(buf)->User.Sid;
  admins.extra.emplace_back(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
  return admins;
}

ACCESS_MASK RightsOfOthers(PSECURITY_DESCRIPTOR sd, const AdminAccounts& admins) {
  constexpr ACCESS_MASK kEverything = FILE_ALL_ACCESS;
  if (!sd) return kEverything;
  ACCESS_MASK rights = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || !owner) return kEverything;
  // An owner may always rewrite the access list.
  if (!admins.IsAdmin(owner)) rights |= WRITE_DAC | READ_CONTROL;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return kEverything;
  if (!present || !dacl) return kEverything;  // no list: everyone may do everything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return kEverything;
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for what is created below, not for the folder
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        continue;  // never subtracted: an overestimate only refuses more
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        PSID sid = &ace->SidStart;
        // CREATOR OWNER on the object itself matches nobody; OWNER RIGHTS is the owner, judged above.
        if (IsWellKnownSid(sid, WinCreatorOwnerSid) || IsWellKnownSid(sid, WinCreatorGroupSid)) continue;
        if (IsWellKnownSid(sid, WinCreatorOwnerRightsSid) && admins.IsAdmin(owner)) continue;
        if (!admins.IsAdmin(sid)) rights |= MapFileGeneric(ace->Mask);
        continue;
      }
      default:
        return kEverything;  // an entry this check cannot judge
    }
  }
  return rights;
}

ChainResult CheckFolderChain(const std::vector<ChainFolder>& chain, const AdminAccounts& admins) {
  for (size_t i = 0; i < chain.size(); ++i) {
    const ChainFolder& f = chain[i];
    if (!f.sd) return {ChainVerdict::kUnreadable, i};
    ACCESS_MASK others = RightsOfOthers(f.sd, admins);
    if (i > 0 && !f.made_by_us && (others & kFolderTakeoverRights)) return {ChainVerdict::kOthersCanReplace, i};
    if (others & FILE_DELETE_CHILD) return {ChainVerdict::kOthersCanDeleteChild, i};
  }
  return {};
}

const wchar_t* ChainVerdictText(ChainVerdict verdict) {
  switch (verdict) {
    case ChainVerdict::kSafe: return L"safe";
    case ChainVerdict::kOthersCanReplace: return L"others may replace a folder on the way";
    case ChainVerdict::kOthersCanDeleteChild: return L"others may delete in a folder on the way";
    case ChainVerdict::kUnreadable: return L"a folder on the way cannot be read";
    case ChainVerdict::kLink: return L"reparse point";
  }
  return L"";
}

ChainResult CheckExistingChain(const std::wstring& folder, const std::vector<std::wstring>& made_by_us,
                               std::wstring* where, bool with_folder) {
  std::vector<std::wstring> paths;
  if (folder.size() < 2) return {ChainVerdict::kUnreadable, 0};
  paths.push_back(folder.substr(0, 2) + L"\\");
  for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1))
    paths.push_back(folder.substr(0, at));
  if (with_folder && folder.size() > 3) paths.push_back(folder);
  std::vector<UniqueLocalMemory<PSECURITY_DESCRIPTOR>> owned;
  std::vector<ChainFolder> chain;
  for (const std::wstring& p : paths) {
    UniqueHandle h(OpenNoFollow(p, READ_CONTROL | FILE_READ_ATTRIBUTES));
    if (!h) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) break;  // made later
      if (where) *where = p;
      return {ChainVerdict::kUnreadable, chain.size()};
    }
    if (IsLink(p, h.Get())) {
      if (where) *where = p;
      return {ChainVerdict::kLink, chain.size()};
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD rc = GetSecurityInfo(h.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, nullptr, nullptr, &sd);
    if (rc != ERROR_SUCCESS) sd = nullptr;
    owned.emplace_back(sd);
    ChainFolder f;
    f.path = p;
    f.sd = sd;
    for (const std::wstring& m : made_by_us)
      if (CompareStringOrdinal(m.c_str(), -1, p.c_str(), -1, TRUE) == CSTR_EQUAL) f.made_by_us = true;
    chain.push_back(f);
  }
  ChainResult r = CheckFolderChain(chain, CurrentAdminAccounts());
  if (r.verdict != ChainVerdict::kSafe && where && r.index < chain.size()) *where = chain[r.index].path;
  return r;
}

bool ApplyDescriptorToHandle(HANDLE h, const std::wstring& sddl) {
  UniqueSecurityDescriptor sd;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, sd.Put(), nullptr))
    return false;
  // Only this entry: what lies below is treated entry by entry by its caller.
  return SetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd.Get()) != FALSE;
}

bool ApplyDescriptorByHandle(const std::wstring& path, const std::wstring& sddl) {
  UniqueHandle h(OpenNoFollow(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES));
  if (!h) {
    TraceFailedCall(L"CreateFileW", GetLastError(), L"%s", path.c_str());
    return false;
  }
  if (IsLink(path, h.Get())) {
    DebugTrace(kTraceLinkNotFollowed, path.c_str());
    return false;
  }
  if (!ApplyDescriptorToHandle(h.Get(), sddl)) {
    TraceFailedCall(L"SetKernelObjectSecurity", GetLastError(), L"%s", path.c_str());
    return false;
  }
  return true;
}

std::wstring InstallFolderSddl(FolderPart part) {
  static const wchar_t* const kFolder[] = {L"(A;OICI;FA;;;SY)", L"(A;OICI;FA;;;BA)", L"(A;OICI;0x1200a9;;;BU)"};
  // Users: write and create on the log folder itself, modify on what is in it.
  static const wchar_t* const kLog[] = {L"(A;OICI;FA;;;SY)", L"(A;OICI;FA;;;BA)", L"(A;;0x1201bf;;;BU)",
                                        L"(A;OICIIO;0x1301bf;;;BU)"};
  static const wchar_t* const kBelowFolder[] = {L"(A;OICIID;FA;;;SY)", L"(A;OICIID;FA;;;BA)",
                                                L"(A;OICIID;0x1200a9;;;BU)"};
  static const wchar_t* const kBelowFile[] = {L"(A;ID;FA;;;SY)", L"(A;ID;FA;;;BA)", L"(A;ID;0x1200a9;;;BU)"};
  static const wchar_t* const kBelowLogFolder[] = {L"(A;OICIID;FA;;;SY)", L"(A;OICIID;FA;;;BA)",
                                                   L"(A;OICIID;0x1301bf;;;BU)"};
  static const wchar_t* const kBelowLogFile[] = {L"(A;ID;FA;;;SY)", L"(A;ID;FA;;;BA)", L"(A;ID;0x1301bf;;;BU)"};
  switch (part) {
    case FolderPart::kTop: return Sddl(kFolder, L"P");
    case FolderPart::kLogFolder: return Sddl(kLog, L"P");
    case FolderPart::kBelowFolder: return Sddl(kBelowFolder, L"AI");
    case FolderPart::kBelowFile: return Sddl(kBelowFile, L"AI");
    case FolderPart::kBelowLogFolder: return Sddl(kBelowLogFolder, L"AI");
    case FolderPart::kBelowLogFile: return Sddl(kBelowLogFile, L"AI");
  }
  return {};
}

}  // namespace ketra
