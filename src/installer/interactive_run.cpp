#include "installer/interactive_run.h"

#include <curl/curl.h>

#include <memory>

#include "base/dll_search.h"
#include "base/scoped_handle.h"
#include "base/product.h"
#include "base/trace.h"
#include "base/ui_language.h"
#include "engine/script_engine.h"
#include "installer/dlg_install.h"
#include "base/resource_names.h"
#include "installer/exit_codes.h"
#include "stats/lumo_stat_module.h"
#include "stats/stat_settings.h"
#include "ui/paint_manager.h"

namespace ketra {
namespace {

// Hands the skin archive (resource ZIP/249) to the toolkit; false on failure,
// reported as the run's three kinds of skin failure.
bool LoadSkinArchive(HINSTANCE instance) {
  HRSRC res = FindResourceW(instance, MAKEINTRESOURCEW(kSkinResourceId), kSkinResourceType);
  HGLOBAL data = res ? LoadResource(instance, res) : nullptr;
  if (!data) {
    KETRA_TRACE_ERROR(L"skin resource ZIP/249 not found or not loadable\r\n");
    return false;
  }
  const void* bytes = LockResource(data);
  if (!bytes) {
    KETRA_TRACE_ERROR(kTraceLockResourceFailed);
    return false;
  }
  DWORD size = SizeofResource(instance, res);
  if (size == 0) {
    DebugTrace(kTraceResSizeZero);
    return false;
  }
  // The resource stays mapped for the life of the process: the toolkit keeps
  // the pointer. A corrupt skin is refused here, before any window.
  // The skin's texts follow the run's language, chosen before any window.
  bool usable = ui::CPaintManagerUI::SetResourceZip(bytes, size, UiLanguageChain(CurrentUiLanguage()));
  FreeResource(data);
  return usable;
}

void DeclarePerMonitorDpiAware() {
  UniqueModule shcore(LoadSystemDll(L"shcore.dll"));
  if (!shcore) return;
  using SetAwarenessFn = HRESULT(WINAPI*)(int);
  auto set = reinterpret_cast<SetAwarenessFn>(
      reinterpret_cast<void*>(GetProcAddress(shcore.Get(), "SetProcessDpiAwareness")));
  if (set) set(2 /* PROCESS_PER_MONITOR_DPI_AWARE */);
}

}  // namespace

int RunInteractive(HINSTANCE instance, InstallerRun&) {
  if (!LoadSkinArchive(instance)) return kExitSkinFailed;
  DeclarePerMonitorDpiAware();
  curl_global_init(CURL_GLOBAL_ALL);
  std::shared_ptr<LumoStatModule> stats = LumoStatModule::Instance();
  // The statistics module reads the union id where the install script writes it.
  std::wstring reg_key = KetraScriptEngine::Instance().GetGlobalString("global_reg_sub_key");
  if (reg_key.empty()) reg_key = kDefaultProductRegistryKey;
  stats->Init(reg_key, ReadStatBuildSettings(GetModuleHandleW(nullptr)).dispatch_host, L"");

  int exit_code = kExitOk;
  {
    CDlgInstall dlg;
    if (dlg.Create(nullptr, L"", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU,
                   WS_EX_WINDOWEDGE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT)) {
      ui::CPaintManagerUI::MessageLoop();
    } else {
      exit_code = kExitNoInteractiveRun;
    }
    // The window may have been destroyed by the system during the install:
    // the engine must not go away under a hook still running on the worker.
    if (HANDLE worker = dlg.WorkerThread()) WaitForSingleObject(worker, INFINITE);
    if (dlg.InstallFailedToStart()) exit_code = kExitNoInteractiveRun;

    ui::CPaintManagerUI::ClearResourceZip();
    stats->Uninit();
    curl_global_cleanup();
  }
  return exit_code;
}

}  // namespace ketra
