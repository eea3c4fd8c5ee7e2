#include "installer/app_instance.h"

#include <sddl.h>

#include <cwchar>

#include "base/scoped_handle.h"
#include "base/trace.h"

namespace ketra {
namespace {

// Every account may see the object, but only SYSTEM and administrators may
// change it: a null DACL would let any user take it over.
const wchar_t kInstanceObjectSddl[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100001;;;WD)";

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
  SECURITY_ATTRIBUTES sa = {sizeof(sa), sd.Get(), TRUE};
  // Ask only for what a presence test needs, so an object made by another
  // account still opens.
  HANDLE mutex = CreateMutexExW(&sa, object_name, 0, SYNCHRONIZE | MUTANT_QUERY_STATE);
  DWORD error = GetLastError();
  if (!mutex || error != ERROR_ALREADY_EXISTS) return nullptr;  // ours lives until exit

  if (HWND other = FindWindowW(kInstallWindowClass, nullptr)) SwitchToThisWindow(other, TRUE);
  return mutex;
}

}  // namespace ketra
