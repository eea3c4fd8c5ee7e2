// The caller's listen window: only a window of the parent process is taken,
// and a window that stops reading messages cannot hold the installer.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>

#include "installer/listen_window.h"
#include "installer/startup.h"

namespace {

std::atomic<int> g_finished{0};

LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == ketra::WM_INSTALL_FINISHED) {
    ++g_finished;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND MakeWindow() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KetraListenWindowTest";
  RegisterClassW(&wc);  // a second registration fails harmlessly
  return CreateWindowW(wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
}

// A window on a thread of its own that reads its messages, or that stops
// reading them once made (hung) until released.
class WindowThread {
 public:
  explicit WindowThread(bool hung) : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, hung, ready] {
      hwnd_ = MakeWindow();
      SetEvent(ready);
      if (hung) {
        WaitForSingleObject(release_, INFINITE);
        return;
      }
      for (;;) {
        DWORD r = MsgWaitForMultipleObjects(1, &release_, FALSE, INFINITE, QS_ALLINPUT);
        if (r != WAIT_OBJECT_0 + 1) break;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      }
    });
    WaitForSingleObject(ready, 10000);
    CloseHandle(ready);
  }
  ~WindowThread() {
    SetEvent(release_);
    thread_.join();
    CloseHandle(release_);
  }
  HWND hwnd() const { return hwnd_; }

 private:
  HANDLE release_;
  HWND hwnd_ = nullptr;
  std::thread thread_;
};

TEST(AcceptListenWindowTest, OnlyAWindowOfTheParentProcess) {
  WindowThread window(false);
  ASSERT_NE(window.hwnd(), nullptr);
  DWORD self = GetCurrentProcessId();
  EXPECT_EQ(ketra::AcceptListenWindow(window.hwnd(), self), window.hwnd());
  EXPECT_EQ(ketra::AcceptListenWindow(window.hwnd(), self + 4), nullptr);
  EXPECT_EQ(ketra::AcceptListenWindow(window.hwnd(), 0), nullptr);
  EXPECT_EQ(ketra::AcceptListenWindow(nullptr, self), nullptr);
  // The desktop window belongs to another process of the session.
  HWND desktop = GetDesktopWindow();
  DWORD desktop_pid = 0;
  GetWindowThreadProcessId(desktop, &desktop_pid);
  ASSERT_NE(desktop_pid, self);
  EXPECT_EQ(ketra::AcceptListenWindow(desktop, self), nullptr);
  EXPECT_EQ(ketra::AcceptListenWindow(desktop, desktop_pid), desktop);
}

TEST(AcceptListenWindowTest, DestroyedWindowIsRefused) {
  HWND gone = nullptr;
  std::thread([&gone] {
    gone = MakeWindow();
    DestroyWindow(gone);
  }).join();
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(ketra::AcceptListenWindow(gone, GetCurrentProcessId()), nullptr);
}

TEST(NotifyListenWindowTest, AnsweringWindowGetsTheMessageOnce) {
  WindowThread window(false);
  g_finished = 0;
  EXPECT_TRUE(ketra::NotifyListenWindow(window.hwnd()));
  EXPECT_EQ(g_finished.load(), 1);
  EXPECT_FALSE(ketra::NotifyListenWindow(nullptr));
}

TEST(NotifyListenWindowTest, HungWindowDoesNotHoldTheSender) {
  g_finished = 0;
  WindowThread window(true);
  EXPECT_FALSE(ketra::NotifyListenWindow(window.hwnd(), 500));
  EXPECT_EQ(g_finished.load(), 0);
}

}  // namespace
