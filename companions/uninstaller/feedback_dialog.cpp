#include "feedback_dialog.h"

#include "base/message_box.h"
#include "base/trace.h"
#include "base/ui_text.h"
#include "base/window_classes.h"

namespace ketra {
namespace {

constexpr const wchar_t* kClass = kUninstallFeedbackWindowClass;
constexpr int kReasonCount = 4;
constexpr UINT kReasons[kReasonCount] = {IDS_FEEDBACK_REASON_1, IDS_FEEDBACK_REASON_2, IDS_FEEDBACK_REASON_3,
                                         IDS_FEEDBACK_REASON_4};
// IsDialogMessageW turns Esc into IDCANCEL, and Enter into IDOK when no other button is the
// default, so these two values make the keys work. The reason boxes take 100 to 103.
enum : int { kIdReason = 100, kIdSuggest = 200, kIdContact = 201, kIdClear = 202, kIdSubmit = IDOK, kIdSkip = IDCANCEL };

struct DialogState {
  Feedback* feedback;
};

std::wstring TextOf(HWND hwnd, int id) {
  HWND item = GetDlgItem(hwnd, id);
  int n = GetWindowTextLengthW(item);
  // One extra character for the null that GetWindowTextW writes; the resize below drops it. An
  // empty box gives an empty string.
  std::wstring text(n + 1, L'\0');
  GetWindowTextW(item, &text[0], n + 1);
  text.resize(n);
  return text;
}

HWND Child(HWND parent, const wchar_t* cls, const std::wstring& text, DWORD style, int x, int y, int w, int h, int id) {
  HWND c = CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
  return c;
}

void Collect(HWND hwnd, Feedback& f) {
  std::wstring ids;
  for (int i = 0; i < kReasonCount; ++i) {
    if (IsDlgButtonChecked(hwnd, kIdReason + i) != BST_CHECKED) continue;
    if (!ids.empty()) ids += L",";
    // The reported id is the position in kReasons plus one, so boxes 100 and 102 give "1,3".
    // Reordering kReasons changes what an id means.
    ids += std::to_wstring(i + 1);
  }
  f.reasons = ids;
  f.suggestion = TextOf(hwnd, kIdSuggest);
  f.contact = TextOf(hwnd, kIdContact);
  f.clear_user_data = IsDlgButtonChecked(hwnd, kIdClear) == BST_CHECKED;
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      Child(hwnd, L"STATIC", UiText(IDS_FEEDBACK_REASONS), 0, 16, 12, 380, 20, -1);
      for (int i = 0; i < kReasonCount; ++i)
        Child(hwnd, L"BUTTON", UiText(kReasons[i]), BS_AUTOCHECKBOX | WS_TABSTOP, 24, 36 + i * 24, 360, 22,
              kIdReason + i);
      Child(hwnd, L"STATIC", UiText(IDS_FEEDBACK_SUGGESTION), 0, 16, 136, 380, 20, -1);
      Child(hwnd, L"EDIT", L"", WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, 16, 158, 380, 64,
            kIdSuggest);
      Child(hwnd, L"STATIC", UiText(IDS_FEEDBACK_CONTACT), 0, 16, 230, 380, 20, -1);
      Child(hwnd, L"EDIT", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 16, 252, 380, 24, kIdContact);
      Child(hwnd, L"BUTTON", UiText(IDS_FEEDBACK_CLEAR_DATA), BS_AUTOCHECKBOX | WS_TABSTOP, 16, 286, 380, 22, kIdClear);
      Child(hwnd, L"BUTTON", UiText(IDS_FEEDBACK_SUBMIT), BS_DEFPUSHBUTTON | WS_TABSTOP, 196, 322, 96, 28, kIdSubmit);
      Child(hwnd, L"BUTTON", UiText(IDS_FEEDBACK_SKIP), WS_TABSTOP, 300, 322, 96, 28, kIdSkip);
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == kIdSubmit && state) {
        Collect(hwnd, *state->feedback);
        DestroyWindow(hwnd);
      } else if (LOWORD(wp) == kIdSkip) {
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // Ends the loop below however the window went: a click dispatched by
      // that loop, or a WM_CLOSE sent from another thread, which is handled
      // inside GetMessageW and would leave it waiting for a posted message.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

void AskFeedback(HINSTANCE instance, const std::wstring& caption, Feedback& feedback) {
  // With no one to see it the dialog would wait for ever: skipped, as if closed.
  if (!HasInteractiveDesktop()) {
    DebugTrace(L"Feedback dialog not shown (no interactive desktop)\r\n");
    return;
  }
  WNDCLASSEXW wc = {sizeof wc};
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);

  DialogState state{&feedback};
  // Client area: the buttons end at 322 + 28 = 350. AdjustWindowRect adds the caption and frame,
  // moving left and top below zero, hence the subtractions.
  RECT r = {0, 0, 412, 364};
  DWORD style = WS_CAPTION | WS_SYSMENU | WS_POPUP;
  AdjustWindowRect(&r, style, FALSE);
  int w = r.right - r.left, h = r.bottom - r.top;
  HWND hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME, kClass, caption.c_str(), style,
                              (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h,
                              nullptr, nullptr, instance, &state);
  if (!hwnd) return;
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  // Runs until the WM_QUIT of WM_DESTROY, which it takes out of the queue so
  // that the boxes shown later do not see it.
  MSG msg;
  // Comparing with 0 also stops on -1, the error result of GetMessageW.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Handles Tab and the other dialog keys; a message it took is already processed and must not
    // be dispatched again.
    if (IsDialogMessageW(hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace ketra
