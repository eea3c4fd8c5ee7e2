// Process, service, privilege and session operations, run by scripts against
// real helper programs and a real service of ours in a fresh prefix.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/process_toolhelp.h"
#include "engine/ops_process.h"
#include "msgbox_fixture.h"
#include "op_test_util.h"
#include "test_util.h"

using ketra_test::Eval;
using ketra_test::Q;
using ketra_test::R;

namespace ketra_test {
// Raised by EvalAnsweringShellBoxes while its own loop answers message boxes, and lowered again
// before that function returns.
extern std::atomic<bool> g_box_watcher_paused;
}

namespace {

// A helper program copied under a name of its own, so that no other process
// of the prefix shares it.
class HelperProcesses {
 public:
  // Give each test an exe_name of its own. The scripts look processes up by file name across the
  // whole prefix, and several tests expect an exact number of matches, so a shared name would mix
  // in another test's helpers.
  explicit HelperProcesses(const std::wstring& exe_name) {
    dir_ = ketra_test::MakeTempFolder(L"proc");
    exe_ = dir_ + L"\\" + exe_name;
    CopyFileW(ketra_test::HelperPath(L"ketra_proc_helper.exe").c_str(), exe_.c_str(), FALSE);
  }
  // Ends whatever a test left running. A helper that has already ended makes TerminateProcess fail
  // harmlessly, because its handle stays valid until it is closed here. Holding the handles this
  // long also lets tests read exit codes late and keeps the process ids from being reused
  // meanwhile. Exit code 99 differs from the 5 and 0 that the tests look for.
  ~HelperProcesses() {
    for (PROCESS_INFORMATION& p : started_) {
      TerminateProcess(p.hProcess, 99);
      CloseHandle(p.hProcess);
      CloseHandle(p.hThread);
    }
  }
  // Starts a window helper and waits until its window exists.
  PROCESS_INFORMATION StartWindow(const std::wstring& window_class, bool ignore_close) {
    // Taken before the push_back below, so the first helper writes window0.log, the second
    // window1.log, and LogText(n) reads the log of the n-th start counted from zero.
    std::wstring log = Log(started_.size());
    // Gives for example: "<dir>\ketra_twin.exe" window KetraTwinA close "<dir>\window0.log". Both
    // paths are quoted because a temp folder may contain spaces; the window class is not, so it
    // must not contain any.
    std::wstring cmd = L"\"" + exe_ + L"\" window " + window_class + (ignore_close ? L" ignore " : L" close ") + L"\"" +
                       log + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
    // constant.
    EXPECT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir_.c_str(), &si, &pi));
    started_.push_back(pi);
    // The log file doubles as the ready signal. Without this wait a script could look for the
    // window before it exists, and the close request or posted message would find nothing.
    EXPECT_TRUE(ketra_test::WaitFor(log));
    return pi;
  }
  std::wstring Log(size_t index) const { return dir_ + L"\\window" + std::to_wstring(index) + L".log"; }
  std::string LogText(size_t index) const { return ketra_test::ReadFile(Log(index)); }
  const std::wstring& exe() const { return exe_; }
  const std::wstring& dir() const { return dir_; }

 private:
  std::wstring dir_, exe_;
  std::vector<PROCESS_INFORMATION> started_;
};

// Runs a script call on another thread and answers the error boxes the shell
// shows meanwhile (Wine's shell reports a failed start in one).
std::vector<std::string> EvalAnsweringShellBoxes(const std::string& code) {
  // Paused before the call starts, so that a box raised early is left for the loop below.
  ketra_test::g_box_watcher_paused = true;
  std::atomic<bool> done{false};
  std::vector<std::string> result;
  // Eval can sit inside a modal box until somebody answers it, so it cannot run on the thread that
  // does the answering. The result is written before done is set and is read only after the join.
  std::thread call([&] {
    result = Eval(code);
    done = true;
  });
  while (!done) {
    ketra_test::MessageBoxInfo box;
    // The short timeout lets the loop notice soon that the call has finished without showing a
    // box. A box with no buttons listed is answered with IDOK, any other with the id of its first
    // button.
    if (ketra_test::WaitForMessageBox(GetCurrentProcessId(), 200, box))
      ketra_test::AnswerMessageBox(box, box.buttons.empty() ? IDOK : box.buttons.front().first);
  }
  call.join();
  ketra_test::g_box_watcher_paused = false;
  return result;
}

// Returns STILL_ACTIVE (259) when the process has not ended within the timeout; a timeout of 0
// just polls. A helper must therefore not use 259 as its own exit code, since that would read as
// still running.
DWORD ExitCodeAfter(HANDLE process, DWORD timeout_ms) {
  if (WaitForSingleObject(process, timeout_ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

// ------------------------------------------------------ finding processes

TEST(ProcessIdTest, ReturnsEveryMatchingIdOrMinusOne) {
  HelperProcesses helpers(L"ketra_twin.exe");
  PROCESS_INFORMATION a = helpers.StartWindow(L"KetraTwinA", false);
  PROCESS_INFORMATION b = helpers.StartWindow(L"KetraTwinB", false);
  std::vector<std::string> ids = Eval("return Lua_GetProcessId('KETRA_TWIN.exe')");
  // The ids are compared as text, and the snapshot order is not fixed. Sorting both lists as
  // strings is enough: "1000" comes before "96" in both.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected = {std::to_string(a.dwProcessId), std::to_string(b.dwProcessId)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  // The name is the last argument; one variable takes the first id.
  EXPECT_EQ(Eval("return Lua_GetProcessId('ignored', 'ketra_twin.exe')").size(), 2u);
  // Assigning to one variable drops the second result. Either id is accepted, because which helper
  // is listed first is not determined.
  EXPECT_EQ(Eval("local id = Lua_GetProcessId('ketra_twin.exe') return id == " + std::to_string(a.dwProcessId) +
                 " or id == " + std::to_string(b.dwProcessId)),
            R({"true"}));
  // No match gives a single -1, not an empty result. The name must include its extension, and a
  // call without a name counts as no match too.
  EXPECT_EQ(Eval("return Lua_GetProcessId('ketra_nobody.exe')"), R({"-1"}));
  EXPECT_EQ(Eval("return Lua_GetProcessId('ketra_twin')"), R({"-1"}));
  EXPECT_EQ(Eval("return Lua_GetProcessId()"), R({"-1"}));
}

TEST(ProcessIdTest, ImagePathIsGivenWithItsDriveLetter) {
  HelperProcesses helpers(L"ketra_image.exe");
  PROCESS_INFORMATION p = helpers.StartWindow(L"KetraImage", false);
  std::vector<std::string> result = Eval("return Lua_GetImagePathByPid(" + std::to_string(p.dwProcessId) + ")");
  ASSERT_EQ(result.size(), 1u);
  // Eval shows a string result inside quotes, so the first and last characters are cut off before
  // the paths are compared.
  std::wstring path = ketra::Utf8ToWide(result[0].substr(1, result[0].size() - 2));
  EXPECT_EQ(_wcsicmp(path.c_str(), helpers.exe().c_str()), 0) << result[0];
  // Makes sure the helper really lies on C:, so that the match above proves a drive letter path
  // and not a device path.
  EXPECT_EQ(helpers.exe().substr(0, 2), L"C:");
  // The pid is the last argument, and may be given as text.
  EXPECT_EQ(Eval("return Lua_GetImagePathByPid(0, '" + std::to_string(p.dwProcessId) + "')"), result);
  // A process that does not exist gives no result at all.
  EXPECT_EQ(Eval("return select('#', Lua_GetImagePathByPid(4000000))"), R({"0"}));
}

TEST(ProcessToolhelpTest, DevicePathsBecomeDriveLetterPaths) {
  wchar_t device[MAX_PATH] = {};
  // The device name behind C: differs between systems, so the cases are built from the one found
  // at run time.
  ASSERT_NE(QueryDosDeviceW(L"C:", device, MAX_PATH), 0u);
  const std::wstring c = device;
  struct Case {
    std::wstring in, out;
  } cases[] = {
      {c + L"\\Program Files\\App\\app.exe", L"C:\\Program Files\\App\\app.exe"},
      {c + L"\\a" + c + L"\\b.exe", L"C:\\aC:\\b.exe"},          // every occurrence is replaced
      {L"\\Device\\KetraNoSuchVolume\\x.exe", L"\\x.exe"},       // unknown device: no drive name
      {L"\\Device\\x.exe", L"\\Device\\x.exe"},                  // no third backslash: unchanged
      {L"", L""},
  };
  ketra::ProcessToolhelp tool;
  for (Case& k : cases) {
    // DevicePathToDosPath rewrites its argument in place, so each case works on a copy and keeps
    // the input for the failure message.
    std::wstring path = k.in;
    // True is expected for the unknown device and the unchanged paths as well, so the return value
    // does not tell whether a drive letter was put in.
    EXPECT_TRUE(tool.DevicePathToDosPath(path));
    EXPECT_EQ(path, k.out) << ketra::WideToUtf8(k.in);
  }
}

TEST(ProcessToolhelpTest, FindsTheFirstProcessOfANameCaseInsensitively) {
  HelperProcesses helpers(L"ketra_first.exe");
  PROCESS_INFORMATION a = helpers.StartWindow(L"KetraFirstA", false);
  PROCESS_INFORMATION b = helpers.StartWindow(L"KetraFirstB", false);
  ketra::ProcessToolhelp tool;
  // Either helper may come first in the snapshot, so both ids are accepted here. What must hold is
  // that this lookup and the script function agree, which is checked next.
  long found = tool.FindProcessIdByName(L"KETRA_FIRST.EXE");
  EXPECT_TRUE(found == static_cast<long>(a.dwProcessId) || found == static_cast<long>(b.dwProcessId)) << found;
  EXPECT_EQ(found, std::stol(Eval("return Lua_GetProcessId('ketra_first.exe')")[0]));  // same snapshot order
  EXPECT_EQ(tool.FindProcessIdByName(L"ketra_nobody.exe"), -1);
}

// ------------------------------------------------------- ending processes

TEST(TaskKillTest, AsksTheWindowsToCloseFirst) {
  HelperProcesses helpers(L"ketra_closes.exe");
  PROCESS_INFORMATION p = helpers.StartWindow(L"KetraCloses", false);
  // The nil second argument switches the window class step off, so the close request seen in the
  // log comes from the process step.
  EXPECT_EQ(Eval("return Lua_TaskKill(" + std::to_string(p.dwProcessId) + ", nil)"), R({"true"}));
  // With a timeout of 0 this also shows that Lua_TaskKill returned only after the process had
  // ended.
  EXPECT_EQ(ExitCodeAfter(p.hProcess, 0), 5u);  // it ended itself on WM_CLOSE
  std::string log = helpers.LogText(0);
  EXPECT_NE(log.find("msg=274 wparam=61536 lparam=0"), std::string::npos) << log;  // WM_SYSCOMMAND, SC_CLOSE
  EXPECT_NE(log.find("msg=16 wparam=0 lparam=0"), std::string::npos) << log;       // WM_CLOSE
}

TEST(TaskKillTest, TerminatesAProcessThatIgnoresTheRequestAfterThreeSeconds) {
  HelperProcesses helpers(L"ketra_stubborn.exe");
  PROCESS_INFORMATION p = helpers.StartWindow(L"KetraStubborn", true);
  DWORD start = GetTickCount();
  EXPECT_EQ(Eval("return Lua_TaskKill('ketra_stubborn.exe', nil)"), R({"true"}));
  // Unsigned subtraction stays right even if the tick count wraps to zero between the two
  // readings.
  DWORD waited = GetTickCount() - start;
  // Exit code 0, not 5, shows that the helper was terminated and did not end itself on WM_CLOSE.
  EXPECT_EQ(ExitCodeAfter(p.hProcess, 0), 0u);
  // The 100 ms below three seconds allow for the coarse steps of GetTickCount.
  EXPECT_GE(waited, 2900u);  // the close request had its three seconds
  // The space after 16 keeps a longer number such as 160 from matching.
  EXPECT_NE(helpers.LogText(0).find("msg=16 "), std::string::npos);
}

struct WindowStepCase {
  // Pasted straight behind the window class in the script call, so a non-empty value has to begin
  // with a comma.
  const char* arguments;  // after the target
  // What the helper must have logged after its "ready" line.
  const char* logged;
};

class TaskKillWindowStepTest : public ::testing::TestWithParam<WindowStepCase> {};

TEST_P(TaskKillWindowStepTest, PostsTheMessageToTheFirstWindowOfTheClass) {
  HelperProcesses helpers(L"ketra_listener.exe");
  // The helper has to ignore close requests: one case posts SC_CLOSE, and the process must still
  // be running at the end.
  PROCESS_INFORMATION p = helpers.StartWindow(L"KetraListener", true);
  // The target names no process, so only the window step acts.
  EXPECT_EQ(Eval(std::string("return Lua_TaskKill('ketra_nobody.exe', 'KetraListener'") + GetParam().arguments + ")"),
            R({"true"}));
  // The call may return before the window has handled the posted message. Waiting for the log file
  // would not help, since it exists from the start.
  Sleep(500);
  // Comparing the whole log also proves that no second message arrived.
  EXPECT_EQ(helpers.LogText(0), std::string("ready\n") + GetParam().logged);
  EXPECT_EQ(ExitCodeAfter(p.hProcess, 0), static_cast<DWORD>(STILL_ACTIVE));
}

// A missing message argument and an explicit nil differ: the first posts message 0, the second the
// close request 274 with 61536 (WM_SYSCOMMAND 0x112, SC_CLOSE 0xF060). Numeric text counts as a
// number, so '1031' posts 1031, while 'x' becomes 0, as does an omitted parameter. 1031 lies above
// WM_USER (1024), in the range meant for private messages.
INSTANTIATE_TEST_SUITE_P(Messages, TaskKillWindowStepTest,
                         ::testing::Values(WindowStepCase{"", "msg=0 wparam=0 lparam=0\n"},
                                           WindowStepCase{", nil", "msg=274 wparam=61536 lparam=0\n"},
                                           WindowStepCase{", 1031, 3, 4", "msg=1031 wparam=3 lparam=4\n"},
                                           WindowStepCase{", '1031', 'x'", "msg=1031 wparam=0 lparam=0\n"}));

TEST(TaskKillTest, SkipsTheWindowStepForNilAndFindsNoWindowOfAnotherClass) {
  HelperProcesses helpers(L"ketra_quiet.exe");
  PROCESS_INFORMATION p = helpers.StartWindow(L"KetraQuiet", true);
  EXPECT_EQ(Eval("return Lua_TaskKill('ketra_nobody.exe', 'KetraOtherClass')"), R({"true"}));
  // Leaving the second argument out acts like nil: no window step, although a missing third
  // argument still means message 0 when a class is given.
  EXPECT_EQ(Eval("return Lua_TaskKill('ketra_nobody.exe')"), R({"true"}));
  // Gives a wrongly posted message time to reach the log before it is checked.
  Sleep(500);
  EXPECT_EQ(helpers.LogText(0), "ready\n");
  EXPECT_EQ(ExitCodeAfter(p.hProcess, 0), static_cast<DWORD>(STILL_ACTIVE));
}

TEST(KillAllTaskByNameTest, EndsOneOfTwoInstances) {
  HelperProcesses helpers(L"ketra_pair.exe");
  PROCESS_INFORMATION a = helpers.StartWindow(L"KetraPairA", false);
  PROCESS_INFORMATION b = helpers.StartWindow(L"KetraPairB", false);
  EXPECT_EQ(Eval("return Lua_KillAllTaskByName('ketra_pair.exe')"), R({"true"}));
  // Each comparison adds 0 or 1. Only the sum is checked, because which of the two instances is
  // found first is not determined.
  int ended = (ExitCodeAfter(a.hProcess, 0) != STILL_ACTIVE) + (ExitCodeAfter(b.hProcess, 0) != STILL_ACTIVE);
  EXPECT_EQ(ended, 1);
  // The ended helper is no longer listed although its handle is still open here. A lone -1 would
  // also count as one result, so it is the check above that shows one instance still runs.
  EXPECT_EQ(Eval("return select('#', Lua_GetProcessId('ketra_pair.exe'))"), R({"1"}));
  // By id (also as text).
  DWORD left = ExitCodeAfter(a.hProcess, 0) == STILL_ACTIVE ? a.dwProcessId : b.dwProcessId;
  EXPECT_EQ(Eval("return Lua_KillAllTaskByName('" + std::to_string(left) + "')"), R({"true"}));
  EXPECT_EQ(Eval("return Lua_GetProcessId('ketra_pair.exe')"), R({"-1"}));
}

TEST(KillAllTaskByNameTest, NamesThatNoProcessHasAreDone) {
  EXPECT_EQ(Eval("return Lua_KillAllTaskByName('ketra_nobody.exe')"), R({"true"}));
  EXPECT_EQ(Eval("return Lua_TaskKill('ketra_nobody.exe', nil)"), R({"true"}));
  // -1 is what the name lookup gives for no match, and like 0 it counts as nothing left to end.
  EXPECT_EQ(Eval("return Lua_KillAllTaskByName(-1)"), R({"true"}));
  EXPECT_EQ(Eval("return Lua_KillAllTaskByName(0)"), R({"true"}));
}

// ---------------------------------------------------------- starting programs

struct MissingFileCase {
  const char* verb;
  // The Lua result as Eval prints it.
  const char* result;
  // Whether the "not exists" report is expected in the trace.
  bool traced;
};

class ExecMissingFileTest : public ::testing::TestWithParam<MissingFileCase> {};

TEST_P(ExecMissingFileTest, UnpinVerbsCountAMissingShortcutAsDone) {
  ketra_test::TraceCapture traces;
  // The folder exists but the shortcut in it is never created.
  std::wstring missing = ketra_test::MakeTempFolder(L"exec") + L"\\Pinned.lnk";
  EXPECT_EQ(Eval("return Lua_Exec(" + Q(missing) + ", '" + GetParam().verb + "')"), R({GetParam().result}));
  // Comparing with the flag checks both ways: the report must appear for the failing verbs and
  // must be absent for the unpin verbs.
  EXPECT_EQ(traces.Has("xm Fun:Lua_Exec, Description:" + ketra::WideToUtf8(missing) + " it's not exists!\r\n"),
            GetParam().traced);
}

// Unpinning something that is gone has nothing left to do, so both unpin verbs succeed silently,
// in any letter case. Pinning, opening and an empty verb need the file, so they fail and leave a
// report.
INSTANTIATE_TEST_SUITE_P(Verbs, ExecMissingFileTest,
                         ::testing::Values(MissingFileCase{"taskbarunpin", "true", false},
                                           MissingFileCase{"TaskBarUnPin", "true", false},
                                           MissingFileCase{"Startunpin", "true", false},
                                           MissingFileCase{"Taskbarpin", "false", true},
                                           MissingFileCase{"open", "false", true},
                                           MissingFileCase{"", "false", true}));

TEST(ExecTest, PinVerbsAreTrueEvenWhenTheShellDoesNotKnowThem) {
  HelperProcesses helpers(L"ketra_pin.exe");
  // The file must exist, or the missing file check would decide the result first. Its extension
  // has no program registered, so the two calls below differ in nothing but the verb.
  std::wstring text = helpers.dir() + L"\\note.ketranoassoc";
  ketra_test::WriteFile(text, "x");
  EXPECT_EQ(EvalAnsweringShellBoxes("return Lua_Exec(" + Q(text) + ", 'Taskbarpin')"), R({"true"}));
  EXPECT_EQ(EvalAnsweringShellBoxes("return Lua_Exec(" + Q(text) + ", 'nosuchverb')"), R({"false"}));
}

TEST(ExecTest, WaitFlagReturnsOnlyAfterTheProgramEndedAndIgnoresTheVerb) {
  HelperProcesses helpers(L"ketra_sleeper.exe");
  std::wstring done = helpers.dir() + L"\\done.txt";
  // Set in the test's own process, where the script runs, so that the %KETRA_EXEC% in the path can
  // be expanded.
  SetEnvironmentVariableW(L"KETRA_EXEC", helpers.dir().c_str());
  // The four backslashes are two in the Lua source and one in the path. The unknown verb would
  // make the call fail if it were used, as the test above shows, so true means that the wait flag
  // bypasses it.
  EXPECT_EQ(Eval("return Lua_Exec('%KETRA_EXEC%\\\\ketra_sleeper.exe', 'nosuchverb', " +
                 Q(L"sleep 1500 \"" + done + L"\"") + ", true)"),
            R({"true"}));
  // Read at once, without WaitFor: the helper sleeps 1500 ms first, so the text can be there only
  // if the call waited for its end.
  EXPECT_EQ(ketra_test::ReadFile(done), "done\n");
}

TEST(ExecTest, ShellVerbStartsTheFileWithParametersInItsFolder) {
  HelperProcesses helpers(L"ketra_recorder.exe");
  std::wstring out = helpers.dir() + L"\\out.txt";
  EXPECT_EQ(Eval("return Lua_Exec(" + Q(helpers.exe()) + ", 'open', " + Q(L"record \"" + out + L"\" x") + ")"),
            R({"true"}));
  ASSERT_TRUE(ketra_test::WaitFor(out));
  // The file can appear before its text is complete, so its existence alone is not enough to read
  // it.
  Sleep(200);
  EXPECT_NE(ketra_test::ReadFile(out).find("record \"" + ketra::WideToUtf8(out) + "\" x"), std::string::npos);
}

TEST(ExecTest, UrlIsStartedWithoutParameters) {
  HelperProcesses helpers(L"ketra_protocol.exe");
  std::wstring out = helpers.dir() + L"\\url.txt";
  // A URL scheme of ours whose open command records what it was given.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\ketratest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The presence of this value is what marks the key as a URL scheme for the shell.
  RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
  RegCloseKey(key);
  // The shell puts the URL in place of %1. The quotes around it reach the recorded command line
  // too, and the check below looks for them.
  std::wstring command = L"\"" + helpers.exe() + L"\" record \"" + out + L"\" \"%1\"";
  // Creates the missing subkeys on the way; the null value name sets the key's default value,
  // where the shell looks for the command. The size is in bytes and includes the terminating zero.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\ketratest\\shell\\open\\command", nullptr, REG_SZ,
                            command.c_str(), static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  // Not a file: a file of that name would have to exist.
  EXPECT_EQ(Eval("return Lua_Exec('ketratest://host/page?q=1', 'open', 'dropped-parameter')"), R({"true"}));
  ASSERT_TRUE(ketra_test::WaitFor(out));
  Sleep(200);
  std::string line = ketra_test::ReadFile(out);
  EXPECT_NE(line.find("\"ketratest://host/page?q=1\""), std::string::npos) << line;
  EXPECT_EQ(line.find("dropped-parameter"), std::string::npos) << line;
}

TEST(ShellExecTest, StartsWithoutWaitingAndReportsFailure) {
  HelperProcesses helpers(L"ketra_shell.exe");
  std::wstring out = helpers.dir() + L"\\shell.txt";
  EXPECT_EQ(Eval("return Lua_ShellExec(" + Q(helpers.exe()) + ", " + Q(L"record \"" + out + L"\"") + ")"),
            R({"true"}));
  // The call does not wait for the program, so the test has to wait for its output file.
  EXPECT_TRUE(ketra_test::WaitFor(out));
  // The shell may report the missing file in a box of its own first.
  EXPECT_EQ(EvalAnsweringShellBoxes("return Lua_ShellExec(" + Q(helpers.dir() + L"\\missing.exe") + ", '')"),
            R({"false"}));
}

// ----------------------------------------------------------------- services

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { Create(L"KetraTestService", L"300"); }
  // A failed ASSERT here leaves only this function, but gtest then skips the test body and still
  // runs TearDown, which copes with handles that are null.
  void Create(const wchar_t* name, const wchar_t* argument) {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
    std::wstring dir = ketra_test::MakeTempFolder(L"svc");
    std::wstring exe = dir + L"\\ketra_test_service.exe";
    ASSERT_TRUE(CopyFileW(ketra_test::HelperPath(L"ketra_test_service.exe").c_str(), exe.c_str(), FALSE));
    // The path is quoted because the service's argument follows it on the same command line.
    std::wstring command = L"\"" + exe + L"\" " + argument;
    // Demand start keeps the service stopped until a script starts it. Creation fails if the name
    // is still registered, so every test depends on the previous TearDown having deleted its
    // service.
    service_ = CreateServiceW(manager_, name, name, SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, command.c_str(),
                              nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (service_) {
      SERVICE_STATUS status;
      // Fails without effect when the service is already stopped. The stop comes before the
      // deletion because a deleted service stays registered until it has stopped and its last
      // handle is closed.
      ControlService(service_, SERVICE_CONTROL_STOP, &status);
      DeleteService(service_);
      CloseServiceHandle(service_);
    }
    if (manager_) CloseServiceHandle(manager_);
  }
  // Asks the service manager directly, independent of what the script reported. The struct starts
  // zeroed, so a failed query gives state 0, which is no valid service state.
  SERVICE_STATUS_PROCESS Status() {
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status), &needed);
    return status;
  }
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(ServiceTest, StartsAndStopsAndLeavesARunningServiceAlone) {
  EXPECT_EQ(Eval("return Lua_SCM('KetraTestService', 'start')"), R({"true"}));
  SERVICE_STATUS_PROCESS running = Status();
  // No wait is needed before this check: Lua_SCM is expected to return only once the service has
  // reached the wanted state. The stop below relies on the same.
  EXPECT_EQ(running.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(Eval("return Lua_SCM('KetraTestService', 'Start')"), R({"true"}));
  EXPECT_EQ(Status().dwProcessId, running.dwProcessId);  // not started again
  EXPECT_EQ(Eval("return Lua_SCM('KetraTestService', 'STOP')"), R({"true"}));
  EXPECT_EQ(Status().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  // Stopping a stopped service counts as success, just as starting a running one does.
  EXPECT_EQ(Eval("return Lua_SCM('KetraTestService', 'stop')"), R({"true"}));
}

TEST_F(ServiceTest, UnknownCommandIsFalse) {
  ketra_test::TraceCapture traces;
  EXPECT_EQ(Eval("return Lua_SCM('KetraTestService', 'restart')"), R({"false"}));
  EXPECT_TRUE(traces.Has("xm Unknow Error in fun:Lua_SCM\r\n"));
  EXPECT_TRUE(traces.HasPrefix("xm xm line:"));
  // The rejected command must not have touched the service.
  EXPECT_EQ(Status().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

class HangingServiceTest : public ServiceTest {
 protected:
  // Replaces the base SetUp, so only this one service is created; the inherited TearDown removes
  // it through the same handles.
  void SetUp() override { Create(L"KetraHangingService", L"hang"); }
};

TEST_F(HangingServiceTest, WaitingForAStateIsBounded) {
  ketra_test::TraceCapture traces;
  DWORD start = GetTickCount();
  EXPECT_EQ(Eval("return Lua_SCM('KetraHangingService', 'start')"), R({"false"}));
  DWORD waited = GetTickCount() - start;
  // The wait is expected to last about a minute, less one second for timing slack, so this test
  // takes that long to run. The upper limit leaves room for a slow machine while still catching a
  // wait without end.
  EXPECT_GE(waited, 59000u);
  EXPECT_LT(waited, 120000u);
  EXPECT_EQ(Status().dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
  // State 2 is SERVICE_START_PENDING. Only the beginning is compared, since the text goes on with
  // a measured time.
  EXPECT_TRUE(traces.HasPrefix("xm Fun:Lua_SCM, Description:KetraHangingService still in state 2 after "));
}

TEST(ServiceMissingTest, AServiceThatDoesNotExistNeedsNoControl) {
  // A missing service gives true even for start, so true does not prove that a service is running.
  EXPECT_EQ(Eval("return Lua_SCM('KetraNoSuchService', 'start')"), R({"true"}));
  EXPECT_EQ(Eval("return Lua_SCM('KetraNoSuchService', 'stop')"), R({"true"}));
}

// ------------------------------------------------------ privileges, session

TEST(PrivilegeTest, UnknownNamesFailWithTheLookupReport) {
  ketra_test::TraceCapture traces;
  EXPECT_EQ(Eval("return Lua_EnablePrivilege('SeNoSuchPrivilege', true)"), R({"false"}));
  // One failed lookup leaves two reports with the same beginning, one naming the file and one the
  // error, and both are checked by prefix because their ends vary.
  EXPECT_TRUE(traces.HasPrefix("xm LookupPrivilegeValue failed!xm file:"));
  EXPECT_TRUE(traces.HasPrefix("xm LookupPrivilegeValue failed!xm err:"));
  EXPECT_EQ(Eval("return Lua_EnablePrivilege()"), R({"false"}));
}

TEST(PrivilegeTest, NameAndFlagAreTheLastTwoArguments) {
  EXPECT_EQ(Eval("return Lua_EnablePrivilege('SeShutdownPrivilege', true)"), R({"true"}));
  // With three arguments the first is skipped: the name is SeShutdownPrivilege and the flag false,
  // so the unknown name in front does no harm. The next call swaps the two names and fails, which
  // shows that the second one is used.
  EXPECT_EQ(Eval("return Lua_EnablePrivilege('SeNoSuchPrivilege', 'SeShutdownPrivilege', false)"), R({"true"}));
  EXPECT_EQ(Eval("return Lua_EnablePrivilege('SeShutdownPrivilege', 'SeNoSuchPrivilege', true)"), R({"false"}));
}

struct ExitCase {
  const char* arguments;
  UINT flags;
  DWORD reason;
};

class ExitWindowsArgumentsTest : public ::testing::TestWithParam<ExitCase> {};

// Called from Lua with the script's arguments on its stack, so the reader sees them just as it
// would inside Lua_ExitWindows. Both fields go back as two results.
int ReadArguments(lua_State* L) {
  ketra::ExitWindowsRequest r = ketra::ReadExitWindowsArguments(L);
  lua_pushnumber(L, r.flags);
  lua_pushnumber(L, r.reason);
  return 2;
}

// Lua_ExitWindows itself is never called here: it would end the session.
TEST_P(ExitWindowsArgumentsTest, NumbersAndNumericTextRoundElseZero) {
  // The function is registered in the engine's shared state, so that scripts run through Eval can
  // see it.
  lua_State* L = ketra::KetraScriptEngine::Instance().State();
  lua_pushcfunction(L, &ReadArguments);
  lua_setglobal(L, "ReadExitArguments");
  EXPECT_EQ(Eval(std::string("return ReadExitArguments(") + GetParam().arguments + ")"),
            R({std::to_string(GetParam().flags).c_str(), std::to_string(GetParam().reason).c_str()}));
  // Checks that the real function is registered without calling it.
  EXPECT_EQ(Eval("return type(Lua_ExitWindows)"), R({"\"function\""}));
}

// Unlike functions that read their last arguments, the position counts from the front here: in
// "nil, 5" the flags are 0 and the reason is 5. Numbers round to the nearest, so 2.6 gives 3 and
// 1.4 gives 1; the text '0x10' is read as hexadecimal 16; other text, booleans, tables and missing
// arguments give 0.
INSTANTIATE_TEST_SUITE_P(Arguments, ExitWindowsArgumentsTest,
                         ::testing::Values(ExitCase{"", 0, 0}, ExitCase{"'logoff please', 'x'", 0, 0},
                                           ExitCase{"1, 2", 1, 2}, ExitCase{"'8', '0x10'", 8, 16},
                                           ExitCase{"2.6, 1.4", 3, 1}, ExitCase{"true, {}", 0, 0},
                                           ExitCase{"nil, 5", 0, 5}));

}  // namespace
