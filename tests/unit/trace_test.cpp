// Debug traces raise the debug-print exception only when a reader is there,
// reach a DBWIN listener when one is, and never change the last error.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "base/trace.h"
#include "op_test_util.h"

namespace {

// Counts debug-print exceptions with a vectored handler and compares the count, the captured text
// and the thread's last error around the trace calls. The fixture zeroes this counter for each
// run, once with a TraceCapture listening and once without.
std::atomic<int> g_raised{0};

// Passing the exception on leaves it to the handlers behind this one; the handler just counts.
LONG CALLBACK CountPrints(EXCEPTION_POINTERS* info) {
  DWORD code = info->ExceptionRecord->ExceptionCode;
  if (code == DBG_PRINTEXCEPTION_C || code == 0x4001000AL /* DBG_PRINTEXCEPTION_WIDE_C */) ++g_raised;
  return EXCEPTION_CONTINUE_SEARCH;
}

class TraceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // An attached debugger is a reader too and would spoil the run that expects no exception.
    ASSERT_FALSE(IsDebuggerPresent());
    handler_ = AddVectoredExceptionHandler(1, CountPrints);
    g_raised = 0;
  }
  void TearDown() override { RemoveVectoredExceptionHandler(handler_); }
  void* handler_ = nullptr;
};

TEST_P(TraceTest, ReachesAReaderOnlyAndKeepsTheLastError) {
  const bool listening = GetParam();
  std::unique_ptr<ketra_test::TraceCapture> capture;
  if (listening) capture = std::make_unique<ketra_test::TraceCapture>();

  SetLastError(1234);
  ketra::DebugTrace(L"trace %d", 5);
  EXPECT_EQ(GetLastError(), 1234u);
  SetLastError(4321);
  ketra::DebugOutput(L"plain line");
  EXPECT_EQ(GetLastError(), 4321u);

  if (listening) {
    // Two lines were sent, and one line may raise more than one exception, so this is a lower
    // bound.
    EXPECT_GE(g_raised.load(), 2);
    EXPECT_TRUE(capture->Has("xm trace 5"));
    EXPECT_TRUE(capture->Has("plain line"));
  } else {
    EXPECT_EQ(g_raised.load(), 0);
  }
}

TEST(TraceFailedCallTest, NamesTheCallWhatItWorkedOnAndTheCodeInOneLine) {
  ketra_test::TraceCapture capture;
  // The last error (32) differs from the code passed in (5), so the text shows which one is
  // printed.
  SetLastError(ERROR_SHARING_VIOLATION);
  ketra::TraceFailedCall(L"MoveFileExW", ERROR_ACCESS_DENIED, L"%s at %d", L"C:\\x\\y.log", 3);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(capture.Has("xm MoveFileExW failed: C:\\x\\y.log at 3, err:5\r\n"));
  // Codes are unsigned, as GetLastError and LSTATUS give them.
  ketra::TraceFailedCall(L"GdiplusStartup", 0xFFFFFFFFul, L"%s", L"version 1");
  EXPECT_TRUE(capture.Has("xm GdiplusStartup failed: version 1, err:4294967295\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Reader, TraceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Listening" : "NobodyListening"; });

}  // namespace
