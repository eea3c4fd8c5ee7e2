#include "base/private_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>

#include <algorithm>
#include <cwchar>

#include "base/file_paths.h"
#include "base/trace.h"

namespace ketra {

// P shuts out entries inherited from the root folder, and OICI passes these two on to new files,
// which is why WriteIn can create its files without a descriptor of its own.
const wchar_t kPrivateFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
const wchar_t kPrivateFolderSddlNoOwner[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

namespace {

// Stops at three characters so that "C:\" keeps its backslash; "C:" alone means the current folder
// of that drive.
std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// 128 bits from the system's random source, as 32 hex digits.
std::wstring RandomName() {
  GUID g = {};
  if (FAILED(CoCreateGuid(&g))) return std::wstring();
  wchar_t text[64] = {};
  swprintf(text, 64, L"ketra-%08lx%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", static_cast<unsigned long>(g.Data1),
           g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
           g.Data4[7]);
  return text;
}

bool CreateWithDescriptor(const std::wstring& path, bool with_owner) {
  UniqueSecurityDescriptor sd(NewPrivateFolderDescriptor(with_owner));
  if (!sd) {
    KETRA_TRACE_ERROR(L"private folder: descriptor not built");
    return false;
  }
  SECURITY_ATTRIBUTES sa = {sizeof sa, sd.Get(), FALSE};
  // The caller reads the last error; the owner leaves it alone.
  return CreateDirectoryW(path.c_str(), &sa) != FALSE;
}

// Reads from the start of the file in pieces of at most 1 MiB, so 2.5 MiB takes three full reads.
// A file over 256 MiB is refused, an empty one succeeds, and running out of data before the
// expected size is a failure.
bool ReadAll(HANDLE f, std::string& out) {
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(f, &size) || size.QuadPart > (256 << 20)) return false;
  out.resize(static_cast<size_t>(size.QuadPart));
  LARGE_INTEGER zero = {};
  if (!SetFilePointerEx(f, zero, nullptr, FILE_BEGIN)) return false;
  size_t done = 0;
  while (done < out.size()) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - done, 1 << 20));
    if (!ReadFile(f, &out[done], want, &got, nullptr) || got == 0) return false;
    done += got;
  }
  return true;
}

}  // namespace

PSECURITY_DESCRIPTOR NewPrivateFolderDescriptor(bool with_owner) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(with_owner ? kPrivateFolderSddl : kPrivateFolderSddlNoOwner,
                                                            SDDL_REVISION_1, &sd, nullptr))
    return nullptr;
  return sd;
}

std::wstring ElevatedTempRoot() {
  wchar_t windows[MAX_PATH] = {};
  UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::wstring();
  std::wstring root = WithoutTrailingSlash(windows);
  // SystemTemp is only there from the Windows 11 and Windows 10 updates of
  // 2022 on; a link in its place is not taken for it.
  DWORD attrs = GetFileAttributesW((root + L"\\SystemTemp").c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    return root + L"\\SystemTemp";
  return root + L"\\Temp";
}

namespace {

bool SidIsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE buf[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buf;
  return CreateWellKnownSid(type, nullptr, buf, &size) && EqualSid(sid, buf);
}

bool IsTrusted(PSID sid, PSID caller) {
  return SidIsWellKnown(sid, WinLocalSystemSid) || SidIsWellKnown(sid, WinBuiltinAdministratorsSid) ||
         (caller && EqualSid(sid, caller));
}

// The token user of this process, into buf.
PSID CallerSid(std::vector<BYTE>& buf) {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put())) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  buf.resize(size);
  if (!GetTokenInformation(token.Get(), TokenUser, buf.data(), size, &size)) return nullptr;
  return reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
}

}  // namespace

bool IsPrivateFolderDescriptor(PSECURITY_DESCRIPTOR sd, PSID caller) {
  if (!sd) return false;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || !owner || !IsValidSid(owner) ||
      !IsTrusted(owner, caller))
    return false;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) return false;
  // Every right that lets someone change what the folder holds or who may.
  const ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                                MAXIMUM_ALLOWED;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return false;
    if (ace->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    // CREATOR OWNER stands for whoever creates an entry inside, who needs
    // the right to do so in the first place.
    if (IsTrusted(sid, caller) || SidIsWellKnown(sid, WinCreatorOwnerSid)) continue;
    if (allowed->Mask & kChanging) return false;
  }
  return true;
}

UniqueHandle OpenHeldFolder(const std::wstring& path) {
  return UniqueHandle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool CheckHeldFolder(HANDLE folder, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(folder, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    DebugTrace(L"private folder: %s is not a plain folder\r\n", path.c_str());
    return false;
  }
  PSECURITY_DESCRIPTOR raw = nullptr;
  DWORD error = GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, nullptr, nullptr, &raw);
  UniqueSecurityDescriptor sd(raw);
  std::vector<BYTE> caller_buf;
  if (error != ERROR_SUCCESS || !IsPrivateFolderDescriptor(sd.Get(), CallerSid(caller_buf))) {
    DebugTrace(L"private folder: the owner or the permissions of %s let others in (%u)\r\n", path.c_str(), error);
    return false;
  }
  return true;
}

bool PrivateFolder::Create(const std::wstring& root_in) {
  std::wstring root = WithoutTrailingSlash(root_in.empty() ? ElevatedTempRoot() : root_in);
  if (root.empty()) {
    DebugTrace(L"private folder: no temporary folder\r\n");
    return false;
  }
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::wstring name = RandomName();
    if (name.empty()) break;
    std::wstring path = root + L"\\" + name;
    if (CreateWithDescriptor(path, true)) return HoldCreated(path);
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_OWNER) {
      // Not elevated: Administrators cannot be named as owner. The DACL still
      // keeps everyone but SYSTEM and Administrators (and this owner) out.
      DebugTrace(L"private folder: owner Administrators refused (%u), %s owned by the caller\r\n", error,
                 path.c_str());
      if (CreateWithDescriptor(path, false)) return HoldCreated(path);
      error = GetLastError();
    }
    if (error != ERROR_ALREADY_EXISTS) {
      DebugTrace(L"private folder: cannot create %s\r\n", path.c_str());
      KETRA_TRACE_ERROR(L"CreateDirectory of a private folder failed.");
      return false;
    }
  }
  DebugTrace(L"private folder: no fresh name under %s\r\n", root.c_str());
  return false;
}

bool PrivateFolder::HoldCreated(const std::wstring& path) {
  // Held from right after its creation: nobody can rename it away and put a
  // link or a folder of theirs in its place before the copies are written.
  UniqueHandle folder = OpenHeldFolder(path);
  if (!folder) {
    TraceFailedCall(L"CreateFileW", GetLastError(), L"private folder %s", path.c_str());
    RemoveDirectoryW(path.c_str());
    return false;
  }
  if (!CheckHeldFolder(folder.Get(), path)) {
    folder.Reset();
    RemoveDirectoryW(path.c_str());
    return false;
  }
  folder_ = std::move(folder);
  path_ = path;
  return true;
}

// Opens the file first and reads through that same handle, so the content compared is the content
// held. On a mismatch the handle closes on return, which lets WriteIn delete the file.
bool PrivateFolder::HoldAndCheck(const std::wstring& path, const std::string& expected) {
  // Readers (the loader, CreateProcess) may come in; writers, renames and
  // deletes may not while this handle is open.
  UniqueHandle held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held) {
    KETRA_TRACE_ERROR(L"private folder: the copy cannot be held");
    return false;
  }
  std::string content;
  if (!ReadAll(held.Get(), content) || content != expected) {
    DebugTrace(L"private folder: the copy %s differs from its source\r\n", path.c_str());
    return false;
  }
  held_.push_back(std::move(held));
  return true;
}

// CREATE_NEW refuses a name already present. The inner block closes the write handle before
// HoldAndCheck, whose open shares reading only and would fail beside a writer.
bool PrivateFolder::WriteIn(const std::wstring& name, const void* data, size_t size) {
  if (path_.empty()) return false;
  std::wstring path = path_ + L"\\" + name;
  {
    UniqueHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
      KETRA_TRACE_ERROR(L"private folder: the copy cannot be created");
      return false;
    }
    files_.push_back(path);
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so a larger size is refused here; the read-back in
    // HoldAndCheck lowers the usable limit to 256 MiB.
    if (size > 0xFFFFFFFFu || !WriteFile(f.Get(), data, static_cast<DWORD>(size), &written, nullptr) ||
        written != size) {
      KETRA_TRACE_ERROR(L"private folder: the copy cannot be written");
      // Opened without sharing, the file can be deleted only once this handle is closed.
      f.Reset();
      DeleteFileW(path.c_str());  // no half copy for anyone to rely on
      return false;
    }
  }
  if (HoldAndCheck(path, std::string(static_cast<const char*>(data), size))) return true;
  DeleteFileW(path.c_str());
  return false;
}

bool PrivateFolder::CopyIn(const std::wstring& source, const std::wstring& name) {
  if (path_.empty()) return false;
  // Read the source once and write those bytes: the check then compares the
  // copy with what was read, not with a source that may have changed since.
  std::string bytes;
  {
    UniqueHandle src(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!src || !ReadAll(src.Get(), bytes)) {
      DebugTrace(L"private folder: cannot read %s (%u)\r\n", source.c_str(), GetLastError());
      return false;
    }
  }
  return WriteIn(name, bytes.data(), bytes.size());
}

void PrivateFolder::Remove() {
  Release();
  auto at_restart = [](const std::wstring& path) {
    if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
      TraceFailedCall(L"MoveFileExW", GetLastError(), kTraceAtNextRestart, path.c_str());
  };
  files_.clear();
  if (!path_.empty()) {
    // The one walk that holds each folder: the folder may sit where others
    // can plant links.
    TreeDeleteOptions options;
    options.on_file_failure = [&at_restart](const std::wstring& f, DWORD) { at_restart(f); };
    if (DeleteTree(path_, options) != ERROR_SUCCESS && PathExists(path_)) at_restart(path_);
  }
  path_.clear();
}

}  // namespace ketra
