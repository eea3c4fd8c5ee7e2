#pragma once
// How the installer and Uninstall.exe end a run that the scripts cannot go on
// with: the fatal script error box and the exit codes. Each installs these
// before its first chunk runs.
#include <windows.h>

#include <string>

#include "base/lumo_log.h"
#include "base/message_box.h"
#include "base/text.h"
#include "base/trace.h"
#include "base/ui_text.h"
#include "engine/script_engine.h"
#include "installer/exit_codes.h"

namespace ketra {

// Opens the day's log when the settings chunk fails before the host opened
// it; each host knows its own log's name.
inline void (*&FatalErrorLogOpener())() {
  static void (*open_log)() = nullptr;
  return open_log;
}

// The box's text, also written where a run without anyone to read the box
// (a silent deployment, a machine without a display, where MessageBoxW fails
// at once) leaves a record: the day's log and the trace, line by line as a
// trace line holds at most 1020 units.
inline void RecordFatalScriptError(const std::wstring& report, const std::wstring& where) {
  std::wstring head = L"Fatal script error" + (where.empty() ? std::wstring() : L" at " + where) +
                      L", exit code " + std::to_wstring(static_cast<int>(kExitScriptErrorCode)) + L":";
  DebugTrace(L"%s\r\n", head.c_str());
  for (size_t start = 0; start < report.size();) {
    size_t end = report.find(L'\n', start);
    if (end == std::wstring::npos) end = report.size();
    DebugTrace(L"%s\r\n", report.substr(start, end - start).c_str());
    start = end + 1;
  }
  CLumoBaseLog& log = CLumoBaseLog::Instance();
  if (!log.HasLogger() && FatalErrorLogOpener()) FatalErrorLogOpener()();
  if (log.HasLogger()) log.LogInfo(__FILE__, "RecordFatalScriptError", __LINE__, WideToAnsi(head + L"\n" + report));
}

inline void InstallHostStopHandlers(void (*open_log)() = nullptr) {
  FatalErrorLogOpener() = open_log;
  HostStopHandlers handlers;
  handlers.script_error = [](const std::wstring& report, const std::wstring& where) {
    RecordFatalScriptError(report, where);
    ShowMessageBox(nullptr, report + UiText(IDS_SCRIPT_ERROR_REQUEST), UiText(IDS_SCRIPT_ERROR_CAPTION),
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
