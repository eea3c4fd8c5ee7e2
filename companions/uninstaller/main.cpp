// Uninstall.exe of the sample payload. Started from the install folder, it
// copies itself into a fresh folder under %TEMP% and runs again from there, so
// that the install folder, itself included, can be deleted. The copy runs the
// settings chunk Uninst.dar0 and then the uninstall script Uninst.dar1 from the
// install folder in the installer's own script engine, asks for confirmation
// (none with /S), lets the user give reasons, a suggestion and a contact, and
// calls KetraSE_BeforeInit, KetraSE_OnUninstall, KetraSE_FeedBack and
// KetraSE_AfterUnintall in that order.
//
// Switches: /S (silent); for silent runs /ReasonID=<text>, /Suggest=<text>,
// /Contact=<text> and /ClearUserData give what the dialog would. /_from=<folder>
// is internal: the copy in %TEMP% receives the install folder with it.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/dll_search.h"
#include "base/lumo_log.h"
#include "base/text.h"
#include "base/trace.h"
#include "engine/script_engine.h"
#include "feedback_dialog.h"

namespace {

// Before any other static initialiser: the copy runs from %TEMP%, where a
// planted DLL must never load by bare name.
__attribute__((constructor(101))) void RestrictDllSearchEarly() { ketra::RestrictDllSearchPath(); }

enum UninstallExit : int {
  kOk = 0,              // done, or the user declined
  kSettingsChunk = 2,   // Uninst.dar0 missing or not loadable
  kUninstallChunk = 3,  // Uninst.dar1 missing or not loadable
};

constexpr wchar_t kFromSwitch[] = L"/_from=";

struct Options {
  bool silent = false;
  std::wstring from;  // install folder, when running as the copy
  ketra::Feedback feedback;
  std::vector<std::wstring> passed_on;  // arguments for the copy
};

bool StartsWithNoCase(const std::wstring& s, const wchar_t* prefix) {
  size_t n = wcslen(prefix);
  return s.size() >= n && CompareStringOrdinal(s.c_str(), static_cast<int>(n), prefix, static_cast<int>(n), TRUE) ==
                              CSTR_EQUAL;
}

Options ParseOptions() {
  Options o;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return o;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (StartsWithNoCase(a, kFromSwitch)) {
      o.from = a.substr(wcslen(kFromSwitch));
      continue;
    }
    o.passed_on.push_back(a);
    if (CompareStringOrdinal(a.c_str(), -1, L"/S", -1, TRUE) == CSTR_EQUAL) {
      o.silent = true;
    } else if (StartsWithNoCase(a, L"/ReasonID=")) {
      o.feedback.reasons = a.substr(10);
    } else if (StartsWithNoCase(a, L"/Suggest=")) {
      o.feedback.suggestion = a.substr(9);
    } else if (StartsWithNoCase(a, L"/Contact=")) {
      o.feedback.contact = a.substr(9);
    } else if (CompareStringOrdinal(a.c_str(), -1, L"/ClearUserData", -1, TRUE) == CSTR_EQUAL) {
      o.feedback.clear_user_data = true;
    }
  }
  LocalFree(argv);
  return o;
}

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// One argument quoted for CommandLineToArgvW.
std::wstring Quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// A new folder under %TEMP% that no other program chose.
std::wstring MakeRunFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH, temp);
  if (n == 0 || n > MAX_PATH) return L"";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring dir = std::wstring(temp) + L"LumoUninst" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                       std::to_wstring(GetTickCount() + attempt);
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return L"";
  }
  return L"";
}

// Copies the program into %TEMP% and starts the copy; false when that failed
// and this process has to do the work itself.
bool RerunFromTemp(const Options& o, const std::wstring& install_dir) {
  std::wstring dir = MakeRunFolder();
  if (dir.empty()) return false;
  std::wstring copy = dir + L"\\Uninstall.exe";
  if (!CopyFileW(ModulePath().c_str(), copy.c_str(), FALSE)) {
    RemoveDirectoryW(dir.c_str());
    return false;
  }
  std::wstring cmd = Quote(copy);
  for (const std::wstring& a : o.passed_on) cmd += L" " + Quote(a);
  cmd += L" " + Quote(kFromSwitch + install_dir);
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(copy.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) {
    KETRA_TRACE_ERROR(L"CreateProcess of the uninstaller copy failed.");
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(dir.c_str());
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

bool RunChunkFile(const std::wstring& path, const char* name) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    ketra::DebugTrace(L"cannot open %s\r\n", path.c_str());
    return false;
  }
  LARGE_INTEGER size = {};
  std::string bytes;
  bool read = GetFileSizeEx(f, &size) && size.QuadPart > 0 && size.QuadPart < (64 << 20);
  if (read) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    read = ReadFile(f, &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size();
  }
  CloseHandle(f);
  if (!read) {
    ketra::DebugTrace(L"cannot read %s\r\n", path.c_str());
    return false;
  }
  return ketra::KetraScriptEngine::Instance().DoBuffer(bytes.data(), bytes.size(), name);
}

std::wstring ProductName() {
  std::wstring name = ketra::KetraScriptEngine::Instance().GetGlobalString("global_product_name");
  return name.empty() ? L"露莫桌面日历" : name;
}

// The copy's own files: removed now when possible, otherwise at the next restart.
void ScheduleOwnCleanUp(const std::wstring& run_dir) {
  for (const wchar_t* name : {L"\\tallystat.dll", L"\\udp_tally.dll"}) {
    std::wstring f = run_dir + name;
    if (GetFileAttributesW(f.c_str()) != INVALID_FILE_ATTRIBUTES && !DeleteFileW(f.c_str()))
      MoveFileExW(f.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
  MoveFileExW(ModulePath().c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  MoveFileExW(run_dir.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// The uninstaller's day log; its base name is the product's (global_uninstall_log_name).
void OpenLog(const std::wstring& base_name) {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH, temp);
  if (n == 0 || n > MAX_PATH) return;
  std::wstring path = temp;
  if (path.back() != L'\\') path += L'\\';
  std::wstring name = ketra::IsPlainLogBaseName(base_name) ? base_name : L"LumoDesktopCalendarUninstall";
  ketra::CLumoBaseLog::Instance().InitLogger(ketra::WideToAnsi(path + name + L".log"));
}

int RunUninstall(const Options& o, const std::wstring& install_dir) {
  ketra::KetraScriptEngine& engine = ketra::KetraScriptEngine::Instance();
  if (!RunChunkFile(install_dir + L"\\Uninst.dar0", "Uninst.dar0")) return kSettingsChunk;
  OpenLog(engine.GetGlobalString("global_uninstall_log_name"));
  if (!RunChunkFile(install_dir + L"\\Uninst.dar1", "Uninst.dar1")) return kUninstallChunk;
  engine.SetGlobalString("global_install_path", install_dir);

  std::wstring product = ProductName();
  std::wstring caption = product + L" - 卸载";
  ketra::Feedback feedback = o.feedback;
  if (!o.silent) {
    std::wstring question = L"确定要完全移除 " + product + L" 及其所有组件吗？";
    if (MessageBoxW(nullptr, question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) !=
        IDYES)
      return kOk;
    ketra::AskFeedback(GetModuleHandleW(nullptr), caption, feedback);
  }
  // Only what the user gave is set: the script sends a report only when it has
  // reasons or a contact.
  if (!feedback.reasons.empty()) engine.SetGlobalString("ReasonID", feedback.reasons);
  if (!feedback.suggestion.empty()) engine.SetGlobalString("tbSuggest", feedback.suggestion);
  if (!feedback.contact.empty()) engine.SetGlobalString("tbContact", feedback.contact);
  engine.SetGlobalBool("ClearUserData", feedback.clear_user_data);

  engine.CallHook("KetraSE_BeforeInit");
  engine.CallHook("KetraSE_OnUninstall");
  engine.CallHook("KetraSE_FeedBack");
  engine.CallHook("KetraSE_AfterUnintall");

  if (!o.silent) {
    std::wstring done = product + L" 已从您的电脑中移除。";
    MessageBoxW(nullptr, done.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  }
  return kOk;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  Options o = ParseOptions();
  bool is_copy = !o.from.empty();
  std::wstring install_dir = is_copy ? o.from : FolderOf(ModulePath());
  while (install_dir.size() > 3 && install_dir.back() == L'\\') install_dir.pop_back();
  if (!is_copy && RerunFromTemp(o, install_dir)) return kOk;

  CoInitialize(nullptr);
  int rc = RunUninstall(o, install_dir);
  if (is_copy) ScheduleOwnCleanUp(FolderOf(ModulePath()));
  ketra::DebugTrace(L"Uninstall finished: %d\r\n", rc);
  CoUninitialize();
  return rc;
}
