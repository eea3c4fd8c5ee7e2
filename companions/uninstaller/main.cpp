// Uninstall.exe of the sample payload. Started from the install folder, it
// copies itself (and the statistics library with its sister DLL) into a fresh
// private folder under the system's temporary folder and runs again from
// there, so that the install folder, itself included, can be deleted. The
// install folder is always the one the HKLM uninstall entry records. The copy
// runs the settings chunk Uninst.dar0 and then the uninstall script Uninst.dar1
// from that folder in the installer's own script engine, asks for confirmation
// (none with /S), lets the user give reasons, a suggestion and a contact, and
// calls KetraSE_BeforeInit, KetraSE_OnUninstall, KetraSE_FeedBack and
// KetraSE_AfterUnintall in that order.
//
// The first process waits for its copy and ends with the copy's exit code, so
// a caller of Uninstall.exe learns the real outcome (the README lists the
// codes). While it waits, its own file in the install folder is in use: the
// script moves it aside like any other file in use.
//
// Switches: /S (silent); for silent runs /ReasonID=<text>, /Suggest=<text>,
// /Contact=<text> and /ClearUserData give what the dialog would. /_key=<entry>,
// /_from=<folder> and /_stat=0|1 are internal: the copy receives the uninstall
// entry's name under HKLM, the install folder (only checked against the entry)
// and whether the statistics library was copied.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/command_line_quote.h"
#include "base/dll_search.h"
#include "base/file_paths.h"
#include "base/folder_security.h"
#include "base/private_folder.h"
#include "base/lumo_log.h"
#include "base/scoped_handle.h"
#include "base/message_box.h"
#include "base/product.h"
#include "base/resource_names.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/ui_language.h"
#include "base/ui_text.h"
#include "engine/script_engine.h"
#include "feedback_dialog.h"
#include "uninstall_outcome.h"
#include "installer/exit_codes.h"
#include "installer/host_stop.h"
#include "payload/payload_digest.h"

namespace {

// Before any other static initialiser: the copy runs from %TEMP%, where a
// planted DLL must never load by bare name.
__attribute__((constructor(101))) void RestrictDllSearchEarly() { ketra::RestrictDllSearchPath(); }

constexpr wchar_t kFromSwitch[] = L"/_from=";
constexpr wchar_t kKeySwitch[] = L"/_key=";
constexpr wchar_t kStatSwitch[] = L"/_stat=";
constexpr wchar_t kUninstallRoot[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kFinishedTrace[] = L"Uninstall finished: %d\r\n";  // the exit code

struct Options {
  bool silent = false;
  std::wstring from;  // install folder, when running as the copy
  std::wstring key;   // the uninstall entry, when running as the copy
  std::wstring stat;  // "1"/"0": the statistics library was (not) copied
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
  ketra::UniqueLocalMemory<LPWSTR*> owned_argv(CommandLineToArgvW(GetCommandLineW(), &argc));
  LPWSTR* argv = owned_argv.Get();
  if (!argv) return o;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (StartsWithNoCase(a, kFromSwitch)) {
      o.from = a.substr(wcslen(kFromSwitch));
      continue;
    }
    if (StartsWithNoCase(a, kKeySwitch)) {
      o.key = a.substr(wcslen(kKeySwitch));
      continue;
    }
    if (StartsWithNoCase(a, kStatSwitch)) {
      o.stat = a.substr(wcslen(kStatSwitch));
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
  return o;
}

// A drive root is D:\ both as recorded and as the folder of a program run there (D:).
std::wstring WithoutTrailingSlash(std::wstring path) { return ketra::NormalFolder(std::move(path)); }

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return ketra::EqualIgnoringCase(WithoutTrailingSlash(a), WithoutTrailingSlash(b));
}

// InstallLocation of an uninstall entry under HKLM; empty when there is none.
// Only administrators can write there, unlike the command line or the folder
// the copy runs from.
std::wstring RecordedInstallFolder(const std::wstring& entry) {
  if (entry.empty() || entry.find(L'\\') != std::wstring::npos) return L"";
  std::wstring key = std::wstring(kUninstallRoot) + L"\\" + entry;
  wchar_t value[MAX_PATH * 2] = {};
  DWORD size = sizeof value - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return L"";
  return WithoutTrailingSlash(value);
}

// The HKLM uninstall entry whose InstallLocation is this folder.
std::wstring FindUninstallEntry(const std::wstring& folder) {
  ketra::UniqueRegKey root;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallRoot, 0, KEY_READ, root.Put()) != ERROR_SUCCESS) return L"";
  std::wstring found;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = 256;
    LONG rc = RegEnumKeyExW(root.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    std::wstring recorded = RecordedInstallFolder(name);
    if (!recorded.empty() && SameFolder(recorded, folder)) {
      found = name;
      break;
    }
  }
  return found;
}

// Copies the program (and the statistics library with its sister DLL, which
// the copy's script then loads) into a fresh private folder, starts the copy
// and waits for it. Each copy is checked against its source and held against
// writes until the copy has started. Gives the copy's exit code, or
// kUninstallCopyNotStarted when there is no copy to wait for.
int RerunFromPrivateFolder(const Options& o, const std::wstring& entry, const std::wstring& install_dir) {
  ketra::PrivateFolder folder;
  if (!folder.Create()) return ketra::kUninstallCopyNotStarted;
  if (!folder.CopyIn(ketra::ModulePath(), L"Uninstall.exe")) {
    ketra::DebugTrace(L"uninstaller: the copy of the program failed\r\n");
    folder.Remove();
    return ketra::kUninstallCopyNotStarted;
  }
  std::wstring stat;
  if (ketra::PathExists(ketra::InFolder(install_dir, L"tallystat.dll"))) {
    // The library finds the DLLs it imports in its own folder only.
    bool copied = folder.CopyIn(ketra::InFolder(install_dir, L"tallystat.dll"), L"tallystat.dll");
    if (copied && ketra::PathExists(ketra::InFolder(install_dir, L"udp_tally.dll")))
      copied = folder.CopyIn(ketra::InFolder(install_dir, L"udp_tally.dll"), L"udp_tally.dll");
    if (!copied) ketra::DebugTrace(L"uninstaller: the statistics library was not copied, no statistics\r\n");
    stat = copied ? L"1" : L"0";
  }
  std::wstring copy = folder.Path() + L"\\Uninstall.exe";
  std::wstring cmd = ketra::QuoteArgument(copy);
  for (const std::wstring& a : o.passed_on) cmd += L" " + ketra::QuoteArgument(a);
  cmd += L" " + ketra::QuoteArgument(kKeySwitch + entry) + L" " + ketra::QuoteArgument(kFromSwitch + install_dir);
  if (!stat.empty()) cmd += L" " + ketra::QuoteArgument(kStatSwitch + stat);
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(copy.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, folder.Path().c_str(), &si,
                      &pi)) {
    KETRA_TRACE_ERROR(L"CreateProcess of the uninstaller copy failed.");
    folder.Remove();
    return ketra::kUninstallCopyNotStarted;
  }
  folder.Release();  // started: the copy's own image and loads keep the files now
  ketra::UniqueHandle thread(pi.hThread), process(pi.hProcess);
  // Nothing here needs a message loop: this process owns no window, and the
  // copy ends programs by their names, never Uninstall.exe.
  DWORD code = ketra::kUninstallCopyNotStarted;
  if (WaitForSingleObject(process.Get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.Get(), &code)) {
    KETRA_TRACE_ERROR(L"waiting for the uninstaller copy failed.");
    return ketra::kUninstallCopyNotStarted;
  }
  ketra::DebugTrace(L"uninstaller: the copy ended with %lu\r\n", code);
  return static_cast<int>(code);
}

// The install folder and every folder above it must be safe from other
// accounts: one that a standard user may rename or re-permission, or whose
// parent lets them delete it, could have been swapped for a look-alike with
// scripts and DLLs of their own.
bool InstallFolderChainIsSafe(const std::wstring& install_dir) {
  std::wstring where;
  ketra::ChainResult chain = ketra::CheckExistingChain(install_dir, {}, &where, true);
  if (chain.verdict == ketra::ChainVerdict::kSafe) return true;
  ketra::DebugTrace(L"uninstaller: install folder not safe (%s): %s\r\n", ketra::ChainVerdictText(chain.verdict),
                    where.c_str());
  return false;
}

// The first process leaves the install folder as its current folder, so that
// the folder can be removed while it waits.
void LeaveInstallFolder() {
  wchar_t system[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH || !SetCurrentDirectoryW(system)) KETRA_TRACE_ERROR(L"SetCurrentDirectory failed.");
}

bool ReadChunkFile(const std::wstring& path, std::string& bytes);

// True when the bytes are those the install recorded: the SHA-256 under the
// HKLM uninstall entry, which only administrators can write.
bool MatchesRecordedDigest(const std::string& bytes, const std::wstring& entry, const wchar_t* value) {
  std::wstring key = std::wstring(kUninstallRoot) + L"\\" + entry;
  wchar_t recorded[80] = {};
  DWORD size = sizeof recorded - sizeof(wchar_t);
  if (entry.empty() ||
      RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, recorded, &size) != ERROR_SUCCESS)
    return false;
  std::wstring actual = ketra::DigestHex(ketra::DigestOfBytes(bytes.data(), bytes.size()));
  return CompareStringOrdinal(actual.c_str(), -1, recorded, -1, TRUE) == CSTR_EQUAL;
}

enum class ChunkRun { kRan, kUnreadable, kNotRecorded };

// Reads the chunk once, checks those very bytes against the digest the
// install recorded and only then runs them.
ChunkRun RunRecordedChunk(const std::wstring& folder, const wchar_t* file, const wchar_t* digest_value,
                          const std::wstring& entry) {
  std::wstring path = folder + L"\\" + file;
  std::string bytes;
  if (!ReadChunkFile(path, bytes)) return ChunkRun::kUnreadable;
  if (!MatchesRecordedDigest(bytes, entry, digest_value)) {
    ketra::DebugTrace(L"uninstaller: %s is not what the install recorded, not run\r\n", path.c_str());
    return ChunkRun::kNotRecorded;
  }
  std::string name = ketra::WideToUtf8(file);
  return ketra::KetraScriptEngine::Instance().DoBuffer(bytes.data(), bytes.size(), name.c_str()) ? ChunkRun::kRan
                                                                                                  : ChunkRun::kUnreadable;
}

bool ReadChunkFile(const std::wstring& path, std::string& bytes) {
  ketra::UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) {
    ketra::DebugTrace(L"cannot open %s\r\n", path.c_str());
    return false;
  }
  LARGE_INTEGER size = {};
  bool read = GetFileSizeEx(f.Get(), &size) && size.QuadPart > 0 && size.QuadPart < (64 << 20);
  if (read) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    read = ReadFile(f.Get(), &bytes[0], static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size();
  }
  f.Reset();
  if (!read) {
    ketra::DebugTrace(L"cannot read %s\r\n", path.c_str());
    return false;
  }
  return true;
}

// The language the install spoke, as it recorded it beside the digests (only
// administrators can write there); a value that is not one of the host's
// tags, or none (an older install), gives the default.
std::wstring RecordedUiLanguage(const std::wstring& entry) {
  std::wstring key = std::wstring(kUninstallRoot) + L"\\" + entry;
  wchar_t recorded[16] = {};
  DWORD size = sizeof recorded - sizeof(wchar_t);
  LONG rc = RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), ketra::kUninstallUiLanguageValue, RRF_RT_REG_SZ, nullptr,
                         recorded, &size);
  if (rc == ERROR_SUCCESS && ketra::IsHostUiLanguage(recorded)) return recorded;
  if (rc != ERROR_FILE_NOT_FOUND)
    ketra::DebugTrace(L"uninstaller: recorded UI language not taken (%ld), %s used\r\n", rc,
                      ketra::kUiLanguageDefault);
  return ketra::kUiLanguageDefault;
}

std::wstring ProductName() {
  std::wstring name = ketra::KetraScriptEngine::Instance().GetGlobalString("global_product_name");
  return name.empty() ? ketra::kDefaultProductName : name;
}

// The copy's own files: removed now when possible, otherwise at the next restart.
void ScheduleOwnCleanUp(const std::wstring& run_dir) {
  auto at_restart = [](const std::wstring& path) {
    if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
      ketra::TraceFailedCall(L"MoveFileExW", GetLastError(), ketra::kTraceAtNextRestart, path.c_str());
  };
  for (const wchar_t* name : {L"\\tallystat.dll", L"\\udp_tally.dll"}) {
    std::wstring f = run_dir + name;
    if (ketra::PathExists(f) && !DeleteFileW(f.c_str())) at_restart(f);
  }
  at_restart(ketra::ModulePath());
  at_restart(run_dir);
}

void LogLine(const std::wstring& line) {
  ketra::DebugTrace(L"uninstaller: %s\r\n", line.c_str());
  ketra::CLumoBaseLog& log = ketra::CLumoBaseLog::Instance();
  if (log.HasLogger()) log.LogInfo(__FILE__, "Uninstall", __LINE__, ketra::WideToAnsi(line));
}

// After the hooks: the empty parents of the product's folder and key go, and
// the code says whether the install folder, the uninstall entry and the
// product's key are gone; what remains is named in the day's log.
int UninstallOutcome(const std::wstring& install_dir, const std::wstring& entry) {
  ketra::KetraScriptEngine& engine = ketra::KetraScriptEngine::Instance();
  const std::wstring product_key = engine.GetGlobalString("global_reg_sub_key");
  ketra::RemoveEmptyProductParents(install_dir, engine.GetGlobalString("global_install_basepath"), product_key);
  const std::vector<std::wstring> remains =
      ketra::WhatRemains(install_dir, {std::wstring(kUninstallRoot) + L"\\" + entry, product_key});
  if (remains.empty()) return ketra::kUninstallOk;
  LogLine(L"uninstall incomplete:");
  for (const std::wstring& line : remains) LogLine(line);
  return ketra::kUninstallIncomplete;
}

// The uninstaller's day log; its base name is the product's (global_uninstall_log_name).
void OpenLog(const std::wstring& base_name) {
  std::wstring path = ketra::TempFolder();
  if (path.empty()) return;
  std::wstring name = ketra::IsPlainLogBaseName(base_name) ? base_name : ketra::kDefaultUninstallLogBaseName;
  ketra::CLumoBaseLog::Instance().InitLogger(ketra::WideToAnsi(path + name + L".log"));
}

int RunUninstall(const Options& o, const std::wstring& entry, const std::wstring& install_dir) {
  ketra::KetraScriptEngine& engine = ketra::KetraScriptEngine::Instance();
  // Before any box, the fatal script error's included.
  ketra::SetCurrentUiLanguage(RecordedUiLanguage(entry));
  ketra::DebugTrace(L"uninstaller: UI language %s\r\n", ketra::CurrentUiLanguage().c_str());
  switch (RunRecordedChunk(install_dir, ketra::kUninstallSettingsFile, ketra::kUninstallSettingsDigestValue, entry)) {
    case ChunkRun::kRan: break;
    case ChunkRun::kUnreadable: return ketra::kUninstallSettingsChunk;
    case ChunkRun::kNotRecorded: return ketra::kUninstallScriptNotRecorded;
  }
  OpenLog(engine.GetGlobalString("global_uninstall_log_name"));
  // The scripts see the language the run speaks, as in the installer.
  engine.SetGlobalString("global_ui_language", ketra::CurrentUiLanguage());
  switch (RunRecordedChunk(install_dir, ketra::kUninstallScriptFile, ketra::kUninstallScriptDigestValue, entry)) {
    case ChunkRun::kRan: break;
    case ChunkRun::kUnreadable: return ketra::kUninstallChunk;
    case ChunkRun::kNotRecorded: return ketra::kUninstallScriptNotRecorded;
  }
  engine.SetGlobalString("global_install_path", install_dir);
  if (!o.stat.empty()) engine.SetGlobalBool("_StatLibraryCopied", o.stat == L"1");

  std::wstring product = ProductName();
  std::wstring caption = ketra::UninstallCaption(product);
  ketra::Feedback feedback = o.feedback;
  if (!o.silent) {
    std::wstring question = ketra::UiTextWith(IDS_UNINSTALL_CONFIRM, product);
    if (ketra::ShowMessageBox(nullptr, question, caption, MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) != IDYES)
      return ketra::kUninstallDeclined;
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

  const int outcome = UninstallOutcome(install_dir, entry);
  if (!o.silent && outcome == ketra::kUninstallOk) {
    std::wstring done = ketra::UiTextWith(IDS_UNINSTALL_DONE, product);
    ketra::ShowMessageBox(nullptr, done, caption, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  }
  return outcome;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A settings chunk that fails opens the log it would have opened.
  ketra::InstallHostStopHandlers(
      [] { OpenLog(ketra::KetraScriptEngine::Instance().GetGlobalString("global_uninstall_log_name")); });
  Options o = ParseOptions();
  bool is_copy = !o.key.empty() || !o.from.empty();
  // The install folder comes from HKLM only: the copy runs from a temporary
  // folder and its command line could name any folder's scripts.
  std::wstring entry = is_copy ? o.key : FindUninstallEntry(ketra::ModuleFolder());
  std::wstring install_dir = RecordedInstallFolder(entry);
  if (install_dir.empty()) {
    ketra::DebugTrace(L"uninstaller: no uninstall entry under HKLM records %s\r\n",
                      (is_copy ? o.from : ketra::ModuleFolder()).c_str());
    ketra::DebugTrace(kFinishedTrace, ketra::kUninstallNoInstallRecord);
    return ketra::kUninstallNoInstallRecord;
  }
  if (is_copy && !SameFolder(o.from, install_dir))
    ketra::DebugTrace(L"uninstaller: folder %s of the command line ignored, HKLM records %s\r\n", o.from.c_str(),
                      install_dir.c_str());
  // Before anything is copied or run from the folder, in both processes.
  if (!InstallFolderChainIsSafe(install_dir)) {
    ketra::DebugTrace(kFinishedTrace, ketra::kUninstallFolderUnsafe);
    return ketra::kUninstallFolderUnsafe;
  }
  if (!is_copy) {
    // Never in place: the install folder, this program included, is deleted.
    LeaveInstallFolder();
    int rc = RerunFromPrivateFolder(o, entry, install_dir);
    ketra::DebugTrace(kFinishedTrace, rc);
    return rc;
  }

  int rc = ketra::kUninstallOk;
  {
    ketra::ScopedComInitialization com;
    rc = RunUninstall(o, entry, install_dir);
    ScheduleOwnCleanUp(ketra::ModuleFolder());
    ketra::DebugTrace(kFinishedTrace, rc);
  }
  return rc;
}
