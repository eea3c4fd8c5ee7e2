// func_helper.dll: shell work that the install and uninstall scripts call
// through DllManager. Every export is stdcall and takes UTF-16 texts.
#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <propsys.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <string>

#include "base/folder_security.h"
#include "base/scoped_handle.h"
#include "base/trace.h"

namespace {

// PKEY_AppUserModel_ID: the taskbar groups a link with the windows of the same id.
// Written out: libuuid's copy (propkey.h) makes this DLL 512 bytes larger.
const PROPERTYKEY kAppUserModelId = {{0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

const wchar_t kQuickLaunch[] = L"\\Microsoft\\Internet Explorer\\Quick Launch";
const wchar_t kPinnedTaskbar[] = L"\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar";

template <class T>
class Com {
 public:
  ~Com() {
    if (p_) p_->Release();
  }
  T** operator&() { return &p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

std::wstring Text(LPCWSTR s) { return s ? std::wstring(s) : std::wstring(); }

std::wstring Expand(const std::wstring& s) {
  DWORD n = ExpandEnvironmentStringsW(s.c_str(), nullptr, 0);
  if (n == 0) return s;
  std::wstring out(n, L'\0');
  ExpandEnvironmentStringsW(s.c_str(), &out[0], n);
  out.resize(wcslen(out.c_str()));
  return out;
}

std::wstring ParentOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring FileNameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring SpecialFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return L"";
  return path;
}

// Names may not hold characters that a file name cannot.
std::wstring SafeFileName(const std::wstring& name) {
  std::wstring out = name;
  for (wchar_t& c : out)
    if (wcschr(L"\\/:*?\"<>|", c) || c < 32) c = L'_';
  return out;
}

// A shell link to target at link_path; the window class gives the link the
// application's user-model id, so the taskbar groups it with the running window.
bool MakeLink(const std::wstring& target, const std::wstring& link_path, const std::wstring& description,
              const std::wstring& wnd_class) {
  if (target.empty() || link_path.empty()) return false;
  // Without its folder the link cannot be saved: say so here, not through Save.
  int made = SHCreateDirectoryExW(nullptr, ParentOf(link_path).c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) return false;
  // __uuidof: the GUIDs come with the headers, not with libuuid (40 KB of them).
  Com<IShellLinkW> link;
  if (FAILED(CoCreateInstance(__uuidof(ShellLink), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IShellLinkW),
                              reinterpret_cast<void**>(&link))))
    return false;
  if (FAILED(link->SetPath(target.c_str()))) return false;
  link->SetWorkingDirectory(ParentOf(target).c_str());
  link->SetDescription(description.c_str());
  if (!wnd_class.empty()) {
    Com<IPropertyStore> store;
    if (SUCCEEDED(link->QueryInterface(__uuidof(IPropertyStore), reinterpret_cast<void**>(&store)))) {
      std::wstring id = L"Harwell." + wnd_class;
      PROPVARIANT value;
      PropVariantInit(&value);
      value.vt = VT_LPWSTR;
      value.pwszVal = &id[0];
      if (SUCCEEDED(store->SetValue(kAppUserModelId, value))) store->Commit();
    }
  }
  Com<IPersistFile> file;
  if (FAILED(link->QueryInterface(__uuidof(IPersistFile), reinterpret_cast<void**>(&file)))) return false;
  if (FAILED(file->Save(link_path.c_str(), TRUE))) return false;
  SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, link_path.c_str(), nullptr);
  return true;
}

// Asks the shell to run a verb of a link (the taskbar's own pin verbs); a
// Windows that no longer offers the verb to programs simply refuses.
void InvokeVerb(const std::wstring& path, const wchar_t* verb) {
  SHELLEXECUTEINFOW info = {sizeof info};
  info.fMask = SEE_MASK_INVOKEIDLIST | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb;
  info.lpFile = path.c_str();
  info.nShow = SW_HIDE;
  ShellExecuteExW(&info);
}

void RemoveLink(const std::wstring& path) {
  if (!PathFileExistsW(path.c_str())) return;
  InvokeVerb(path, L"taskbarunpin");
  if (DeleteFileW(path.c_str())) SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, path.c_str(), nullptr);
}

bool IsDirectory(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsLink(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

// The install folder's own descriptor once more, as the installer gave it:
// administrators own it, SYSTEM and administrators write, users read and run;
// the application's log folders, when they exist, let users add and change
// files but not remove or re-permission the folders themselves. The elevated
// installer and uninstaller load DLLs and scripts from there. Each descriptor
// goes on through a handle that does not follow a link, and a link is refused
// (traced) and left alone; nothing is propagated below. A drive root is refused.
extern "C" BOOL WINAPI AllowAccountPrivilege(LPCWSTR install_folder) {
  std::wstring folder = Text(install_folder);
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  if (folder.size() <= 3 || !IsDirectory(folder)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return FALSE;
  }
  bool ok = ketra::ApplyDescriptorByHandle(folder, ketra::InstallFolderSddl(ketra::FolderPart::kTop));
  for (const wchar_t* sub : {L"\\log", L"\\ZipUpdater\\log"}) {
    std::wstring log = folder + sub;
    if (!IsDirectory(log)) continue;
    if (IsLink(ParentOf(log))) {
      ketra::DebugTrace(ketra::kTraceLinkNotFollowed, ParentOf(log).c_str());
      ok = false;
      continue;
    }
    ok = ketra::ApplyDescriptorByHandle(log, ketra::InstallFolderSddl(ketra::FolderPart::kLogFolder)) && ok;
  }
  return ok ? TRUE : FALSE;
}

// "<desktop>\<name>.lnk" pointing at target.
extern "C" void WINAPI CreateDesktopShortcut(LPCWSTR target, LPCWSTR wnd_class, LPCWSTR name) {
  ketra::ScopedComInitialization com;  // for this export call, on the caller's thread
  std::wstring desktop = SpecialFolder(CSIDL_DESKTOPDIRECTORY);
  if (desktop.empty() || Text(name).empty()) return;
  MakeLink(Expand(Text(target)), desktop + L"\\" + SafeFileName(Text(name)) + L".lnk", Text(name), Text(wnd_class));
}

// Takes a quick-launch link (environment references allowed) off the taskbar:
// the link itself and its pinned copy are unpinned and removed.
extern "C" void WINAPI UnpinFromTaskbar(LPCWSTR quick_launch_link) {
  ketra::ScopedComInitialization com;  // for this export call, on the caller's thread
  std::wstring link = Expand(Text(quick_launch_link));
  if (link.empty()) return;
  std::wstring appdata = SpecialFolder(CSIDL_APPDATA);
  if (!appdata.empty()) RemoveLink(appdata + kPinnedTaskbar + L"\\" + FileNameOf(link));
  RemoveLink(link);
}

// Windows 11 is Windows 10.0 from build 22000 on; the version API is asked
// directly because GetVersionEx answers according to the program's manifest.
extern "C" BOOL WINAPI IsOSWin11() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get_version = ntdll ? reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
  if (!get_version) return FALSE;
  OSVERSIONINFOW info = {sizeof info};
  if (get_version(&info) != 0) return FALSE;
  return info.dwMajorVersion == 10 && info.dwBuildNumber >= 22000 ? TRUE : FALSE;
}

// The taskbar link: in the quick-launch folder and among the pinned taskbar
// links of the user, then the shell is asked to pin it.
extern "C" void WINAPI CreateTaskbarShortcut(LPCWSTR target, LPCWSTR wnd_class, LPCWSTR name) {
  ketra::ScopedComInitialization com;  // for this export call, on the caller's thread
  std::wstring appdata = SpecialFolder(CSIDL_APPDATA);
  if (appdata.empty() || Text(name).empty()) return;
  std::wstring file = SafeFileName(Text(name)) + L".lnk";
  std::wstring app = Expand(Text(target));
  std::wstring quick = appdata + kQuickLaunch + L"\\" + file;
  if (!MakeLink(app, quick, Text(name), Text(wnd_class))) return;
  MakeLink(app, appdata + kPinnedTaskbar + L"\\" + file, Text(name), Text(wnd_class));
  InvokeVerb(quick, L"taskbarpin");
}
