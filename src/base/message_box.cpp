/*
 * Shows a message box when the process's window station is visible; otherwise works out an answer
 * from the style bits alone and records it. ShowMessageBox decides between the two. The unattended
 * path takes the style's button list, indexes it by the default-button bits and swaps out a button
 * that would only repeat the action.
 */
#include "base/message_box.h"

#include "base/lumo_log.h"
#include "base/text.h"
#include "base/trace.h"

namespace ketra {
namespace {

bool Repeats(int id) { return id == IDRETRY || id == IDTRYAGAIN; }

}  // namespace

bool IsWindowStationVisible(HWINSTA station) {
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  // A null station counts as unreadable flags and also gives true.
  if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    KETRA_TRACE_ERROR(L"GetUserObjectInformationW(UOI_FLAGS) failed.");
    return true;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// UnattendedAnswer indexes these lists by default-button number, so their order matters.
std::vector<int> MessageBoxButtons(UINT style) {
  switch (style & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default: return {};
  }
}

bool HasInteractiveDesktop() { return IsWindowStationVisible(GetProcessWindowStation()); }

int UnattendedAnswer(UINT style) {
  std::vector<int> buttons = MessageBoxButtons(style);
  if (buttons.empty()) return 0;
  // MB_DEFBUTTON2 is 0x100, which gives index 1. With MB_ABORTRETRYIGNORE that is Retry, so the
  // loop below returns Abort.
  size_t index = (style & MB_DEFMASK) >> 8;
  if (index >= buttons.size()) index = 0;
  if (!Repeats(buttons[index])) return buttons[index];
  for (int id : buttons)
    if (!Repeats(id)) return id;
  // Reached only for a set made up of repeating buttons, which MessageBoxButtons does not have.
  return buttons[index];
}

const wchar_t* ButtonName(int id) {
  switch (id) {
    case IDOK: return L"OK";
    case IDCANCEL: return L"Cancel";
    case IDABORT: return L"Abort";
    case IDRETRY: return L"Retry";
    case IDIGNORE: return L"Ignore";
    case IDYES: return L"Yes";
    case IDNO: return L"No";
    case IDTRYAGAIN: return L"Try Again";
    case IDCONTINUE: return L"Continue";
    default: return L"none";
  }
}

int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT style,
                   bool* unattended) {
  bool shown = HasInteractiveDesktop();
  if (unattended) *unattended = !shown;
  if (shown) return MessageBoxW(owner, text.c_str(), caption.c_str(), style);
  int answer = UnattendedAnswer(style);
  // The text goes last: a trace line holds at most 1020 units, the log line all of it.
  std::wstring line = std::wstring(L"Message box not shown (no interactive desktop), answered ") +
                      ButtonName(answer) + L": caption \"" + caption + L"\", text \"" + text + L"\"";
  DebugTrace(L"%s\r\n", line.c_str());
  CLumoBaseLog& log = CLumoBaseLog::Instance();
  // The check saves converting the text when there is no logger to take it.
  if (log.HasLogger()) log.LogInfo(__FILE__, "ShowMessageBox", __LINE__, WideToAnsi(line));
  return answer;
}

}  // namespace ketra
