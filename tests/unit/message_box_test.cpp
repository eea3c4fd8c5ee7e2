// The one message box: which button answers a box no one can see, checked
// against the boxes Windows really shows, and when a process counts as having
// no one to see them (its window station is not visible).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/message_box.h"
#include "msgbox_fixture.h"
#include "op_test_util.h"

namespace ketra_test {
extern std::atomic<bool> g_box_watcher_paused;
}

namespace {

struct StyleCase {
  UINT style;
  int answer;
};

// MB_DEFBUTTONn counts; a default beyond the style's buttons is the first; a
// default Retry or Try Again gives way to the first button that does not repeat.
const StyleCase kStyles[] = {
    {MB_OK, IDOK},
    {MB_OK | MB_ICONERROR, IDOK},
    {MB_OK | MB_DEFBUTTON2, IDOK},
    {MB_OKCANCEL, IDOK},
    {MB_OKCANCEL | MB_ICONWARNING | MB_SETFOREGROUND, IDOK},  // 65585, the install script's question
    {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
    {MB_ABORTRETRYIGNORE | MB_ICONQUESTION, IDABORT},
    {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDABORT},
    {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
    {MB_YESNOCANCEL, IDYES},
    {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
    {MB_YESNO | MB_ICONQUESTION, IDYES},
    {MB_YESNO | MB_DEFBUTTON2, IDNO},
    {MB_YESNO | MB_DEFBUTTON4, IDYES},
    {MB_RETRYCANCEL, IDCANCEL},
    {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
    {MB_CANCELTRYCONTINUE, IDCANCEL},
    {MB_CANCELTRYCONTINUE | MB_DEFBUTTON2, IDCANCEL},
    {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
    {7, 0},  // no valid button set: MessageBoxW fails on it
    {15, 0},
};

TEST(UnattendedAnswerTest, DefaultButtonOfEachStyle) {
  for (const StyleCase& c : kStyles)
    EXPECT_EQ(ketra::UnattendedAnswer(c.style), c.answer) << "style " << c.style;
}

// What a real box of this style shows: its buttons left to right and the
// button that Enter would press.
struct ShownBox {
  std::vector<int> buttons;
  int default_id = 0;
};

bool ShowAndRead(UINT style, ShownBox& shown) {
  std::thread box([style] { MessageBoxW(nullptr, L"probe", L"message box probe", style); });
  ketra_test::MessageBoxInfo info;
  bool found = ketra_test::WaitForMessageBox(GetCurrentProcessId(), 10000, info);
  if (found) {
    std::vector<std::pair<LONG, int>> by_x;
    for (const auto& b : info.buttons) {
      HWND h = GetDlgItem(info.hwnd, b.first);
      RECT r;
      if (h && IsWindowVisible(h) && GetWindowRect(h, &r)) by_x.emplace_back(r.left, b.first);
    }
    std::sort(by_x.begin(), by_x.end());
    for (const auto& b : by_x) shown.buttons.push_back(b.second);
    // The default button is the one with the keyboard focus when the box
    // opens. The box is visible a moment before it sets the focus: wait for it.
    DWORD thread = GetWindowThreadProcessId(info.hwnd, nullptr);
    for (DWORD start = GetTickCount(); !shown.default_id && GetTickCount() - start < 5000; Sleep(20)) {
      GUITHREADINFO gui = {sizeof gui};
      if (GetGUIThreadInfo(thread, &gui) && gui.hwndFocus && GetParent(gui.hwndFocus) == info.hwnd)
        shown.default_id = GetDlgCtrlID(gui.hwndFocus);
    }
    // Cancel closes every box that has it; the others have one way out.
    int way_out = std::find(shown.buttons.begin(), shown.buttons.end(), IDCANCEL) != shown.buttons.end()
                      ? IDCANCEL
                      : shown.buttons.empty() ? IDOK : shown.buttons.front();
    ketra_test::AnswerMessageBox(info, way_out);
  }
  box.join();
  return found;
}

TEST(UnattendedAnswerTest, MatchesTheButtonsAndDefaultOfARealBox) {
  ketra_test::g_box_watcher_paused = true;
  for (UINT type : {MB_OK, MB_OKCANCEL, MB_ABORTRETRYIGNORE, MB_YESNOCANCEL, MB_YESNO, MB_RETRYCANCEL,
                    MB_CANCELTRYCONTINUE}) {
    for (UINT def : {MB_DEFBUTTON1, MB_DEFBUTTON2, MB_DEFBUTTON3}) {
      UINT style = type | def;
      SCOPED_TRACE("style " + std::to_string(style));
      ShownBox shown;
      ASSERT_TRUE(ShowAndRead(style, shown));
      EXPECT_EQ(shown.buttons, ketra::MessageBoxButtons(style));
      int answer = ketra::UnattendedAnswer(style);
      if (shown.default_id == IDRETRY || shown.default_id == IDTRYAGAIN)
        EXPECT_NE(answer, shown.default_id);  // no repeating with no one there
      else
        EXPECT_EQ(answer, shown.default_id);
    }
  }
  ketra_test::g_box_watcher_paused = false;
}

TEST(InteractiveDesktopTest, TheTestStationIsVisibleAndANewStationIsNot) {
  EXPECT_TRUE(ketra::IsWindowStationVisible(GetProcessWindowStation()));
  EXPECT_TRUE(ketra::HasInteractiveDesktop());

  HWINSTA hidden = CreateWindowStationW(L"KetraUnitNoDesktop", 0, WINSTA_ALL_ACCESS, nullptr);
  ASSERT_NE(hidden, nullptr) << GetLastError();
  EXPECT_FALSE(ketra::IsWindowStationVisible(hidden));
  CloseWindowStation(hidden);
}

TEST(InteractiveDesktopTest, WithoutAVisibleStationTheBoxIsLoggedAndAnsweredByItsDefault) {
  ketra_test::TraceCapture traces;
  HWINSTA own = GetProcessWindowStation();
  HWINSTA hidden = CreateWindowStationW(L"KetraUnitNoDesktop2", 0, WINSTA_ALL_ACCESS, nullptr);
  ASSERT_NE(hidden, nullptr) << GetLastError();
  ASSERT_TRUE(SetProcessWindowStation(hidden));
  bool visible = ketra::HasInteractiveDesktop();
  bool unattended = false;
  // The box watcher of the test program answers a shown box with its first
  // button (Yes): No comes only from the unattended answer.
  int answer = ketra::ShowMessageBox(nullptr, L"Keep the settings?", L"Unit probe", MB_YESNO | MB_DEFBUTTON2,
                                     &unattended);
  SetProcessWindowStation(own);
  CloseWindowStation(hidden);

  EXPECT_FALSE(visible);
  EXPECT_TRUE(unattended);
  EXPECT_EQ(answer, IDNO);
  EXPECT_TRUE(traces.Has("xm Message box not shown (no interactive desktop), answered No: caption \"Unit probe\", "
                         "text \"Keep the settings?\"\r\n"));

  // Back on the visible station the box is shown again (and the watcher answers it).
  EXPECT_TRUE(ketra::HasInteractiveDesktop());
  unattended = true;
  EXPECT_EQ(ketra::ShowMessageBox(nullptr, L"Shown", L"Unit probe", MB_YESNO | MB_DEFBUTTON2, &unattended), IDYES);
  EXPECT_FALSE(unattended);
}

}  // namespace
