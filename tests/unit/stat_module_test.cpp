// The statistics module against a recording stand-in for tallystat.dll,
// embedded as the packer embeds the library.
// This program carries product version 3.2.4.38 and the statistics settings
// resource (default union id 4321); see stat_module_test.rc.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/scope_guard.h"
#include "base/scoped_handle.h"
#include "base/text.h"
#include "stats/lumo_stat_module.h"
#include "stats/stat_settings.h"
#include "stats/version_resource.h"
#include "test_util.h"

using ketra::LumoStatModule;

namespace {

// Drives the singleton LumoStatModule through Init, AddAction and Uninit and compares what it did
// with a text record that a recorder library writes. A Recorder object must exist before Init,
// because its constructor names the record file in the environment and gives the module the image
// to take the library from; its destructor takes both back. The calls are then parsed out of the
// file by Calls, on which Lines, Count and WaitFor are built. The module, the environment and this
// registry key are shared by the tests, so they cannot run side by side in one process. The last
// two tests leave the module alone and feed the version and settings parsers this program's own
// resources and made-up input.
const wchar_t kKey[] = L"SOFTWARE\\KetraStatTest";

// The result has no trailing backslash, so callers append one together with the file name.
std::wstring ExeFolder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path);
  return p.substr(0, p.find_last_of(L'\\'));
}

// One line of the record file. The thread id is kept apart from the words because it differs from
// run to run, which lets whole sequences be compared with fixed text.
struct Call {
  std::vector<std::string> words;  // name and arguments
  std::string tid;
};

// The embedded library: a copy of the recorder that carries the recorder's
// bytes as resource STATLIB/TALLYSTAT.DLL, as the packer embeds it into an
// installer. Built once, loaded as a data file.
HMODULE EmbeddedLibraryModule() {
  // The lambda runs once, on the first call, and its result is kept even when it is null: a failed
  // build is not tried again, and later callers get the same null. The module is not freed, so
  // later Recorder objects can reuse it.
  static HMODULE module = [] {
    std::wstring recorder = ExeFolder() + L"\\stat_recorder.dll";
    std::wstring carrier = ketra_test::MakeTempFolder(L"statres") + L"\\carrier.dll";
    std::string bytes = ketra_test::ReadFile(recorder);
    // An empty read has to stop here, since the address of the first byte is taken below.
    if (bytes.empty() || !CopyFileW(recorder.c_str(), carrier.c_str(), FALSE)) return HMODULE();
    HANDLE update = BeginUpdateResourceW(carrier.c_str(), FALSE);
    if (!update) return HMODULE();
    // The bytes were read from the recorder before the copy is changed, so the resource holds the
    // plain recorder. The update reaches the file when EndUpdateResourceW is called with FALSE;
    // TRUE would discard it.
    UpdateResourceW(update, LumoStatModule::kLibraryResourceType, L"TALLYSTAT.DLL",
                    MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), &bytes[0], static_cast<DWORD>(bytes.size()));
    if (!EndUpdateResourceW(update, FALSE)) return HMODULE();
    // Mapped as data, the carrier runs no code and has no imports resolved, but the resource
    // functions still work on its handle.
    return LoadLibraryExW(carrier.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }();
  return module;
}

// Where the module loaded tallystat.dll from; empty when it is not loaded.
std::wstring LoadedLibraryPath() {
  // GetModuleHandleW adds no reference, so asking does not keep the library loaded. The check that
  // Uninit unloads it depends on that.
  HMODULE m = GetModuleHandleW(L"tallystat.dll");
  if (!m) return std::wstring();
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(m, path, MAX_PATH);
  return path;
}

// One test's view of the recorder: its record file, the library embedded (or
// not) for as long as the object lives, and always a recorder planted beside
// this program as tallystat.dll, which must never be loaded.
class Recorder {
 public:
  // Call this before Init. The planted copy would be found by a load that goes by the bare name
  // tallystat.dll, and LoadedLibraryPath would then show this program's folder.
  explicit Recorder(bool with_library) {
    dir_ = ketra_test::MakeTempFolder(L"stat");
    record_ = dir_ + L"\\calls.txt";
    // The folder name is made from the process id and the tick count, so two objects built within
    // one tick share a folder. Deleting the file keeps the earlier object's calls out of this
    // record.
    DeleteFileW(record_.c_str());
    SetEnvironmentVariableW(L"KETRA_STAT_RECORD", record_.c_str());
    planted_ = ExeFolder() + L"\\tallystat.dll";
    CopyFileW((ExeFolder() + L"\\stat_recorder.dll").c_str(), planted_.c_str(), FALSE);
    HMODULE embedded = with_library ? EmbeddedLibraryModule() : nullptr;
    EXPECT_TRUE(!with_library || embedded) << "the test's carrier module could not be built";
    LumoStatModule::Instance()->SetLibraryResourceModule(embedded);
  }
  // Uninit is not called here: each test does that itself while the object is alive, so that the
  // closing calls still reach the record file.
  ~Recorder() {
    SetEnvironmentVariableW(L"KETRA_STAT_RECORD", nullptr);
    LumoStatModule::Instance()->SetLibraryResourceModule(nullptr);
    DeleteFileW(planted_.c_str());
  }
  // Reads the file anew on each call, so it can be used while the worker is still writing. A line
  // "stat_init tid=12" gives the words {"stat_init"} and tid "12"; a file that does not exist
  // gives no calls.
  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    std::istringstream in(ketra_test::ReadFile(record_));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      Call c;
      for (std::string w; words >> w;) {
        // Searching backwards from position 0 can match at the start of the word only, so this is
        // a prefix test.
        if (w.rfind("tid=", 0) == 0)
          c.tid = w.substr(4);
        else
          c.words.push_back(w);
      }
      calls.push_back(c);
    }
    return calls;
  }
  // Puts the words back together with single spaces and leaves the thread id out, so a test can
  // compare the result with literal lines.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (auto& c : Calls()) {
      std::string s;
      for (auto& w : c.words) s += (s.empty() ? "" : " ") + w;
      out.push_back(s);
    }
    return out;
  }
  // Compares the whole first word, so counting stat_mutilaction does not include
  // stat_mutilaction_return.
  size_t Count(const std::string& name) const {
    size_t n = 0;
    for (auto& c : Calls()) n += !c.words.empty() && c.words[0] == name;
    return n;
  }
  // The calls come from another thread and the file is the one sign of them, so this polls it: 500
  // rounds of 20 ms, about 10 seconds, before giving up with false.
  bool WaitFor(const std::string& name, size_t count) const {
    for (int i = 0; i < 500; ++i) {
      if (Count(name) >= count) return true;
      Sleep(20);
    }
    return false;
  }

 private:
  std::wstring dir_, record_, planted_;
};

// Deletes the key first so that a value from an earlier test cannot survive; with both arguments
// null the key stays absent. When both are given, value wins and text is ignored.
void SetUnionId(const DWORD* value, const wchar_t* text = nullptr) {
  RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  if (!value && !text) return;
  ketra::UniqueRegKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.Put(), nullptr),
            ERROR_SUCCESS);
  // The string's size is given in bytes and includes the terminator: L"200" is (3 + 1) * 2 = 8
  // bytes.
  if (value)
    RegSetValueExW(key.Get(), L"UnionId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(value), sizeof(*value));
  else
    RegSetValueExW(key.Get(), L"UnionId", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
}

// AddAction still returns true after the failed Init, so its result does not tell whether anything
// is sent. The empty record also shows that the planted copy was not used in place of the missing
// one.
TEST(StatModule, WithoutTheLibraryInitFailsAndNothingIsReported) {
  Recorder rec(false);
  auto m = LumoStatModule::Instance();
  EXPECT_FALSE(m->Init(kKey, L"dispatch.test.invalid", L""));
  EXPECT_TRUE(m->AddAction(ketra::kStatActionDesktopShortcutOn));
  m->Uninit();
  EXPECT_TRUE(rec.Calls().empty());
  EXPECT_TRUE(m->IsStopped());
}

// The load path has to be read between Init and Uninit, and the record after Uninit, when the
// closing calls are in it.
TEST(StatModule, InitHandsOverIdentityThenServerThenStarts) {
  Recorder rec(true);
  DWORD id = 2468;
  SetUnionId(&id);
  auto m = LumoStatModule::Instance();
  EXPECT_TRUE(m->Init(kKey, L"dispatch.test.invalid", L""));
  // Loaded from a private folder under the system's temporary folder, not
  // from beside this program.
  std::wstring loaded = LoadedLibraryPath();
  std::wstring root = ketra::ElevatedTempRoot();
  // The separator is part of the comparison, so a sibling folder whose name merely begins like the
  // root does not pass.
  EXPECT_EQ(loaded.compare(0, root.size() + 1, root + L"\\"), 0) << ketra::WideToUtf8(loaded);
  std::wstring folder = loaded.substr(0, loaded.find_last_of(L'\\'));
  m->Uninit();
  EXPECT_EQ(LoadedLibraryPath(), L"");
  EXPECT_FALSE(ketra_test::Exists(folder)) << "the private folder is removed with the library";
  // The id comes from the registry value set above and the four version numbers from this
  // program's version resource.
  std::vector<std::string> want = {"stat_appid 111",
                                   "stat_unionid 2468",
                                   "stat_version_ex 3 2 4 38",
                                   "stat_dispatch_addr dispatch.test.invalid 8700",
                                   "stat_init",
                                   "stat_offline",
                                   "stat_close 200"};
  EXPECT_EQ(rec.Lines(), want);
}

// Tries both sides of the limit: 99 gives way to 4321, while 100 is sent as recorded.
TEST(StatModule, RecordedUnionIdBelow100IsReplacedByTheBuildDefault) {
  struct Case {
    bool present;
    DWORD value;
    const wchar_t* text;
    const char* sent;
  } cases[] = {
      {false, 0, nullptr, "4321"},  // no key at all
      {true, 99, nullptr, "4321"},
      {true, 100, nullptr, "100"},
      {true, 0, nullptr, "4321"},
      {true, 0, L"200", "4321"},  // not a REG_DWORD
  };
  for (const Case& c : cases) {
    Recorder rec(true);
    // A null value pointer makes SetUnionId write the text as REG_SZ, so a case with text does not
    // use its number.
    if (c.present)
      SetUnionId(c.text ? nullptr : &c.value, c.text);
    else
      SetUnionId(nullptr);
    auto m = LumoStatModule::Instance();
    m->Init(kKey, L"h", L"");
    m->Uninit();
    auto lines = rec.Lines();
    // The union id is the second call recorded; a shorter record has to stop the test before it is
    // indexed.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], std::string("stat_unionid ") + c.sent) << "value " << c.value;
  }
}

TEST(StatModule, ActionsAreSentInOrderFromOneWorkerThread) {
  Recorder rec(true);
  auto m = LumoStatModule::Instance();
  m->Init(kKey, L"h", L"");
  const int ids[] = {25103, 25106, 25104, 25105, 7};
  for (int id : ids) EXPECT_TRUE(m->AddAction(id));
  // Uninit drops what is still queued, so the fifth return must be on record before it is called.
  ASSERT_TRUE(rec.WaitFor("stat_mutilaction_return", 5));
  m->Uninit();
  std::vector<Call> actions;
  for (auto& c : rec.Calls())
    if (c.words[0] == "stat_mutilaction") actions.push_back(c);
  ASSERT_EQ(actions.size(), 5u);
  const std::string main_tid = std::to_string(GetCurrentThreadId());
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(actions[i].words, (std::vector<std::string>{"stat_mutilaction", std::to_string(ids[i]), "1", "0"}));
    // One id shared by the five actions, different from this thread's, shows a single worker sent
    // them.
    EXPECT_EQ(actions[i].tid, actions[0].tid);
    EXPECT_NE(actions[i].tid, main_tid);
  }
}

TEST(StatModule, UninitWaitsForTheActionBeingSentAndDropsQueuedOnes) {
  Recorder rec(true);
  // Manual reset, so once set it stays open. The recorder gets the name through the environment,
  // which must be set before action 1 is queued.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, L"KetraStatGate");
  SetEnvironmentVariableW(L"KETRA_STAT_GATE", L"KetraStatGate");
  auto cleanup = ketra::MakeScopeGuard([gate] {
    SetEnvironmentVariableW(L"KETRA_STAT_GATE", nullptr);
    CloseHandle(gate);
  });
  auto m = LumoStatModule::Instance();
  m->Init(kKey, L"h", L"");
  m->AddAction(1);
  ASSERT_TRUE(rec.WaitFor("stat_mutilaction", 1));  // the worker holds action 1
  m->AddAction(2);
  m->AddAction(3);
  // Let action 1 finish only once Uninit has stopped the pool.
  std::thread opener([m, gate] {
    // Waits at most about 5 seconds and then opens the gate regardless, so a pool that does not
    // stop gives a failed check and not a hang.
    for (int i = 0; i < 1000 && !m->IsStopped(); ++i) Sleep(5);
    SetEvent(gate);
  });
  m->Uninit();
  opener.join();
  auto lines = rec.Lines();
  // Takes the last four lines, or fewer when the record is shorter, so the iterator cannot move
  // before the beginning.
  std::vector<std::string> tail(lines.end() - std::min<size_t>(lines.size(), 4), lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"stat_mutilaction 1 1 0", "stat_mutilaction_return", "stat_offline",
                                            "stat_close 200"}));
  EXPECT_EQ(rec.Count("stat_mutilaction"), 1u);
}

TEST(VersionResource, ReadsTheProductVersionAndRejectsDamagedBlocks) {
  HMODULE self = GetModuleHandleW(nullptr);
  ketra::ProductVersion v = ketra::ReadProductVersion(self);
  EXPECT_EQ((std::vector<unsigned>{v.major, v.minor, v.build, v.revision}), (std::vector<unsigned>{3, 2, 4, 38}));

  HRSRC res = FindResourceW(self, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));
  ASSERT_NE(res, nullptr);
  const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(self, res)));
  const std::string block(reinterpret_cast<const char*>(data), SizeofResource(self, res));
  // The block starts with three 16-bit fields, so the key begins at byte 6; its 16 wide characters
  // end at 38 and padding puts the fixed info at 40. Byte 8 is therefore in the key, 40 is the
  // first signature byte, keeping 10 bytes cuts the key and keeping 60 cuts the 52-byte fixed
  // info.
  struct Case {
    const char* what;
    size_t offset;  // byte to spoil, or npos
    size_t keep;    // bytes kept
  } cases[] = {
      {"signature", 40, block.size()},
      {"key", 8, block.size()},
      {"cut inside the fixed info", std::string::npos, 60},
      {"cut inside the key", std::string::npos, 10},
  };
  for (const Case& c : cases) {
    std::string bad = block.substr(0, c.keep);
    if (c.offset != std::string::npos) bad[c.offset] ^= 0x5a;
    ketra::ProductVersion out;
    EXPECT_FALSE(ketra::ParseVersionInfo(bad.data(), bad.size(), &out)) << c.what;
  }
  // A module without a version resource gives 1.0.0.1.
  HMODULE plain = LoadLibraryW((ExeFolder() + L"\\stat_recorder.dll").c_str());
  ASSERT_NE(plain, nullptr);
  v = ketra::ReadProductVersion(plain);
  FreeLibrary(plain);
  EXPECT_EQ((std::vector<unsigned>{v.major, v.minor, v.build, v.revision}), (std::vector<unsigned>{1, 0, 0, 1}));
}

TEST(StatSettings, ResourceOverridesBuiltInValuesOnlyWithWellFormedOnes) {
  ketra::StatBuildSettings own = ketra::ReadStatBuildSettings(GetModuleHandleW(nullptr));
  EXPECT_EQ(own.dispatch_host, L"dispatch.test.invalid");
  EXPECT_EQ(own.default_union_id, 4321u);
  struct Case {
    const char* text;
    const wchar_t* host;
    uint32_t id;
  } cases[] = {
      {"dispatch_host=a.example\r\nunion_id=2345\r\n", L"a.example", 2345},
      {"union_id=99\n", L"base", 1234},
      {"union_id=12a4\ndispatch_host=\n", L"base", 1234},
      {"union_id=12345\nother=1", L"base", 1234},
  };
  for (const Case& c : cases) {
    // The fields are filled beforehand, so an entry the parser refuses shows up as the old value:
    // union_id=99 leaves 1234, and an empty dispatch_host leaves "base".
    ketra::StatBuildSettings s;
    s.dispatch_host = L"base";
    s.default_union_id = 1234;
    ketra::ParseStatSettings(c.text, &s);
    EXPECT_EQ(s.dispatch_host, c.host) << c.text;
    EXPECT_EQ(s.default_union_id, c.id) << c.text;
  }
}

}  // namespace
