#include "installer/startup.h"

#include "base/lumo_log.h"
#include "base/resource_names.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/ui_language.h"
#include "engine/script_engine.h"
#include "installer/app_instance.h"
#include "installer/exit_codes.h"
#include "installer/host_stop.h"
#include "installer/install_folder.h"
#include "installer/interactive_run.h"
#include "installer/listen_window.h"

namespace ketra {
namespace {

int RunSilent(InstallerRun& run) {
  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  engine.SetGlobalBool("global_ss_install", true);
  DebugTrace(L"global_ss_install==true ~!\r\n");
  DebugTrace(L"start ss install!");
  std::wstring folder;
  // No window to ask again: an unsafe folder ends the run before any hook
  // writes there (PrepareInstallFolder has traced why). The folder secured is
  // the one the script installs into and records.
  if (!PrepareInstallFolder(engine.GetGlobalString("global_install_path"), RecordedProductFolders(), &folder))
    return kExitInstallFolderRefused;
  engine.SetGlobalString("InstallPath", folder);

  CInstallMgr& mgr = CInstallMgr::Instance();
  mgr.BeforeInstall();
  mgr.OnInstall();
  RecordUninstallScriptDigests();
  mgr.BeforeComplete();
  mgr.AfterComplete();

  NotifyListenWindow(run.listen_window);
  return kExitOk;
}

// Once, before any window or box: the language of the run's texts, which the
// scripts then read, resolved, as global_ui_language.
void ChooseUiLanguage(KetraScriptEngine& engine) {
  std::wstring setting = engine.GetGlobalString("global_ui_language");
  std::vector<std::wstring> preferred;
  if (EqualIgnoringCase(setting, kUiLanguageAuto)) preferred = UserPreferredUiLanguages();
  std::wstring tag = ResolveUiLanguage(setting, preferred, HostUiLanguages());
  SetCurrentUiLanguage(tag);
  engine.SetGlobalString("global_ui_language", tag);
  DebugTrace(L"UI language %s (setting '%s', user's first '%s')\r\n", tag.c_str(), setting.c_str(),
             preferred.empty() ? L"" : preferred.front().c_str());
}

void ScheduleLogDeletion() {
  // The dated file the logger writes: the undated name is never written.
  std::wstring log = CLumoBaseLog::Instance().FilePath();
  if (log.empty()) return;
  // Without the rights to schedule it (not elevated) the log simply stays.
  if (!MoveFileExW(log.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
    TraceFailedCall(L"MoveFileExW", GetLastError(), kTraceAtNextRestart, log.c_str());
}

}  // namespace

InstallerRun& CurrentRun() {
  static InstallerRun run;
  return run;
}

int RunInstaller(HINSTANCE instance) {
  // A settings chunk that fails opens the log it would have opened.
  InstallHostStopHandlers([] { SetUpStartupLog(KetraScriptEngine::Instance().GetGlobalString("global_log_name")); });
  // Balanced on every way out of the run, the early ones included.
  ScopedComInitialization com;

  InstallerRun& run = CurrentRun();
  ParseProcessCommandLine(run.params);
  std::wstring value;
  if (GetParam(run.params, L"InstallListenWnd", value)) {
    HWND named = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(ParseUnsignedDecimal(value)));
    // The elevated installer sends only to its caller's own window.
    run.listen_window = AcceptListenWindow(named, ParentProcessId());
  }

  KetraScriptEngine& engine = KetraScriptEngine::Instance();
  int exit_code = kExitOk;
  if (!engine.DoResLua(kScriptResourceType, kSettingsChunkName)) {
    DebugTrace(L"DoResLua failed, GLOBAL_VAR.LUAC");
    return kExitSettingsChunkFailed;
  }
  ChooseUiLanguage(engine);
  // The log carries the product's name, so it opens once the settings have run
  // (and before the install script, whose main chunk may already log).
  SetUpStartupLog(engine.GetGlobalString("global_log_name"));
  if (!engine.DoResLua(kScriptResourceType, kInstallChunkName)) {
    DebugTrace(L"DoResLua failed, INSTSCRIPT.LUAC");
    return kExitInstallChunkFailed;
  }

  std::wstring mutex_name = engine.GetGlobalString("global_install_mutex_guid");
  int app_id = 0;
  if (mutex_name.empty()) {
    mutex_name = kDefaultInstanceName;
    app_id = engine.GetGlobalInt("global_app_id");
  }
  run.other_instance.Reset(CreateAppInstance(mutex_name, app_id));
  bool has_silent_key = GetParam(run.params, L"InstallSlience", value);
  if (run.other_instance && !has_silent_key) {
    DebugTrace(L"CreateAppInstance return true");
  } else {
    CInstallMgr::Instance().BeforeInit();

    GetParam(run.params, L"InstallSlience", value);
    bool silent = value == L"true";
    if (!silent && engine.GetGlobalBool("global_enable_ss_install")) silent = engine.GetGlobalBool("global_ss_install");

    if (silent) {
      exit_code = RunSilent(run);
      ScheduleLogDeletion();
    } else {
      exit_code = RunInteractive(instance, run);
      if (exit_code != kExitSkinFailed) ScheduleLogDeletion();
    }
  }

  run.other_instance.Reset();
  return exit_code;
}

}  // namespace ketra
