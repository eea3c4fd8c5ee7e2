#include "installer/app_instance.h"

#include <aclapi.h>
#include <sddl.h>

#include <cwchar>

#include "base/scoped_handle.h"
#include "base/trace.h"

namespace ketra {
namespace {

// Every account may see the object and read its owner, but only SYSTEM and
// administrators may change it: a null DACL would let any user take it over.
// The owner is the Administrators group, which only an elevated installer can
// set, so an object of that name made first by another user is told apart.
const wchar_t kInstanceObjectSddl[] = L"O:BAD:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00120001;;;WD)";

}  // namespace

bool IsInstallerInstanceOwner(PSID owner) {
  return owner && IsValidSid(owner) &&
         (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid));
}

namespace {

bool HeldByAnInstaller(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  DWORD error = GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &raw);
  UniqueSecurityDescriptor sd(raw);
  if (error != ERROR_SUCCESS) {
    TraceFailedCall(L"GetSecurityInfo", error, L"instance object owner");
    return false;
  }
  return IsInstallerInstanceOwner(owner);
}

}  // namespace

HANDLE CreateAppInstance(const std::wstring& name, int id) {
  wchar_t object_name[MAX_PATH] = {};
  int n = id != 0 ? _snwprintf(object_name, MAX_PATH, L"%s%d", name.c_str(), id)
                  : _snwprintf(object_name, MAX_PATH, L"%s", name.c_str());
  if (n < 0 || n >= MAX_PATH) {
    // A name that does not fit is not cut to a different name: no instance object.
    DebugTrace(L" szObjectName too long ");
    return nullptr;
  }
  DebugTrace(L" szObjectName = %s ", object_name);

  // Without the descriptor the object is still made, with the default one,
  // which other accounts may not be able to open.
  UniqueSecurityDescriptor sd;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kInstanceObjectSddl, SDDL_REVISION_1, sd.Put(), nullptr)) {
    TraceFailedCall(L"ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError(), L"%s",
                    kInstanceObjectSddl);
  }
  // Not inheritable: a program the installer starts must not keep the mark.
  SECURITY_ATTRIBUTES sa = {sizeof(sa), sd.Get(), FALSE};
  // Ask only for what a presence test and the owner check need, so an object
  // made by another account still opens.
  HANDLE mutex = CreateMutexExW(&sa, object_name, 0, SYNCHRONIZE | MUTANT_QUERY_STATE | READ_CONTROL);
  DWORD error = GetLastError();
  if (!mutex) {
    // Also an object of that name that a squatter closed to us: no installer
    // of ours made it, so it stops nothing.
    TraceFailedCall(L"CreateMutexExW", error, L"%s", object_name);
    return nullptr;
  }
  if (error != ERROR_ALREADY_EXISTS) return nullptr;  // ours lives until exit
  if (!HeldByAnInstaller(mutex)) {
    DebugTrace(L"instance object %s not made by an installer: ignored\r\n", object_name);
    CloseHandle(mutex);
    return nullptr;
  }

  if (HWND other = FindWindowW(kInstallWindowClass, nullptr)) SwitchToThisWindow(other, TRUE);
  return mutex;
}

}  // namespace ketra
