// GoogleTest entry point for programs that run scripts: a message box that a
// test did not expect (a script error box, say) is printed and answered, so a
// failing script ends the test program instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "msgbox_fixture.h"

namespace ketra_test {
std::atomic<bool> g_box_watcher_paused{false};
}

namespace {

void WatchBoxes() {
  for (;;) {
    ketra_test::MessageBoxInfo info;
    if (!ketra_test::g_box_watcher_paused && ketra_test::WaitForMessageBox(GetCurrentProcessId(), 200, info)) {
      if (ketra_test::g_box_watcher_paused) continue;
      fwprintf(stderr, L"unexpected message box \"%ls\":\n%ls\n", info.title.c_str(), info.text.c_str());
      fflush(stderr);
      ketra_test::AnswerMessageBox(info, info.buttons.empty() ? IDOK : info.buttons.front().first);
    }
    Sleep(100);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::thread(WatchBoxes).detach();
  return RUN_ALL_TESTS();
}
