#pragma once
// How the installer and Uninstall.exe end a run that the scripts cannot go on
// with: the fatal script error box and the exit codes. Each installs these
// before its first chunk runs.
#include <windows.h>

#include <string>

#include "base/message_box.h"
#include "engine/script_engine.h"
#include "installer/exit_codes.h"

namespace ketra {

inline void InstallHostStopHandlers() {
  HostStopHandlers handlers;
  handlers.script_error = [](const std::wstring& report) {
    ShowMessageBox(nullptr, report + L"请向我们反馈以上错误信息，以便我们改善产品质量！", L":-( 杯具，脚本执行时发生错误",
                   MB_OK | MB_ICONERROR);
    // A failure is not a success: the run ends with its own exit code.
    ExitProcess(kExitScriptErrorCode);
  };
  handlers.delete_aborted = [](bool unattended) {
    // A person's Abort is a choice; the same answer given for no one is a failure.
    ExitProcess(unattended ? kExitDeleteAbortedUnattendedCode : kExitOk);
  };
  SetHostStopHandlers(handlers);
}

}  // namespace ketra
