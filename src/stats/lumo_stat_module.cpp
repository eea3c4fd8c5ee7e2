#include "stats/lumo_stat_module.h"

#include <cwctype>
#include <vector>

#include "base/dll_search.h"
#include "base/scoped_handle.h"
#include "base/text.h"
#include "base/trace.h"
#include "stats/stat_settings.h"
#include "stats/version_resource.h"

namespace ketra {

namespace {

// Gathers resource names into the vector passed through param. A numeric id is an integer dressed
// as a pointer and cannot be read as text, so those are skipped. TRUE keeps the enumeration going.
BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
  if (!IS_INTRESOURCE(name)) reinterpret_cast<std::vector<std::wstring>*>(param)->push_back(name);
  return TRUE;
}

// Lets a resource name such as TALLYSTAT.DLL match kStatLibraryFileName whatever its case, which
// holds just as long as that constant is itself lower case.
std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

// GetProcAddress gives null for an absent export, and the slot then holds null. The casts check
// nothing: the slot's type must agree with the export's real signature and calling convention.
template <typename Fn>
void Bind(HMODULE module, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

LumoStatModule::~LumoStatModule() {
  // The pool's destructor joins the worker; the library stays loaded if Uninit
  // was never called, as unloading at process exit buys nothing.
  binding_.module.Release();
}

bool LumoStatModule::Init(const std::wstring& registry_key, const std::wstring& dispatch_host,
                          const std::wstring& /*data_subfolder: no use in this installer*/) {
  app_id_ = kAppId;
  registry_key_ = registry_key;
  dispatch_host_ = dispatch_host;
  Start();
  if (binding_.module) return false;  // already initialised; Init is meant to run once

  // Never from the installer's own folder: that is usually the user's download
  // folder, and a DLL planted there would run with administrator rights.
  HMODULE module = LoadEmbeddedLibrary();
  if (!module) return false;
  TallyStatBinding& b = binding_;
  // The binding owns the module from here on, and the pointers bound below are valid only while it
  // stays loaded.
  b.module.Reset(module);
  Bind(module, "stat_init", &b.stat_init);
  Bind(module, "stat_proxy", &b.stat_proxy);
  Bind(module, "stat_dispatch_addr", &b.stat_dispatch_addr);
  Bind(module, "stat_online_addr", &b.stat_online_addr);
  Bind(module, "stat_action_addr", &b.stat_action_addr);
  Bind(module, "stat_install_addr", &b.stat_install_addr);
  Bind(module, "stat_loginout_addr", &b.stat_loginout_addr);
  Bind(module, "stat_unionid", &b.stat_unionid);
  Bind(module, "stat_appid", &b.stat_appid);
  Bind(module, "stat_level", &b.stat_level);
  Bind(module, "stat_version", &b.stat_version);
  Bind(module, "stat_version_ex", &b.stat_version_ex);
  Bind(module, "stat_online", &b.stat_online);
  Bind(module, "stat_offline", &b.stat_offline);
  Bind(module, "stat_action", &b.stat_action);
  Bind(module, "stat_mutilaction", &b.stat_mutilaction);
  Bind(module, "stat_install", &b.stat_install);
  Bind(module, "stat_close", &b.stat_close);
  Bind(module, "stat_app_install", &b.stat_app_install);
  Bind(module, "stat_http_post", &b.stat_http_post);

  uint32_t union_id = ReadUnionId();
  if (b.stat_appid) b.stat_appid(app_id_);
  if (b.stat_unionid) b.stat_unionid(static_cast<int>(union_id));

  // The version comes from the running executable, even when SetLibraryResourceModule has pointed
  // the library lookup at another module.
  ProductVersion v = ReadProductVersion(GetModuleHandleW(nullptr));
  if (b.stat_version_ex)
    b.stat_version_ex(static_cast<int>(v.major), static_cast<int>(v.minor), static_cast<int>(v.build),
                      static_cast<int>(v.revision));

  // The narrow copy lives until Init returns, so the pointer handed over is still valid while
  // stat_init runs.
  std::string host = WideToAnsi(dispatch_host_);
  if (b.stat_dispatch_addr) b.stat_dispatch_addr(host.c_str(), kDispatchPort);

  return b.stat_init ? b.stat_init() != FALSE : false;
}

HMODULE LumoStatModule::LoadEmbeddedLibrary() {
  HMODULE from = resource_module_ ? resource_module_ : GetModuleHandleW(nullptr);
  std::vector<std::wstring> names;
  EnumResourceNamesW(from, kLibraryResourceType, &CollectName, reinterpret_cast<LONG_PTR>(&names));
  bool has_library = false;
  for (const std::wstring& n : names) has_library |= Lower(n) == kStatLibraryFileName;
  if (!has_library) {
    DebugTrace(L"stat module: no statistics library in this installer\r\n");
    return nullptr;
  }
  if (!library_folder_.Create()) return nullptr;
  for (const std::wstring& n : names) {
    HRSRC res = FindResourceW(from, n.c_str(), kLibraryResourceType);
    HGLOBAL block = res ? LoadResource(from, res) : nullptr;
    const void* data = block ? LockResource(block) : nullptr;
    DWORD size = res ? SizeofResource(from, res) : 0;
    // A sister DLL that cannot be written shows as a load failure below.
    if (!data || !library_folder_.WriteIn(Lower(n), data, size))
      DebugTrace(L"stat module: cannot write %s\r\n", n.c_str());
  }
  std::wstring path = library_folder_.Path() + L"\\" + kStatLibraryFileName;
  HMODULE module = LoadDll(path);
  if (!module) {
    DebugTrace(L"stat module: cannot load %s (%u)\r\n", path.c_str(), GetLastError());
    library_folder_.Remove();
  } else {
    library_folder_.Release();  // loaded: the mapped images keep the files now
  }
  return module;
}

// Prefers the UnionId recorded under the current user's key and falls back to the build's default.
// With kMinUnionId at 100, a stored 100 is used and a stored 99 is not.
uint32_t LumoStatModule::ReadUnionId() const {
  const uint32_t fallback = ReadStatBuildSettings(GetModuleHandleW(nullptr)).default_union_id;
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, registry_key_.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
    return fallback;
  // size goes in as the room available and comes back as the bytes stored. A longer value makes
  // the query fail; a shorter one is caught by the size test.
  DWORD type = 0, value = 0, size = sizeof(value);
  if (RegQueryValueExW(key.Get(), L"UnionId", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value) || value < kMinUnionId)
    return fallback;
  return value;
}

// The task carries a bare this pointer, which does not keep the object alive. The answer says
// nothing about delivery: with stat_mutilaction missing, SendAction later returns without a trace.
bool LumoStatModule::AddAction(int32_t action_id) {
  AddTask(EasyTask0::Make([this, action_id] { SendAction(action_id); }));
  return true;
}

void LumoStatModule::SendAction(int32_t action_id) {
  // Runs on the worker only; the binding is not changed while the worker runs
  // (Uninit joins it first).
  if (!binding_.stat_mutilaction) return;
  int ids[1] = {action_id};
  binding_.stat_mutilaction(ids, 1, FALSE);
}

// The order matters: the worker is joined first, the closing exports run while the library is
// still loaded, and the folder goes last because Windows will not delete a DLL that is mapped.
void LumoStatModule::Uninit() {
  Stop();
  if (binding_.stat_offline) binding_.stat_offline();
  if (binding_.stat_close) binding_.stat_close(200);
  // A fresh binding also nulls the function pointers, so none is left aimed at unloaded code.
  binding_ = TallyStatBinding();  // unloads the library
  library_folder_.Remove();
}

}  // namespace ketra
