// Pieces of src/base that keep the elevated installer's boundary: private
// working folders, the DLL load plan, command-line quoting, the token's
// privileges. Wine keeps no file
// security descriptors, so the descriptor is checked as built in memory; the
// folder itself is made for real.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <delayimp.h>

#include <set>
#include <vector>
#include <string>

#include "base/command_line_quote.h"
#include "base/dll_search.h"
#include "base/file_paths.h"
#include "base/launch_via_explorer.h"
#include "base/privilege.h"
#include "base/private_folder.h"
#include "base/scope_guard.h"
#include "base/scoped_handle.h"
#include "op_test_util.h"
#include "test_util.h"

namespace {

// Compares against a well-known SID built in a stack buffer that is large enough for any SID. If
// the SID can't be built, the answer is no match.
bool SidIs(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE buf[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buf;
  return CreateWellKnownSid(type, nullptr, buf, &size) && EqualSid(sid, buf);
}

TEST(PrivateFolder, DescriptorGivesSystemAndAdministratorsAloneFullControlAndIsProtected) {
  for (bool with_owner : {true, false}) {
    SCOPED_TRACE(with_owner ? "with owner" : "without owner");
    // The descriptor is one block from the local heap. The owner and DACL pointers fetched below
    // point into it, so the guard has to outlive their use.
    PSECURITY_DESCRIPTOR sd = ketra::NewPrivateFolderDescriptor(with_owner);
    ASSERT_NE(sd, nullptr);
    auto free_sd = ketra::MakeScopeGuard([sd] { LocalFree(sd); });

    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // The call succeeds even when the descriptor names no owner and then hands back null, so the
    // two cases are told apart by the pointer and not by the return value.
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    if (with_owner) {
      ASSERT_NE(owner, nullptr);
      EXPECT_TRUE(SidIs(owner, WinBuiltinAdministratorsSid));
    } else {
      EXPECT_EQ(owner, nullptr);
    }

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inherited entries would let the parent's users in";

    BOOL present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr) << "a null DACL grants everyone everything";
    std::set<std::string> granted;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACE_HEADER* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
      // The type has to be checked before the cast, because the layout of ACCESS_ALLOWED_ACE fits
      // only that kind of entry. The SID is stored inside the entry itself, starting at SidStart.
      ASSERT_EQ(ace->AceType, ACCESS_ALLOWED_ACE_TYPE);
      auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
      PSID sid = &allowed->SidStart;
      for (WELL_KNOWN_SID_TYPE outsider : {WinBuiltinUsersSid, WinAuthenticatedUserSid, WinWorldSid,
                                           WinInteractiveSid, WinCreatorOwnerSid})
        EXPECT_FALSE(SidIs(sid, outsider)) << "entry " << i << " is for an outsider";
      // Masking and then comparing demands every bit of FILE_ALL_ACCESS; a plain non-zero test
      // would accept a single right.
      EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
      // Both flags are needed for files and for subfolders made later in the folder to receive the
      // same entry.
      EXPECT_EQ(ace->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
      if (SidIs(sid, WinLocalSystemSid)) granted.insert("SYSTEM");
      if (SidIs(sid, WinBuiltinAdministratorsSid)) granted.insert("Administrators");
    }
    // The count and the set work together. Two entries for SYSTEM would pass the count but leave
    // one name in the set, and a third entry would pass the set but not the count.
    EXPECT_EQ(dacl->AceCount, 2u);
    EXPECT_EQ(granted, (std::set<std::string>{"SYSTEM", "Administrators"}));
  }
}

TEST(PrivateFolder, EachFolderIsFreshWithItsOwnUnguessableName) {
  std::wstring root = ketra::ElevatedTempRoot();
  ASSERT_FALSE(root.empty());
  ketra::PrivateFolder a, b;
  ASSERT_TRUE(a.Create());
  ASSERT_TRUE(b.Create());
  for (const ketra::PrivateFolder* f : {&a, &b}) {
    // Comparing one character more than the root's length includes the separator, so a sibling
    // whose name merely starts like the root does not pass.
    EXPECT_EQ(f->Path().compare(0, root.size() + 1, root + L"\\"), 0);
    EXPECT_NE(GetFileAttributesW(f->Path().c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // 128 random bits: nothing a user could create in advance.
    EXPECT_GE(f->Path().size() - root.size() - 1, 32u);
  }
  EXPECT_NE(a.Path(), b.Path());
  a.Remove();
  b.Remove();
}

TEST(PrivateFolder, AFailedCreationIsTraced) {
  ketra_test::TraceCapture traces;
  ketra::PrivateFolder f;
  // CreateDirectory makes only the last part of a path, so a missing parent gives error 3,
  // ERROR_PATH_NOT_FOUND, which is the code in the expected trace.
  EXPECT_FALSE(f.Create(L"C:\\no-such-root-4711\\below"));
  EXPECT_TRUE(f.Path().empty());
  EXPECT_TRUE(traces.Has("xm CreateDirectory of a private folder failed.xm err:3\r\n"));
}

TEST(PrivateFolder, CopyIsHeldAgainstWritesUntilReleasedAndChecked) {
  std::wstring src_dir = ketra_test::MakeTempFolder(L"pf");
  std::wstring source = src_dir + L"\\tool.bin";
  // The length is given because the text holds a zero byte: 7 + 1 + 5 = 13. Without it the string
  // would end after "payload", and a copy cut at the zero would go unnoticed.
  ketra_test::WriteFile(source, std::string("payload\0bytes", 13));
  ketra::PrivateFolder f;
  ASSERT_TRUE(f.Create());
  ASSERT_TRUE(f.CopyIn(source, L"tool.bin"));
  std::wstring copy = f.Path() + L"\\tool.bin";
  EXPECT_EQ(ketra_test::ReadFile(copy), std::string("payload\0bytes", 13));

  // While held: readers (the loader, CreateProcess) come in, writers do not.
  HANDLE reader = CreateFileW(copy.c_str(), GENERIC_READ | FILE_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  // This open offers every kind of sharing, so a refusal must come from the share mode of the
  // handle that holds the copy.
  HANDLE writer = CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  // Deleting and renaming both need DELETE access, which the hold does not share. Otherwise
  // another file could be put under the same name.
  EXPECT_FALSE(DeleteFileW(copy.c_str()));
  EXPECT_FALSE(MoveFileExW(copy.c_str(), (copy + L".old").c_str(), 0));

  f.Release();
  // A share mode of 0 asks for the file exclusively, so success shows that Release closed the
  // hold.
  writer = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

  // A source that cannot be read gives no copy.
  EXPECT_FALSE(f.CopyIn(src_dir + L"\\missing.bin", L"missing.bin"));
  EXPECT_FALSE(ketra_test::Exists(f.Path() + L"\\missing.bin"));
  std::wstring path = f.Path();
  f.Remove();
  EXPECT_FALSE(ketra_test::Exists(path));
}

std::wstring WindowsFolder() {
  wchar_t windows[MAX_PATH] = {};
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  return windows;
}

TEST(PrivateFolder, RootIsSystemTempWhereItExistsElseTheWindowsTemp) {
  const std::wstring windows = WindowsFolder();
  const std::wstring system_temp = windows + L"\\SystemTemp";
  ASSERT_FALSE(ketra_test::Exists(system_temp)) << "the prefix already has one";
  EXPECT_EQ(ketra::ElevatedTempRoot(), windows + L"\\Temp");
  ASSERT_TRUE(CreateDirectoryW(system_temp.c_str(), nullptr));
  EXPECT_EQ(ketra::ElevatedTempRoot(), system_temp);
  ketra::PrivateFolder f;
  ASSERT_TRUE(f.Create());
  EXPECT_EQ(f.Path().compare(0, system_temp.size() + 1, system_temp + L"\\"), 0) << ketra::WideToUtf8(f.Path());
  f.Remove();
  EXPECT_TRUE(RemoveDirectoryW(system_temp.c_str()));
  // Never the user's %TMP%, whatever it names.
  EXPECT_EQ(ketra::ElevatedTempRoot(), windows + L"\\Temp");
}

TEST(PrivateFolder, FolderIsHeldAgainstRenamesFromItsCreationUntilReleased) {
  ketra::PrivateFolder f;
  ASSERT_TRUE(f.Create());
  const std::wstring moved = f.Path() + L"-moved";
  EXPECT_FALSE(MoveFileExW(f.Path().c_str(), moved.c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(RemoveDirectoryW(f.Path().c_str()));
  // Held, yet written into and read from as before.
  ASSERT_TRUE(f.WriteIn(L"x.bin", "abc", 3));
  f.Release();
  ASSERT_TRUE(MoveFileExW(f.Path().c_str(), moved.c_str(), 0));
  EXPECT_TRUE(MoveFileExW(moved.c_str(), f.Path().c_str(), 0));
  f.Remove();
}

// The owner and DACL a folder must show before anything is written in it.
TEST(PrivateFolder, DescriptorCheckLetsOnlySystemAdministratorsAndTheCallerWrite) {
  const std::wstring me = L"S-1-5-21-7-8-9-1000";
  const std::wstring other = L"S-1-5-21-7-8-9-1001";
  const std::wstring ours_dacl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  struct Case {
    std::wstring sddl;
    bool accepted;
  } cases[] = {
      {ketra::kPrivateFolderSddl, true},
      {L"O:" + me + ours_dacl, true},        // created without the owner: the caller owns it
      {L"O:SY" + ours_dacl, true},
      // What Wine reads back for a folder of mode 0755: the caller, SYSTEM, everyone reads.
      {L"O:" + me + L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + me + L")(A;OICI;0x1200a9;;;WD)", true},
      {L"O:BA" + ours_dacl + L"(D;OICI;FA;;;BU)", true},
      {L"O:" + other + ours_dacl, false},    // owned by another user: it may rewrite the DACL
      {L"O:BU" + ours_dacl, false},
      {L"O:BA" + ours_dacl + L"(A;OICI;FW;;;BU)", false},
      {L"O:BA" + ours_dacl + L"(A;OICI;0x4;;;AU)", false},  // add a subfolder
      {L"O:BA" + ours_dacl + L"(A;;SD;;;WD)", false},
      {L"O:BA" + ours_dacl + L"(A;;WD;;;IU)", false},  // change the permissions
      {L"O:BA" + ours_dacl + L"(A;;GA;;;" + other + L")", false},
      {L"O:BA" + ours_dacl + L"(A;OICI;0x1301ff;;;WD)", false},  // Wine's mode 0777
      {L"O:BA", false},
  };
  PSID caller = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(me.c_str(), &caller));
  auto free_caller = ketra::MakeScopeGuard([caller] { LocalFree(caller); });
  for (const Case& c : cases) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        << ketra::WideToUtf8(c.sddl);
    EXPECT_EQ(ketra::IsPrivateFolderDescriptor(sd, caller), c.accepted) << ketra::WideToUtf8(c.sddl);
    LocalFree(sd);
  }
  EXPECT_FALSE(ketra::IsPrivateFolderDescriptor(nullptr, caller));
  // A null DACL lets everyone in.
  SECURITY_DESCRIPTOR null_dacl;
  ASSERT_TRUE(InitializeSecurityDescriptor(&null_dacl, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&null_dacl, caller, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&null_dacl, TRUE, nullptr, FALSE));
  EXPECT_FALSE(ketra::IsPrivateFolderDescriptor(&null_dacl, caller));
}

// Wine rebuilds a folder's descriptor from its mode bits, and a DACL set on it
// sets those bits: a folder opened to everyone then reads back as such.
TEST(PrivateFolder, HeldFolderIsCheckedThroughItsHandleAndARefusalTraced) {
  ketra::PrivateFolder ours;
  ASSERT_TRUE(ours.Create());
  {
    ketra::UniqueHandle h = ketra::OpenHeldFolder(ours.Path());
    ASSERT_TRUE(h);
    EXPECT_TRUE(ketra::CheckHeldFolder(h.Get(), ours.Path()));
  }
  ours.Remove();

  std::wstring open_dir = ketra_test::MakeTempFolder(L"open");
  PSECURITY_DESCRIPTOR everyone = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &everyone,
                                                                   nullptr));
  auto free_sd = ketra::MakeScopeGuard([everyone] { LocalFree(everyone); });
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(everyone, &present, &dacl, &defaulted));
  ASSERT_EQ(SetNamedSecurityInfoW(&open_dir[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
                                  nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ketra::UniqueHandle h = ketra::OpenHeldFolder(open_dir);
  ASSERT_TRUE(h);
  {
    ketra_test::TraceCapture traces;
    EXPECT_FALSE(ketra::CheckHeldFolder(h.Get(), L"C:\\named\\in\\the\\trace"));
    EXPECT_TRUE(traces.Has("xm private folder: the owner or the permissions of C:\\named\\in\\the\\trace let others "
                           "in (0)\r\n"));
  }
  // A file is not a folder, whatever its permissions.
  std::wstring file = open_dir + L"\\f.txt";
  ketra_test::WriteFile(file, "x");
  ketra::UniqueHandle fh(CreateFileW(file.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(fh);
  EXPECT_FALSE(ketra::CheckHeldFolder(fh.Get(), file));
  fh.Reset();
  h.Reset();
  ketra::DeleteTree(open_dir);
}

// What else came to be in the folder (a program's own files, a folder left by
// a tool it ran) goes with it, however deep.
TEST(PrivateFolder, RemoveTakesTheWholeTree) {
  std::wstring root = ketra_test::MakeTempFolder(L"pfroot");
  ketra::PrivateFolder f;
  ASSERT_TRUE(f.Create(root));
  ASSERT_TRUE(f.WriteIn(L"tool.bin", "t", 1));
  std::wstring path = f.Path();
  ketra_test::WriteFile(path + L"\\extra.txt", "e");
  ketra_test::MakeLongTree(path, 12);
  f.Remove();
  EXPECT_FALSE(ketra_test::Exists(path));
  EXPECT_TRUE(f.Path().empty());
  EXPECT_TRUE(RemoveDirectoryW(root.c_str()));
}

TEST(DllSearch, APathIsLoadedWhereItIsAndItsImportsBesideItOrInSystem32) {
  wchar_t cwd[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::wstring here = cwd;
  if (here.back() != L'\\') here += L'\\';
  const DWORD kNear = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
  // A name without a separator stays as it is with flags 0. With any separator it becomes a full
  // path, as LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR requires: slashes turn into backslashes and dot
  // parts are resolved, so C:/app/./sub/../x.dll gives C:\app\x.dll.
  struct Case {
    std::wstring name, path;
    DWORD flags;
  } cases[] = {
      {L"kernel32", L"kernel32", 0},
      {L"Shlwapi.dll", L"Shlwapi.dll", 0},
      {L"C:\\app\\x.dll", L"C:\\app\\x.dll", kNear},
      {L"C:/app/./sub/../x.dll", L"C:\\app\\x.dll", kNear},
      {L"bin\\x.dll", here + L"bin\\x.dll", kNear},
      {L".\\x.dll", here + L"x.dll", kNear},
  };
  for (const Case& c : cases) {
    ketra::DllLoadPlan plan = ketra::PlanDllLoad(c.name);
    EXPECT_EQ(plan.path, c.path) << ketra::WideToUtf8(c.name);
    EXPECT_EQ(plan.flags, c.flags) << ketra::WideToUtf8(c.name);
  }
}

std::wstring SystemFolder() {
  wchar_t dir[MAX_PATH] = {};
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  std::wstring s(dir, n);
  if (!s.empty() && s.back() != L'\\') s += L'\\';
  return s;
}

std::wstring ModuleFile(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  return std::wstring(path, n);
}

bool StartsWithNoCase(const std::wstring& s, const std::wstring& prefix) {
  return s.size() >= prefix.size() &&
         CompareStringOrdinal(s.c_str(), int(prefix.size()), prefix.c_str(), int(prefix.size()), TRUE) == CSTR_EQUAL;
}

// Windows 7 without SetDefaultDllDirectories: the LOAD_LIBRARY_SEARCH_* flags
// are refused there, so every name becomes a full path.
TEST(DllSearch, WithoutDefaultDirectoriesEveryLoadNamesAFullPath) {
  wchar_t cwd[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::wstring here = cwd;
  if (here.back() != L'\\') here += L'\\';
  const std::wstring sys = SystemFolder();
  ASSERT_FALSE(sys.empty());
  struct Case {
    std::wstring name, path;
  } cases[] = {
      {L"kernel32", sys + L"kernel32"},
      {L"Shlwapi.dll", sys + L"Shlwapi.dll"},
      {L"C:\\app\\x.dll", L"C:\\app\\x.dll"},
      {L"C:/app/./sub/../x.dll", L"C:\\app\\x.dll"},
      {L"bin\\x.dll", here + L"bin\\x.dll"},
      {L".\\x.dll", here + L"x.dll"},
  };
  for (const Case& c : cases) {
    ketra::DllLoadPlan plan = ketra::PlanDllLoad(c.name, ketra::DllSearch::kFullPaths);
    EXPECT_EQ(plan.path, c.path) << ketra::WideToUtf8(c.name);
    EXPECT_EQ(plan.flags, DWORD(LOAD_WITH_ALTERED_SEARCH_PATH)) << ketra::WideToUtf8(c.name);
  }
}

std::vector<std::string> g_asked;
FARPROC NoNewLoaderFunctions(const char* name) {
  g_asked.push_back(name);
  return nullptr;
}

// A DLL planted in the program's own folder (the download folder, for the
// installer) is what the ordinary search finds first; with the set-up's
// fall-back in force a bare name still reaches System32 only.
TEST(DllSearch, FallBackWhenTheLoaderFunctionsAreMissingReachesOnlySystem32) {
  std::wstring exe = ModuleFile(nullptr);
  std::wstring dir = exe.substr(0, exe.find_last_of(L'\\') + 1);
  std::wstring planted_name = L"ketra_planted_" + std::to_wstring(GetCurrentProcessId()) + L".dll";
  std::wstring planted = dir + planted_name;
  ASSERT_TRUE(CopyFileW((dir + L"dll_exports.dll").c_str(), planted.c_str(), FALSE)) << GetLastError();
  auto cleanup = ketra::MakeScopeGuard([&] {
    ketra::RestrictDllSearchPath();
    DeleteFileW(planted.c_str());
  });

  g_asked.clear();
  EXPECT_EQ(ketra::RestrictDllSearchPath(&NoNewLoaderFunctions), ketra::DllSearch::kFullPaths);
  EXPECT_EQ(ketra::CurrentDllSearch(), ketra::DllSearch::kFullPaths);
  EXPECT_EQ(g_asked, std::vector<std::string>{"SetDefaultDllDirectories"});

  // The plant is reachable by the ordinary search, so the next check means something.
  {
    ketra::UniqueModule plain(LoadLibraryExW(planted_name.c_str(), nullptr, 0));
    ASSERT_TRUE(plain);
  }
  SetLastError(0);
  EXPECT_EQ(ketra::LoadDll(planted_name), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  // By its full path it loads, as a script's own DLL does.
  {
    ketra::UniqueModule by_path(ketra::LoadDll(planted));
    ASSERT_TRUE(by_path) << GetLastError();
    EXPECT_TRUE(StartsWithNoCase(ModuleFile(by_path.Get()), dir));
  }
  const std::wstring sys = SystemFolder();
  for (const wchar_t* name : {L"version.dll", L"oleacc.dll"}) {
    ketra::UniqueModule bare(ketra::LoadDll(name));
    ASSERT_TRUE(bare) << ketra::WideToUtf8(name) << " " << GetLastError();
    EXPECT_TRUE(StartsWithNoCase(ModuleFile(bare.Get()), sys)) << ketra::WideToUtf8(ModuleFile(bare.Get()));
    ketra::UniqueModule system(ketra::LoadSystemDll(name));
    ASSERT_TRUE(system) << ketra::WideToUtf8(name) << " " << GetLastError();
    EXPECT_EQ(system.Get(), bare.Get());
  }
  // Delay-loaded system DLLs are taken from System32 by the notification hook.
  DelayLoadInfo info = {};
  info.cb = sizeof(info);
  info.szDll = "oleacc.dll";
  ketra::UniqueModule hooked(reinterpret_cast<HMODULE>(__pfnDliNotifyHook2(dliNotePreLoadLibrary, &info)));
  ASSERT_TRUE(hooked);
  EXPECT_TRUE(StartsWithNoCase(ModuleFile(hooked.Get()), sys));

  // So are they with the default directories in force.
  EXPECT_EQ(ketra::RestrictDllSearchPath(), ketra::DllSearch::kDefaultDirs);
  ketra::UniqueModule again(reinterpret_cast<HMODULE>(__pfnDliNotifyHook2(dliNotePreLoadLibrary, &info)));
  ASSERT_TRUE(again);
  EXPECT_TRUE(StartsWithNoCase(ModuleFile(again.Get()), sys));
  // Other notifications are left to the helper.
  EXPECT_EQ(__pfnDliNotifyHook2(dliNotePreGetProcAddress, &info), nullptr);
}

// What CommandLineToArgvW makes of a command line.
std::vector<std::wstring> Split(const std::wstring& command) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(command.c_str(), &argc);
  std::vector<std::wstring> out;
  if (!argv) return out;
  for (int i = 0; i < argc; ++i) out.push_back(argv[i]);
  // The pointer array and its strings share one block, so the strings are copied out before this
  // single free.
  LocalFree(argv);
  return out;
}

// An empty argument exists only if it is quoted. A backslash before the closing quote must be
// doubled, or it would escape that quote and swallow what follows. The text a\"b has to be written
// as a\\\"b.
const wchar_t* const kTrickyArguments[] = {
    L"",
    L"C:\\Program Files\\Lumo\\app.exe",
    L"C:\\ends with a slash\\",
    L"say \"hi\"",
    L"a\\\"b",
    L"\\\\server\\share\\",
    L"-from desktop \"x\" \\\\",
    L"中文 路径\\程序.exe",
};

TEST(CommandLine, EachQuotedArgumentComesBackUnchanged) {
  for (const wchar_t* arg : kTrickyArguments) {
    // The tested argument comes second because the program name is parsed by simpler rules,
    // without backslash escapes. The word after it shows that the quoting ended where it should.
    std::wstring command = L"prog.exe " + ketra::QuoteArgument(arg) + L" next";
    EXPECT_EQ(Split(command), (std::vector<std::wstring>{L"prog.exe", arg, L"next"})) << ketra::WideToUtf8(command);
  }
}

TEST(CommandLine, ExplorerGetsThePathAndTheParametersAsTwoArguments) {
  for (const wchar_t* path : kTrickyArguments) {
    for (const wchar_t* params : {L"", L"record C:\\test\\launched.txt", L"\"quoted\" \\"}) {
      std::wstring program;
      std::wstring command = ketra::ExplorerCommandLine(path, params, &program);
      // The text \explorer.exe has 13 characters. Requiring more than 13 means that a folder
      // stands before it.
      EXPECT_EQ(program.size() > 13 && program.compare(program.size() - 13, 13, L"\\explorer.exe") == 0, true);
      EXPECT_EQ(Split(command), (std::vector<std::wstring>{program, path, params})) << ketra::WideToUtf8(command);
    }
  }
}

// The privilege's state as the process token holds it: -1 when it lacks it.
int PrivilegeState(const wchar_t* name) {
  LUID luid;
  if (!LookupPrivilegeValueW(nullptr, name, &luid)) return -1;
  ketra::UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put())) return -1;
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenPrivileges, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.Get(), TokenPrivileges, buffer.data(), size, &size)) return -1;
  const auto* all = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
  for (DWORD i = 0; i < all->PrivilegeCount; ++i) {
    const LUID& l = all->Privileges[i].Luid;
    if (l.LowPart == luid.LowPart && l.HighPart == luid.HighPart)
      return (all->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) ? 1 : 0;
  }
  return -1;
}

// A scope that enables a privilege for a while (the install folder's takeover)
// puts back only what it changed: the helper says whether it changed anything.
TEST(Privilege, EnablingTellsWhetherItChangedTheToken) {
  const wchar_t* name = SE_BACKUP_NAME;
  ASSERT_NE(PrivilegeState(name), -1) << "the test token holds no backup privilege";
  ASSERT_TRUE(ketra::EnablePrivilege(name, false));
  ASSERT_EQ(PrivilegeState(name), 0);
  bool changed = false;
  EXPECT_TRUE(ketra::EnablePrivilege(name, true, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(PrivilegeState(name), 1);
  EXPECT_TRUE(ketra::EnablePrivilege(name, true, &changed));
  EXPECT_FALSE(changed);
  EXPECT_TRUE(ketra::EnablePrivilege(name, false, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(PrivilegeState(name), 0);
}

TEST(Privilege, AnUnknownNameFailsWithTheLookupReport) {
  ketra_test::TraceCapture traces;
  bool changed = true;
  EXPECT_FALSE(ketra::EnablePrivilege(L"SeNoSuchPrivilege", true, &changed));
  EXPECT_FALSE(changed);
  EXPECT_TRUE(traces.HasPrefix("xm LookupPrivilegeValue failed!xm file:"));
  EXPECT_TRUE(traces.HasPrefix("xm LookupPrivilegeValue failed!xm err:1313"));
}

}  // namespace
